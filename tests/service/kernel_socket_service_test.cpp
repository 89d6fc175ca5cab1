// The kernel socket service against real TCP peers on 127.0.0.1: every call through the
// register blocks and the control block, as the client makes it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "service/kernel_socket_service.hpp"
#include "service/socket_service.hpp"
#include "tests/support/dialogue.hpp"
#include "tests/support/loopback_server.hpp"

namespace {

using service::RegisterBlock;
using service::ServiceFunction;

using support::WAIT_MS;

// The test's own end of a connection.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int descriptor = -1) : fd(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    void reset() {
        if (fd >= 0) ::close(std::exchange(fd, -1));
    }
};

// A pipe whose read end a test's wait watches: a byte written to it is something for the
// program to attend to.
struct WakePipe {
    Descriptor readEnd, writeEnd;
    WakePipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        readEnd = Descriptor{ends[0]};
        writeEnd = Descriptor{ends[1]};
    }
};

bool waitFor(int fd, short events, int timeoutMs) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, timeoutMs) > 0;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t localPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A socket on 127.0.0.1 with an ephemeral port; listening unless told otherwise, so that a
// bound socket that does not listen keeps its port and refuses connections.
struct Peer {
    Descriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;

    explicit Peer(bool listening = true, int backlog = 16, int receiveBuffer = 0) {
        if (receiveBuffer > 0)  // accepted connections inherit it
            ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const sockaddr_in address = loopback(0);
        ::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (listening) ::listen(socket.fd, backlog);
        port = localPort(socket.fd);
    }

    Descriptor accept() {
        if (!waitFor(socket.fd, POLLIN, WAIT_MS)) return Descriptor{};
        Descriptor connection{::accept4(socket.fd, nullptr, nullptr, SOCK_CLOEXEC)};
        const timeval timeout{WAIT_MS / 1000, 0};  // a stuck test ends instead of hanging
        ::setsockopt(connection.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        ::setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return connection;
    }
};

std::uint8_t patternByte(std::size_t i) { return static_cast<std::uint8_t>(i * 131 ^ i >> 9); }

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(patternByte(i));
    return bytes;
}

