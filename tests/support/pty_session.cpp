/*
 * Runs a program on a pseudo-terminal and plays the terminal for it. What the program writes is
 * read from the master side by pump, kept raw in output_ and fed to the emulated screen, whose
 * replies to queries go back as input, at once, late or not at all. The waiting methods alternate
 * between pumping and checking a condition, because a program whose output nobody reads would
 * block. The slave side stays open here too, so that terminal settings, file flags and leftover
 * input can be examined after the program has ended.
 */
#include "tests/support/pty_session.hpp"

#if FERNKOM_HAVE_VTERM

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/test_paths.hpp"

extern char** environ;

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int DRAIN_WAIT_MS = 20;  // output still on its way through the pty after the end
constexpr int PUMP_SLICE_MS = 20;  // one wait of the waiting loops

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("pty session: ") + what + ": " + std::strerror(errno));
}

// Never negative, and rounded down: with 0.7 ms to go it gives 0, which the callers take as
// expired.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

Clock::time_point deadlineAfter(int timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
}

// Starts from this process's environment and applies the changes in order, each replacing an
// earlier entry of the same name. The defaults come first so that the caller's overrides win.
std::vector<std::string> childEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        result.emplace_back(*entry);
    std::vector<std::string> changes = overrides;
    changes.insert(changes.begin(),
                   {"TERM=xterm", "LC_ALL=C.UTF-8"});  // unless the options name others
    for (const std::string& change : changes) {
        // The name keeps its '=', so that a change of "TERM=" does not also remove an entry such
        // as "TERMINFO=".
        const std::string name = change.substr(0, change.find('=') + 1);
        std::erase_if(result, [&](const std::string& e) { return e.starts_with(name); });
        result.push_back(change);
    }
    return result;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// null at the end is what execve requires.
std::vector<char*> pointersOf(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A descriptor given by the caller takes precedence over a file name. The result is -1 when
// nothing was opened here, so the constructor knows which descriptors it has to close.
int openRedirection(int fd, const std::string& file, int flags) {
    if (fd >= 0 || file.empty()) return -1;
    const int opened = open(file.c_str(), flags | O_CLOEXEC, 0644);
    if (opened < 0) fail("cannot open a redirection file");
    return opened;
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void execChild(int slave, int input, int output, int error, char* const* argv,
                            char* const* envp) {
    // The signal mask and ignored signals survive an exec, so both are put back; otherwise the
    // program would inherit whatever the test process has blocked or ignored.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU})
        signal(sig, SIG_DFL);
    // Only a session leader without a controlling terminal can acquire one, so setsid has to come
    // first. Exit code 126 marks a failed setup, 127 a failed exec.
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0) _exit(126);
    // Copies made by dup2 stay open across the exec, while the close-on-exec originals vanish
    // there.
    if (dup2(input >= 0 ? input : slave, 0) < 0) _exit(126);
    if (dup2(output >= 0 ? output : slave, 1) < 0) _exit(126);
    if (dup2(error >= 0 ? error : slave, 2) < 0) _exit(126);
    execve(argv[0], argv, envp);
    _exit(127);
}

}  // namespace

std::string settingsText(const termios& settings) {
    char part[16];
    std::snprintf(part, sizeof part, "%x:%x:%x:%x", static_cast<unsigned>(settings.c_iflag),
                  static_cast<unsigned>(settings.c_oflag), static_cast<unsigned>(settings.c_cflag),
                  static_cast<unsigned>(settings.c_lflag));
    std::string text = part;
    for (const cc_t c : settings.c_cc) {
        std::snprintf(part, sizeof part, ":%x", static_cast<unsigned>(c));
        text += part;
    }
    return text;
}

// Size and settings are in place before the fork, so the program finds them from its first
// instruction. The initial settings are read back from the terminal after that, and so include
// what the options changed.
PtySession::PtySession(const PtyOptions& options)
    : screen_(options.rows, options.columns, options.terminalInput),
      replyDelayMs_(options.replyDelayMs) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0)
        fail("pseudo-terminal setup");
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process; the
    // child claims it later.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) fail("open the pty slave");
    if (options.settings && tcsetattr(slave_, TCSANOW, &*options.settings) != 0) fail("tcsetattr");
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    if (ioctl(master_, TIOCSWINSZ, &size) != 0) fail("TIOCSWINSZ");
    if (tcgetattr(slave_, &initial_) != 0) fail("tcgetattr");
    initialFlags_ = fcntl(slave_, F_GETFL);

    const int inputFile = openRedirection(options.inputFd, options.inputFile, O_RDONLY);
    const int outputFile =
        openRedirection(options.outputFd, options.outputFile, O_WRONLY | O_CREAT | O_TRUNC);
    const int errorFile = openRedirection(-1, options.errorFile, O_WRONLY | O_CREAT | O_TRUNC);
    const int input = options.inputFd >= 0 ? options.inputFd : inputFile;
    const int output = options.outputFd >= 0 ? options.outputFd : outputFile;

    // Arguments and environment are built before the fork because allocating memory in the child
    // is not safe when other threads existed at that moment.
    std::vector<std::string> args{options.program.empty() ? binaryPath() : options.program};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> env = childEnvironment(options.environment);
    std::vector<char*> argv = pointersOf(args);
    std::vector<char*> envp = pointersOf(env);

    pid_ = fork();
    if (pid_ == 0) execChild(slave_, input, output, errorFile, argv.data(), envp.data());
    // Saved because the closes below may overwrite it before fail reports it.
    const int forkErrno = errno;
    if (inputFile >= 0) close(inputFile);
    if (outputFile >= 0) close(outputFile);
    if (errorFile >= 0) close(errorFile);
    if (pid_ < 0) {
        errno = forkErrno;
        fail("fork");
    }
    // pump and writeMaster rely on this: they do their waiting in poll, where a time limit
    // applies.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

