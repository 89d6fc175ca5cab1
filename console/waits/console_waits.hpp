// Every wait of the console and the reads that see signals: the key poll, the line editor's
// waiting read, the relay loop's idle wait and its wait for output room, and the attention
// after a wait of the socket service; and the reactions to the signals, which only they take.
// Each writes the gathered output before it waits and takes the signals that arrived.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/console.hpp"
#include "console/keys/key_sources.hpp"

namespace console {

// Standard output in stream mode that holds this much not yet taken holds up receiving.
inline constexpr std::size_t STREAM_BACKLOG_LIMIT = 256 * 1024;

// Takes the signals that arrived: a resize or a continue repaints the screen (and sets raw
// mode again), a terminate throws TerminationRequest. Returns true when Ctrl+Break (SIGINT)
// was among them.
bool reactToSignals(Console& c);

// The key poll: Nothing when no key is waiting, otherwise one key string. It never waits:
// redirected input that has no byte yet (a pipe) gives Nothing too, and the relay loop's idle
// wait watches it. Ended once redirected input has ended. Ctrl+Break gives nothing here, so
// Break never comes back.
KeyEvent pollKey(Console& c);

// The key poll for keys typed ahead (a paste): the keys waiting now, one after the other in
// one key string of at most limit bytes (at least 1; the first key is taken whatever its
// length), as successive pollKey calls would give them. A one-byte key of the code stop ends the
// run before it; alone at the front it is given alone. Redirected input gives one byte a call,
// as pollKey does.
KeyEvent pollKeys(Console& c, std::size_t limit, std::uint8_t stop);

// The line editor's waiting read of one key (LOST_KEY_CODE included). At the terminal
// sequences that give no key are skipped; with redirected input every byte is a one-byte key
// as it stands (0 and 10 included). Break: Ctrl+Break (SIGINT) came. Ended: redirected input
// has ended.
KeyEvent readKey(Console& c);

// The relay loop's idle wait: until the keyboard or descriptor is readable or a signal
// comes. No wait when a key is already buffered; an escape sequence still arriving bounds
// the wait by its timeout. Ctrl+Break gives nothing here. True when the wait ended with the
// descriptor polled and found with nothing to read (woken by a key, a signal, the timeout).
bool waitForActivity(Console& c, int descriptor);

// Stream output that standard output has not taken holds up the relay loop once it passes
// STREAM_BACKLOG_LIMIT, as a full pipe holds up any writer; the wait ends when it has been
// written, or for a key or a signal, which are handled as promptly as ever.
void waitForOutputRoom(Console& c);

// After a wait outside the console (the socket service's) that ended early for it: writes
// the output that can be written now, reads the terminal's keys into the keyboard buffer (up
// to KEYBOARD_WAIT_LIMIT) and takes the signals. Never waits. SIGTERM and SIGHUP throw
// TerminationRequest; returns true on Ctrl+Break.
bool attendConsole(Console& c);

}  // namespace console
