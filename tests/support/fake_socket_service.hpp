// A scripted socket service: answers come from a script in call order, and every call and
// every byte written to its memory is recorded, so a test can pin the client's exact sequence.
// Header-only and free of the test framework, so fuzz targets can drive the client with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "service/socket_service.hpp"

namespace support {

struct FakeSocketService final : service::SocketService {
    struct Reply {
        std::int16_t ax = 0;
        // Unset: the register comes back as it went in, except that a successful SI_PROBE
        // answers PROBE_ANSWER in CX and a successful SI_SOCKET the block address in CX:DX.
        std::optional<std::uint16_t> cx;
        std::optional<std::uint16_t> dx;
        std::string received;  // placed at block offset 16 before the call returns
        int waitMs = 0;        // fake time that passes in the call (waitTime), as in a send's wait
    };
    struct Call {
        service::RegisterBlock input;
        service::RegisterBlock output;
    };
    struct Poke {
        std::uint16_t segment;
        std::uint16_t offset;  // relative to blockOffset, in 16 bits
        std::uint8_t value;
        std::size_t callsBefore;  // how many calls had been made when the byte was written
    };

    static Reply bytes(std::string received) {
        const auto count = static_cast<std::int16_t>(received.size());
        return {count, std::nullopt, std::nullopt, std::move(received)};
    }
    static Reply failure(std::uint16_t code) { return {-1, code, std::nullopt, {}}; }
    static Reply nothingYet() { return failure(service::CODE_NOTHING_YET); }
    static Reply partnerClosed() { return failure(service::CODE_PARTNER_CLOSED); }

    std::uint16_t segment = 0x2000;
    std::uint16_t blockOffset = 0;
    std::deque<Reply> script;
    Reply fallback;                   // the answer once the script is used up
    std::size_t callLimit = 1000000;  // a client that never stops calling fails the test
    std::vector<Call> calls;
    std::vector<Poke> pokes;
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x10000);  // the one segment
    int readiness = -1;
    // Lets fake time pass while a call waits (for example FakeConsoleDevice::elapse): what the
    // keyboard delivers meanwhile is there when the call returns.
    std::function<void(int)> waitTime;

    void reply(Reply r) { script.push_back(std::move(r)); }
    // SI_SEND took count bytes after waiting waitMs.
    static Reply sentAfter(std::int16_t count, int waitMs) {
        Reply r;
        r.ax = count;
        r.waitMs = waitMs;
        return r;
    }

    void interrupt(const service::RegisterBlock& in, service::RegisterBlock& out) override {
        if (calls.size() >= callLimit)
            throw std::runtime_error("fake socket service: endless calls");
        Reply r = fallback;
        if (!script.empty()) {
            r = std::move(script.front());
            script.pop_front();
        }
        if (r.waitMs > 0 && waitTime) waitTime(r.waitMs);
        out = in;
        out.ax = static_cast<std::uint16_t>(r.ax);
        const auto function = static_cast<std::uint8_t>(in.ax >> 8);
        if (r.ax == 0 && function == service::SI_PROBE) out.cx = service::PROBE_ANSWER;
        if (r.ax == 0 && function == service::SI_SOCKET) {
            out.cx = segment;
            out.dx = blockOffset;
        }
        if (r.cx) out.cx = *r.cx;
        if (r.dx) out.dx = *r.dx;
        for (std::size_t i = 0; i < r.received.size(); ++i)
            memory[blockAddress(service::DATA_OFFSET + i)] =
                static_cast<std::uint8_t>(r.received[i]);
        calls.push_back({in, out});
    }

    // Bytes outside the one segment are recorded but not kept; they read as 0.
    void storeByte(std::uint16_t seg, std::uint16_t offset, std::uint8_t value) override {
        const auto relative = static_cast<std::uint16_t>(offset - blockOffset);
        pokes.push_back({seg, relative, value, calls.size()});
        if (seg == segment) memory[offset] = value;
    }
    std::uint8_t loadByte(std::uint16_t seg, std::uint16_t offset) const override {
        return seg == segment ? memory[offset] : 0;
    }
    const std::uint8_t* segmentMemory(std::uint16_t seg) const override {
        return seg == segment ? memory.data() : nullptr;
    }
    int readinessHandle() const override { return readiness; }

