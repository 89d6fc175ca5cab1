#include "console/terminal/terminal_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <utility>

#include "console/terminal/console_device.hpp"
#include "console/terminal/session_log.hpp"

namespace console {
namespace {

// Signals the waits see: the handler only sets the event bit.
constexpr int FLAG_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCONT};

// Every signal whose default action ends the process; the real-time ones are added at run
// time (their numbers are known only then).
constexpr int ENDING_SIGNALS[] = {
    SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS, SIGTRAP, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
    SIGSEGV,   SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,
};

constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int IGNORED_SIGNALS[] = {SIGPIPE, SIGXFSZ};

// The signal flags: one lock-free word, so a handler can set a bit that a take clears in one
// step that no signal can split.
std::atomic<unsigned> events{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// What the terminal is handed back with. Written by the program while it runs, read by the
// handlers; each part is marked usable only once it is complete.
constexpr std::size_t RESET_CAPACITY = 128;
constexpr int STATUS_SLOTS = 3;
struct HandBack {
    termios settings{};
    int settingsFd = -1;
    volatile std::sig_atomic_t haveSettings = 0;
    char reset[RESET_CAPACITY] = {};
    int resetFd = -1;
    volatile std::sig_atomic_t resetLength = 0;
    int statusFd[STATUS_SLOTS] = {-1, -1, -1};
    int statusFlags[STATUS_SLOTS] = {};
    volatile std::sig_atomic_t statusCount = 0;
    volatile std::sig_atomic_t landingRow = 0;  // 0: nothing drawn yet
    volatile std::sig_atomic_t landingColumn = 1;
    volatile std::sig_atomic_t answerFd = -1;
    volatile std::sig_atomic_t jobFd = -1;
};
HandBack handBack;

// The actions and the mask found at installation, put back by restoreSignalHandlers.
struct sigaction previousActions[NSIG];
bool previousSaved[NSIG] = {};
sigset_t previousMask;
bool installed = false;

// Made readable by every flag signal and watched by every wait beside its own descriptors, so
// that a signal that comes between a wait's look at the flags and its poll ends the poll at
// once: the waits change no signal mask. -1 (no descriptor to spare): the waits block the flag
// signals for the look and let them through only inside ppoll.
int wakeFd = -1;

// SIGTSTP held pending (blocked) and watched through this descriptor by the waits, so that the
// stop, once the terminal is handed back, is the system's own for the SIGTSTP that was sent: a
// SIGCONT that comes meanwhile discards it, and the program goes on. -1: SIGTSTP is handled
// like SIGTTIN and SIGTTOU, in its handler.
int stopFd = -1;
// Descriptors that a wait's own set may have for SIGTSTP to be watched beside them.
constexpr nfds_t MOST_WATCHED = 15;

unsigned eventOf(int number) {
    switch (number) {
        case SIGINT: return SIGNAL_BREAK;
        case SIGTERM:
        case SIGHUP: return SIGNAL_TERMINATE;
        case SIGWINCH: return SIGNAL_RESIZE;
        case SIGCONT: return SIGNAL_CONTINUE;
        default: return 0;
    }
}

void onFlagSignal(int number) {
    events.fetch_or(eventOf(number));
    if (wakeFd < 0) return;
    const int savedErrno = errno;
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then the descriptor is readable already.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    errno = savedErrno;
}

// Under a tight descriptor limit the socket needs a descriptor more than the waits do.
bool descriptorsToSpare() {
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           limit.rlim_cur >= 64;
}

sigset_t setOf(std::initializer_list<int> numbers) {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : numbers) sigaddset(&set, number);
    return set;
}

sigset_t flagSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : FLAG_SIGNALS) sigaddset(&set, number);
    return set;
}

