// The keyboard reads of the console: the key poll that never waits at the terminal, the line
// editor's waiting read, the type-ahead test and discard, and the relay loop's idle wait.
// All of them share the one KeyboardBuffer of the console.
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

// Standard output in stream mode that holds this much not yet taken holds up receiving.
inline constexpr std::size_t STREAM_BACKLOG_LIMIT = 256 * 1024;

// Takes into the keyboard buffer what the input has now, up to limit unread bytes; never
// waits. Redirected input is read one byte at a time, and only when the buffer is empty, so
// that no byte is taken from standard input before it is used.
void readAvailable(Console& c, std::size_t limit = KEYBOARD_READ_LIMIT);

// What a read of the keyboard found. The key reads decide nothing themselves: the caller
// ends the program at the end of redirected input or stops it on a failed read.
struct KeyEvent {
    enum class Kind { Key, Nothing, Break, Ended, Failed };
    Kind kind = Kind::Nothing;
    Text key;       // Key: one or two bytes as the keyboard service gives them
    int error = 0;  // Failed: the run-time error number of the failed read
};

// The key poll: Nothing when no key is waiting, otherwise one key string. It never waits:
// redirected input that has no byte yet (a pipe) gives Nothing too, and the relay loop's idle
// wait watches it. Ended once redirected input has ended. Ctrl+Break gives nothing here, so
// Break never comes back.
KeyEvent pollKey(Console& c);

// The key poll for keys typed ahead (a paste): the keys waiting now, one after the other in
// one key string of at most limit bytes (at least 1; the first key is taken whatever its
// length), as successive pollKey calls would give them. A one-byte key of the code stop ends the
// run before it; alone at the front it is given alone. Redirected input gives one byte a call, as
// pollKey does.
KeyEvent pollKeys(Console& c, std::size_t limit, std::uint8_t stop);

// The line editor's waiting read of one key (LOST_KEY_CODE included). At the terminal
// sequences that give no key are skipped; with redirected input every byte is a one-byte key
// as it stands (0 and 10 included). Break: Ctrl+Break (SIGINT) came. Ended: redirected input
// has ended.
KeyEvent readKey(Console& c);

// Another key is already waiting: bytes in the buffer or readable now. Never waits.
bool keyWaiting(Console& c);

// Drops every key typed ahead at the terminal. A sequence still arriving is kept, so its
// rest cannot turn up later as characters. Redirected input is not typed ahead: untouched.
void discardTypeAhead(Console& c);

// The relay loop's idle wait: until the keyboard or descriptor is readable or a signal
// comes. No wait when a key is already buffered; an escape sequence still arriving bounds
// the wait by its timeout. Ctrl+Break gives nothing here.
void waitForActivity(Console& c, int descriptor);

// Stream output that standard output has not taken holds up the relay loop once it passes
// STREAM_BACKLOG_LIMIT, as a full pipe holds up any writer; the wait ends when it has been
// written, or for a key or a signal, which are handled as promptly as ever.
void waitForOutputRoom(Console& c);

// After a wait outside the console (the socket service's) that ended early for it: writes
// the output that can be written now, reads the terminal's keys into the keyboard buffer (up
// to KEYBOARD_WAIT_LIMIT) and takes the signals. Never waits. SIGTERM and SIGHUP throw
// TerminationRequest; returns true on Ctrl+Break.
bool attendConsole(Console& c);

// A one-byte key of this code is among the keys typed ahead at the terminal. Looks at each
// buffered key once, however often it is asked while the buffer grows.
bool keyTypedAhead(Console& c, std::uint8_t code);

}  // namespace console
