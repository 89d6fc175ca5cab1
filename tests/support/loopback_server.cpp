/*
 * Gives tests real TCP partners on the loopback interface, each on a port that the kernel picks.
 * The recording server and the echo partner each run a background thread that accepts one
 * connection and then serves it, while the refusing and hanging ports are only sockets held in a
 * certain state. In the recording server the test's calls and the thread meet through atomic
 * flags, a wake pipe and two mutexes: one guards the connection descriptor, the other the recorded
 * state, whose changes are announced on a condition variable. A flag is set before the pipe is
 * written, so that the woken thread finds it.
 */
#include "tests/support/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int THREAD_POLL_MS = 100;  // the thread looks at its stop flag at least this often

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("loopback server: ") + what + ": " + std::strerror(errno));
}

// A TCP socket bound to 127.0.0.1 at a port the kernel picks; returns the socket and its port.
int boundLoopbackSocket(std::uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        fail("bind");
    }
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        fail("getsockname");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Empties the wake pipe, whose read end is non-blocking, so the loop ends once nothing is left.
// Several wakes collapse into one; bytes left behind would make the next poll return at once,
// again and again.
void drainWake(int fd) {
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

LoopbackServer::LoopbackServer(int receiveBuffer) {
    listener_ = boundLoopbackSocket(port_);
    if (receiveBuffer > 0)  // the accepted connection inherits it
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (listen(listener_, 4) != 0) {
        close(listener_);
        fail("listen");
    }
    int wake[2];
    // Non-blocking on both ends: drainWake must not hang on an empty pipe, nor a waking caller on
    // a full one.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(listener_);
        fail("pipe2");
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    // Started last, because run() uses the listener and the pipe from its first step.
    thread_ = std::thread([this] { run(); });
}

// The flag goes first, then the wake, then the join. Only after the join may the descriptors be
// closed, and connection_ then needs no lock because no thread is left to change it.
LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    (void)write(wakeWrite_, "x", 1);
    thread_.join();
    if (connection_ >= 0) close(connection_);
    if (listener_ >= 0) close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
}

void LoopbackServer::run() {
    if (acceptOne()) readUntilDone();
}

// Returns true with the connection in place, or false only when the server is stopping. Timeouts,
// wakes and failed accepts just go round again.
bool LoopbackServer::acceptOne() {
    while (!stopping_) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(p, 2, THREAD_POLL_MS) <= 0) continue;
        if (p[1].revents != 0) drainWake(wakeRead_);
        if ((p[0].revents & POLLIN) == 0) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // One connection only: a second attempt is refused instead of waiting in the backlog.
        close(listener_);
        listener_ = -1;
        {
            // The descriptor is stored before connected_ is announced, so a test that returns from
            // waitConnected can call send at once.
            const std::lock_guard<std::mutex> descriptorLock(descriptorMutex_);
            connection_ = fd;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
        changed_.notify_all();
        return true;
    }
    return false;
}

// Runs until the server stops or a reset is asked for, even after the peer has ended its stream,
// since the test may still send or reset then. The flags are looked at once per round, so a
// stopReading during a poll can still let one more piece through.
void LoopbackServer::readUntilDone() {
    bool ended = false;  // end of stream or reset by the peer: nothing more to read
    char buffer[4096];
    while (!stopping_) {
        if (resetRequested_) {
            closeConnection(true);
            return;
        }
        // poll ignores an entry whose descriptor is -1. Without that, an ended stream would report
        // ready forever and spin the loop, and a paused one would do so as long as data waits.
        pollfd p[2] = {{ended || !reading_ ? -1 : connection_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(p, 2, THREAD_POLL_MS) <= 0) continue;
        if (p[1].revents != 0) drainWake(wakeRead_);
        // Anything else than zero goes on to recv, so that an error or hang-up shows up there as a
        // failed read or end of stream.
        if (p[0].revents == 0) continue;
        const ssize_t n = recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
        } else {
            ended = true;
            closedByPeer_ = true;
        }
        changed_.notify_all();
    }
}

// Runs on the server thread. Taking descriptorMutex_ waits for a send in progress to finish, so
// the descriptor is not closed under it; the two mutexes are held one after the other, never
// together.
void LoopbackServer::closeConnection(bool abortive) {
    {
        const std::lock_guard<std::mutex> descriptorLock(descriptorMutex_);
        if (connection_ >= 0) {
            if (abortive) {
                // Linger switched on with a time of 0 makes close drop unsent data and send a
                // reset instead of a FIN.
                const linger immediately{1, 0};
                setsockopt(connection_, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
            }
            close(connection_);
            connection_ = -1;
        }
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    resetDone_ = true;
    changed_.notify_all();
}

bool LoopbackServer::waitConnected(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return connected_; });
}

// Holds descriptorMutex_ for the whole transfer, so a reset has to wait for it. When it returns
// false, part of the bytes may already have gone out.
bool LoopbackServer::send(std::string_view bytes, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::lock_guard<std::mutex> descriptorLock(descriptorMutex_);
    if (connection_ < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_DONTWAIT leaves the waiting to the poll below, which respects the deadline;
        // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that would end
        // the test program.
        const ssize_t n = ::send(connection_, bytes.data() + done, bytes.size() - done,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{connection_, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), THREAD_POLL_MS)));
    }
    return true;
}

