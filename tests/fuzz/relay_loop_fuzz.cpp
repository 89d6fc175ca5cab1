// The whole client on the scripted console against a socket service whose answers come from
// the fuzz input: receives of 0 to 200 bytes, nothing yet, partner closed, other errors and
// odd counts; sends that take everything, part, nothing, more than offered, or fail, and
// partners that stop reading: a run of sends that each wait (fake time passes, the keyboard
// delivers meanwhile) and take nothing; setup and close calls that fail now and then. Layout
// of the input:
//   byte 0     mode: bit 0 standard input is the terminal, bit 1 standard output is, bits 2-4
//              the terminal size, bit 5 a cursor answer on the last row, bit 6 the service
//              shows its segment memory
//   bytes 1-2  block offset the service hands out (low byte first): offsets near the end of
//              the segment make every block access wrap in 16 bits
//   bytes 3-4  length of the key script that follows (modulo what is left)
//   key script input steps: a length byte (0-63), a byte of gap (low four bits, tens of ms)
//              and signals (high four bits), then the bytes
//   the rest   the service's answers, read as the calls come
// Checks: the run ends through the end sequence; every call is one the situation allows
// (a partial send is followed by the rest, with receive attempts between while the partner
// takes nothing, unless a Ctrl+] typed or a SIGTERM meanwhile ends the session; a failure by
// its teardown and nothing else); Ctrl+] is never sent; in stream mode
// every received byte is in the output exactly as the stream rules make it; at the terminal no
// sequence comes from the data and the terminal is handed back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "client/messages.hpp"
#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/screen/screen_output.hpp"
#include "service/socket_service.hpp"
#include "tests/support/fake_console_device.hpp"
#include "tests/support/renderer_output_check.hpp"
#include "tests/support/stream_rules.hpp"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "relay loop fuzz: %s\n", what);
    std::abort();
}

constexpr std::uint16_t SEGMENT = 0x4000;
constexpr std::uint16_t PORT = 23;
constexpr std::uint8_t HOST[4] = {127, 0, 0, 1};

class FuzzBytes {
public:
    explicit FuzzBytes(std::string_view bytes) : bytes_(bytes) {}
    bool empty() const { return bytes_.empty(); }
    std::uint8_t next(std::uint8_t otherwise) {
        if (bytes_.empty()) return otherwise;
        const auto b = static_cast<std::uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return b;
    }
    std::string take(std::size_t n) {
        n = std::min(n, bytes_.size());
        std::string taken(bytes_.substr(0, n));
        bytes_.remove_prefix(n);
        return taken;
    }

private:
    std::string_view bytes_;
};

// What may come next, given the answer to the last call.
enum class Expect { Any, RestOfSend, Close, Shutdown, Nothing };

class FuzzedService final : public service::SocketService {
public:
    FuzzedService(std::string_view answers, std::uint16_t blockOffset, std::size_t callLimit,
                  bool showsMemory, support::FakeConsoleDevice& device)
        : answers_(answers),
          blockOffset_(blockOffset),
          callLimit_(callLimit),
          showsMemory_(showsMemory),
          memory_(0x10000),
          device_(device) {}

    std::string printed;  // every byte the client must print from the receives, in order
    std::string sent;     // every byte the service took
    bool relayReached = false;