// Reads from the test's end until `size` bytes are there, the partner closes or time is up.
std::string readBytes(int fd, std::size_t size) {
    std::string bytes;
    char chunk[65536];
    while (bytes.size() < size && waitFor(fd, POLLIN, WAIT_MS)) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

// The partner's orderly close has arrived.
bool sawClose(int fd) {
    char byte = 0;
    return waitFor(fd, POLLIN, WAIT_MS) && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

void setBuffer(int fd, int option, int size) {
    ::setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
}

// The service with the client's pair of register blocks and its block address.
struct Session {
    service::KernelSocketService service;
    service::ServiceBinding binding{service};

    explicit Session(std::uint16_t blockOffset = 0) : service(blockOffset) {}

    RegisterBlock call(ServiceFunction function, std::uint16_t cx = 0,
                       std::uint16_t dx = service::SOCKET_HANDLE) {
        binding.input.ax = service::functionCode(function);
        binding.input.cx = cx;
        binding.input.dx = dx;
        service::callService(binding);
        if (function == service::SI_SOCKET && binding.output.ax == 0) {
            binding.blockSegment = binding.output.cx;
            binding.blockOffset = binding.output.dx;
        }
        return binding.output;
    }

    // SI_SOCKET, the RemoteAddress of host:port (127.0.0.1 unless given), SI_CONNECT; the
    // answer of SI_CONNECT.
    RegisterBlock connect(std::uint16_t port, std::array<std::uint8_t, 4> host = {127, 0, 0, 1}) {
        if (call(service::SI_SOCKET, 1).ax != 0) return binding.output;
        const std::uint8_t remote[] = {static_cast<std::uint8_t>(port >> 8),
                                       static_cast<std::uint8_t>(port),
                                       host[0],
                                       host[1],
                                       host[2],
                                       host[3]};
        for (std::uint16_t i = 0; i < sizeof remote; ++i)
            service::pokeBlock(binding, static_cast<std::uint16_t>(2 + i), remote[i]);
        return call(service::SI_CONNECT, 1);
    }

    // SI_RECV until it answers something other than "nothing yet", sleeping on the socket.
    RegisterBlock receive(std::uint16_t count = service::RECEIVE_LIMIT) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (true) {
            const RegisterBlock answer = call(service::SI_RECV, count);
            if (answer.ax != service::ANSWER_FAILED || answer.cx != service::CODE_NOTHING_YET ||
                std::chrono::steady_clock::now() > deadline)
                return answer;
            waitFor(service.readinessHandle(), POLLIN, 100);
        }
    }

    std::string blockData(std::size_t count) {
        std::string bytes;
        for (std::size_t i = 0; i < count; ++i)
            bytes += static_cast<char>(
                service::peekBlock(binding, static_cast<std::uint16_t>(service::DATA_OFFSET + i)));
        return bytes;
    }

    void putBlockData(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            service::pokeBlock(binding, static_cast<std::uint16_t>(service::DATA_OFFSET + i),
                               static_cast<std::uint8_t>(bytes[i]));
    }
};

// A connected, non-blocking session and the partner's end of it.
struct Connection {
    Session session;
    Descriptor partner;

    explicit Connection(Peer& peer, std::uint16_t blockOffset = 0) : session(blockOffset) {
        EXPECT_EQ(session.connect(peer.port).ax, 0);
        partner = peer.accept();
        EXPECT_GE(partner.fd, 0);
        EXPECT_EQ(session.call(service::SI_NOWAIT).ax, 0);
    }
};

TEST(ServiceErrorCode, LinuxErrorsMapToTheServiceNumbers) {
    const std::pair<int, int> cases[] = {
        {EAGAIN, 35},    {EWOULDBLOCK, 35},  {EPIPE, 32},        {EADDRNOTAVAIL, 49},
        {ENETDOWN, 50},  {ENETUNREACH, 51},  {ECONNABORTED, 53}, {ECONNRESET, 54},
        {ENOBUFS, 55},   {ENOTCONN, 57},     {ETIMEDOUT, 60},    {ECONNREFUSED, 61},
        {EHOSTDOWN, 64}, {EHOSTUNREACH, 65}, {EACCES, 13},       {EINVAL, 22},
        {EMFILE, 24},    {EPERM, 5},         {EISCONN, 5},       {0, 5}};
    for (const auto& [linuxErrno, code] : cases) {
        SCOPED_TRACE(linuxErrno);
        EXPECT_EQ(service::serviceErrorCode(linuxErrno), code);
    }
}

TEST(KernelSocketService, CallsWithoutAnOpenSocketFailOrDoNothing) {
    struct CallCase {
        std::uint16_t ax, cx, dx;
        std::uint16_t answerAx, answerCx;
    };
    const CallCase cases[] = {
        {0x0500, 1, 1, 0xFFFF, 22},    // SI_CONNECT
        {0x0B00, 1, 1, 0xFFFF, 22},    // SI_NOWAIT
        {0x0800, 200, 1, 0xFFFF, 22},  // SI_RECV
        {0x0900, 1, 1, 0xFFFF, 22},    // SI_SEND
        {0x0C00, 9, 1, 0, 9},          // SI_CLOSE: nothing to close
        {0x0D00, 9, 0, 0, 9},          // SI_SHUTDOWN
        {0x7700, 9, 1, 0xFFFF, 22},    // no such function
        {0x0300, 2, 1, 0xFFFF, 22},    // SI_SOCKET: only the stream kind
        {0x0300, 1, 2, 0xFFFF, 22},    // SI_SOCKET: only handle 1
    };
    service::KernelSocketService kernel;
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.ax);
        const RegisterBlock in{c.ax, 0x1111, c.cx, c.dx, 0x2222, 0x3333, 0x4444, 0x5555};
        RegisterBlock out;
        kernel.interrupt(in, out);
        EXPECT_EQ(out.ax, c.answerAx);
        EXPECT_EQ(out.cx, c.answerCx);
        EXPECT_EQ(out.dx, c.dx);
        EXPECT_EQ(out.bx, 0x1111);
        EXPECT_EQ(out.flags, 0x5555);
    }
    EXPECT_EQ(kernel.readinessHandle(), -1);
}