    std::uint8_t blockByte(std::size_t offset) const { return memory[blockAddress(offset)]; }

    // The sequence in a readable form, e.g.
    // "SI_PROBE SI_SOCKET(cx=1,dx=1) poke(2=0,23,127,0,0,1) SI_CONNECT(dx=1)".
    // Each call shows the registers its function takes; BX, BP, SI, DI, FLAGS and the low byte
    // of AX show up only when they are not 0. Pokes at ascending offsets form one group.
    std::string sequence() const {
        std::string text;
        std::size_t next = 0;
        for (std::size_t call = 0; call <= calls.size(); ++call) {
            next = appendPokes(text, next, call);
            if (call < calls.size()) appendCall(text, calls[call].input);
        }
        return text;
    }

private:
    std::uint16_t blockAddress(std::size_t offset) const {
        return static_cast<std::uint16_t>(blockOffset + offset);
    }

    static void appendWord(std::string& text, bool& first, const char* name, std::uint16_t value) {
        text += first ? "(" : ",";
        text += name;
        text += '=';
        text += std::to_string(value);
        first = false;
    }

    static const char* functionName(std::uint8_t function) {
        switch (function) {
            case service::SI_SOCKET: return "SI_SOCKET";
            case service::SI_CONNECT: return "SI_CONNECT";
            case service::SI_RECV: return "SI_RECV";
            case service::SI_SEND: return "SI_SEND";
            case service::SI_NOWAIT: return "SI_NOWAIT";
            case service::SI_CLOSE: return "SI_CLOSE";
            case service::SI_SHUTDOWN: return "SI_SHUTDOWN";
            case service::SI_PROBE: return "SI_PROBE";
            default: return nullptr;
        }
    }

    static void appendCall(std::string& text, const service::RegisterBlock& in) {
        if (!text.empty()) text += ' ';
        const auto function = static_cast<std::uint8_t>(in.ax >> 8);
        const char* name = functionName(function);
        text += name != nullptr ? name : "SI_UNKNOWN";
        bool first = true;
        if (name == nullptr || (in.ax & 0xFF) != 0) appendWord(text, first, "ax", in.ax);
        const bool takesCx = function == service::SI_SOCKET || function == service::SI_RECV ||
                             function == service::SI_SEND;
        const bool takesDx = function != service::SI_PROBE && function != service::SI_SHUTDOWN;
        if (takesCx) appendWord(text, first, "cx", in.cx);
        if (takesDx) appendWord(text, first, "dx", in.dx);
        const std::pair<const char*, std::uint16_t> mustBeZero[] = {
            {"bx", in.bx}, {"bp", in.bp}, {"si", in.si}, {"di", in.di}, {"flags", in.flags}};
        for (const auto& [registerName, value] : mustBeZero)
            if (value != 0) appendWord(text, first, registerName, value);
        if (!first) text += ')';
    }

    // Appends the pokes made before call number `call`, from index `next` on; returns the index
    // of the first poke not appended.
    std::size_t appendPokes(std::string& text, std::size_t next, std::size_t call) const {
        while (next < pokes.size() && pokes[next].callsBefore <= call) {
            const Poke& start = pokes[next];
            if (!text.empty()) text += ' ';
            text += "poke(";
            if (start.segment != segment) {
                text += "segment=";
                text += std::to_string(start.segment);
                text += ',';
            }
            text += std::to_string(start.offset);
            text += '=';
            text += std::to_string(start.value);
            std::size_t i = next + 1;
            for (; i < pokes.size() && pokes[i].callsBefore <= call &&
                   pokes[i].segment == start.segment &&
                   pokes[i].offset == static_cast<std::uint16_t>(pokes[i - 1].offset + 1);
                 ++i) {
                text += ',';
                text += std::to_string(pokes[i].value);
            }
            text += ')';
            next = i;
        }
        return next;
    }
};

}  // namespace support