    void interrupt(const service::RegisterBlock& in, service::RegisterBlock& out) override {
        require(++calls_ <= callLimit_, "endless calls: the client does not stop");
        const auto function = static_cast<std::uint8_t>(in.ax >> 8);
        require((in.ax & 0xFF) == 0, "AX has a low byte");
        checkOrder(function);
        out = in;
        switch (function) {
            case service::SI_PROBE: probe(out); return;
            case service::SI_SOCKET: openSocket(in, out); return;
            case service::SI_CONNECT: connect(in, out); return;
            case service::SI_NOWAIT:
                relayReached = true;
                out.ax = answers_.next(0);
                return;
            case service::SI_RECV: {
                const Expect before = expect_;
                receive(in, out);
                if (before == Expect::RestOfSend && expect_ == Expect::Any) expect_ = before;
                return;
            }
            case service::SI_SEND: send(in, out); return;
            case service::SI_CLOSE: close(in, out); return;
            case service::SI_SHUTDOWN:
                out.ax = 0;
                expect_ = Expect::Nothing;
                return;
            default: require(false, "unknown service function");
        }
    }
    void storeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) override {
        require(segment == SEGMENT, "store outside the service segment");
        memory_[offset] = value;
    }
    std::uint8_t loadByte(std::uint16_t segment, std::uint16_t offset) const override {
        require(segment == SEGMENT, "load outside the service segment");
        return memory_[offset];
    }
    // Half of the runs let the client read received bytes straight from the segment.
    const std::uint8_t* segmentMemory(std::uint16_t segment) const override {
        return showsMemory_ && segment == SEGMENT ? memory_.data() : nullptr;
    }

