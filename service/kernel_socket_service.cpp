#include "service/kernel_socket_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace service {

namespace {

struct ErrorCodePair {
    int linuxErrno;
    std::uint16_t code;
};

constexpr ErrorCodePair ERROR_CODES[] = {
    {EAGAIN, CODE_NOTHING_YET},
    {EWOULDBLOCK, CODE_NOTHING_YET},
    {EACCES, 13},
    {EINVAL, CODE_INVALID},
    {EMFILE, CODE_TOO_MANY_OPEN},
    {ENFILE, CODE_TOO_MANY_OPEN},
    {EPIPE, 32},
    {EADDRNOTAVAIL, 49},
    {ENETDOWN, 50},
    {ENETUNREACH, CODE_NETWORK_UNREACHABLE},
    {ECONNABORTED, 53},
    {ECONNRESET, 54},
    {ENOBUFS, 55},
    {ENOTCONN, 57},
    {ETIMEDOUT, CODE_TIMED_OUT},
    {ECONNREFUSED, 61},
    {EHOSTDOWN, 64},
    {EHOSTUNREACH, 65},
};

void answerFailure(RegisterBlock& out, std::uint16_t code) {
    out.ax = ANSWER_FAILED;
    out.cx = code;
}

int openStreamSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

std::int64_t monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

std::uint16_t serviceErrorCode(int linuxErrno) {
    for (const ErrorCodePair& pair : ERROR_CODES)
        if (pair.linuxErrno == linuxErrno) return pair.code;
    return CODE_IO_ERROR;
}

KernelSocketService::KernelSocketService(std::uint16_t blockOffset)
    : blockOffset_(blockOffset),
      segment_(SEGMENT_SIZE),
      readAhead_(std::make_unique_for_overwrite<std::uint8_t[]>(READ_AHEAD_SIZE)) {}

KernelSocketService::~KernelSocketService() { closeAll(); }

// taken bytes of the read-ahead buffer into the data area, in two parts where they wrap at the
// end of the segment: up to the end, then from its start on.
[[gnu::noinline]] void KernelSocketService::handOutInParts(std::size_t taken, RegisterBlock& out) {
    const auto data = static_cast<std::uint16_t>(blockOffset_ + DATA_OFFSET);
    const std::size_t first = std::min<std::size_t>(taken, segment_.size() - data);
    std::memcpy(&segment_[data], &readAhead_[readStart_], first);
    std::memcpy(&segment_[0], &readAhead_[readStart_ + first], taken - first);
    readStart_ += taken;
    out.ax = static_cast<std::uint16_t>(taken);
}

// Up to wanted bytes of the read-ahead buffer, which holds some, into the data area. A full
// answer that does not wrap, the common one while data pours in, is a copy of a known size,
// which the compiler makes a few block moves; every other one is copied by a call.
[[gnu::always_inline]] inline void KernelSocketService::handOut(std::size_t wanted,
                                                                RegisterBlock& out) {
    const std::size_t taken = std::min(wanted, readEnd_ - readStart_);
    const auto data = static_cast<std::uint16_t>(blockOffset_ + DATA_OFFSET);
    if (taken != RECEIVE_LIMIT || segment_.size() - data < RECEIVE_LIMIT) {
        handOutInParts(taken, out);
        return;
    }
    std::memcpy(&segment_[data], &readAhead_[readStart_], RECEIVE_LIMIT);
    readStart_ += RECEIVE_LIMIT;
    out.ax = RECEIVE_LIMIT;
}

// Only AX (function code in the high byte), CX and DX are read; every other register comes
// back as it went in. While data pours in nearly every call is a receive that the read-ahead
// buffer answers: that one is answered here, the rest in dispatch.
void KernelSocketService::interrupt(const RegisterBlock& in, RegisterBlock& out) {
    copyRegisters(in, out);
    if (static_cast<std::uint8_t>(in.ax >> 8) == SI_RECV && in.dx == SOCKET_HANDLE &&
        socket_ >= 0 && readStart_ != readEnd_ && in.cx != 0) {
        handOut(std::min<std::size_t>(in.cx, RECEIVE_LIMIT), out);
        return;
    }
    dispatch(in, out);
}

// What the caller's wait found is forgotten by every call that comes here; it is kept only
// while the read-ahead buffer is empty, so the answer above never meets it.
[[gnu::noinline]] void KernelSocketService::dispatch(const RegisterBlock& in, RegisterBlock& out) {
    const bool foundQuiet = std::exchange(foundQuiet_, false);
    const bool handleOpen = socket_ >= 0 && in.dx == SOCKET_HANDLE;
    const auto function = static_cast<std::uint8_t>(in.ax >> 8);
    if (!handleOpen && (function == SI_CONNECT || function == SI_NOWAIT || function == SI_RECV ||
                        function == SI_SEND)) {
        answerFailure(out, CODE_INVALID);
        return;
    }
    if (function == SI_CLOSE && !handleOpen) {
        out.ax = 0;  // nothing to close
        return;
    }
    switch (function) {
        case SI_PROBE: probe(out); return;
        case SI_SOCKET: openSocket(in, out); return;
        case SI_CONNECT: connectSocket(out); return;
        case SI_NOWAIT: setNoWait(out); return;
        case SI_RECV: receive(in.cx, foundQuiet, out); return;
        case SI_SEND: send(in.cx, out); return;
        case SI_CLOSE: closeSocket(out); return;
        case SI_SHUTDOWN:
            closeAll();
            out.ax = 0;
            return;
        default: answerFailure(out, CODE_INVALID); return;
    }
}

void KernelSocketService::storeByte(std::uint16_t segment, std::uint16_t offset,
                                    std::uint8_t value) {
    if (segment == BLOCK_SEGMENT) segment_[offset] = value;
}

// Copied in at most two parts: up to the end of the segment, then from its start on.
void KernelSocketService::storeBytes(std::uint16_t segment, std::uint16_t offset,
                                     const std::uint8_t* bytes, std::size_t count) {
    if (segment != BLOCK_SEGMENT) return;
    while (count > 0) {
        const std::size_t part = std::min(count, SEGMENT_SIZE - offset);
        std::memcpy(&segment_[offset], bytes, part);
        bytes += part;
        count -= part;
        offset = 0;
    }
}

std::uint8_t KernelSocketService::loadByte(std::uint16_t segment, std::uint16_t offset) const {
    return segment == BLOCK_SEGMENT ? segment_[offset] : 0;
}

std::uint8_t KernelSocketService::blockByte(std::uint16_t offset) const {
    return segment_[static_cast<std::uint16_t>(blockOffset_ + offset)];
}

// Resident means the kernel has IPv4 TCP sockets: one can be created (the open socket proves
// that already), or creating one failed only for want of descriptors or memory. That is no
// absent service: SI_SOCKET reports it with its own code (24 for the descriptors).
void KernelSocketService::probe(RegisterBlock& out) {
    bool resident = socket_ >= 0;
    if (!resident) {
        const int socket = openStreamSocket();
        resident = socket >= 0 || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
                   errno == ENOMEM;
        if (socket >= 0) ::close(socket);
    }
    out.cx = resident ? PROBE_ANSWER : 0;
}

void KernelSocketService::openSocket(const RegisterBlock& in, RegisterBlock& out) {
    if (in.cx != SOCKET_KIND_STREAM || in.dx != SOCKET_HANDLE) {
        answerFailure(out, CODE_INVALID);
        return;
    }
    if (socket_ >= 0) {
        answerFailure(out, CODE_TOO_MANY_OPEN);
        return;
    }
    const int socket = openStreamSocket();
    if (socket < 0) {
        answerFailure(out, serviceErrorCode(errno));
        return;
    }
    // Urgent data stays in the byte stream where the partner sent it: without this the
    // kernel takes the last byte of every urgent send out of the stream (a telnet server's
    // data mark, for one), and the relay would never see it.
    const int urgentInline = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_OOBINLINE, &urgentInline, sizeof urgentInline);
    socket_ = socket;
    // What SI_SEND is given goes out at once: the kernel does not hold a short send back until
    // earlier bytes are acknowledged, so neither a lone key nor the end of a paste waits.
    const int on = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    out.ax = 0;
    out.cx = BLOCK_SEGMENT;
    out.dx = blockOffset_;
}

