#include "console/terminal/terminal_device.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "console/run_time_error.hpp"
#include "console/terminal/character_set.hpp"
#include "console/terminal/terminal_signals.hpp"

namespace console {
namespace {

// Writes everything or gives up on the first hard failure; nothing is reported.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty() && fd >= 0) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return;
        } else {
            return;
        }
    }
}

// Writes what the descriptor takes now and leaves the rest in bytes. False when the write
// failed for good (a hangup, a full device, a reader gone).
bool writeNow(int fd, std::string_view& bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    return true;
}

// How long after the cursor query its answer is still awaited: an answer that comes after the
// query gave up (a terminal behind a slow link) is read away instead of being echoed and left
// for the next program; the end waits for it until then.
constexpr std::uint64_t LATE_ANSWER_MS = 1000;

// A descriptor that writes where fd writes, without ever waiting. A terminal or a pipe is
// opened anew, as a file description of its own, so the shell's keeps its flags; where that
// fails (a socket, a terminal of another user) fd itself is made non-blocking and its flags
// are handed back on every way out, like the terminal settings. Files and other devices never
// make a write wait: fd as it is. owned: the descriptor returned was opened here. shared: fd
// is noted there when it was made non-blocking itself.
int nonBlockingWriter(int fd, bool& owned, int (&sharedNonBlocking)[2]) {
    owned = false;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fd;
    const bool terminal = ::isatty(fd) == 1;
    if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode) ||
        (S_ISCHR(status.st_mode) && !terminal))
        return fd;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) != 0) return fd;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int reopened = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Under a tight descriptor limit the socket needs its descriptor more (and the run-time
    // may want one for itself): one that leaves fewer than two below the limit is given up.
    rlimit limit{};
    const bool roomLeft = ::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
                          limit.rlim_cur == RLIM_INFINITY ||
                          static_cast<rlim_t>(reopened) + 2 < limit.rlim_cur;
    if (reopened >= 0 && roomLeft) {
        owned = true;
        return reopened;
    }
    if (reopened >= 0) ::close(reopened);
    keepFileStatusFlags(fd, flags);
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0)
        for (int& shared : sharedNonBlocking)
            if (shared < 0 || shared == fd) {
                shared = fd;
                break;
            }
    return fd;
}

bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Finds "ESC [ row ; column R" in bytes; everything else is typed ahead and kept.
bool takeCursorAnswer(std::string& bytes, CursorPosition& position) {
    for (std::size_t start = bytes.find('\033'); start != std::string::npos;
         start = bytes.find('\033', start + 1)) {
        std::size_t i = start + 1;
        if (i >= bytes.size() || bytes[i] != '[') continue;
        int numbers[2] = {0, 0};
        int which = 0;
        bool digits = false;
        for (++i; i < bytes.size(); ++i) {
            const char ch = bytes[i];
            if (ch >= '0' && ch <= '9') {
                numbers[which] = std::min(numbers[which] * 10 + (ch - '0'), 10000);
                digits = true;
            } else if (ch == ';' && which == 0) {
                which = 1;
            } else {
                break;
            }
        }
        if (i < bytes.size() && bytes[i] == 'R' && which == 1 && digits) {
            position = CursorPosition{numbers[0], numbers[1]};
            bytes.erase(start, i + 1 - start);
            return true;
        }
    }
    return false;
}

// A standard descriptor closed at start-up would be taken by the next descriptor the program
// opens (the terminal, the socket): keys would be read from it, or output meant
// for standard output, the partner's bytes among it, would reach the terminal or the partner.
// Each closed one is held by /dev/null, opened so that it fails as the closed one did: a read
// of standard input with EBADF, a write to standard output lost.
void holdClosedStandardDescriptors() {
    constexpr int FLAGS[3] = {O_WRONLY, O_RDONLY, O_RDWR};
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", FLAGS[fd]);  // the lowest free one: fd itself
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// Standard output a pipe: its buffer grown to STREAM_PIPE_SIZE where the system allows, so that
// a write of the gathered output seldom waits for the reader to take the one before. What
// the system refuses leaves the pipe as it was.
void growOutputPipe() {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
    const int size = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (size >= 0 && static_cast<std::size_t>(size) < STREAM_PIPE_SIZE)
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(STREAM_PIPE_SIZE));
}

}  // namespace