private:
    std::uint8_t& blockByte(std::size_t offset) {
        return memory_[static_cast<std::uint16_t>(blockOffset_ + offset)];
    }

    void checkOrder(std::uint8_t function) {
        switch (expect_) {
            case Expect::Any: break;
            case Expect::RestOfSend:
                if (function == service::SI_CLOSE) {
                    // The session may end while the rest waits: a Ctrl+] typed at the terminal
                    // (it may have been typed ahead before the rest began), or SIGTERM or SIGHUP.
                    const bool typed = device_.inputTerminal &&
                                       device_.delivered.find('\x1d') != std::string::npos;
                    require(typed || (device_.raisedSignals & console::SIGNAL_TERMINATE) != 0,
                            "a send rest was dropped");
                    expect_ = Expect::Any;
                    break;
                }
                // A send the partner took nothing of takes what has arrived meanwhile before
                // it offers the rest again.
                if (function == service::SI_RECV) break;
                require(function == service::SI_SEND, "a send rest was dropped");
                break;
            case Expect::Close:
                require(function == service::SI_CLOSE, "a failure without SI_CLOSE");
                break;
            case Expect::Shutdown:
                require(function == service::SI_SHUTDOWN, "no SI_SHUTDOWN");
                break;
            case Expect::Nothing: require(false, "a call after the teardown"); break;
        }
    }

    void fail(service::RegisterBlock& out, std::uint16_t code, Expect then) {
        out.ax = 0xFFFF;
        out.cx = code;
        expect_ = then;
    }

    void probe(service::RegisterBlock& out) {
        out.cx = answers_.next(0) == 1 ? 0 : service::PROBE_ANSWER;
        if (out.cx != service::PROBE_ANSWER) expect_ = Expect::Nothing;
    }

    void openSocket(const service::RegisterBlock& in, service::RegisterBlock& out) {
        require(in.cx == 1 && in.dx == 1, "SI_SOCKET registers");
        if (answers_.next(0) == 1) return fail(out, answers_.next(24), Expect::Nothing);
        out.ax = 0;
        out.cx = SEGMENT;
        out.dx = blockOffset_;
    }

    void connect(const service::RegisterBlock& in, service::RegisterBlock& out) {
        require(in.dx == 1, "SI_CONNECT handle");
        const std::uint8_t address[6] = {PORT >> 8, PORT & 0xFF, HOST[0],
                                         HOST[1],   HOST[2],     HOST[3]};
        for (std::size_t i = 0; i < 6; ++i)
            require(blockByte(service::REMOTE_ADDRESS_OFFSET + i) == address[i], "remote address");
        if (answers_.next(0) == 1) return fail(out, 61, Expect::Shutdown);
        out.ax = 0;
    }

    void receive(const service::RegisterBlock& in, service::RegisterBlock& out) {
        require(in.cx == service::RECEIVE_LIMIT && in.dx == 1, "SI_RECV registers");
        const std::uint8_t kind = answers_.next(0);  // used up: nothing arrives any more
        if (kind < 0x40) return fail(out, service::CODE_NOTHING_YET, Expect::Any);
        if (kind < 0x48) return fail(out, service::CODE_PARTNER_CLOSED, Expect::Any);
        if (kind < 0x50) {
            const std::uint16_t code = answers_.next(5);
            const bool expected =
                code == service::CODE_NOTHING_YET || code == service::CODE_PARTNER_CLOSED;
            return fail(out, code, expected ? Expect::Any : Expect::Close);
        }
        int count = 0;
        if (kind < 0x58) {
            count = -2 - answers_.next(0);  // a negative count other than -1: nothing printed
        } else if (kind < 0x5C) {
            count = service::RECEIVE_LIMIT + 1 + answers_.next(0);  // more than asked for
        } else {
            const std::string data = answers_.take(answers_.next(0) % (service::RECEIVE_LIMIT + 1));
            for (std::size_t i = 0; i < data.size(); ++i)
                blockByte(service::DATA_OFFSET + i) = static_cast<std::uint8_t>(data[i]);
            count = static_cast<int>(data.size());
        }
        // A count beyond the 200 asked for prints the 200 the data area was asked to hold.
        const int shown = std::min<int>(count, service::RECEIVE_LIMIT);
        for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(shown, 0)); ++i)
            printed += static_cast<char>(blockByte(service::DATA_OFFSET + i));
        out.ax = static_cast<std::uint16_t>(count);
    }

    void send(const service::RegisterBlock& in, service::RegisterBlock& out) {
        require(in.dx == 1, "SI_SEND handle");
        // One key string, or keys typed ahead that go out together.
        require(in.cx >= 1, "a send of nothing");
        std::string offered;
        for (std::size_t i = 0; i < in.cx; ++i)
            offered += static_cast<char>(blockByte(service::DATA_OFFSET + i));
        if (expect_ == Expect::RestOfSend)
            require(offered == rest_, "the rest of a send is not what was left");
        else
            require(offered != "\x1d", "Ctrl+] was sent");
        int taken = in.cx;
        if (stuckSends_ > 0) {
            // A partner that does not read: the send waits, and the keyboard delivers meanwhile.
            --stuckSends_;
            device_.elapse(100);
            taken = 0;
        }
        const std::uint8_t kind = taken == 0 ? 0 : answers_.next(0);  // used up: all is taken
        if (kind >= 0x70 && kind < 0x80) {
            stuckSends_ = answers_.next(0);
            callLimit_ += static_cast<std::size_t>(stuckSends_) * 2;  // each with its receive
            device_.elapse(100);
            taken = 0;
        }
        if (kind >= 0x80 && kind < 0xA0)
            taken = 0;
        else if (kind < 0xC0 && kind >= 0xA0)
            taken = answers_.next(0) % in.cx;
        else if (kind >= 0xC0 && kind < 0xD0)
            taken = in.cx + answers_.next(0);
        else if (kind >= 0xD0 && kind < 0xE0)
            return fail(out, answers_.next(32), Expect::Close);
        else if (kind >= 0xE0)
            return fail(out, 54, Expect::Close);
        out.ax = static_cast<std::uint16_t>(taken);
        const std::size_t used =
            std::min<std::size_t>(static_cast<std::size_t>(taken), offered.size());
        sent += offered.substr(0, used);
        rest_ = offered.substr(used);
        expect_ = rest_.empty() ? Expect::Any : Expect::RestOfSend;
    }

    void close(const service::RegisterBlock& in, service::RegisterBlock& out) {
        require(in.dx == 1, "SI_CLOSE handle");
        if (answers_.next(0) == 1) return fail(out, answers_.next(9), Expect::Shutdown);
        out.ax = 0;
        expect_ = Expect::Shutdown;
    }

    FuzzBytes answers_;
    std::uint16_t blockOffset_;
    std::size_t callLimit_;
    std::size_t calls_ = 0;
    bool showsMemory_;
    std::vector<std::uint8_t> memory_;
    Expect expect_ = Expect::Any;
    std::string rest_;
    int stuckSends_ = 0;  // sends still to wait and take nothing
    support::FakeConsoleDevice& device_;
};