// One wait until the socket is ready for events, or, through the program's wait, until the
// program has something to do. Plain poll goes on after a signal. timeoutMs (-1: none)
// passed: TimedOut.
ServiceWait::Woken KernelSocketService::awaitSocket(short events, int timeoutMs) {
    if (wait_ != nullptr) return wait_->await(socket_, events, timeoutMs);
    pollfd entry{socket_, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready == 0 && timeoutMs >= 0) return ServiceWait::Woken::TimedOut;
        if (ready > 0) return ServiceWait::Woken::Socket;
        if (ready < 0 && errno != EINTR) return ServiceWait::Woken::Failed;
    }
}

// The RemoteAddress: port high byte, port low byte, then the IPv4 bytes in network order.
// With the program's wait or a bound on the wait, the connect runs without
// blocking and is awaited, so that it never holds the program up: its wait ends early for
// them (CODE_STILL_CONNECTING; the next call waits on), and at the bound it fails as timed
// out. The socket blocks again afterwards, as it did before.
//
// 0.0.0.0/8 is "this network" and never a destination: Linux would send such a connect out of
// the default route or to a local service. It is answered as unreachable without a connect.
void KernelSocketService::connectSocket(RegisterBlock& out) {
    int error = 0;
    if (!connecting_ && blockByte(REMOTE_ADDRESS_OFFSET + 2) == 0) {
        answerFailure(out, CODE_NETWORK_UNREACHABLE);
        return;
    }
    if (!connecting_) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(blockByte(REMOTE_ADDRESS_OFFSET) << 8 |
                                                            blockByte(REMOTE_ADDRESS_OFFSET + 1)));
        std::array<std::uint8_t, 4> host{};
        for (std::uint16_t i = 0; i < host.size(); ++i)
            host[i] = blockByte(static_cast<std::uint16_t>(REMOTE_ADDRESS_OFFSET + 2 + i));
        std::memcpy(&address.sin_addr, host.data(), host.size());
        const int flags = ::fcntl(socket_, F_GETFL);
        const bool waitable = (wait_ != nullptr || connectWaitMs_ > 0) && flags >= 0 &&
                              ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK) == 0;
        connectDeadlineMs_ = monotonicMs() + connectWaitMs_;
        connectFlags_ = waitable ? flags : -1;
        if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
            error = errno;
        // Interrupted by a signal, the connect goes on in the kernel, as one on a non-blocking
        // socket does: either way it is awaited here, so a signal never turns into a failure.
        connecting_ = error == EINTR || error == EINPROGRESS;
    }
    if (connecting_) {
        int timeoutMs = -1;
        if (connectWaitMs_ > 0)
            timeoutMs =
                static_cast<int>(std::max<std::int64_t>(connectDeadlineMs_ - monotonicMs(), 0));
        const ServiceWait::Woken woken = awaitSocket(POLLOUT, timeoutMs);
        if (woken == ServiceWait::Woken::Program) {
            answerFailure(out, CODE_STILL_CONNECTING);
            return;
        }
        connecting_ = false;
        error = woken == ServiceWait::Woken::Failed     ? errno
                : woken == ServiceWait::Woken::TimedOut ? ETIMEDOUT
                                                        : 0;
        socklen_t length = sizeof error;
        if (woken == ServiceWait::Woken::Socket &&
            ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
            error = errno;
    }
    if (connectFlags_ >= 0) ::fcntl(socket_, F_SETFL, std::exchange(connectFlags_, -1));
    if (error != 0) {
        answerFailure(out, serviceErrorCode(error));
        return;
    }
    out.ax = 0;
}

