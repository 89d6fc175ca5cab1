// No byte is lost, added or moved, in either direction, with the real binary on a
// pseudo-terminal against the loopback partner: the partner's bytes in stream mode at three
// sizes (compared byte for byte with the stream the rules make of them), 10 MB through the
// screen path (the terminal ends up showing the model's screen), and 1 MB of keys typed at
// once, with the partner quiet and with it sending at full speed (the partner gets every key,
// in order). These are the heavy tests of the suite (the end-to-end tests run one at a time);
// the sanitizer build gives them a tenth of the data.
#include <gtest/gtest.h>

#include "tests/e2e/loopback_session.hpp"

#if FERNKOM_HAVE_VTERM

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/dialogue.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/renderer_output_check.hpp"
#include "tests/support/stream_rules.hpp"

namespace {

using support::BULK_WAIT_MS;
using support::BURST_WAIT_MS;
using support::WAIT_MS;

// The sanitizer build is many times slower: it runs the same tests on a tenth of the data, so
// that each stays well under a minute there too.
#ifdef __SANITIZE_ADDRESS__
constexpr std::size_t DATA_SCALE = 10;
#else
constexpr std::size_t DATA_SCALE = 1;
#endif

constexpr std::size_t CHUNK = 1u << 20;

std::string randomBytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 8 == 0) word = random();
        bytes[i] = static_cast<char>(word >> (8 * (i % 8)));
    }
    return bytes;
}

// What the partner sends in one row: a fixed text, or random bytes of every value.
struct StreamRow {
    const char* name;
    std::string_view fixed;
    std::size_t randomSize = 0;
    bool endByKeys = false;  // the user types and ends with Ctrl+]; else the partner closes

    // The same chunks each time it is called, at most CHUNK bytes each.
    void forEachChunk(const std::function<void(const std::string&)>& use) const {
        if (randomSize == 0) {
            use(std::string(fixed));
            return;
        }
        std::mt19937_64 random(20241223);
        for (std::size_t done = 0; done < randomSize; done += CHUNK)
            use(randomBytes(random, std::min(CHUNK, randomSize - done)));
    }
};

void PrintTo(const StreamRow& row, std::ostream* out) { *out << row.name; }

// Received text with CR LF, control codes, an escape sequence, NUL, 255, a tab and the bell.
constexpr char SAMPLE_BYTES[] = "Hallo\r\nWelt\x01\033[31m\x08\x00\xFF!\tX\a";

const StreamRow STREAM_ROWS[] = {
    {"Sample", std::string_view(SAMPLE_BYTES, sizeof SAMPLE_BYTES - 1), 0, true},
    {"TenMegabytes", {}, (10u << 20) / DATA_SCALE, false},
    {"HundredMegabytes", {}, (100u << 20) / DATA_SCALE, false},
};

std::uint64_t fileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

class StreamExactness : public ::testing::TestWithParam<StreamRow> {};

