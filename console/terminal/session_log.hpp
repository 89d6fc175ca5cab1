// The session log: every byte received from the partner, appended to a file as it arrives.
// One log per process, kept where the signal handlers reach it, so that a signal that hands
// the terminal back (a stop, an ending signal, a crash) writes what is gathered first.
//
// The bytes are gathered in a buffer and written when it is full and whenever the console
// writes its output (before every wait, while data flows, at the end). A write that fails
// (a full disk, the file size limit) stops the logging for the rest of the run; the session
// goes on, and sessionLogFailure says why after the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace console {

// What the log gathers before a write of its own.
inline constexpr std::size_t SESSION_LOG_BUFFER_SIZE = 256 * 1024;

// Opens path for appending; a file that does not exist is created with mode 0600 (a session
// may carry passwords). Empty on success, else the reason (strerror's text). A second call
// closes the first log.
std::string openSessionLog(const std::string& path);
bool sessionLogActive();  // open and not failed
// Appends received bytes; writes the buffer first when they do not fit.
void logReceived(const std::uint8_t* bytes, std::size_t count);
// Writes what is gathered. Signals are held back meanwhile, so that a handler never writes
// the same bytes again.
void flushSessionLog();
// The same, safe inside a signal handler: writes what the program has gathered so far.
void flushSessionLogInHandler();
// Writes what is gathered and closes the file. The text of the line to show on standard error
// when logging stopped on a failed write (empty otherwise), for after the program's end.
std::string closeSessionLog();

}  // namespace console
