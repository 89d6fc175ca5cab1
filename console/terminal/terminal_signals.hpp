// The process's signals: the flags that the console's waits see, and the hand-back of the
// terminal that every ending signal, crash and stop runs before the process dies or stops.
#pragma once

#include <poll.h>
#include <termios.h>

#include <string_view>

#include "console/terminal/console_device.hpp"

namespace console {

inline constexpr unsigned ALL_SIGNAL_EVENTS =
    SIGNAL_BREAK | SIGNAL_TERMINATE | SIGNAL_RESIZE | SIGNAL_CONTINUE;

// Installs every handler and unblocks the signals they catch. main calls it before anything
// else, so that a signal in the first moments of the run finds them; the terminal device
// calls it too (it does nothing the second time).
// - SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCONT only set a flag that the waits see, and make
//   the waits' wake descriptor readable (an eventfd, made here first).
// - SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS, SIGTRAP, SIGIO,
//   SIGSTKFLT, SIGPWR, the real-time signals and the crashes (SIGSEGV, SIGBUS, SIGFPE,
//   SIGILL, SIGABRT): the terminal is handed back, then the process dies of that signal.
// - SIGTSTP, SIGTTIN, SIGTTOU: the terminal is handed back, then the process stops; once
//   continued the console takes the terminal again (as for SIGCONT).
// - SIGPIPE and SIGXFSZ are ignored: a write to a vanished reader or past the file size
//   limit fails and loses its bytes, like any failed output.
void installSignalHandlers();
// Puts back the actions and the signal mask found by installSignalHandlers.
void restoreSignalHandlers();
// While the command line's HOST is looked up, nothing of the terminal is touched yet and the
// resolver's own waits see no flag: with on, SIGINT, SIGTERM and SIGHUP take their default
// action and end the process at once (Ctrl+C at the terminal, still in its own settings, is
// SIGINT); one that came before and only set its flag ends it now. With off they set their
// flags again.
void endAtOnceOnBreakSignals(bool on);

// What the terminal is handed back with, kept where a handler reaches it without locks.
// keepTerminalSettings: the termios found at start-up, set again on fd. keepScreenReset: the
// bytes that undo the screen modes, written to fd (at most 128 bytes are kept).
// keepFileStatusFlags: the file-status flags (F_GETFL) found at start-up, set again on fd,
// for a descriptor the program makes non-blocking (up to three descriptors).
void keepTerminalSettings(int fd, const termios& settings);
void forgetTerminalSettings();
void keepScreenReset(int fd, std::string_view bytes);
void keepFileStatusFlags(int fd, int flags);
// Where the cursor lands when a signal hands the screen back: column 1 of the row after the
// terminal row given (the row itself when column is 1), as the orderly end leaves it, so that
// the shell writes below the session. Row 0: nothing has been drawn, and the screen reset is
// not written at all (the terminal was never changed).
void keepHandBackCursor(int row, int column);
// A terminal descriptor on which an answer of the terminal may still arrive (the cursor
// position asked with standard input elsewhere): a hand-back reads away what has arrived of it
// before echo comes back, so that it is neither shown nor left for the next program. -1: none.
void keepAnswerWatch(int fd);
void forgetHandBack();
// Settings and file-status flags as found at start-up. Safe inside a signal handler. The
// settings are set only while the process is in the terminal's foreground process group: in
// the background they belong to the shell's job in front.
void restoreTerminalState();
// The screen reset written (a terminal that does not read has its queued output discarded
// first, so that the reset gets through), the cursor placed below the output, then the
// settings and flags restored. In the background only the file-status flags. Safe inside a
// signal handler.
void handTerminalBack();

// The terminal whose foreground process group decides whether the program may set or write
// it (a terminal that is not the controlling one counts as the program's own).
void keepJobControlTerminal(int fd);
// Whether the process is in the terminal's foreground process group, asked now. Safe inside a
// signal handler. Setting the terminal from the background stops the program (SIGTTOU) until
// it is brought to the foreground; writing and the hand-back are left out there.
bool terminalInForeground();

// From here on SIGTSTP is held pending and taken by the waits (pollWithSignals) and by
// takeRequestedStop: the terminal is handed back outside any handler, then the held signal
// itself stops the process, so that a SIGCONT that arrives meanwhile wins as it does against
// the system's own stop. The terminal device calls it; under a tight descriptor limit (or
// without a descriptor) SIGTSTP stays with its handler.
void holdTerminalStops();
// A held SIGTSTP, if one is there: the terminal handed back, the stop, SIGNAL_CONTINUE once
// continued. For the moments between waits (a flush while data pours in).
void takeRequestedStop();

// The signals seen since the last call, as SignalEvent bits (console_device.hpp); takes
// them, without a system call.
unsigned takeSignalEvents();
// SignalEvent bits that have arrived and are not taken yet.
unsigned pendingSignalEvents();
// The terminal hung up: the program ends as for SIGHUP.
void raiseTerminateEvent();

// poll that sees the signals: a SignalEvent of endOn that is pending before the wait or
// arrives during it ends the wait with -1 and errno EINTR; other signals let it go on
// (for the rest of timeoutMs; -1: no timeout). None is lost between the look at the flags
// and the wait: every flag signal makes a wake descriptor readable that the poll watches
// beside the entries, so the wait changes no signal mask. Without that descriptor (made at
// installation unless the descriptor limit is below 64) the flag signals are blocked for the
// look and let through only inside ppoll. count may be 0 (a sleep that a signal ends).
int pollWithSignals(pollfd* entries, nfds_t count, int timeoutMs, unsigned endOn);
// The same for every signal the console acts on: a wait of the socket service then ends
// early, the program takes the signal (Ctrl+Break gives a connect up, a resize repaints)
// and the wait goes on or the program ends.
int pollUntilSignal(pollfd* entries, nfds_t count, int timeoutMs);

}  // namespace console