int deviceErrorOf(int linuxErrno) {
    switch (linuxErrno) {
        case ETIMEDOUT: return ERROR_DEVICE_TIMEOUT;
        case EACCES:
        case EPERM: return ERROR_PERMISSION_DENIED;
        case EBADF:
        case ENXIO:
        case ENODEV:
        case ENOENT: return ERROR_DEVICE_UNAVAILABLE;
        case EIO:
        default: return ERROR_DEVICE_IO;
    }
}

TerminalDevice::TerminalDevice() {
    installSignalHandlers();
    holdClosedStandardDescriptors();
    inputTerminal_ = ::isatty(STDIN_FILENO) == 1;
    outputTerminal_ = ::isatty(STDOUT_FILENO) == 1;
    if (outputTerminal_) {
        screenFd_ = nonBlockingWriter(STDOUT_FILENO, ownsScreenFd_, sharedNonBlocking_);
        streamFd_ = STDOUT_FILENO;  // not written: output to the terminal is drawn
    } else {
        streamFd_ = nonBlockingWriter(STDOUT_FILENO, ownsStreamFd_, sharedNonBlocking_);
        if (inputTerminal_) {
            // The edit line is still shown on the terminal that the keys come from.
            screenFd_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            ownsScreenFd_ = screenFd_ >= 0;
            if (screenFd_ < 0)
                screenFd_ = nonBlockingWriter(STDIN_FILENO, ownsScreenFd_, sharedNonBlocking_);
        }
    }
    screenOut_.fd = screenFd_;
    streamOut_.fd = streamFd_;
    // In a background process group the terminal is not ours: it is set and written only from
    // the foreground.
    keepJobControlTerminal(screenFd_ >= 0 ? screenFd_ : (inputTerminal_ ? STDIN_FILENO : -1));
    holdTerminalStops();
    if (inputTerminal_ && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
        haveSaved_ = true;
        erase_ = saved_.c_cc[VERASE] == 8 ? 8 : 127;
        keepTerminalSettings(STDIN_FILENO, saved_);
    }
    updateAttention();
    if (!outputTerminal_) growOutputPipe();
}

TerminalDevice::~TerminalDevice() {
    finishAnswerWatch();
    restoreTerminalState();  // file-status flags made non-blocking go back on every way out
    forgetHandBack();
    restoreSignalHandlers();
    if (ownsScreenFd_) ::close(screenFd_);
    if (ownsStreamFd_) ::close(streamFd_);
}

TerminalSize TerminalDevice::screenSize() {
    winsize size{};
    if (screenFd_ < 0 || ::ioctl(screenFd_, TIOCGWINSZ, &size) != 0) return {};
    return TerminalSize{size.ws_col, size.ws_row};
}

std::optional<CursorPosition> TerminalDevice::queryCursor(std::string& typedAhead) {
    constexpr int ANSWER_TIMEOUT_MS = 150;
    // In the background the terminal belongs to the job in front: it is not asked.
    if (screenFd_ < 0 || !terminalInForeground()) return std::nullopt;
    // The answer comes on the terminal's input: standard input when that is the terminal,
    // else the terminal itself, opened with echo off until the answer has come.
    int inputFd = STDIN_FILENO;
    if (!inputTerminal_) {
        if (!openAnswerWatch()) return std::nullopt;
        inputFd = answerFd_;
    }
    writeAll(screenFd_, "\033[6n");
    queryMs_ = nowMs();
    std::string bytes;
    CursorPosition position;
    bool answered = false;
    bool retaken = false;
    const std::uint64_t deadline = queryMs_ + ANSWER_TIMEOUT_MS;
    while (!answered) {
        if (!retaken && (pendingSignalEvents() & SIGNAL_CONTINUE) != 0) {
            // Stopped and continued meanwhile: the stop gave the settings back.
            retaken = true;
            if (inputTerminal_)
                enterRawMode();
            else
                quietAnswerTerminal();
        }
        const std::uint64_t now = nowMs();
        if (now >= deadline || !readable(inputFd, static_cast<int>(deadline - now))) break;
        char buffer[256];
        const ssize_t n = ::read(inputFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        answered = takeCursorAnswer(bytes, position);
    }
    if (inputTerminal_) {
        typedAhead += bytes;  // keys typed around the answer stay keys
    } else if (answered) {
        closeAnswerWatch();
    } else {
        answerBytes_ = std::move(bytes);  // the watch stays open: the answer may still come
        updateAttention();
    }
    if (!answered) return std::nullopt;
    return position;
}

bool TerminalDevice::openAnswerWatch() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    if (::tcgetattr(fd, &answerBefore_) != 0) {
        ::close(fd);
        return false;
    }
    answerFd_ = fd;
    // Every way out, signals included, gives these settings back, and reads away what of the
    // answer has come.
    keepTerminalSettings(fd, answerBefore_);
    keepAnswerWatch(fd);
    quietAnswerTerminal();
    return true;
}