namespace {

// The receive queue of the peer's socket, from its row of the kernel's TCP table (local address
// and port as hexadecimal, then "tx_queue:rx_queue"); -1 when the row is not found.
long peerReceiveQueue(const sockaddr_in& peer, const sockaddr_in& self) {
    char local[16];
    char remote[16];
    std::snprintf(local, sizeof local, "%08X:%04X", peer.sin_addr.s_addr, ntohs(peer.sin_port));
    std::snprintf(remote, sizeof remote, "%08X:%04X", self.sin_addr.s_addr, ntohs(self.sin_port));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        char rowLocal[64] = {};
        char rowRemote[64] = {};
        unsigned state = 0;
        unsigned long sendQueue = 0;
        unsigned long receiveQueue = 0;
        // The skipped row number does not count as a conversion, so a full row yields 5. The
        // table's heading line fails to match and is passed over.
        if (std::sscanf(line.c_str(), " %*[0-9]: %63s %63s %x %lx:%lx", rowLocal, rowRemote, &state,
                        &sendQueue, &receiveQueue) == 5 &&
            std::strcmp(rowLocal, local) == 0 && std::strcmp(rowRemote, remote) == 0)
            return static_cast<long>(receiveQueue);
    }
    return -1;
}

}  // namespace

// Our send queue is checked before the peer's receive queue because bytes move only in that
// direction; the other way round, bytes could slip from one to the other between the checks. A
// missing table row gives -1 and so counts as not read.
bool LoopbackServer::peerReadAll() {
    const std::lock_guard<std::mutex> descriptorLock(descriptorMutex_);
    if (connection_ < 0) return false;
    int unsent = -1;
    if (ioctl(connection_, SIOCOUTQ, &unsent) != 0 || unsent != 0) return false;
    sockaddr_in peer{};
    sockaddr_in self{};
    socklen_t length = sizeof peer;
    if (getpeername(connection_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    length = sizeof self;
    if (getsockname(connection_, reinterpret_cast<sockaddr*>(&self), &length) != 0) return false;
    return peerReceiveQueue(peer, self) == 0;
}

std::string LoopbackServer::received() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// The count is the total since the connection began, not what arrives after this call, so it may
// already be met on entry.
bool LoopbackServer::waitReceived(std::size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return received_.size() >= count; });
}

bool LoopbackServer::peerClosed() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return closedByPeer_;
}

bool LoopbackServer::waitPeerClosed(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return closedByPeer_; });
}

void LoopbackServer::closeGracefully() {
    const std::lock_guard<std::mutex> descriptorLock(descriptorMutex_);
    if (connection_ >= 0) shutdown(connection_, SHUT_WR);
}

// Only asks the thread to close the connection, then waits up to 2 seconds for it. Without a
// connection it returns at once, as nobody would answer the request.
void LoopbackServer::reset() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!connected_) return;
    }
    resetRequested_ = true;
    (void)write(wakeWrite_, "x", 1);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(2), [this] { return resetDone_; });
}

// A paused thread polls without the connection, so the wake makes it rebuild its poll set now
// instead of at the next timeout.
void LoopbackServer::startReading() {
    reading_ = true;
    (void)write(wakeWrite_, "x", 1);
}

EchoPartner::EchoPartner(int pauseMs) {
    listener_ = boundLoopbackSocket(port_);
    const int size = 64 * 1024;  // the accepted connection inherits both
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(listener_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (listen(listener_, 1) != 0) {
        close(listener_);
        fail("listen");
    }
    thread_ = std::thread([this, pauseMs] { run(pauseMs); });
}

// There is no wake pipe here: the thread sees the flag when its current short wait ends, so the
// join can take about THREAD_POLL_MS.
EchoPartner::~EchoPartner() {
    stopping_ = true;
    thread_.join();
    close(listener_);
}

bool EchoPartner::waitEchoed(std::size_t count, int timeoutMs) const {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (echoed_ < count) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Every wait is a poll of at most THREAD_POLL_MS, so the stop flag is seen.
void EchoPartner::run(int pauseMs) {
    int connection = -1;
    while (connection < 0 && !stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, THREAD_POLL_MS) > 0)
            connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // The pause counts from the accept, and what the peer sends meanwhile fills the kernel's
    // buffers. It is slept in 10 ms steps so that stopping cuts it short.
    const Clock::time_point reading = Clock::now() + std::chrono::milliseconds(pauseMs);
    while (!stopping_ && Clock::now() < reading)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    char piece[16384];
    while (connection >= 0 && !stopping_) {
        pollfd in{connection, POLLIN, 0};
        if (poll(&in, 1, THREAD_POLL_MS) <= 0) continue;
        const ssize_t got = recv(connection, piece, sizeof piece, 0);
        if (got <= 0) break;
        // Sends the piece in as many parts as the socket takes, and counts each part in echoed_ as
        // soon as the kernel has accepted it.
        for (ssize_t done = 0; done < got && !stopping_;) {
            pollfd out{connection, POLLOUT, 0};
            if (poll(&out, 1, THREAD_POLL_MS) <= 0) continue;
            const ssize_t n = send(connection, piece + done, static_cast<std::size_t>(got - done),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            if (n > 0) {
                done += n;
                echoed_ += static_cast<std::size_t>(n);
            }
        }
    }
    if (connection >= 0) close(connection);
}

RefusingPort::RefusingPort() { socket_ = boundLoopbackSocket(port_); }

RefusingPort::~RefusingPort() { close(socket_); }

// Even with a backlog of 0, Linux queues a connection, so the constructor makes a few connects
// itself to use up the room before a test tries.
HangingPort::HangingPort() {
    listener_ = boundLoopbackSocket(port_);
    if (listen(listener_, 0) != 0) fail("listen");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    for (int i = 0; i < 3; ++i) {  // more than the queue holds
        // Non-blocking, because the connects that find the queue full would otherwise hang the
        // constructor. Their results do not matter, and the descriptors stay open until the
        // destructor.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) fail("socket");
        (void)connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(fd);
    }
}

HangingPort::~HangingPort() {
    for (const int fd : fillers_) close(fd);
    close(listener_);
}

}  // namespace support
