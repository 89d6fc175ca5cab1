// The two sources of keys behind one face: the terminal's keyboard (bytes read in chunks and
// decoded into PC keys) and redirected standard input (every byte a key as it stands). Both
// share the one KeyboardBuffer of the console. Nothing here waits or takes signals: the key
// poll, the waiting key read and every other wait are the waits room's (waits/).
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/console.hpp"
#include "console/text.hpp"

namespace console {

// A lone ESC is the Esc key once this long has passed without a further byte; the bytes of
// one escape sequence come from the terminal in one write, far closer together.
inline constexpr int ESC_TIMEOUT_MS = 50;

// The key code that the keyboard gives and the console takes without effect: the poll drops
// it, and the line editor reads it and does nothing with it.
inline constexpr std::uint8_t LOST_KEY_CODE = 253;

// Unread bytes held before reading pauses; the rest waits in the system until keys are used
// up, so a long paste arrives whole without the buffer growing with it.
inline constexpr std::size_t KEYBOARD_READ_LIMIT = 64 * 1024;
// The same while a wait outside the console holds the keys up (a send the partner does not
// take): the keyboard is read on, so that a Ctrl+] typed after a long paste is still seen.
inline constexpr std::size_t KEYBOARD_WAIT_LIMIT = 64 * 1024 * 1024;

// What a read of the keyboard found. The key reads decide nothing themselves: the caller
// ends the program at the end of redirected input or stops it on a failed read.
struct KeyEvent {
    enum class Kind { Key, Nothing, Break, Ended, Failed };
    Kind kind = Kind::Nothing;
    Text key;       // Key: one or two bytes as the keyboard service gives them
    int error = 0;  // Failed: the run-time error number of the failed read
};

class KeySource {
public:
    virtual ~KeySource() = default;
    // Takes into the keyboard buffer what the input has now, up to limit unread bytes.
    virtual void readAvailable(Console& c, std::size_t limit) const = 0;
    // The key poll's key: Nothing when no key is complete (a pipe without a byte yet
    // included), Ended and Failed once redirected input has ended.
    virtual KeyEvent pollKey(Console& c) const = 0;
    // The keys waiting now in one key string, as successive pollKey calls give them: see
    // pollKeys (waits/console_waits.hpp).
    virtual KeyEvent pollKeys(Console& c, std::size_t limit, std::uint8_t stop) const = 0;
    // The waiting read's next key (LOST_KEY_CODE included; at the terminal sequences that
    // give no key are skipped), or Nothing and how long to wait for more (-1: until input).
    virtual KeyEvent nextKey(Console& c, int& waitMs) const = 0;
    // How long the relay's idle wait may last: 0 when a key or the end of input is there to
    // act on, a sequence's escape timeout while its rest may still come, else -1.
    virtual int idleWaitMs(Console& c) const = 0;
    // After a wait outside the console: the keys typed meanwhile, up to KEYBOARD_WAIT_LIMIT.
    virtual void readHeldUp(Console& c) const = 0;
    virtual void discardTypeAhead(Console& c) const = 0;
    virtual bool keyTypedAhead(Console& c, std::uint8_t code) const = 0;
    // The key as the line editor takes it; empty for a key that does nothing at all.
    virtual Text editorKey(const Text& key) const = 0;
    // No further key is typed ahead now, so a group of characters may be placed.
    virtual bool nothingTypedAhead(Console& c) const = 0;
};

// The source of this run's keys: the terminal when standard input is one.
const KeySource& keySource(const Console& c);

// A key or the end of input is there to act on.
bool keysToActOn(const Console& c);
// The keyboard buffer holds KEYBOARD_WAIT_LIMIT unread bytes: a wait outside the console
// must not end for more keys, which would end it at once.
bool keyboardFull(const Console& c);

// Drops every key typed ahead at the terminal. A sequence still arriving is kept, so its
// rest cannot turn up later as characters. Redirected input is not typed ahead: untouched.
void discardTypeAhead(Console& c);

// A one-byte key of this code is among the keys typed ahead at the terminal. Looks at each
// buffered key once, however often it is asked while the buffer grows.
bool keyTypedAhead(Console& c, std::uint8_t code);

}  // namespace console
