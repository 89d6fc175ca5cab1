#include "console/terminal/session_log.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace console {
namespace {

// The log's state. The program appends at `gathered`; the writer thread takes a range from
// `claimed` on, writes it and counts it in `written`. A signal handler that must leave the log
// complete waits for the writer's range in flight and then claims and writes the rest itself.
// The positions count bytes since the open; a position's place in the ring is its remainder.
struct Log {
    int fd = -1;
    std::unique_ptr<std::uint8_t[]> ring;
    std::atomic<std::uint64_t> gathered{0};
    std::atomic<std::uint64_t> claimed{0};
    std::atomic<std::uint64_t> written{0};
    std::atomic<int> failedErrno{0};  // the write that failed: logging has stopped
    std::atomic<bool> closing{false};
    std::atomic<bool> writerEnded{false};
    std::mutex mutex;              // for the two waits only, never taken by a handler
    std::condition_variable work;  // the writer waits for bytes or the close
    std::condition_variable room;  // the program waits for room in the ring
    std::thread writer;
    std::string path;
};
// Never destroyed: a writer thread still running at an exit must not meet a destructor.
Log& log = *new Log;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert((SESSION_LOG_BUFFER_SIZE & (SESSION_LOG_BUFFER_SIZE - 1)) == 0, "a power of two");

// The most one write of the writer takes, so that the ring frees up in steps.
constexpr std::size_t WRITE_MOST = SESSION_LOG_BUFFER_SIZE / 4;
// Bytes gathered that wake the writer before the next flush does.
constexpr std::size_t WAKE_AT = 256 * 1024;
// A log that takes nothing for this long (a pipe whose reader stopped) stops the logging.
constexpr int STALL_MOST_MS = 1000;
// The longest the program waits for the writer: for room in the ring, and at the close. A
// write that hangs (a file system that does not answer) stops the logging then; the session
// and the end go on without it.
constexpr auto WRITER_WAIT_MOST = std::chrono::seconds(5);
// failedErrno for a writer that did not finish in time.
constexpr int WRITER_HUNG = ETIMEDOUT;

void pause(long nanoseconds) {
    const timespec step{0, nanoseconds};
    ::nanosleep(&step, nullptr);
}

// Writes bytes from..to (positions) of the ring, as two pieces where it wraps. Sets
// failedErrno on a failure. Safe inside a signal handler.
void writeRange(std::uint64_t from, std::uint64_t to) {
    int stalledMs = 0;
    while (from < to && log.failedErrno.load() == 0) {
        const std::size_t at = static_cast<std::size_t>(from % SESSION_LOG_BUFFER_SIZE);
        const std::size_t piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(to - from, SESSION_LOG_BUFFER_SIZE - at));
        const ssize_t n = ::write(log.fd, log.ring.get() + at, piece);
        if (n > 0) {
            from += static_cast<std::uint64_t>(n);
            stalledMs = 0;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                   stalledMs < STALL_MOST_MS) {
            // A pipe as the log whose reader is slow: wait for it, a millisecond at a time.
            pause(1000000);
            ++stalledMs;
        } else {
            log.failedErrno = n < 0 ? errno : EIO;
        }
    }
}

// The writer thread: every signal is blocked in it, so the handlers run in the program's
// own thread. It writes as soon as it is woken with bytes to write, and sleeps otherwise.
void writeLoop() {
    for (;;) {
        {
            std::unique_lock lock(log.mutex);
            log.work.wait(lock, [] {
                return log.closing.load() || log.gathered.load() != log.claimed.load();
            });
        }
        const std::uint64_t from = log.claimed.load();
        const std::uint64_t gathered = log.gathered.load(std::memory_order_acquire);
        if (from == gathered) {
            if (!log.closing.load()) continue;
            {
                std::lock_guard lock(log.mutex);
                log.writerEnded = true;
            }
            log.room.notify_all();
            return;
        }
        const std::uint64_t to = std::min<std::uint64_t>(gathered, from + WRITE_MOST);
        std::uint64_t expected = from;
        if (!log.claimed.compare_exchange_strong(expected, to)) continue;  // a handler took it
        if (log.failedErrno.load() == 0) writeRange(from, to);
        log.written.fetch_add(to - from);
        { std::lock_guard lock(log.mutex); }
        log.room.notify_one();
    }
}

