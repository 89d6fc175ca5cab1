// No byte is lost, added or moved, in either direction, with the real binary on a
// pseudo-terminal against the loopback partner: 100 MB of random bytes from the partner in
// stream mode (compared by checksum with the stream the rules make of them), 10 MB through the
// screen path (the terminal ends up showing the model's screen), and 1 MB pasted into the
// terminal while the partner sends at full speed (the partner gets every key, in order).
// These are the heavy tests of the suite (the end-to-end tests run one at a time); the
// sanitizer build gives them a tenth of the data.
#include <gtest/gtest.h>

#include "tests/e2e/loopback_session.hpp"

#if FERNKOM_HAVE_VTERM

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/loopback_server.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/stream_rules.hpp"
#include "tests/support/renderer_output_check.hpp"

namespace {

using e2e::WAIT_MS;

// The sanitizer build is many times slower: it runs the same tests on a tenth of the data, so
// that each stays well under a minute there too.
#ifdef __SANITIZE_ADDRESS__
constexpr std::size_t DATA_SCALE = 10;
#else
constexpr std::size_t DATA_SCALE = 1;
#endif

// FNV-1a, 64 bits: enough to tell two streams of this size apart.
struct Checksum {
    std::uint64_t value = 14695981039346656037ull;
    void add(std::string_view bytes) {
        for (const char ch : bytes) {
            value ^= static_cast<std::uint8_t>(ch);
            value *= 1099511628211ull;
        }
    }
};

std::string randomBytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 8 == 0) word = random();
        bytes[i] = static_cast<char>(word >> (8 * (i % 8)));
    }
    return bytes;
}