void TerminalDevice::quietAnswerTerminal() {
    if (answerFd_ < 0 || !terminalInForeground()) return;
    termios quiet = answerBefore_;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    ::tcsetattr(answerFd_, TCSANOW, &quiet);
}

// What has come on the watched terminal: the answer ends the watch. The bytes around it were
// typed at a terminal whose keys the program does not read, with echo off: they go too.
void TerminalDevice::readAnswer() {
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(answerFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) break;  // the terminal is gone
        answerBytes_.append(buffer, static_cast<std::size_t>(n));
        CursorPosition ignored;
        if (takeCursorAnswer(answerBytes_, ignored)) break;
        constexpr std::size_t KEPT = 32;  // enough of a split answer
        if (answerBytes_.size() > KEPT) answerBytes_.erase(0, answerBytes_.size() - KEPT);
    }
    closeAnswerWatch();
}

void TerminalDevice::closeAnswerWatch() {
    if (answerFd_ < 0) return;
    keepAnswerWatch(-1);
    if (terminalInForeground()) ::tcsetattr(answerFd_, TCSANOW, &answerBefore_);
    forgetTerminalSettings();
    ::close(answerFd_);
    answerFd_ = -1;
    answerBytes_.clear();
    updateAttention();
}

// At the end: an answer still to come is waited for until LATE_ANSWER_MS after the query,
// unless the program ends at SIGTERM or SIGHUP; then echo comes back.
void TerminalDevice::finishAnswerWatch() {
    while (answerFd_ >= 0 && !terminated_ && terminalInForeground()) {
        const std::uint64_t now = nowMs();
        if (now >= queryMs_ + LATE_ANSWER_MS) break;
        pollfd entry{answerFd_, POLLIN, 0};
        if (pollWithSignals(&entry, 1, static_cast<int>(queryMs_ + LATE_ANSWER_MS - now),
                            SIGNAL_TERMINATE) <= 0)
            break;
        readAnswer();
    }
    closeAnswerWatch();
}

// Which bytes the user's terminal takes is how the console maps onto it: writing UTF-8 to an
// 8-bit terminal would hand it C1 controls.
std::string TerminalDevice::characterSet() const { return readCharacterSet(); }

void TerminalDevice::writeScreen(std::string_view bytes) { send(screenOut_, bytes); }

void TerminalDevice::writeStream(std::string_view bytes) { send(streamOut_, bytes); }

// Bytes behind a backlog wait behind it; what the descriptor does not take is kept.
void TerminalDevice::send(OutputTarget& target, std::string_view bytes) {
    if (target.fd < 0 || bytes.empty() || !mayWrite(target)) return;
    if (target.heldSize() != 0) {
        target.held.append(bytes);
        writeHeld(target);
        return;
    }
    if (!writeNow(target.fd, bytes)) {
        target.dropped = true;
        return;
    }
    if (bytes.empty()) return;
    target.held.assign(bytes);
    target.heldStart = 0;
    updateAttention();
}

// The screen terminal of a program in a background process group is the shell's: nothing is
// written there, and the screen counts as lost, to be drawn whole once the program is in front.
bool TerminalDevice::mayWrite(OutputTarget& target) {
    if (&target != &screenOut_ || terminalInForeground()) return true;
    target.held.clear();
    target.heldStart = 0;
    target.dropped = true;
    updateAttention();
    return false;
}

void TerminalDevice::writeHeld(OutputTarget& target) {
    if (!mayWrite(target)) return;
    std::string_view rest = std::string_view(target.held).substr(target.heldStart);
    const bool written = writeNow(target.fd, rest);
    if (!written || rest.empty()) {
        target.held.clear();
        target.heldStart = 0;
        target.dropped = target.dropped || !written;
    } else {
        target.heldStart = target.held.size() - rest.size();
        if (target.heldStart > target.held.size() / 2) {
            target.held.erase(0, target.heldStart);
            target.heldStart = 0;
        }
    }
    updateAttention();
}