void KernelSocketService::setNoWait(RegisterBlock& out) {
    const int flags = ::fcntl(socket_, F_GETFL);
    if (flags < 0 || ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK) < 0) {
        answerFailure(out, serviceErrorCode(errno));
        return;
    }
    out.ax = 0;
}

// Hands out buffered bytes without a system call; only an empty buffer reads the kernel, in
// one large chunk, and not right after the caller's wait found the socket with nothing to read
// (a lone key woke it: its send is not held up by a read that would find nothing). The orderly
// close is answered once every byte before it was handed out.
void KernelSocketService::receive(std::uint16_t count, bool foundQuiet, RegisterBlock& out) {
    const std::size_t wanted = std::min<std::size_t>(count, RECEIVE_LIMIT);
    if (wanted == 0) {
        out.ax = 0;
        return;
    }
    if (readStart_ == readEnd_ && !fillReadAhead(foundQuiet, out)) return;
    handOut(wanted, out);
}

// False when there is nothing to hand out; the answer is then already in the output block.
bool KernelSocketService::fillReadAhead(bool foundQuiet, RegisterBlock& out) {
    if (partnerClosed_) {
        answerFailure(out, CODE_PARTNER_CLOSED);
        return false;
    }
    if (foundQuiet) {
        answerFailure(out, CODE_NOTHING_YET);
        return false;
    }
    ssize_t got = 0;
    do got = ::recv(socket_, readAhead_.get(), READ_AHEAD_SIZE, 0);
    while (got < 0 && errno == EINTR);
    if (got > 0) {
        readStart_ = 0;
        readEnd_ = static_cast<std::size_t>(got);
        return true;
    }
    if (got == 0) {
        partnerClosed_ = true;
        answerFailure(out, CODE_PARTNER_CLOSED);
    } else {
        answerFailure(out, serviceErrorCode(errno));  // EAGAIN: nothing yet
    }
    return false;
}

