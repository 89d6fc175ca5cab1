// The socket service answered in-process with the kernel's TCP sockets. All of the service's
// system calls live in kernel_socket_service.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "service/service_wait.hpp"
#include "service/socket_service.hpp"

namespace service {

// The service's memory is one 64 KiB segment, so every 16-bit offset is in bounds. Bytes of
// any other segment read as 0 and writes to them are dropped.
inline constexpr std::uint16_t BLOCK_SEGMENT = 0x5000;
inline constexpr std::size_t SEGMENT_SIZE = 0x10000;
// How much one kernel read takes into the read-ahead buffer that SI_RECV hands out from:
// measured against 64 KiB, 256 KiB, 1 MiB and 2 MiB, 512 KiB takes a stream fastest (a fifth
// faster than 256 KiB into /dev/null, up to a tenth into a file or a pipe).
inline constexpr std::size_t READ_AHEAD_SIZE = 512 * 1024;
// SI_SEND offers at most this many bytes per call, so AX of a success never reads as negative.
inline constexpr std::uint16_t SEND_LIMIT = 0x7FFF;
inline constexpr std::uint16_t ANSWER_FAILED = 0xFFFF;  // AX = -1

// The service's error codes are the 4.4BSD errno numbers; a Linux errno without one is 5.
inline constexpr std::uint16_t CODE_IO_ERROR = 5;
inline constexpr std::uint16_t CODE_TOO_MANY_OPEN = 24;  // SI_SOCKET while its handle is in use
inline constexpr std::uint16_t CODE_INVALID = 22;  // unknown function, unknown or closed handle
inline constexpr std::uint16_t CODE_NETWORK_UNREACHABLE = 51;  // ENETUNREACH
inline constexpr std::uint16_t CODE_TIMED_OUT = 60;            // ETIMEDOUT
std::uint16_t serviceErrorCode(int linuxErrno);

class KernelSocketService final : public SocketService {
public:
    // blockOffset: where in the segment the control block starts; SI_SOCKET hands it out in DX.
    explicit KernelSocketService(std::uint16_t blockOffset = 0);
    ~KernelSocketService() override;
    KernelSocketService(const KernelSocketService&) = delete;
    KernelSocketService& operator=(const KernelSocketService&) = delete;

    // The waits of a connect under way and of a send the partner does not take: with one,
    // each ends early when the program has something to attend to, SI_SEND answering how many
    // bytes it took (0 or more) and SI_CONNECT with CODE_STILL_CONNECTING. Without one the
    // waits poll the socket alone and go on through signals.
    void setWait(ServiceWait* wait) { wait_ = wait; }

    // The longest a connect may take, in milliseconds, counted from SI_CONNECT until it is done,
    // across the early ends of its wait; then it fails as one the kernel timed out (60). 0: the
    // kernel's own timeout alone.
    void setConnectWait(std::uint32_t ms) { connectWaitMs_ = ms; }

    void interrupt(const RegisterBlock& input, RegisterBlock& output) override;
    void storeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) override;
    std::uint8_t loadByte(std::uint16_t segment, std::uint16_t offset) const override;
    void storeBytes(std::uint16_t segment, std::uint16_t offset, const std::uint8_t* bytes,
                    std::size_t count) override;
    const std::uint8_t* segmentMemory(std::uint16_t segment) const override {
        return segment == BLOCK_SEGMENT ? segment_.data() : nullptr;
    }
    // The socket while one is open. It only signals what the kernel holds: bytes already in the
    // read-ahead buffer are handed out by the next SI_RECV without any waiting, and a caller
    // waits only after a SI_RECV that found nothing, when that buffer is empty.
    int readinessHandle() const override { return socket_; }
    // Kept only while the read-ahead buffer is empty: bytes taken in are handed out first.
    void readinessFoundQuiet() override { foundQuiet_ = readStart_ == readEnd_; }

private:
    void dispatch(const RegisterBlock& in, RegisterBlock& out);
    void probe(RegisterBlock& out);
    void openSocket(const RegisterBlock& in, RegisterBlock& out);
    void connectSocket(RegisterBlock& out);
    void setNoWait(RegisterBlock& out);
    void receive(std::uint16_t count, bool foundQuiet, RegisterBlock& out);
    void handOut(std::size_t wanted, RegisterBlock& out);
    void handOutInParts(std::size_t taken, RegisterBlock& out);
    void send(std::uint16_t count, RegisterBlock& out);
    void closeSocket(RegisterBlock& out);
    void closeAll();
    bool fillReadAhead(bool foundQuiet, RegisterBlock& out);
    ServiceWait::Woken awaitSocket(short events, int timeoutMs = -1);
    std::uint8_t blockByte(std::uint16_t offset) const;

    std::uint16_t blockOffset_;
    std::vector<std::uint8_t> segment_;
    // Left as the kernel's fresh pages: only what a read fills is ever touched, so a quiet
    // session does not hold the whole buffer in memory.
    std::unique_ptr<std::uint8_t[]> readAhead_;
    std::size_t readStart_ = 0;  // bytes readStart_ .. readEnd_ - 1 are not yet handed out
    std::size_t readEnd_ = 0;
    bool partnerClosed_ = false;  // the kernel reported the orderly close
    bool foundQuiet_ = false;     // the caller's wait found the socket with nothing to read
    int socket_ = -1;
    ServiceWait* wait_ = nullptr;
    bool connecting_ = false;  // a connect is under way: the next SI_CONNECT waits for it
    int connectFlags_ = -1;    // the socket's flags before the connect made it non-blocking
    std::uint32_t connectWaitMs_ = 0;
    std::int64_t connectDeadlineMs_ = 0;  // on the monotonic clock, while a bounded connect waits
};

}  // namespace service