void TerminalDevice::writeBacklog() {
    takeRequestedStop();  // a SIGTSTP while data pours in and no wait comes
    if (screenOut_.heldSize() != 0) writeHeld(screenOut_);
    if (streamOut_.heldSize() != 0) writeHeld(streamOut_);
}

bool TerminalDevice::takeScreenDropped() { return std::exchange(screenOut_.dropped, false); }

void TerminalDevice::discardScreenBacklog() {
    screenOut_.held.clear();
    screenOut_.heldStart = 0;
    screenOut_.dropped = true;
    // What the terminal has queued and not yet shown is older output of ours: dropped too, so
    // that what comes next is not stuck behind it.
    if (screenFd_ >= 0 && terminalInForeground()) ::tcflush(screenFd_, TCOFLUSH);
    updateAttention();
    // The terminal took our output up to any byte, the queue being dropped wherever it ends:
    // what it read last may stop inside a character or a control sequence, which would swallow
    // or garble the start of the next frame. CAN ends a sequence, a blank ends a character
    // (shown as one replacement glyph); the repaint that follows a discard draws over both.
    send(screenOut_, SCREEN_RESYNC);
}

void TerminalDevice::updateAttention() {
    const bool keys = inputTerminal_ && !inputGone_;
    attention_[0] = pollfd{keys ? STDIN_FILENO : -1, POLLIN, 0};
    attention_[1] = pollfd{screenOut_.heldSize() != 0 ? screenOut_.fd : -1, POLLOUT, 0};
    attention_[2] = pollfd{streamOut_.heldSize() != 0 ? streamOut_.fd : -1, POLLOUT, 0};
}

// After a stop: what the terminal had not taken of the screen is stale (a repaint follows);
// from the foreground the descriptors shared with the shell are made non-blocking again and a
// cursor answer still awaited has echo off again.
void TerminalDevice::takeTerminalAgain() {
    screenOut_.held.clear();
    screenOut_.heldStart = 0;
    screenOut_.dropped = true;
    updateAttention();
    if (!terminalInForeground()) return;
    for (const int fd : sharedNonBlocking_)
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    quietAnswerTerminal();
}

bool TerminalDevice::inputMayBeThere() const {
    return !inputGone_ &&
           !(inputTerminal_ && !askInput_ && clockMs_ - lastEmptyCheckMs_ < KEY_CHECK_INTERVAL_MS);
}

InputRead TerminalDevice::readInput(char* buffer, std::size_t size) {
    InputRead result;
    if (inputGone_) return result;
    // While data pours in, the relay loop polls the keyboard on every pass of at most 200
    // bytes; asking the kernel each time would cost more than the bytes themselves. A
    // terminal found empty is asked again once the clock has moved on (KEY_CHECK_INTERVAL_MS),
    // or at once after a wait or a sleep. The clock moves in ticks of the coarse clock, so a
    // key is seen at most one tick later (the kernel timer's: 4 ms at 250 Hz). The clock is the
    // one nowMs last read: the relay reads it every eighth pass, for its flush, and the key
    // poll does not read it again.
    if (!inputMayBeThere()) return result;
    askInput_ = false;
    // A terminal the wait just found readable is read without asking it again: the first
    // read after that wait takes the keys that ended it.
    const bool reported = std::exchange(inputReported_, false);
    if (!reported && !readable(STDIN_FILENO, 0)) {
        lastEmptyCheckMs_ = clockMs_;
        return result;
    }
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n > 0) {
        result.count = static_cast<std::size_t>(n);
        // A read that did not fill the buffer took everything the terminal had.
        if (inputTerminal_ && result.count < size) lastEmptyCheckMs_ = clockMs_;
    } else if (n == 0 || errno == EIO) {
        if (inputTerminal_) {
            // The terminal hung up: end like SIGHUP instead of reading nothing forever.
            inputGone_ = true;
            raiseTerminateEvent();
            updateAttention();
        } else if (n == 0) {
            result.ended = true;
        } else {
            result.error = deviceErrorOf(errno);
        }
    } else if (errno != EINTR && errno != EAGAIN) {
        result.error = deviceErrorOf(errno);
    }
    return result;
}

