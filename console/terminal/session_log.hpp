// The session log: every byte received from the partner, appended to a file as it arrives.
// One log per process, kept where the signal handlers reach it, so that a signal that hands
// the terminal back (a stop, an ending signal, a crash) writes what is gathered first.
//
// The bytes are gathered in a ring and written by a thread of the log's own, so that the
// file's writes cost the relay no more than a copy: the thread is woken whenever the console
// writes its output (before every wait, while data flows, at the end) and when much is
// gathered, and sleeps otherwise (no timer wakes an idle session). A write that fails (a full
// disk, the file size limit, a pipe whose reader takes nothing for a second) stops the
// logging for the rest of the run; the session goes on, and closeSessionLog says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace console {

// What the log holds at most that is not written yet; when the file is slower than the
// partner, receiving waits for it as it would for a write.
inline constexpr std::size_t SESSION_LOG_BUFFER_SIZE = 1024 * 1024;

// Opens path for appending; a file that does not exist is created with mode 0600 (a session
// may carry passwords). Empty on success, else the reason (strerror's text). A second call
// closes the first log.
std::string openSessionLog(const std::string& path);
bool sessionLogActive();  // open and not failed
// Appends received bytes; waits for room when the ring is full.
void logReceived(const std::uint8_t* bytes, std::size_t count);
// Has what is gathered written (wakes the writer).
void flushSessionLog();
// Safe inside a signal handler: waits for the writer's write in flight (two seconds at the
// most) and writes the rest itself, so that everything gathered is in the file.
void flushSessionLogInHandler();
// Writes what is gathered, ends the writer and closes the file. The text of the line to show
// on standard error when logging stopped on a failed write (empty otherwise), for after the
// program's end.
std::string closeSessionLog();

}  // namespace console