void unblockOnly(int number) {
    const sigset_t only = setOf({number});
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// What every stop and every ending signal does first: the terminal and the session log back.
void handBackBeforeLeaving() {
    handTerminalBack();
    flushSessionLogInHandler();
}

// Puts the system's default action on number; returns the action it had.
struct sigaction takeDefaultAction(int number) {
    struct sigaction standard {
    }, own{};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(number, &standard, &own);
    return own;
}

// An ending signal: the terminal back, then death by the same signal with its default
// action (SA_RESETHAND has put it back already), so the parent sees that signal.
void onEndingSignal(int number) {
    handBackBeforeLeaving();
    ::signal(number, SIG_DFL);
    unblockOnly(number);
    ::raise(number);
    ::_exit(128 + number);  // not reached: the default action of each of them ends the process
}

// SIGCONT is blocked inside the stop handler: one that arrived stays pending.
bool continuePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

// A stop from outside: the terminal back, then the stop itself. A SIGCONT that arrives while
// this runs wins, as it does against the system's own stop: it stays pending (SIGCONT is
// blocked in here), and once it is there no stop is made. It is looked for right before the
// stop is sent, because sending a stop discards a pending SIGCONT. A process group without job
// control (the program as the first process of a session) has its terminal stops dropped by
// the system; it then stops with SIGSTOP, which cannot be dropped. After a stop, SIGCONT is
// pending and tells that the stop has happened.
void onStopSignal(int number) {
    const int savedErrno = errno;
    if (!continuePending()) {
        const pid_t self = ::getpid();
        handBackBeforeLeaving();
        const struct sigaction own = takeDefaultAction(number);
        sigset_t before;
        const sigset_t only = setOf({number});
        ::sigprocmask(SIG_UNBLOCK, &only, &before);
        // kill, not raise: one system call between the look and the stop.
        if (!continuePending()) {
            ::kill(self, number);
            if (!continuePending()) ::kill(self, SIGSTOP);
        }
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::sigaction(number, &own, nullptr);
    }
    events.fetch_or(SIGNAL_CONTINUE);  // raw mode, screen modes and a repaint again
    errno = savedErrno;
}

void install(int number, void (*handler)(int), int flags, const sigset_t& mask) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = mask;
    action.sa_flags = flags;
    struct sigaction* previous = previousSaved[number] ? nullptr : &previousActions[number];
    if (::sigaction(number, &action, previous) == 0 && previous != nullptr)
        previousSaved[number] = true;
}

// Writes all of bytes unless the descriptor would make the write wait; true when all went.
bool writeWhole(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

std::size_t appendDecimal(char* out, int value) {
    char digits[12];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < sizeof digits);
    for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

// Writes the screen reset and the cursor move below the output without ever waiting: a
// terminal that does not read must not keep the process from dying or stopping. What it has
// queued and not shown is discarded when the reset does not fit behind it, as the orderly end
// does: the modes matter more than the last frame.
void writeScreenReset() {
    const int fd = handBack.resetFd;
    const auto length = static_cast<std::size_t>(handBack.resetLength);
    const int row = handBack.landingRow;
    if (fd < 0 || length == 0 || row <= 0) return;
    char bytes[RESET_CAPACITY + 24];
    std::memcpy(bytes, handBack.reset, length);
    std::size_t n = length;
    bytes[n++] = '\033';
    bytes[n++] = '[';
    n += appendDecimal(bytes + n, row);
    bytes[n++] = ';';
    bytes[n++] = '1';
    bytes[n++] = 'H';
    if (handBack.landingColumn > 1) bytes[n++] = '\n';  // the scroll region is reset: may scroll
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (!writeWhole(fd, bytes, n)) {
        ::tcflush(fd, TCOFLUSH);
        writeWhole(fd, bytes, n);
    }
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags);
}

// Reads away what a terminal has answered on the watched descriptor (non-blocking), before its
// echo comes back.
void drainAnswer() {
    const int fd = handBack.answerFd;
    if (fd < 0) return;
    char discarded[64];
    for (int i = 0; i < 16 && ::read(fd, discarded, sizeof discarded) > 0; ++i) {
    }
}