unsigned TerminalDevice::waitReady(int timeoutMs, int extraDescriptor) {
    if (pendingSignalEvents() != 0) return READY_SIGNAL;
    // Entries not in use have the descriptor -1, which poll passes over.
    pollfd fds[5] = {
        {inputGone_ ? -1 : STDIN_FILENO, POLLIN, 0},
        {extraDescriptor, POLLIN, 0},
        {screenOut_.heldSize() != 0 ? screenOut_.fd : -1, POLLOUT, 0},
        {streamOut_.heldSize() != 0 ? streamOut_.fd : -1, POLLOUT, 0},
        {answerFd_, POLLIN, 0},
    };
    unsigned ready = 0;
    askInput_ = true;  // time has passed: the next read asks the terminal at once
    inputReported_ = false;
    const int polled = pollWithSignals(fds, 5, timeoutMs, ALL_SIGNAL_EVENTS);
    if (polled >= 0 && extraDescriptor >= 0 && fds[1].revents == 0) ready |= READY_EXTRA_QUIET;
    if (polled > 0) {
        constexpr short ANY = POLLIN | POLLOUT | POLLHUP | POLLERR | POLLNVAL;
        if ((fds[0].revents & ANY) != 0) ready |= READY_INPUT;
        inputReported_ = inputTerminal_ && (fds[0].revents & POLLIN) != 0;
        if ((fds[1].revents & ANY) != 0) ready |= READY_EXTRA;
        if ((fds[2].revents & ANY) != 0) {
            writeHeld(screenOut_);
            ready |= READY_OUTPUT;
        }
        if ((fds[3].revents & ANY) != 0) {
            writeHeld(streamOut_);
            ready |= READY_OUTPUT;
        }
        if ((fds[4].revents & ANY) != 0) readAnswer();  // wakes nothing else
    }
    if (pendingSignalEvents() != 0) ready |= READY_SIGNAL;
    return ready;
}

unsigned TerminalDevice::waitOutput(int timeoutMs) {
    pollfd fds[2] = {
        {screenOut_.heldSize() != 0 ? screenOut_.fd : -1, POLLOUT, 0},
        {streamOut_.heldSize() != 0 ? streamOut_.fd : -1, POLLOUT, 0},
    };
    unsigned ready = 0;
    if (pollWithSignals(fds, 2, timeoutMs, SIGNAL_TERMINATE) > 0) {
        if (fds[0].revents != 0) writeHeld(screenOut_);
        if (fds[1].revents != 0) writeHeld(streamOut_);
        ready |= READY_OUTPUT;
    }
    if (pendingSignalEvents() != 0) ready |= READY_SIGNAL;
    return ready;
}

unsigned TerminalDevice::takeSignals() {
    // No system call here, and while no signal came no locked instruction either: the poll is
    // made on every relay pass.
    if (pendingSignalEvents() == 0) return 0;
    const unsigned signals = takeSignalEvents();
    if ((signals & SIGNAL_TERMINATE) != 0) terminated_ = true;
    if ((signals & SIGNAL_CONTINUE) != 0) takeTerminalAgain();
    return signals;
}

std::uint64_t TerminalDevice::nowMs() {
    // The coarse clock (a tick of a few milliseconds) is enough for every interval the
    // console measures, and costs a fraction of the fine one: it is read every eighth relay pass.
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    clockMs_ = static_cast<std::uint64_t>(t.tv_sec) * 1000u +
               static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
    return clockMs_;
}

void TerminalDevice::sleepMs(int milliseconds) {
    askInput_ = true;
    inputReported_ = false;
    pollWithSignals(nullptr, 0, milliseconds, SIGNAL_TERMINATE);
}

// From a background process group the system stops the program at the tcsetattr (SIGTTOU,
// whose handler leaves the terminal alone there) until the shell brings it to the foreground;
// the call is then made again and takes the terminal.
void TerminalDevice::enterRawMode() {
    for (const int fd : sharedNonBlocking_)
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (!haveSaved_) return;
    termios raw = saved_;
    // No echo, no line editing, no signals from keys, no flow control, no CR/NL translation.
    raw.c_iflag &= static_cast<tcflag_t>(
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF));
    raw.c_oflag &= static_cast<tcflag_t>(~OPOST);
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    raw.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB));
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void TerminalDevice::restoreTerminal() { restoreTerminalState(); }

void TerminalDevice::setScreenReset(std::string_view resetSequence) {
    keepScreenReset(screenFd_, resetSequence);
}

void TerminalDevice::setHandBackCursor(int row, int column) { keepHandBackCursor(row, column); }

}  // namespace console