constexpr console::TerminalSize SIZES[] = {{80, 25}, {40, 25}, {80, 24}, {80, 43},
                                           {20, 6},  {0, 0},   {80, 50}, {132, 40}};

void scriptKeys(support::FakeConsoleDevice& device, std::string_view rest) {
    while (rest.size() >= 2) {
        const std::size_t length = static_cast<std::uint8_t>(rest[0]) & 0x3F;
        const auto control = static_cast<std::uint8_t>(rest[1]);
        rest.remove_prefix(2);
        const std::size_t n = std::min(length, rest.size());
        device.type(std::string(rest.substr(0, n)), (control & 0x0F) * 10, control >> 4);
        rest.remove_prefix(n);
    }
}

// The received bytes as stream mode writes them, from column 1 on a line of `width` columns.
std::string streamOf(std::string_view bytes, int width) {
    support::StreamRules rules;
    rules.width = width;
    rules.receive(bytes);
    return rules.take();
}

void checkStream(const FuzzedService& service, const std::string& stream, int width) {
    const std::string ready = std::string(client::MSG_READY) + "\r\n";
    const std::size_t start = stream.find(ready);
    require(start != std::string::npos, "the ready line is missing");
    const std::string expected = streamOf(service.printed, width);
    require(std::string_view(stream).substr(start + ready.size()).starts_with(expected),
            "received bytes are missing or changed in the stream");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::uint8_t mode = data[0];
    const auto blockOffset = static_cast<std::uint16_t>(data[1] | data[2] << 8);
    const std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);
    const std::size_t keyLength = (data[3] | std::size_t{data[4]} << 8) % (rest.size() + 1);

    support::FakeConsoleDevice device;
    device.inputTerminal = (mode & 1) != 0;
    device.outputTerminal = (mode & 2) != 0;
    device.size = SIZES[(mode >> 2) & 7];
    if ((mode & 0x20) != 0) device.cursorAnswer = console::CursorPosition{device.size.rows, 1};
    device.type("127.0.0.1\r23\r");
    scriptKeys(device, rest.substr(0, keyLength));
    // At the terminal the session ends with Ctrl+] once everything else has died down (also the
    // key wait after a break finds a key), and should that key be taken otherwise, with a
    // hangup; redirected input ends instead.
    if (device.inputTerminal) {
        device.type("\x1d", 100000);
        device.type("", 100000, console::SIGNAL_TERMINATE);
    }
    device.endAfterScript = !device.inputTerminal;

    FuzzedService service(rest.substr(keyLength), blockOffset, 8 * size + 1000, (mode & 0x40) != 0,
                          device);
    console::Console c(device);
    bool ended = false;
    try {
        console::startConsole(c);
        client::Client client(c, service);
        client::runClient(client);
    } catch (const console::ProgramEnd&) {
        ended = true;
    }
    require(ended, "the client returned instead of ending");
    if (device.inputTerminal) require(device.restored == 1, "terminal settings not handed back");
    if (service.relayReached && !c.outputIsConsole)
        checkStream(service, device.streamBytes, c.screen.width);
    const std::string foreign = support::foreignSequence(device.screenBytes);
    if (!foreign.empty()) std::fprintf(stderr, "foreign output: %s\n", foreign.c_str());
    require(foreign.empty(), "received data reached the terminal as a control sequence");
    const console::TextScreen& s = c.screen;
    require(s.cursorRow >= 1 && s.cursorRow <= s.height && s.cursorColumn >= 1 &&
                s.cursorColumn <= s.width + 1,
            "cursor outside the screen");
    if (s.written && device.hasScreen())
        require(device.screenBytes.ends_with("\033[?25h"), "cursor not shown at the end");
    return 0;
}