// The bytes may run past the end of the segment and go on at its start, as 16-bit offsets do.
void KernelSocketService::send(std::uint16_t count, RegisterBlock& out) {
    const std::size_t offered = std::min(count, SEND_LIMIT);
    if (offered == 0) {
        out.ax = 0;
        return;
    }
    const auto data = static_cast<std::uint16_t>(blockOffset_ + DATA_OFFSET);
    const std::size_t first = std::min(offered, SEGMENT_SIZE - data);
    iovec parts[2] = {{segment_.data() + data, first}, {segment_.data(), offered - first}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = offered > first ? 2 : 1;
    // A partner that takes nothing now is waited for, in one poll and without spinning, until
    // the socket can take bytes; the wait ends early, answering 0, when the program has
    // something to do or is asked to end, and when received data waits: a partner that sends
    // back what it gets may itself be waiting for it to be taken before it reads again.
    const bool receiving = !partnerClosed_;
    ServiceWait::Woken woken = ServiceWait::Woken::Program;
    for (;;) {
        ssize_t sent = 0;
        do sent = ::sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);  // a closed partner
        while (sent < 0 && errno == EINTR);  // is an answer, never a SIGPIPE
        if (sent >= 0) {
            out.ax = static_cast<std::uint16_t>(sent);
            return;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        // Received data waits: in the read-ahead buffer, or it arrived in the wait while the
        // socket still takes nothing. Answered 0, so that the program takes it first.
        if (readStart_ != readEnd_ || (woken == ServiceWait::Woken::Socket && receiving)) {
            out.ax = 0;
            return;
        }
        woken = awaitSocket(static_cast<short>(receiving ? POLLOUT | POLLIN : POLLOUT));
        if (woken == ServiceWait::Woken::Program) {
            out.ax = 0;
            return;
        }
        if (woken == ServiceWait::Woken::Failed) break;
    }
    answerFailure(out, serviceErrorCode(errno));
}

// The handle is free afterwards whatever close answers: the kernel releases the descriptor.
void KernelSocketService::closeSocket(RegisterBlock& out) {
    const int socket = std::exchange(socket_, -1);
    readStart_ = readEnd_ = 0;
    partnerClosed_ = false;
    connecting_ = false;
    connectFlags_ = -1;
    if (::close(socket) == 0 || errno == EINTR) {
        out.ax = 0;
        return;
    }
    answerFailure(out, serviceErrorCode(errno));
}

void KernelSocketService::closeAll() {
    if (socket_ < 0) return;
    RegisterBlock ignored;
    closeSocket(ignored);
}

}  // namespace service