// A program not yet reaped still owns its process number, so the kill cannot hit a stranger. The
// waitpid keeps it from staying behind as a zombie.
PtySession::~PtySession() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

// Turns the wait status into status_. A program ended by SIGKILL gives exited false, code -1 and
// signal 9; one that returns 3 gives exited true, code 3 and signal 0.
void PtySession::reap(int status) {
    reaped_ = true;
    status_.exited = WIFEXITED(status);
    status_.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    status_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// More than a query: when the program has ended, this call collects its status, which can be done
// only once. Later calls answer from reaped_.
bool PtySession::running() {
    if (reaped_ || pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reap(status);
        return false;
    }
    return true;
}

// Returns false on an error or at the deadline, and part of the bytes may have been written by
// then.
bool PtySession::writeMaster(std::string_view bytes, int timeoutMs, bool readWhileBlocked) {
    const Clock::time_point deadline = deadlineAfter(timeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        const int left = millisecondsLeft(deadline);
        if (left == 0) return false;
        // The program may be blocked writing to us: take its output while we wait.
        if (readWhileBlocked) pump(0);
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, std::min(left, PUMP_SLICE_MS));
    }
    return true;
}

bool PtySession::type(std::string_view bytes, int timeoutMs) {
    return writeMaster(bytes, timeoutMs, true);
}

// Takes the screen's new replies and sends the held ones once they are due. With a negative delay
// they are taken and dropped, as from a terminal that never answers.
void PtySession::answerReplies() {
    const std::string replies = screen_.takeReplies();
    if (replyDelayMs_ < 0) return;
    // The delay runs from the first reply held; later ones join it and leave at the same time.
    if (!replies.empty() && heldReplies_.empty())
        repliesDue_ = Clock::now() + std::chrono::milliseconds(replyDelayMs_);
    heldReplies_ += replies;
    if (!heldReplies_.empty() && Clock::now() >= repliesDue_) {
        // Must not pump while blocked: pump calls back into this method, and heldReplies_ is
        // cleared only after the write, so the same replies would be sent twice.
        writeMaster(heldReplies_, 1000, false);
        heldReplies_.clear();
    }
}

// Waits up to timeoutMs for the first output, then takes what is ready without waiting further, up
// to maxBytes. Returns the number of bytes read, 0 when nothing came.
std::size_t PtySession::pump(int timeoutMs, std::size_t maxBytes) {
    std::size_t total = 0;
    int wait = std::max(timeoutMs, 0);
    char buffer[16384];
    // Each round either reads bytes or ends the loop; the cap only guards a program that
    // never stops writing.
    for (int round = 0; round < 4096 && total < maxBytes; ++round) {
        if (!heldReplies_.empty()) {  // a late answer is due within the wait
            answerReplies();
            const auto due =
                std::chrono::duration_cast<std::chrono::milliseconds>(repliesDue_ - Clock::now())
                    .count();
            // Shortens the wait so that poll ends when the answer is due. The extra 1 makes up for
            // rounding down: due in 7.6 ms gives 7 + 1 = 8 ms.
            if (!heldReplies_.empty())
                wait = std::min(wait, static_cast<int>(std::max<long long>(due, 0)) + 1);
        }
        pollfd p{master_, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & POLLIN) == 0) {
            if (!heldReplies_.empty()) answerReplies();  // sent once due
            break;
        }
        const ssize_t n = read(master_, buffer, std::min(sizeof buffer, maxBytes - total));
        if (n <= 0) break;
        output_.append(buffer, static_cast<std::size_t>(n));
        screen_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        answerReplies();
        total += static_cast<std::size_t>(n);
        wait = 0;
    }
    return total;
}