TEST(KernelSocketService, ProbeSocketAndCloseUseTheOneHandle) {
    Session s;
    EXPECT_EQ(s.call(service::SI_PROBE).cx, service::PROBE_ANSWER);

    const RegisterBlock opened = s.call(service::SI_SOCKET, 1);
    EXPECT_EQ(opened.ax, 0);
    EXPECT_EQ(opened.cx, service::BLOCK_SEGMENT);
    EXPECT_EQ(opened.dx, 0);
    const int socket = s.service.readinessHandle();
    ASSERT_GE(socket, 0);
    EXPECT_NE(::fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
    // What is offered goes out at once, never held back for more to come.
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    EXPECT_EQ(s.call(service::SI_PROBE).cx, service::PROBE_ANSWER);

    const RegisterBlock again = s.call(service::SI_SOCKET, 1);
    EXPECT_EQ(again.ax, 0xFFFF);
    EXPECT_EQ(again.cx, 24);
    EXPECT_EQ(s.service.readinessHandle(), socket);
    EXPECT_EQ(s.call(service::SI_RECV, 200, 2).cx, 22);  // no handle 2
    EXPECT_EQ(s.call(service::SI_CLOSE, 0, 2).ax, 0);    // and nothing to close there
    EXPECT_EQ(s.service.readinessHandle(), socket);

    EXPECT_EQ(s.call(service::SI_CLOSE).ax, 0);
    EXPECT_EQ(s.service.readinessHandle(), -1);
    EXPECT_EQ(s.call(service::SI_CLOSE).ax, 0);
    EXPECT_EQ(s.call(service::SI_SOCKET, 1).ax, 0);
    EXPECT_GE(s.service.readinessHandle(), 0);
}

// Out of descriptors is not an absent service: the probe answers resident, and SI_SOCKET
// fails with code 24.
TEST(KernelSocketService, ProbeOutOfDescriptorsIsResidentAndSocketFailsWith24) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer runtime opens descriptors of its own inside the calls.
    GTEST_SKIP() << "no descriptor left for the sanitizer runtime";
#endif
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    Session s;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const RegisterBlock probe = s.call(service::SI_PROBE);
    const RegisterBlock opened = s.call(service::SI_SOCKET, 1);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(probe.cx, service::PROBE_ANSWER);
    EXPECT_EQ(opened.ax, 0xFFFF);
    EXPECT_EQ(opened.cx, 24);
    EXPECT_EQ(s.service.readinessHandle(), -1);
}

TEST(KernelSocketService, ConnectReachesTheListenerAndARefusalIsCode61) {
    Peer listener;
    Session s;
    ASSERT_EQ(s.connect(listener.port).ax, 0);
    const Descriptor partner = listener.accept();
    ASSERT_GE(partner.fd, 0);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ::getpeername(partner.fd, reinterpret_cast<sockaddr*>(&from), &length);
    EXPECT_EQ(ntohs(from.sin_port), localPort(s.service.readinessHandle()));

    Peer notListening(false);
    Session refused;
    const RegisterBlock answer = refused.connect(notListening.port);
    EXPECT_NE(answer.ax, 0);
    EXPECT_EQ(answer.cx, 61);
}

std::atomic<int> interruptions{0};
void countInterruption(int) { ++interruptions; }