// An eventfd above the standard descriptors: one closed at start-up must stay free, for the
// terminal device to hold it as it was (closed), not to read keys from this one.
int wakeDescriptor() {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

timespec monotonicNow() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

long long millisecondsUntil(const timespec& deadline) {
    const timespec now = monotonicNow();
    return (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000LL;
}

}  // namespace

void installSignalHandlers() {
    if (installed) return;
    installed = true;
    ::sigprocmask(SIG_SETMASK, nullptr, &previousMask);
    if (descriptorsToSpare()) wakeFd = wakeDescriptor();
    // Inside any handler the stops from a background terminal are held back: handing the
    // terminal back from a background process must not stop it half-way.
    sigset_t terminalStops = setOf({});
    sigset_t stopMask = flagSet();
    for (const int number : STOP_SIGNALS) {
        sigaddset(&terminalStops, number);
        sigaddset(&stopMask, number);
    }
    const sigset_t none = setOf({});
    for (const int number : FLAG_SIGNALS) install(number, onFlagSignal, SA_RESTART, none);
    // Once only, and not blocked inside: the re-raise in the handler takes the default action.
    const int ending = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    for (const int number : ENDING_SIGNALS) install(number, onEndingSignal, ending, terminalStops);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        install(number, onEndingSignal, ending, terminalStops);
    for (const int number : STOP_SIGNALS) install(number, onStopSignal, SA_RESTART, stopMask);
    for (const int number : IGNORED_SIGNALS) install(number, SIG_IGN, 0, none);
    // A mask inherited from the parent must not hold any of them back.
    sigset_t caught = flagSet();
    for (const int number : ENDING_SIGNALS) sigaddset(&caught, number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&caught, number);
    for (const int number : STOP_SIGNALS) sigaddset(&caught, number);
    ::sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

void restoreSignalHandlers() {
    if (!installed) return;
    if (stopFd >= 0) ::close(stopFd);
    stopFd = -1;
    for (int number = 1; number < NSIG; ++number) {
        if (!previousSaved[number]) continue;
        ::sigaction(number, &previousActions[number], nullptr);
        previousSaved[number] = false;
    }
    ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    if (wakeFd >= 0) ::close(wakeFd);
    wakeFd = -1;
    events = 0;
    installed = false;
}

void endAtOnceOnBreakSignals(bool on) {
    const sigset_t none = setOf({});
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        install(number, on ? SIG_DFL : onFlagSignal, on ? 0 : SA_RESTART, none);
    if (!on) return;
    const unsigned early = events.load();
    if ((early & SIGNAL_TERMINATE) != 0) ::raise(SIGTERM);
    if ((early & SIGNAL_BREAK) != 0) ::raise(SIGINT);
}

void keepTerminalSettings(int fd, const termios& settings) {
    handBack.haveSettings = 0;
    handBack.settings = settings;
    handBack.settingsFd = fd;
    handBack.haveSettings = 1;
}

void forgetTerminalSettings() { handBack.haveSettings = 0; }

void keepScreenReset(int fd, std::string_view bytes) {
    handBack.resetLength = 0;
    const std::size_t n = std::min(bytes.size(), RESET_CAPACITY);
    std::memcpy(handBack.reset, bytes.data(), n);
    handBack.resetFd = fd;
    handBack.resetLength = static_cast<std::sig_atomic_t>(n);
}

void keepFileStatusFlags(int fd, int flags) {
    const int count = handBack.statusCount;
    for (int i = 0; i < count; ++i) {
        if (handBack.statusFd[i] == fd) return;  // the flags found first are the ones to keep
    }
    if (count >= STATUS_SLOTS) return;
    handBack.statusFd[count] = fd;
    handBack.statusFlags[count] = flags;
    handBack.statusCount = count + 1;
}

void keepHandBackCursor(int row, int column) {
    handBack.landingColumn = column;
    handBack.landingRow = row;
}

void keepAnswerWatch(int fd) { handBack.answerFd = fd; }

void forgetHandBack() {
    handBack.haveSettings = 0;
    handBack.resetLength = 0;
    handBack.statusCount = 0;
    handBack.landingRow = 0;
    handBack.answerFd = -1;
    handBack.jobFd = -1;
}

void keepJobControlTerminal(int fd) { handBack.jobFd = fd; }

bool terminalInForeground() {
    const int fd = handBack.jobFd;
    if (fd < 0) return true;
    const pid_t group = ::tcgetpgrp(fd);
    return group < 0 || group == ::getpgrp();
}

void restoreTerminalState() {
    if (handBack.haveSettings != 0 && terminalInForeground())
        ::tcsetattr(handBack.settingsFd, TCSANOW, &handBack.settings);
    const int count = handBack.statusCount;
    for (int i = 0; i < count; ++i) ::fcntl(handBack.statusFd[i], F_SETFL, handBack.statusFlags[i]);
}

void handTerminalBack() {
    const int savedErrno = errno;
    if (terminalInForeground()) {
        drainAnswer();
        writeScreenReset();
    }
    restoreTerminalState();
    errno = savedErrno;
}

unsigned takeSignalEvents() { return events.exchange(0); }

unsigned pendingSignalEvents() { return events.load(); }

void raiseTerminateEvent() { events.fetch_or(SIGNAL_TERMINATE); }

void holdTerminalStops() {
    if (stopFd >= 0 || !installed || !descriptorsToSpare()) return;
    const sigset_t only = setOf({SIGTSTP});
    ::sigprocmask(SIG_BLOCK, &only, nullptr);
    stopFd = ::signalfd(-1, &only, SFD_NONBLOCK | SFD_CLOEXEC);
    if (stopFd < 0) ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

namespace {

bool stopHeld() {
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGTSTP) == 1;
}

}  // namespace

void takeRequestedStop() {
    if (stopFd < 0 || !stopHeld()) return;
    const int savedErrno = errno;
    // SIGCONT held back while this runs: pending afterwards, it tells that a stop was made or
    // that it came first and the stop was discarded.
    const sigset_t flags = flagSet();
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &flags, &before);
    // A SIGCONT handled between the look above and the block took the held SIGTSTP away and
    // is no longer pending: no stop is owed then, and none may be made.
    if (!stopHeld()) {
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        errno = savedErrno;
        return;
    }
    handBackBeforeLeaving();
    const struct sigaction own = takeDefaultAction(SIGTSTP);
    const sigset_t only = setOf({SIGTSTP});
    // The process stops here, if SIGTSTP is still there.
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // A process group without job control has its stop dropped by the system: SIGSTOP.
    if (!continuePending()) ::kill(::getpid(), SIGSTOP);
    ::sigprocmask(SIG_BLOCK, &only, nullptr);
    ::sigaction(SIGTSTP, &own, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    events.fetch_or(SIGNAL_CONTINUE);  // raw mode, screen modes and a repaint again
    errno = savedErrno;
}

int pollWithSignals(pollfd* entries, nfds_t count, int timeoutMs, unsigned endOn) {
    // The wait's own descriptors, then SIGTSTP's and the wake descriptor where they are watched.
    const bool own = count <= MOST_WATCHED;
    const bool watchStops = stopFd >= 0 && own;
    const bool watchWake = wakeFd >= 0 && own;
    // Without the wake descriptor a signal between the look at the flags and the wait would be
    // handled before the wait and not end it: the flag signals are blocked for the look and let
    // through only inside ppoll.
    sigset_t before{};
    sigset_t during{};
    if (!watchWake) {
        const sigset_t flags = flagSet();
        ::pthread_sigmask(SIG_BLOCK, &flags, &before);
        during = before;
        for (const int number : FLAG_SIGNALS) sigdelset(&during, number);
    }
    const sigset_t* mask = watchWake ? nullptr : &during;
    timespec deadline = monotonicNow();
    if (timeoutMs > 0) {
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            ++deadline.tv_sec;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    pollfd watched[MOST_WATCHED + 2];
    const nfds_t stopAt = count;
    const nfds_t wakeAt = count + (watchStops ? 1 : 0);
    const nfds_t total = wakeAt + (watchWake ? 1 : 0);
    int result = 0;
    bool stopSeen = false;  // a SIGTSTP held: its descriptor is readable, at once if it came before
    for (;;) {
        if (std::exchange(stopSeen, false)) takeRequestedStop();
        if ((events.load() & endOn) != 0) {
            result = -1;
            errno = EINTR;
            break;
        }
        timespec left{};
        if (timeoutMs >= 0) {
            const long long ms = std::max(millisecondsUntil(deadline), 0LL);
            left =
                timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        }
        const timespec* bound = timeoutMs >= 0 ? &left : nullptr;
        if (total == count) {
            result = ::ppoll(entries, count, bound, mask);
        } else {
            std::copy(entries, entries + count, watched);
            if (watchStops) watched[stopAt] = pollfd{stopFd, POLLIN, 0};
            if (watchWake) watched[wakeAt] = pollfd{wakeFd, POLLIN, 0};
            result = ::ppoll(watched, total, bound, mask);
            for (nfds_t i = 0; i < count; ++i) entries[i].revents = watched[i].revents;
            stopSeen = watchStops && watched[stopAt].revents != 0;
            const bool woken = watchWake && watched[wakeAt].revents != 0;
            if (woken) {
                std::uint64_t wakes = 0;
                [[maybe_unused]] const ssize_t taken = ::read(wakeFd, &wakes, sizeof wakes);
            }
            // Only the signals' own descriptors: the flags decide, at the top of the loop.
            const int signalsOnly = (stopSeen ? 1 : 0) + (woken ? 1 : 0);
            if (result > 0 && signalsOnly > 0 && (result -= signalsOnly) == 0) continue;
        }
        if (result >= 0 || errno != EINTR) break;
        if (timeoutMs >= 0 && millisecondsUntil(deadline) <= 0 && (events.load() & endOn) == 0) {
            result = 0;  // another signal, and the time is up
            break;
        }
    }
    if (!watchWake) {
        const int savedErrno = errno;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        errno = savedErrno;
    }
    return result;
}

int pollUntilSignal(pollfd* entries, nfds_t count, int timeoutMs) {
    return pollWithSignals(entries, count, timeoutMs, ALL_SIGNAL_EVENTS);
}

}  // namespace console
