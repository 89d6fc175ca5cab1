#include "console/terminal/session_log.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

namespace console {
namespace {

// The log's state. The program appends behind `gathered` and moves it on once the bytes are
// in place; a handler writes from `handlerWritten` up to `gathered` and moves `handlerWritten`
// on. Only a write by the program, with the signals held back, sets both to 0 again.
struct Log {
    int fd = -1;
    std::unique_ptr<std::uint8_t[]> buffer;
    volatile std::sig_atomic_t gathered = 0;
    volatile std::sig_atomic_t handlerWritten = 0;
    volatile std::sig_atomic_t failedErrno = 0;  // the write that failed: logging has stopped
    std::string path;
};
Log log;

static_assert(SESSION_LOG_BUFFER_SIZE <= 0x7FFFFFFF, "the positions fit in a sig_atomic_t");

// Writes bytes from..to of the buffer; answers how far it came. Sets failedErrno on a failure;
// a reader that takes nothing now (a pipe as the log) is no failure: the rest stays.
std::size_t writeRange(std::size_t from, std::size_t to) {
    while (from < to) {
        const ssize_t n = ::write(log.fd, log.buffer.get() + from, to - from);
        if (n > 0) {
            from += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        log.failedErrno = n < 0 ? errno : EIO;
        break;
    }
    return from;
}

// Every signal that can arrive from outside; the ones a fault raises stay open.
sigset_t heldSignals() {
    sigset_t set;
    sigfillset(&set);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&set, fault);
    return set;
}

}  // namespace

std::string openSessionLog(const std::string& path) {
    closeSessionLog();
    // Not blocking at the open: a named pipe without a reader is refused instead of waited for.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return std::strerror(errno);
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        return std::strerror(EISDIR);
    }
    log.fd = fd;
    log.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(SESSION_LOG_BUFFER_SIZE);
    log.gathered = 0;
    log.handlerWritten = 0;
    log.failedErrno = 0;
    log.path = path;
    return {};
}

bool sessionLogActive() { return log.fd >= 0 && log.failedErrno == 0; }

void logReceived(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0 && sessionLogActive()) {
        auto at = static_cast<std::size_t>(log.gathered);
        if (at == SESSION_LOG_BUFFER_SIZE) {
            flushSessionLog();
            at = static_cast<std::size_t>(log.gathered);
            if (at == SESSION_LOG_BUFFER_SIZE) {
                // A reader that has not taken a whole buffer: the log cannot keep up.
                if (log.failedErrno == 0) log.failedErrno = EAGAIN;
                return;
            }
        }
        const std::size_t n = std::min(count, SESSION_LOG_BUFFER_SIZE - at);
        std::memcpy(log.buffer.get() + at, bytes, n);
        std::atomic_signal_fence(std::memory_order_release);  // the bytes before the mark
        log.gathered = static_cast<std::sig_atomic_t>(at + n);
        bytes += n;
        count -= n;
    }
}

void flushSessionLog() {
    if (log.fd < 0 || log.failedErrno != 0 || log.gathered == 0) return;
    const sigset_t held = heldSignals();
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    const auto to = static_cast<std::size_t>(log.gathered);
    const std::size_t done = writeRange(static_cast<std::size_t>(log.handlerWritten), to);
    // What a pipe did not take yet moves to the front and waits for the next write.
    if (done < to) std::memmove(log.buffer.get(), log.buffer.get() + done, to - done);
    log.gathered = static_cast<std::sig_atomic_t>(to - done);
    log.handlerWritten = 0;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void flushSessionLogInHandler() {
    if (log.fd < 0 || log.failedErrno != 0) return;
    const int savedErrno = errno;
    const auto to = static_cast<std::size_t>(log.gathered);
    std::atomic_signal_fence(std::memory_order_acquire);
    const std::size_t from = static_cast<std::size_t>(log.handlerWritten);
    if (from < to) log.handlerWritten = static_cast<std::sig_atomic_t>(writeRange(from, to));
    errno = savedErrno;
}

std::string closeSessionLog() {
    if (log.fd < 0) return {};
    flushSessionLog();
    ::close(log.fd);
    log.fd = -1;
    log.buffer.reset();
    log.gathered = 0;
    log.handlerWritten = 0;
    const int failed = log.failedErrno;
    log.failedErrno = 0;
    if (failed == 0) return {};
    const char* reason = failed == EAGAIN ? "its reader does not keep up" : std::strerror(failed);
    return "log file '" + log.path + "': " + reason + "; logging stopped";
}

}  // namespace console