// A signal whose handler does not restart system calls arrives while the connect waits; the
// connect still completes. The listener's queue is full at first, so the kernel drops the
// first SYN and the connect waits for the retransmission.
TEST(KernelSocketService, ConnectWaitsOutASignal) {
    struct sigaction action {
    }, previous{};
    action.sa_handler = countInterruption;
    ::sigaction(SIGUSR1, &action, &previous);
    Peer listener(true, 0);
    Descriptor queued{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    const sockaddr_in address = loopback(listener.port);
    ASSERT_EQ(::connect(queued.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const pthread_t tester = ::pthread_self();
    interruptions = 0;
    std::thread helper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::pthread_kill(tester, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        listener.accept();  // makes room in the queue for the retransmitted SYN
    });
    Session s;
    const RegisterBlock answer = s.connect(listener.port);
    helper.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(interruptions, 1);
    EXPECT_EQ(answer.ax, 0);
    EXPECT_GE(listener.accept().fd, 0);
}

// The program's wait as the tests give it: the socket and the watched descriptors in one
// poll of 10 ms steps, which gives up (the program has something to do) once a watched one
// is ready or askedToEnd is set, as the console's does for SIGTERM.
class WatchingWait final : public service::ServiceWait {
public:
    explicit WatchingWait(std::vector<pollfd> watched = {}) : watched_(std::move(watched)) {}
    Woken await(int socket, short events, int timeoutMs) override {
        std::vector<pollfd> entries{{socket, events, 0}};
        entries.insert(entries.end(), watched_.begin(), watched_.end());
        for (int waited = 0; timeoutMs < 0 || waited < timeoutMs; waited += 10) {
            if (askedToEnd) return Woken::Program;
            if (::poll(entries.data(), entries.size(), 10) > 0)
                return entries[0].revents != 0 ? Woken::Socket : Woken::Program;
        }
        return Woken::TimedOut;
    }

    std::atomic<bool> askedToEnd{false};

private:
    std::vector<pollfd> watched_;
};

// A connect that hangs (the listener's queue stays full) gives up as soon as its wait does,
// instead of waiting out the kernel's timeout.
TEST(KernelSocketService, ConnectGivesUpWhenItsWaitDoes) {
    const support::HangingPort hanging;
    Session s;
    WatchingWait wait;
    s.service.setWait(&wait);
    std::thread helper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        wait.askedToEnd = true;
    });
    const RegisterBlock answer = s.connect(hanging.port());
    helper.join();
    EXPECT_EQ(answer.ax, 0xFFFF);
    // The socket blocks again and is still the one handle: it can be closed as usual.
    EXPECT_EQ(s.call(service::SI_CLOSE).ax, 0);
}