void wakeWriter() {
    { std::lock_guard lock(log.mutex); }  // the writer is waiting or sees the bytes: no lost wake
    log.work.notify_one();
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
    log.ring = std::make_unique_for_overwrite<std::uint8_t[]>(SESSION_LOG_BUFFER_SIZE);
    log.gathered = 0;
    log.claimed = 0;
    log.written = 0;
    log.failedErrno = 0;
    log.closing = false;
    log.writerEnded = false;
    log.path = path;
    // The writer starts with every signal blocked and keeps that mask, but for the faults: a
    // crash in it still hands the terminal back before the process dies.
    sigset_t all, before;
    sigfillset(&all);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigdelset(&all, fault);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    log.writer = std::thread(writeLoop);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return {};
}

bool sessionLogActive() { return log.fd >= 0 && log.failedErrno.load() == 0; }

void logReceived(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0 && sessionLogActive()) {
        const std::uint64_t at = log.gathered.load(std::memory_order_relaxed);
        std::uint64_t free = SESSION_LOG_BUFFER_SIZE - (at - log.written.load());
        if (free == 0) {
            // The writer is behind by a whole ring: wait for it, as a write would wait; its
            // own writes give up on a log that takes nothing.
            wakeWriter();
            std::unique_lock lock(log.mutex);
            const bool roomMade = log.room.wait_for(lock, WRITER_WAIT_MOST, [&] {
                return log.failedErrno.load() != 0 ||
                       log.gathered.load() - log.written.load() < SESSION_LOG_BUFFER_SIZE;
            });
            int none = 0;
            if (!roomMade) log.failedErrno.compare_exchange_strong(none, WRITER_HUNG);
            continue;
        }
        const std::size_t place = static_cast<std::size_t>(at % SESSION_LOG_BUFFER_SIZE);
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({count, free, SESSION_LOG_BUFFER_SIZE - place}));
        std::memcpy(log.ring.get() + place, bytes, n);
        log.gathered.store(at + n, std::memory_order_release);
        bytes += n;
        count -= n;
        // Enough waiting: the writer starts without waiting for the next flush.
        const std::uint64_t waiting = at + n - log.claimed.load();
        if (waiting >= WAKE_AT && waiting - n < WAKE_AT) wakeWriter();
    }
}

void flushSessionLog() {
    if (log.fd < 0 || log.gathered.load() == log.claimed.load()) return;
    wakeWriter();
}

void flushSessionLogInHandler() {
    if (log.fd < 0) return;
    const int savedErrno = errno;
    // Up to two seconds for a writer's range in flight; then the rest, written here.
    for (int waited = 0; waited < 2000; ++waited) {
        const std::uint64_t from = log.claimed.load();
        const std::uint64_t to = log.gathered.load(std::memory_order_acquire);
        if (log.written.load() != from) {
            pause(1000000);
            continue;
        }
        if (from == to) break;
        std::uint64_t expected = from;
        if (!log.claimed.compare_exchange_strong(expected, to)) continue;
        if (log.failedErrno.load() == 0) writeRange(from, to);
        log.written.fetch_add(to - from);
    }
    errno = savedErrno;
}

std::string closeSessionLog() {
    if (log.fd < 0) return {};
    {
        std::lock_guard lock(log.mutex);
        log.closing = true;
    }
    log.work.notify_one();
    bool ended = false;
    {
        std::unique_lock lock(log.mutex);
        ended = log.room.wait_for(lock, WRITER_WAIT_MOST, [] { return log.writerEnded.load(); });
    }
    if (ended) {
        log.writer.join();
        ::close(log.fd);
        log.ring.reset();
    } else {
        // A write that hangs: the program ends without it (the thread keeps the file and the
        // ring until the process is gone).
        log.writer.detach();
        int none = 0;
        log.failedErrno.compare_exchange_strong(none, WRITER_HUNG);
    }
    log.fd = -1;
    const int failed = log.failedErrno.exchange(0);
    if (failed == 0) return {};
    const std::string reason = failed == EAGAIN        ? "its reader takes nothing"
                               : failed == WRITER_HUNG ? "a write did not finish in 5 s"
                                                       : std::strerror(failed);
    return "log file '" + log.path + "': " + reason + "; logging stopped";
}

}  // namespace console