// Imitates a slow line by reading against a running total. At 9600 bytes per second, 96 bytes are
// due after the first slice and 192 after the second; what a slice could not get is still due in
// the next.
std::size_t PtySession::drainAtRate(std::size_t bytesPerSecond, int durationMs) {
    constexpr int SLICE_MS = 10;
    const Clock::time_point start = Clock::now();
    std::size_t total = 0;
    for (int slice = 1; slice * SLICE_MS <= durationMs; ++slice) {
        const std::size_t due = bytesPerSecond * static_cast<std::size_t>(slice * SLICE_MS) / 1000;
        if (due > total) total += pump(0, due - total);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(slice * SLICE_MS));
    }
    return total;
}

// Reads nothing on purpose, so a program that needs its output taken in order to finish stays
// blocked and the result is false.
bool PtySession::waitEndWithoutReading(int timeoutMs) {
    const Clock::time_point deadline = deadlineAfter(timeoutMs);
    while (running()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

double PtySession::cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain spaces or a ')', so the fields
    // are counted from the last one. Skipping ") " lands on field 3.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)  // utime and stime are fields 14 and 15
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The condition is tested before any waiting, so it can succeed even with a timeout of 0.
bool PtySession::waitFor(const std::function<bool(const VtermScreen&)>& predicate, int timeoutMs) {
    const Clock::time_point deadline = deadlineAfter(timeoutMs);
    while (!predicate(screen_)) {
        const int left = millisecondsLeft(deadline);
        if (left == 0) return false;
        if (!running()) {
            // After the end, output may still sit in the pty. Pumping goes on until a round brings
            // nothing, and the condition then gets one last look.
            if (pump(std::min(left, DRAIN_WAIT_MS)) == 0) return predicate(screen_);
            continue;
        }
        pump(std::min(left, PUMP_SLICE_MS));
    }
    return true;
}

bool PtySession::waitForText(std::string_view text, int timeoutMs) {
    return waitFor([text](const VtermScreen& s) { return s.contains(text); }, timeoutMs);
}

bool PtySession::waitForOutput(std::string_view bytes, int timeoutMs) {
    return waitFor(
        [this, bytes](const VtermScreen&) { return output_.find(bytes) != std::string::npos; },
        timeoutMs);
}

// Keeps taking output while it waits, and kills the program at the deadline. The status then has
// timedOut set next to the signal, which tells this kill from a program that died by itself.
ExitStatus PtySession::waitExit(int timeoutMs) {
    const Clock::time_point deadline = deadlineAfter(timeoutMs);
    while (running()) {
        const int left = millisecondsLeft(deadline);
        if (left == 0) break;
        pump(std::min(left, PUMP_SLICE_MS));
    }
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reap(status);
        status_.timedOut = true;
    }
    // What the program wrote last may still be on its way through the pty.
    for (int round = 0; round < 1000 && pump(DRAIN_WAIT_MS) > 0; ++round) {
    }
    return status_;
}

// Repeats the key every intervalMs, for a program that may not yet be ready to take it. Whatever
// time is left goes to waitExit, which kills the program if it is still there.
ExitStatus PtySession::typeUntilExit(std::string_view key, int timeoutMs, int intervalMs) {
    const Clock::time_point deadline = deadlineAfter(timeoutMs);
    while (running() && millisecondsLeft(deadline) > 0) {
        // Once the terminal is handed back a key would only be echoed onto the screen.
        if ((terminalSettings().c_lflag & (ECHO | ICANON)) == 0 && !type(key)) break;
        const Clock::time_point next = deadlineAfter(intervalMs);
        while (running() && millisecondsLeft(next) > 0) pump(millisecondsLeft(next));
    }
    return waitExit(millisecondsLeft(deadline));
}

bool PtySession::sendSignal(int signal) {
    if (reaped_ || pid_ <= 0) return false;
    return kill(pid_, signal) == 0;
}

bool PtySession::resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    return ioctl(master_, TIOCSWINSZ, &size) == 0;
}

// The program's standard streams on the terminal share slave_'s open file description, so flags
// such as O_NONBLOCK that it sets there are visible here.
int PtySession::fileFlags() const { return fcntl(slave_, F_GETFL); }

// Shows what input the program left unread, as the next reader of the terminal would get it. The
// newline completes the line, since a terminal in canonical mode hands out whole lines only, and
// it appears in the result too.
std::string PtySession::nextProgramReads() {
    if (!type("\n")) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int flags = fcntl(slave_, F_GETFL);
    // Keeps the read from hanging when there is no input. The old flags are put back afterwards
    // because they are shared with the program's own terminal descriptors.
    fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
    char buffer[256];
    const ssize_t n = read(slave_, buffer, sizeof buffer);
    fcntl(slave_, F_SETFL, flags);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

termios PtySession::terminalSettings() const {
    termios settings{};
    tcgetattr(slave_, &settings);
    return settings;
}

}  // namespace support

#endif  // FERNKOM_HAVE_VTERM