TEST(DataIntegrity, HundredMegabytesArriveExactlyInStreamMode) {
    const std::size_t TOTAL = (100u << 20) / DATA_SCALE;
    constexpr std::size_t CHUNK = 1u << 20;
    const std::string outputFile =
        ::testing::TempDir() + "data_integrity_" + std::to_string(getpid()) + ".out";
    support::LoopbackServer server;
    support::PtyOptions options;
    options.outputFile = outputFile;
    support::PtySession session(options);
    ASSERT_TRUE(e2e::waitRawMode(session));
    const std::string portTyped = e2e::portLine(server.port());
    ASSERT_TRUE(session.type(e2e::HOST_LINE + portTyped));
    ASSERT_TRUE(server.waitConnected(WAIT_MS));

    // The dialogue goes to standard output as well: each prompt, the typed line once, the
    // messages.
    const std::string dialogue = e2e::HOST_PROMPT + "127.0.0.1\r\n" + e2e::PORT_PROMPT +
                                 portTyped.substr(0, portTyped.size() - 1) + "\r\n" +
                                 "Socket erzeugt\r\nVerbunden\r\nBereit f\x81r Eingaben\r\n";
    support::StreamRules rules;
    Checksum expected;
    std::uint64_t expectedLength = 0;
    std::mt19937_64 random(20241223);
    std::string converted;
    for (std::size_t sent = 0; sent < TOTAL; sent += CHUNK) {
        const std::string chunk = randomBytes(random, std::min(CHUNK, TOTAL - sent));
        ASSERT_TRUE(server.send(chunk, 30000)) << "the program stopped reading at " << sent;
        rules.receive(chunk);
        converted = rules.take();
        expected.add(converted);
        expectedLength += converted.size();
    }
    server.closeGracefully();
    rules.line("Verbindung vom Partner geschlossen");
    rules.line("Telnet-Sitzung beendet.");
    const std::string tail = rules.take();
    EXPECT_TRUE(session.waitExit(60000).cleanExit());
    e2e::expectHandedBack(session);
    EXPECT_TRUE(server.waitPeerClosed(WAIT_MS));

    std::ifstream file(outputFile, std::ios::binary);
    std::string head(dialogue.size(), '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, dialogue);
    Checksum actual;
    std::uint64_t left = expectedLength;
    std::string buffer(CHUNK, '\0');
    while (left > 0 && file) {
        const std::uint64_t wanted = std::min<std::uint64_t>(left, CHUNK);
        file.read(buffer.data(), static_cast<std::streamsize>(wanted));
        const auto got = static_cast<std::size_t>(file.gcount());
        actual.add(std::string_view(buffer.data(), got));
        left -= got;
    }
    EXPECT_EQ(left, 0u) << "the stream is shorter than the data";
    EXPECT_EQ(actual.value, expected.value) << "the data in the stream differs";
    const std::string rest{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(rest, tail);
    unlink(outputFile.c_str());
}

TEST(DataIntegrity, TenMegabytesThroughTheScreenLeaveTheModelScreen) {
    support::LoopbackServer server;
    support::PtySession session(support::PtyOptions{});
    ASSERT_TRUE(e2e::reachRelay(session, server)) << session.screen().screenText();
    std::mt19937_64 random(77);
    const std::string received =
        randomBytes(random, (10u << 20) / DATA_SCALE) + "\r\nthe end of the data";
    ASSERT_TRUE(e2e::sendWhilePumping(server, session, received, 60000));
    server.closeGracefully();
    EXPECT_TRUE(session.waitExit(60000).cleanExit());
    e2e::expectHandedBack(session);
    EXPECT_EQ(support::foreignSequence(session.output()), "");
    EXPECT_TRUE(session.screen().contains("the end of the data"));
    EXPECT_EQ(e2e::screenDifference(session.screen(),
                                    e2e::modelScreen(e2e::portLine(server.port()), received)),
              "");
}

// Printable ASCII, Enter and a few letters that arrive from the terminal in UTF-8 and go to the
// partner as their code page 437 byte.
struct PastedText {
    std::string typed;     // what the terminal sends
    std::string expected;  // what the partner must receive
};

PastedText pastedText(std::size_t keys) {
    static constexpr std::pair<std::string_view, char> LETTERS[] = {
        {"\xC3\xBC", '\x81'}, {"\xC3\xA4", '\x84'}, {"\xC3\xB6", '\x94'}, {"\xC3\xA9", '\x82'}};
    std::mt19937 random(4242);
    PastedText text;
    for (std::size_t i = 0; i < keys; ++i) {
        const auto pick = static_cast<unsigned>(random() % 100);
        if (pick == 0) {
            text.typed += '\r';
            text.expected += '\r';
        } else if (pick == 1) {
            const auto& [utf8, code] = LETTERS[random() % std::size(LETTERS)];
            text.typed += utf8;
            text.expected += code;
        } else {
            const char ch = static_cast<char>(' ' + random() % 95);
            text.typed += ch;
            text.expected += ch;
        }
    }
    return text;
}

TEST(DataIntegrity, PastedMegabyteReachesThePartnerWhileItSendsAtFullSpeed) {
    support::LoopbackServer server;
    support::PtySession session(support::PtyOptions{});
    ASSERT_TRUE(e2e::reachRelay(session, server)) << session.screen().screenText();
    std::atomic<bool> stop{false};
    std::thread sender([&server, &stop] {
        std::mt19937_64 random(9);
        const std::string chunk = randomBytes(random, 64 * 1024);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop && std::chrono::steady_clock::now() < deadline) server.send(chunk, 100);
    });
    const PastedText text = pastedText((1u << 20) / DATA_SCALE);
    const bool typed = session.type(text.typed, 40000);
    const bool arrived =
        e2e::waitReceivedWhilePumping(server, session, text.expected.size(), 40000);
    stop = true;
    sender.join();
    ASSERT_TRUE(typed);
    ASSERT_TRUE(arrived) << server.received().size() << " of " << text.expected.size();
    const std::string received = server.received();
    EXPECT_EQ(received.size(), text.expected.size());
    EXPECT_TRUE(received == text.expected) << "the partner got the keys changed or out of order";
    ASSERT_TRUE(session.type("\x1d"));
    EXPECT_TRUE(session.waitExit(WAIT_MS * 4).cleanExit());
    e2e::expectHandedBack(session);
    EXPECT_TRUE(server.waitPeerClosed(WAIT_MS));
}

}  // namespace

#else

TEST(DataIntegrity, NeedsLibvterm) { GTEST_SKIP() << "libvterm is missing"; }

#endif  // FERNKOM_HAVE_VTERM
