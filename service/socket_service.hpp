// The socket service as the client sees it: register images, an interrupt, a control block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace service {

// Eight 16-bit words in this order. The function code is the high byte of AX.
struct RegisterBlock {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, flags = 0;
};

// from into to, word by word. A call writes a few words of its input block just before the
// service copies it; one wide read of the whole block would wait until those narrow writes
// have reached memory (the processor cannot hand them on to it), which cost a fifth of a
// relay pass. The fences keep the compiler from joining the copies into that wide read.
inline void copyRegisters(const RegisterBlock& from, RegisterBlock& to) {
    const auto word = [](std::uint16_t source, std::uint16_t& target) {
        target = source;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    };
    word(from.ax, to.ax);
    word(from.bx, to.bx);
    word(from.cx, to.cx);
    word(from.dx, to.dx);
    word(from.bp, to.bp);
    word(from.si, to.si);
    word(from.di, to.di);
    word(from.flags, to.flags);
}

enum ServiceFunction : std::uint8_t {
    SI_SOCKET = 0x03,
    SI_CONNECT = 0x05,
    SI_RECV = 0x08,
    SI_SEND = 0x09,
    SI_NOWAIT = 0x0B,
    SI_CLOSE = 0x0C,
    SI_SHUTDOWN = 0x0D,
    SI_PROBE = 0x0E,
};

inline constexpr std::uint16_t PROBE_ANSWER = 0x1234;
// SI_SOCKET asks with CX = kind of socket and DX = handle; the service has exactly one of
// each. Every later call on the socket names it by the handle in DX.
inline constexpr std::uint16_t SOCKET_KIND_STREAM = 1;
inline constexpr std::uint16_t SOCKET_HANDLE = 1;
inline constexpr std::uint16_t REMOTE_ADDRESS_OFFSET = 2;  // 6 bytes: port high, port low, IPv4
inline constexpr std::uint16_t DATA_OFFSET = 16;
inline constexpr std::uint16_t RECEIVE_LIMIT = 200;
inline constexpr std::uint16_t CODE_NOTHING_YET = 35;
inline constexpr std::uint16_t CODE_PARTNER_CLOSED = 6;
// SI_CONNECT: the connect is still under way; its wait ended early so that the program can
// attend to keys, signals or output. The next SI_CONNECT waits on.
inline constexpr std::uint16_t CODE_STILL_CONNECTING = 36;

constexpr std::uint16_t functionCode(ServiceFunction function) {
    return static_cast<std::uint16_t>(function << 8);
}

// The functions that act on the socket, named by SOCKET_HANDLE in DX; SI_PROBE and
// SI_SHUTDOWN take AX alone.
constexpr bool namesSocket(ServiceFunction function) {
    return function != SI_PROBE && function != SI_SHUTDOWN;
}

// What stands behind the software interrupt: the kernel's sockets, or a fake in the tests.
class SocketService {
public:
    virtual ~SocketService() = default;
    // Takes all eight input registers and answers all eight output registers.
    virtual void interrupt(const RegisterBlock& input, RegisterBlock& output) = 0;
    // One byte of service memory at segment:offset.
    virtual void storeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) = 0;
    virtual std::uint8_t loadByte(std::uint16_t segment, std::uint16_t offset) const = 0;
    // count bytes from offset on, as storeByte would take them one by one (the offset wraps
    // at 16 bits).
    virtual void storeBytes(std::uint16_t segment, std::uint16_t offset, const std::uint8_t* bytes,
                            std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            storeByte(segment, static_cast<std::uint16_t>(offset + i), bytes[i]);
    }
    // A descriptor that becomes readable when received data or a close may be waiting, or -1.
    // Lets the relay loop sleep instead of spinning; it changes nothing about the calls.
    virtual int readinessHandle() const { return -1; }
    // The caller's wait on readinessHandle() has just found nothing to read there. The next
    // SI_RECV may answer "nothing yet" from that, without asking the kernel again; what
    // arrived since is handed out by the SI_RECV after it. Any other call forgets it.
    virtual void readinessFoundQuiet() {}
    // The service's memory of a segment, 65536 bytes that loadByte would read, or nullptr.
    // Lets peekBlock read received bytes without a call per byte.
    virtual const std::uint8_t* segmentMemory(std::uint16_t segment) const {
        (void)segment;
        return nullptr;
    }
};

// The one pair of register images and the control block address, alive for the whole run.
struct ServiceBinding {
    SocketService& service;
    RegisterBlock input{};
    RegisterBlock output{};
    std::uint16_t blockSegment = 0;
    std::uint16_t blockOffset = 0;
    // The memory of blockSegment as the service last told it; refreshed by the next peek when
    // the segment changes.
    const std::uint8_t* blockMemory = nullptr;
    std::uint32_t memorySegment = 0x10000;  // no segment: asked at the first peek
};

// Loads all eight registers from the input block, calls the service, stores all eight back.
void callService(ServiceBinding& binding);
// One byte of the control block; the offset is added to the block offset in 16 bits.
void pokeBlock(ServiceBinding& binding, std::uint16_t offset, std::uint8_t value);
// count bytes into the control block from offset on, as pokeBlock would write them one by one.
void pokeBlockBytes(ServiceBinding& binding, std::uint16_t offset, const std::uint8_t* bytes,
                    std::size_t count);
std::uint8_t peekBlock(ServiceBinding& binding, std::uint16_t offset);

// count bytes of the control block from offset on, as peekBlock would read them one by one.
// Where they lie in one piece of the service's memory, that memory itself, read in place, and
// readable up to the end of the segment (bytes past count are there to read, of no meaning);
// otherwise (wrapping at the end of the segment, or a service that shows no memory) a copy in
// scratch, which must hold count bytes, readable for count. Valid until the next call of the
// service.
struct BlockView {
    const std::uint8_t* bytes;
    std::size_t readable;  // at least count
};
BlockView viewBlockBytes(ServiceBinding& binding, std::uint16_t offset, std::size_t count,
                         std::uint8_t* scratch);
// The same where they lie in one piece of the service's memory; bytes nullptr where they do
// not (then viewBlockBytes copies them).
BlockView viewBlockBytesInPlace(ServiceBinding& binding, std::uint16_t offset, std::size_t count);

// Results are read as signed values.
constexpr std::int16_t asSigned(std::uint16_t word) { return static_cast<std::int16_t>(word); }

}  // namespace service