// Standard output a file: the prompts, the typed lines once each, the messages, and the
// partner's bytes as the stream rules turn them into output, nothing else. The typing is
// shown on the terminal only.
TEST_P(StreamExactness, StandardOutputHoldsExactlyTheStreamOfTheDialogueAndTheData) {
    const StreamRow& row = GetParam();
    const std::string outputFile = ::testing::TempDir() + "data_integrity_" +
                                   std::to_string(getpid()) + "_" + row.name + ".out";
    support::LoopbackServer server;
    support::PtyOptions options;
    options.outputFile = outputFile;
    support::PtySession session(options);
    ASSERT_TRUE(e2e::waitRawMode(session));
    const std::string portTyped = e2e::portLine(server.port());
    ASSERT_TRUE(session.type(e2e::HOST_LINE + portTyped));
    ASSERT_TRUE(server.waitConnected(WAIT_MS));

    support::StreamRules rules;
    rules.bytes = support::HOST_PROMPT + "127.0.0.1\r\n" + support::PORT_PROMPT +
                  portTyped.substr(0, portTyped.size() - 1) + "\r\n";
    rules.line(support::SOCKET_CREATED);
    rules.line(support::CONNECTED);
    rules.line(support::READY);
    const std::string dialogue = rules.take();
    std::uint64_t expectedLength = dialogue.size();
    bool allSent = true;
    row.forEachChunk([&](const std::string& chunk) {
        if (!allSent) return;
        allSent = server.send(chunk, BURST_WAIT_MS);
        rules.receive(chunk);
        expectedLength += rules.take().size();
    });
    ASSERT_TRUE(allSent) << "the program stopped reading";
    if (row.endByKeys) {
        // Every byte is written before the keys are typed, so Ctrl+] cannot overtake them.
        for (int waited = 0; waited < WAIT_MS && fileSize(outputFile) < expectedLength;
             waited += 20)
            session.pump(20);
        ASSERT_TRUE(session.type("ok\x1d"));
        ASSERT_TRUE(server.waitReceived(2, WAIT_MS));
        EXPECT_EQ(server.received(), "ok");
    } else {
        server.closeGracefully();
        rules.line(support::PARTNER_CLOSED);
    }
    rules.line(support::SESSION_ENDED);
    const std::string tail = rules.take();
    EXPECT_TRUE(session.waitExit(BULK_WAIT_MS).cleanExit());
    e2e::expectHandedBack(session);
    EXPECT_TRUE(server.waitPeerClosed(WAIT_MS));

    // The file again, chunk for chunk against the rules' stream of the same data.
    std::ifstream file(outputFile, std::ios::binary);
    std::string read(dialogue.size(), '\0');
    file.read(read.data(), static_cast<std::streamsize>(read.size()));
    EXPECT_EQ(read, dialogue);
    std::uint64_t offset = dialogue.size();
    bool same = true;
    row.forEachChunk([&](const std::string& chunk) {
        if (!same) return;
        rules.receive(chunk);
        const std::string expected = rules.take();
        read.assign(expected.size(), '\0');
        file.read(read.data(), static_cast<std::streamsize>(read.size()));
        read.resize(static_cast<std::size_t>(file.gcount()));
        if (read != expected) {
            const auto at = std::mismatch(read.begin(), read.end(), expected.begin()).first;
            ADD_FAILURE() << "the stream differs at byte " << offset + (at - read.begin())
                          << " of the file";
            same = false;
        }
        offset += expected.size();
    });
    if (same) {
        const std::string rest{std::istreambuf_iterator<char>(file), {}};
        EXPECT_EQ(rest, tail);
    }
    unlink(outputFile.c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamExactness, ::testing::ValuesIn(STREAM_ROWS),
                         [](const ::testing::TestParamInfo<StreamRow>& row) {
                             return std::string(row.param.name);
                         });

TEST(DataIntegrity, TenMegabytesThroughTheScreenLeaveTheModelScreen) {
    support::LoopbackServer server;
    support::PtySession session(support::PtyOptions{});
    ASSERT_TRUE(e2e::reachRelay(session, server)) << session.screen().screenText();
    std::mt19937_64 random(77);
    const std::string received =
        randomBytes(random, (10u << 20) / DATA_SCALE) + "\r\nthe end of the data";
    ASSERT_TRUE(e2e::sendWhilePumping(server, session, received, BURST_WAIT_MS));
    server.closeGracefully();
    EXPECT_TRUE(session.waitExit(BURST_WAIT_MS).cleanExit());
    e2e::expectHandedBack(session);
    EXPECT_EQ(support::foreignSequence(session.output()), "");
    EXPECT_TRUE(session.screen().contains("the end of the data"));
    EXPECT_EQ(e2e::screenDifference(session.screen(),
                                    e2e::modelScreen(e2e::portLine(server.port()), received)),
              "");
}

// Keys that the terminal delivers as one-byte keys: printable ASCII, Enter, the control codes
// that are keys of their own (not ESC, which starts sequences, not Ctrl+], which ends the
// session, not 8, which is half of the Backspace pair), and a few letters that arrive in
// UTF-8 and go to the partner as their code page 437 byte.
struct TypedKeys {
    std::string typed;     // what the terminal sends
    std::string expected;  // what the partner must receive
};

TypedKeys typedKeys(std::size_t keys) {
    static constexpr std::pair<std::string_view, char> LETTERS[] = {
        {"\xC3\xBC", '\x81'}, {"\xC3\xA4", '\x84'}, {"\xC3\xB6", '\x94'}, {"\xC3\xA9", '\x82'}};
    std::mt19937 random(4242);
    TypedKeys text;
    for (std::size_t i = 0; i < keys; ++i) {
        const auto pick = static_cast<unsigned>(random() % 100);
        if (pick == 0) {
            const auto& [utf8, code] = LETTERS[random() % std::size(LETTERS)];
            text.typed += utf8;
            text.expected += code;
            continue;
        }
        char ch = static_cast<char>(' ' + random() % 95);
        if (pick < 5) {
            ch = static_cast<char>(1 + random() % 31);
            if (ch == 8 || ch == 27 || ch == 29) ch = '\r';
        }
        text.typed += ch;
        text.expected += ch;
    }
    return text;
}

struct KeysRow {
    const char* name;
    bool partnerSends;  // at full speed while the keys are typed
    std::size_t keys;
};

void PrintTo(const KeysRow& row, std::ostream* out) { *out << row.name; }

const KeysRow KEYS_ROWS[] = {{"QuietPartner", false, (1u << 20) / DATA_SCALE},
                             {"PartnerSendingAtFullSpeed", true, (1u << 20) / DATA_SCALE},
                             {"TenMegabytesQuietPartner", false, (10u << 20) / DATA_SCALE}};

class KeysInBulk : public ::testing::TestWithParam<KeysRow> {};

TEST_P(KeysInBulk, KeysTypedAtOnceReachThePartnerInOrder) {
    support::LoopbackServer server;
    support::PtySession session(support::PtyOptions{});
    ASSERT_TRUE(e2e::reachRelay(session, server)) << session.screen().screenText();
    std::atomic<bool> stop{false};
    std::thread sender([&server, &stop, sends = GetParam().partnerSends] {
        std::mt19937_64 random(9);
        const std::string chunk = randomBytes(random, 64 * 1024);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sends && !stop && std::chrono::steady_clock::now() < deadline)
            server.send(chunk, 100);
    });
    const TypedKeys text = typedKeys(GetParam().keys);
    const bool typed = session.type(text.typed, BURST_WAIT_MS);
    const bool arrived =
        e2e::waitReceivedWhilePumping(server, session, text.expected.size(), BURST_WAIT_MS);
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

INSTANTIATE_TEST_SUITE_P(Rows, KeysInBulk, ::testing::ValuesIn(KEYS_ROWS),
                         [](const ::testing::TestParamInfo<KeysRow>& row) {
                             return std::string(row.param.name);
                         });

// Types bytes in pieces of a few kilobytes, as a terminal delivers a paste, until all are
// written or the program has ended (what it did not take is then left untyped).
void typeWhileRunning(support::PtySession& session, std::string_view bytes) {
    constexpr std::size_t PIECE = 4096;
    for (std::size_t at = 0; at < bytes.size() && session.running(); at += PIECE)
        session.type(bytes.substr(at, PIECE), 500);
}

// The keys typed after a Ctrl+], without the terminal's signal characters (Ctrl+C,
// Ctrl+\, Ctrl+Z): the paste goes on into the terminal while the program ends, and once it
// has handed the terminal back those bytes make signals, as the user's keys would then.
std::string withoutSignalKeys(std::string keys) {
    for (char& ch : keys)
        if (ch == '\x03' || ch == '\x1c' || ch == '\x1a') ch = 'x';
    return keys;
}

// Ctrl+] anywhere in a paste ends the session there: the partner gets every key before it
// and none after it. (The keys of typedKeys(k) are the first k keys of typedKeys(n).)
TEST(PastedKeys, CtrlBracketAnywhereInAPasteEndsItThere) {
    const std::size_t keys = (1u << 20) / DATA_SCALE;
    const TypedKeys all = typedKeys(keys);
    std::mt19937 random(2026);
    for (const std::size_t place : {std::size_t{0}, random() % keys, random() % keys, keys - 1}) {
        SCOPED_TRACE("Ctrl+] after " + std::to_string(place) + " keys");
        const TypedKeys before = typedKeys(place);
        support::LoopbackServer server;
        support::PtySession session(support::PtyOptions{});
        ASSERT_TRUE(e2e::reachRelay(session, server)) << session.screen().screenText();
        typeWhileRunning(session, before.typed + "\x1d" +
                                      withoutSignalKeys(all.typed.substr(before.typed.size())));
        EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
        ASSERT_TRUE(server.waitPeerClosed(WAIT_MS));
        const std::string received = server.received();
        EXPECT_EQ(received.size(), before.expected.size());
        EXPECT_TRUE(received == before.expected) << "keys changed, lost or sent after Ctrl+]";
        e2e::expectHandedBack(session);
    }
}

// A partner that echoes, as a remote shell does: what it sends back is drawn while the paste
// goes out, and the terminal ends up showing the model's screen of the whole echo. Also when
// the partner starts reading only once the paste has filled the kernel's queues: the echo of
// everything they hold then comes back while the program still has keys to send, and neither
// side may wait for the other for ever.
TEST(PastedKeys, AnEchoIsDrawnWhileThePasteGoesOut) {
    struct Row {
        int pauseMs;
        std::size_t keys;
    };
    for (const Row row : {Row{0, (1u << 20) / DATA_SCALE}, Row{3000, (8u << 20) / DATA_SCALE}}) {
        SCOPED_TRACE("partner pauses " + std::to_string(row.pauseMs) + " ms");
        TypedKeys text = typedKeys(row.keys);
        const std::string last = "the end of the paste";
        text.typed += "\r" + last;
        text.expected += "\r" + last;
        support::EchoPartner partner(row.pauseMs);
        support::PtySession session(support::PtyOptions{});
        ASSERT_TRUE(e2e::reachPortPrompt(session));
        const std::string portTyped = e2e::portLine(partner.port());
        ASSERT_TRUE(session.type(portTyped));
        ASSERT_TRUE(session.waitForText(support::READY_SHOWN, WAIT_MS));
        ASSERT_TRUE(session.type(text.typed, BURST_WAIT_MS)) << "the paste was not taken";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (partner.echoed() < text.expected.size() &&
               std::chrono::steady_clock::now() < deadline)
            session.pump(10);
        ASSERT_EQ(partner.echoed(), text.expected.size()) << "the echo stopped";
        ASSERT_TRUE(session.waitForText(last, WAIT_MS)) << session.screen().screenText();
        ASSERT_TRUE(session.type("\x1d"));
        EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
        e2e::expectHandedBack(session);
        EXPECT_EQ(e2e::screenDifference(session.screen(),
                                        e2e::modelScreen(portTyped, text.expected, 80, 24, true)),
                  "");
    }
}

}  // namespace

#else

#error "the screen is read back through libvterm: install it with tools/setup.sh test"

#endif  // FERNKOM_HAVE_VTERM
