// A TCP partner on 127.0.0.1 for the tests: it listens on a port of its own, takes one
// connection and records what it receives in a background thread, and sends, closes or
// resets when the test says so.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace support {

class LoopbackServer {
public:
    // Listening on return. receiveBuffer > 0: the connection's receive buffer (SO_RCVBUF), so
    // that a partner that stops reading holds up the peer's sends soon.
    explicit LoopbackServer(int receiveBuffer = 0);
    ~LoopbackServer();  // stops and joins the thread, closes everything
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }

    bool waitConnected(int timeoutMs);
    // Sends all bytes (waiting while the peer's window is full); false on error or timeout.
    bool send(std::string_view bytes, int timeoutMs = 2000);
    // Every byte sent so far has been read by the peer program: none of it waits in our send
    // queue or in the peer's receive queue. Never waits.
    bool peerReadAll();
    std::string received() const;
    bool waitReceived(std::size_t count, int timeoutMs);
    // The peer closed its side (end of stream) or reset the connection.
    bool peerClosed() const;
    bool waitPeerClosed(int timeoutMs);
    // An orderly close of our sending side (FIN); what the peer still sends is recorded.
    void closeGracefully();
    // An abortive close (SO_LINGER 0, then close): the peer sees a reset.
    void reset();
    // Stops and starts reading the connection: while stopped, what the peer sends stays in
    // the kernel's buffers and, once they are full, holds up the peer's sends.
    void stopReading() { reading_ = false; }
    void startReading();

private:
    void run();
    bool acceptOne();
    void readUntilDone();
    void closeConnection(bool abortive);

    int listener_ = -1;
    int wakeRead_ = -1;  // a pipe that wakes the thread for a reset or the end
    int wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> resetRequested_{false};
    std::atomic<bool> reading_{true};

    // The connection descriptor is set and closed only by the thread, under descriptorMutex_,
    // which send and closeGracefully hold while they use it.
    std::mutex descriptorMutex_;
    int connection_ = -1;

    mutable std::mutex mutex_;  // the fields below
    std::condition_variable changed_;
    bool connected_ = false;
    bool closedByPeer_ = false;
    bool resetDone_ = false;
    std::string received_;

    std::thread thread_;
};

// A partner that sends back what it receives, as a plain echo server does: one thread reads a
// piece and sends all of it before it reads again, so that while its send waits it reads
// nothing. It starts reading pauseMs after the accept, with small socket buffers (64 KiB), so
// that the peer's sends back up soon. Ends at the peer's close, or when it is destroyed.
class EchoPartner {
public:
    explicit EchoPartner(int pauseMs = 0);
    ~EchoPartner();
    EchoPartner(const EchoPartner&) = delete;
    EchoPartner& operator=(const EchoPartner&) = delete;

    std::uint16_t port() const { return port_; }
    std::size_t echoed() const { return echoed_; }  // bytes sent back so far
    bool waitEchoed(std::size_t count, int timeoutMs) const;

private:
    void run(int pauseMs);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> echoed_{0};
    std::thread thread_;
};

// A port on 127.0.0.1 where a connection attempt is refused: bound (so no one else takes it
// while the object lives) but not listening.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 whose connects hang: a listener that never accepts, its queue filled,
// so the kernel drops further handshakes and a connect waits for the kernel's timeout.
class HangingPort {
public:
    HangingPort();
    ~HangingPort();
    HangingPort(const HangingPort&) = delete;
    HangingPort& operator=(const HangingPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
};

}  // namespace support
