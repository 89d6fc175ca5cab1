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

// Takes into the keyboard buffer what the input has now; never waits. Redirected input is
// read one byte at a time, and only when the buffer is empty, so that no byte is taken from
// standard input before it is used.
void readAvailable(Console& c);

// What a read of the keyboard found. The key reads decide nothing themselves: the caller
// ends the program at the end of redirected input or stops it on a failed read.
struct KeyEvent {
    enum class Kind { Key, Nothing, Break, Ended, Failed };
    Kind kind = Kind::Nothing;
    Text key;       // Key: one or two bytes as the keyboard service gives them
    int error = 0;  // Failed: the run-time error number of the failed read
};

// The key poll: Nothing when no key is waiting, otherwise one key string. At the terminal it
// never waits; with redirected input it reads one byte, waiting for it on a pipe, and answers
// Ended once the input has ended. Ctrl+Break gives nothing here, so Break never comes back.
KeyEvent pollKey(Console& c);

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

}  // namespace console