// A bounded connect that hangs fails as one the kernel timed out, counted from SI_CONNECT across
// the early ends of its wait; the answers in between say it is still under way.
TEST(KernelSocketService, ConnectBeyondItsBoundIsCode60) {
    for (const bool programWait : {false, true}) {
        SCOPED_TRACE(programWait ? "with the program's wait" : "alone");
        const support::HangingPort hanging;
        Session s;
        s.service.setConnectWait(300);
        // The program's wait has something to do every 50 ms.
        class Restless final : public service::ServiceWait {
        public:
            Woken await(int socket, short events, int timeoutMs) override {
                pollfd entry{socket, events, 0};
                const int step = timeoutMs < 0 ? 50 : std::min(timeoutMs, 50);
                if (::poll(&entry, 1, step) > 0) return Woken::Socket;
                return step == timeoutMs ? Woken::TimedOut : Woken::Program;
            }
        } restless;
        if (programWait) s.service.setWait(&restless);
        const auto start = std::chrono::steady_clock::now();
        RegisterBlock answer = s.connect(hanging.port());
        int early = 0;
        while (answer.ax == 0xFFFF && answer.cx == service::CODE_STILL_CONNECTING && early < 1000) {
            ++early;
            answer = s.call(service::SI_CONNECT, 1);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(answer.ax, 0xFFFF);
        EXPECT_EQ(answer.cx, 60);
        EXPECT_GE(took, std::chrono::milliseconds(250));
        EXPECT_LT(took, std::chrono::milliseconds(3000));  // not the kernel's two minutes
        if (programWait) {
            EXPECT_GE(early, 3);
        }
        EXPECT_EQ(s.call(service::SI_CLOSE).ax, 0);
    }
}

// "This network" is no destination: answered as unreachable, the socket never connected.
TEST(KernelSocketService, ConnectIntoZeroNetworkIsCode51WithoutAConnect) {
    Peer listener;
    for (const std::array<std::uint8_t, 4> host :
         {std::array<std::uint8_t, 4>{0, 0, 0, 0}, std::array<std::uint8_t, 4>{0, 0, 0, 1},
          std::array<std::uint8_t, 4>{0, 127, 0, 1},
          std::array<std::uint8_t, 4>{0, 255, 255, 255}}) {
        SCOPED_TRACE(static_cast<int>(host[3]));
        Session s;
        const RegisterBlock answer = s.connect(listener.port, host);
        EXPECT_EQ(answer.ax, 0xFFFF);
        EXPECT_EQ(answer.cx, 51);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        EXPECT_NE(
            ::getpeername(s.service.readinessHandle(), reinterpret_cast<sockaddr*>(&peer), &length),
            0);
        EXPECT_EQ(errno, ENOTCONN);
    }
    Session reachable;  // the next network up is an address as any other
    EXPECT_EQ(reachable.connect(listener.port, {127, 0, 0, 1}).ax, 0);
}

TEST(KernelSocketService, ReceiveHandsOutEveryByteInOrderAndThenTheClose) {
    Peer listener;
    Connection c(listener);
    const RegisterBlock early = c.session.call(service::SI_RECV, 200);
    EXPECT_EQ(early.ax, 0xFFFF);
    EXPECT_EQ(early.cx, 35);

    const std::string sent = pattern(100000);
    std::thread partner([&] {
        ::send(c.partner.fd, sent.data(), sent.size(), MSG_NOSIGNAL);
        c.partner.reset();
    });
    const std::uint16_t counts[] = {200, 7, 1000, 1};  // more than 200 still gives at most 200
    std::string received;
    RegisterBlock answer;
    bool fullCall = false;
    for (std::size_t call = 0; call < 200000; ++call) {
        const std::uint16_t count = counts[call % std::size(counts)];
        answer = c.session.receive(count);
        if (answer.ax == 0xFFFF) break;
        ASSERT_LE(answer.ax, std::min<std::uint16_t>(count, 200));
        fullCall = fullCall || answer.ax == 200;
        received += c.session.blockData(answer.ax);
    }
    partner.join();
    EXPECT_EQ(answer.cx, 6);
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
    EXPECT_TRUE(fullCall);
    EXPECT_EQ(c.session.call(service::SI_RECV, 200).cx, 6);  // and so on, after the close
}

// After the caller's wait found the socket with nothing to read, the next receive answers
// "nothing yet" without asking the kernel; the one after it hands out what arrived meanwhile,
// in order. Bytes already taken in are handed out whatever the wait found, and any other call
// in between forgets what it found, as does a receive that answered from it.
TEST(KernelSocketService, AReceiveRightAfterAQuietWaitAnswersNothingYetOnce) {
    Peer listener;
    Connection c(listener);
    const auto partnerSends = [&](std::string_view bytes) {
        ASSERT_EQ(::send(c.partner.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
        ASSERT_TRUE(waitFor(c.session.service.readinessHandle(), POLLIN, WAIT_MS));
    };
    const auto nothingYet = [](const RegisterBlock& answer) {
        return answer.ax == service::ANSWER_FAILED && answer.cx == service::CODE_NOTHING_YET;
    };
    partnerSends("ab");  // arrived just after the wait looked
    c.session.service.readinessFoundQuiet();
    EXPECT_TRUE(nothingYet(c.session.call(service::SI_RECV, 200)));
    RegisterBlock answer = c.session.call(service::SI_RECV, 1);
    ASSERT_EQ(answer.ax, 1);
    EXPECT_EQ(c.session.blockData(1), "a");

    c.session.service.readinessFoundQuiet();  // "b" is taken in already
    answer = c.session.call(service::SI_RECV, 200);
    ASSERT_EQ(answer.ax, 1);
    EXPECT_EQ(c.session.blockData(1), "b");

    partnerSends("c");
    c.session.service.readinessFoundQuiet();
    c.session.putBlockData("k");
    EXPECT_EQ(c.session.call(service::SI_SEND, 1).ax, 1);
    answer = c.session.call(service::SI_RECV, 200);
    ASSERT_EQ(answer.ax, 1);
    EXPECT_EQ(c.session.blockData(1), "c");
    EXPECT_EQ(readBytes(c.partner.fd, 1), "k");

    c.partner.reset();  // the close, too, comes with the receive after the quiet one
    ASSERT_TRUE(waitFor(c.session.service.readinessHandle(), POLLIN, WAIT_MS));
    c.session.service.readinessFoundQuiet();
    EXPECT_TRUE(nothingYet(c.session.call(service::SI_RECV, 200)));
    EXPECT_EQ(c.session.call(service::SI_RECV, 200).cx, service::CODE_PARTNER_CLOSED);
}

// A byte the partner sends as urgent data is handed out in its place in the stream.
TEST(KernelSocketService, UrgentDataStaysInTheStream) {
    Peer listener;
    Connection c(listener);
    ::send(c.partner.fd, "ab", 2, MSG_NOSIGNAL);
    ::send(c.partner.fd, "\xF2", 1, MSG_NOSIGNAL | MSG_OOB);
    ::send(c.partner.fd, "cd", 2, MSG_NOSIGNAL);
    c.partner.reset();
    std::string received;
    for (RegisterBlock answer = c.session.receive(); answer.ax != 0xFFFF;
         answer = c.session.receive())
        received += c.session.blockData(answer.ax);
    EXPECT_EQ(received,
              "ab\xF2"
              "cd");
}

TEST(KernelSocketService, ResetByThePartnerIsCode54) {
    Peer listener;
    Connection c(listener);
    const linger abort{1, 0};
    ::setsockopt(c.partner.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    c.partner.reset();
    const RegisterBlock answer = c.session.receive();
    EXPECT_EQ(answer.ax, 0xFFFF);
    EXPECT_EQ(answer.cx, 54);
}

double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A connection whose sends back up soon: small buffers on both ends, and the program's wait
// watching a pipe (and an entry of -1, which is not watched).
struct SmallBuffers {
    Peer listener{true, 16, 4096};
    Connection connection{listener};
    WakePipe pipe;
    WatchingWait wait{{{-1, POLLIN, 0}, {pipe.readEnd.fd, POLLIN, 0}}};

    SmallBuffers() {
        setBuffer(connection.session.service.readinessHandle(), SO_SNDBUF, 4096);
        connection.session.service.setWait(&wait);
    }
};

// A partner that does not read fills the small buffers: the service answers fewer bytes than
// offered, and once the kernel takes nothing it waits, in one poll and without spinning, until
// the socket can take bytes; a watched descriptor that becomes ready ends the wait early with 0
// (entries of -1 are not watched). Once the partner reads, every offer takes bytes, and no
// byte is lost or doubled.
TEST(KernelSocketService, SendWaitsForThePartnerAndEndsEarlyForAWatchedDescriptor) {
    SmallBuffers rig;
    Connection& c = rig.connection;
    const Descriptor &readEnd = rig.pipe.readEnd, &writeEnd = rig.pipe.writeEnd;
    const std::string sent = pattern(300000);
    std::size_t taken = 0;
    const auto offer = [&] {
        const std::string_view rest = std::string_view(sent).substr(taken, 20000);
        c.session.putBlockData(rest);
        const RegisterBlock answer =
            c.session.call(service::SI_SEND, static_cast<std::uint16_t>(rest.size()));
        EXPECT_LE(answer.ax, rest.size());
        taken += answer.ax;
        return answer.ax;
    };

    std::thread wake([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(::write(writeEnd.fd, "x", 1), 1);
    });
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = threadCpuSeconds();
    bool partial = false;
    for (int call = 0; call < 1000; ++call) {
        const std::uint16_t got = offer();
        if (got == 0) break;
        partial = partial || got < 20000;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    const double cpu = threadCpuSeconds() - cpuBefore;
    wake.join();
    EXPECT_TRUE(partial);
    EXPECT_LT(taken, sent.size());
    EXPECT_GE(waited, std::chrono::milliseconds(250)) << "answered 0 without waiting";
    EXPECT_LT(cpu, 0.05) << "the wait spins";
    char drained = 0;
    ASSERT_EQ(::read(readEnd.fd, &drained, 1), 1);

    std::string received;
    std::thread reader([&] { received = readBytes(c.partner.fd, sent.size()); });
    for (int call = 0; call < 100000 && taken < sent.size(); ++call)
        ASSERT_GT(offer(), 0) << "nothing watched is ready: the send waits for room";
    reader.join();
    EXPECT_EQ(taken, sent.size());
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

// A send the partner does not take also ends its wait, answering 0, when the partner sends
// (an echo waiting for its data to be taken): the relay then receives before it offers the
// rest again. Once the partner's close has been received, that no longer ends the wait.
TEST(KernelSocketService, SendWaitEndsEarlyForReceivedDataUntilThePartnerClosed) {
    SmallBuffers rig;
    Connection& c = rig.connection;
    // The watched pipe, written after 2 s, ends a wait that the partner's reply did not end.
    const Descriptor& writeEnd = rig.pipe.writeEnd;
    const std::string chunk = pattern(20000);
    const auto offer = [&] {
        c.session.putBlockData(chunk);
        return c.session.call(service::SI_SEND, static_cast<std::uint16_t>(chunk.size())).ax;
    };
    std::thread partner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(::send(c.partner.fd, "r", 1, MSG_NOSIGNAL), 1);
        ::shutdown(c.partner.fd, SHUT_WR);
        std::this_thread::sleep_for(std::chrono::milliseconds(1700));
        EXPECT_EQ(::write(writeEnd.fd, "x", 1), 1);
    });
    std::size_t taken = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int call = 0; call < 1000 && offer() != 0; ++call) taken += c.session.binding.output.ax;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
        << "the partner's reply did not end the wait";
    partner.join();
    c.session.service.setWait(nullptr);
    RegisterBlock answer = c.session.receive();
    ASSERT_EQ(answer.ax, 1);
    EXPECT_EQ(c.session.blockData(1), "r");
    answer = c.session.receive();
    EXPECT_EQ(answer.ax, service::ANSWER_FAILED);
    EXPECT_EQ(answer.cx, service::CODE_PARTNER_CLOSED);
    // Now only room ends the wait: every offer takes bytes while the partner reads on.
    std::string received;
    const std::size_t more = 20 * chunk.size();
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        received = readBytes(c.partner.fd, taken + more);
    });
    for (std::size_t sent = 0; sent < more;) {
        const std::uint16_t got = offer();
        EXPECT_GT(got, 0) << "the partner's close ended the wait";
        if (got == 0) break;
        sent += got;
        taken += got;
    }
    reader.join();
    if (received.size() < taken) received += readBytes(c.partner.fd, taken - received.size());
    EXPECT_EQ(received.size(), taken);
}

// A connect that hangs ends its wait early for a watched descriptor, still under way
// (CODE_STILL_CONNECTING); the next SI_CONNECT waits on and completes once the partner's queue
// has room.
TEST(KernelSocketService, ConnectEndsEarlyForAWatchedDescriptorAndGoesOn) {
    Peer listener(true, 0);
    Descriptor queued{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    const sockaddr_in address = loopback(listener.port);
    ASSERT_EQ(::connect(queued.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const WakePipe pipe;
    const Descriptor &readEnd = pipe.readEnd, &writeEnd = pipe.writeEnd;
    WatchingWait wait({{readEnd.fd, POLLIN, 0}});
    Session s;
    s.service.setWait(&wait);
    std::thread helper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(::write(writeEnd.fd, "x", 1), 1);
    });
    const RegisterBlock early = s.connect(listener.port);
    helper.join();
    EXPECT_EQ(early.ax, service::ANSWER_FAILED);
    EXPECT_EQ(early.cx, service::CODE_STILL_CONNECTING);
    char drained = 0;
    ASSERT_EQ(::read(readEnd.fd, &drained, 1), 1);
    const Descriptor first = listener.accept();  // room in the queue for the retransmitted SYN
    EXPECT_EQ(s.call(service::SI_CONNECT, 1).ax, 0);
    const Descriptor ours = listener.accept();
    EXPECT_GE(ours.fd, 0);
    EXPECT_EQ(s.call(service::SI_NOWAIT).ax, 0);
    EXPECT_EQ(s.call(service::SI_RECV, 200).cx, service::CODE_NOTHING_YET) << "non-blocking";
}

TEST(KernelSocketService, SendAfterThePartnerClosedFailsWithoutSigpipe) {
    const auto previous = ::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end the test program
    Peer listener;
    Connection c(listener);
    c.partner.reset();
    c.session.putBlockData("x");
    RegisterBlock answer;
    for (int call = 0; call < 100; ++call) {
        answer = c.session.call(service::SI_SEND, 1);
        if (answer.ax == 0xFFFF) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the partner's reset
    }
    ::signal(SIGPIPE, previous);
    EXPECT_EQ(answer.ax, 0xFFFF);
    EXPECT_TRUE(answer.cx == 32 || answer.cx == 54) << answer.cx;
}

// The control block near the end of the segment: the data area runs on at the segment's start.
TEST(KernelSocketService, BlockOffsetsWrapInSixteenBits) {
    Peer listener;
    Connection c(listener, 0xFF80);
    EXPECT_EQ(c.session.binding.blockOffset, 0xFF80);

    // Two answers of 200: the first as the kernel read gives it, the second from what that
    // read took ahead (in one send, the bytes arrive together).
    const std::string arriving = pattern(400);
    ::send(c.partner.fd, arriving.data(), arriving.size(), 0);
    for (std::size_t part = 0; part < 2; ++part) {
        SCOPED_TRACE(part);
        const RegisterBlock received = c.session.receive();
        ASSERT_EQ(received.ax, 200);
        EXPECT_TRUE(c.session.blockData(200) == arriving.substr(part * 200, 200));
        EXPECT_EQ(c.session.service.loadByte(service::BLOCK_SEGMENT, 0x0026),
                  static_cast<std::uint8_t>(arriving[part * 200 + 150]));  // 0xFF90 + 150
    }

    // CX = 0xFFFF reaches over the whole segment; one call offers at most 32767 bytes, so a
    // success never reads as a negative AX.
    setBuffer(c.session.service.readinessHandle(), SO_SNDBUF, 1 << 20);
    const std::string leaving = pattern(0xFFFF);
    c.session.putBlockData(leaving);
    const RegisterBlock sent = c.session.call(service::SI_SEND, 0xFFFF);
    ASSERT_EQ(sent.ax, service::SEND_LIMIT);
    const std::string arrived = readBytes(c.partner.fd, sent.ax);
    EXPECT_TRUE(arrived == leaving.substr(0, sent.ax)) << arrived.size() << " bytes";
}

TEST(KernelSocketService, ShutdownAndTheEndOfTheServiceCloseTheConnection) {
    Peer listener;
    Connection c(listener);
    EXPECT_EQ(c.session.call(service::SI_SHUTDOWN, 0, 0).ax, 0);
    EXPECT_EQ(c.session.service.readinessHandle(), -1);
    EXPECT_TRUE(sawClose(c.partner.fd));
    EXPECT_EQ(c.session.call(service::SI_CLOSE).ax, 0);

    Descriptor partner;
    {
        Session s;
        ASSERT_EQ(s.connect(listener.port).ax, 0);
        partner = listener.accept();
    }
    EXPECT_TRUE(sawClose(partner.fd));
}

}  // namespace
