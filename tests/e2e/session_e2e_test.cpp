// Whole sessions of the real binary on a pseudo-terminal against a TCP partner on 127.0.0.1:
// what the user sees (read back through a terminal emulator), what the partner receives, the
// exact stream bytes when standard output is a file, and every end handing the terminal back.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "tests/support/loopback_server.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/stream_rules.hpp"

namespace {

const std::string HOST_PROMPT = "IP-Adresse des Hostes (z.B. 192.168.0.2)? ";
const std::string PORT_PROMPT = "Portnummer (z.B. 23=UNIX-Telnet-Sitzung, 80=WWW-Server)? ";
constexpr int WAIT_MS = 10000;
// Received text with CR LF, control codes, an escape sequence, NUL, 255, a tab and the bell.
constexpr char SAMPLE_BYTES[] = "Hallo\r\nWelt\x01\033[31m\x08\x00\xFF!\tX\a";
const std::string SAMPLE(SAMPLE_BYTES, sizeof SAMPLE_BYTES - 1);
constexpr int BULK_WAIT_MS = 120000;

#if FERNKOM_HAVE_VTERM

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::string tempPath(std::string_view name) {
    return ::testing::TempDir() + "session_e2e_" + std::to_string(getpid()) + "_" +
           std::string(name);
}

// The port as the 16-bit field takes it: ports above 32767 are typed as their negative twin,
// the same 16-bit pattern (the kernel hands out such ports to the test's partners).
std::string portText(std::uint16_t port) {
    return std::to_string(port > 32767 ? static_cast<int>(port) - 65536 : static_cast<int>(port));
}

// Pumps the terminal until the file holds exactly the given bytes, or the wait is over. Before
// the program's first output its terminal is not yet in raw mode, so nothing may be typed.
bool waitForFile(support::PtySession& session, const std::string& path, const std::string& bytes) {
    for (int waited = 0; waited < WAIT_MS; waited += 20) {
        if (readFile(path) == bytes) return true;
        session.pump(20);
    }
    return readFile(path) == bytes;
}

// CPU time the process has used, in clock ticks.
long cpuTicks(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t at = stat.rfind(')');
    if (at == std::string::npos) return -1;
    // After the command: state is field 3; utime and stime are fields 14 and 15.
    std::string rest = stat.substr(at + 2);
    long fields[13] = {};
    std::size_t position = 0;
    for (int field = 3; field <= 15; ++field) {
        const std::size_t end = rest.find(' ', position);
        if (field >= 14) fields[field - 3] = std::stol(rest.substr(position, end - position));
        position = end + 1;
    }
    return fields[11] + fields[12];
}

class SessionEndToEnd : public ::testing::Test {
  protected:
    support::LoopbackServer server;

    void typeHostAndPort(support::PtySession& session, std::uint16_t port) {
        ASSERT_TRUE(session.waitForText(HOST_PROMPT, WAIT_MS)) << session.screen().screenText();
        ASSERT_TRUE(session.type("127.0.0.1\r"));
        ASSERT_TRUE(session.waitForText(PORT_PROMPT, WAIT_MS)) << session.screen().screenText();
        ASSERT_TRUE(session.type(portText(port) + "\r"));
    }

    // Host and port typed at the prompts, up to "Bereit für Eingaben".
    void connect(support::PtySession& session, std::uint16_t port) {
        ASSERT_NO_FATAL_FAILURE(typeHostAndPort(session, port));
        ASSERT_TRUE(session.waitForText("Bereit f\u00fcr Eingaben", WAIT_MS))
            << session.screen().screenText();
    }

    void expectHandedBack(support::PtySession& session) {
        const support::ExitStatus status = session.waitExit(WAIT_MS);
        EXPECT_TRUE(status.cleanExit()) << "code " << status.code << " signal " << status.signal;
        EXPECT_EQ(support::settingsText(session.terminalSettings()),
                  support::settingsText(session.initialSettings()));
    }
};

TEST_F(SessionEndToEnd, WholeSessionAtTheTerminal) {
    support::PtySession session(support::PtyOptions{});
    ASSERT_NO_FATAL_FAILURE(connect(session, server.port()));
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    const support::VtermScreen& screen = session.screen();
    EXPECT_EQ(screen.rowText(1), HOST_PROMPT + "127.0.0.1");
    EXPECT_EQ(screen.rowText(2), PORT_PROMPT + portText(server.port()));
    EXPECT_EQ(screen.rowText(3), "Socket erzeugt");
    EXPECT_EQ(screen.rowText(4), "Verbunden");
    EXPECT_EQ(screen.rowText(5), "Bereit f\u00fcr Eingaben");

    // CR LF leaves an empty row; control codes and an escape sequence show as glyphs; the tab
    // reaches column 9; byte 7 rings; 0 and 255 are blank cells.
    ASSERT_TRUE(server.send(SAMPLE));
    const std::string shown = "Welt\u263a\u2190[31m\u25d8  !  X";
    ASSERT_TRUE(session.waitFor(
        [&](const support::VtermScreen& s) { return s.rowText(8) == shown; }, WAIT_MS))
        << screen.screenText();
    EXPECT_EQ(screen.rowText(6), "Hallo");
    EXPECT_EQ(screen.rowText(7), "");
    EXPECT_TRUE(
        session.waitFor([](const support::VtermScreen& s) { return s.bellRang(); }, WAIT_MS));

    // Keys reach the partner byte for byte, without echo: Ctrl+C is a key, Enter is 13 alone,
    // Up is 0 72, F1 0 59.
    ASSERT_TRUE(session.type("ab\x03\r\033[A\033OP"));
    const std::string sent = std::string("ab\x03\r\x00\x48\x00\x3B", 8);
    ASSERT_TRUE(server.waitReceived(sent.size(), WAIT_MS));
    EXPECT_EQ(server.received(), sent);
    EXPECT_EQ(screen.rowText(9), "");

    ASSERT_TRUE(session.type("\x1d"));
    ASSERT_TRUE(session.waitForText("Telnet-Sitzung beendet.", WAIT_MS)) << screen.screenText();
    EXPECT_EQ(screen.rowText(8), shown + "Telnet-Sitzung beendet.");
    expectHandedBack(session);
    EXPECT_TRUE(server.waitPeerClosed(WAIT_MS));
    EXPECT_EQ(server.received(), sent);  // Ctrl+] is never sent
}

TEST_F(SessionEndToEnd, PartnerCloseEndsTheSession) {
    support::PtySession session(support::PtyOptions{});
    ASSERT_NO_FATAL_FAILURE(connect(session, server.port()));
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    ASSERT_TRUE(server.send("bye\r"));
    server.closeGracefully();
    ASSERT_TRUE(session.waitForText("Telnet-Sitzung beendet.", WAIT_MS))
        << session.screen().screenText();
    EXPECT_EQ(session.screen().rowText(6), "bye");
    EXPECT_EQ(session.screen().rowText(7), "Verbindung vom Partner geschlossen");
    EXPECT_EQ(session.screen().rowText(8), "Telnet-Sitzung beendet.");
    expectHandedBack(session);
}

TEST_F(SessionEndToEnd, RefusedConnectionReportsItsCodeAndOnlyShutsDown) {
    support::RefusingPort refusing;
    support::PtySession session(support::PtyOptions{});
    ASSERT_NO_FATAL_FAILURE(typeHostAndPort(session, refusing.port()));
    ASSERT_TRUE(session.waitForText("Code:  61", WAIT_MS)) << session.screen().screenText();
    EXPECT_EQ(session.screen().rowText(3), "Socket erzeugt");
    EXPECT_EQ(session.screen().rowText(4), "Fehler beim Verbindungsaufbau");
    EXPECT_EQ(session.screen().rowText(5), "Code:  61");
    expectHandedBack(session);
    EXPECT_FALSE(session.screen().contains("Telnet-Sitzung beendet"));
}

TEST_F(SessionEndToEnd, PartnerResetDuringTheRelayIsAReadError) {
    support::PtySession session(support::PtyOptions{});
    ASSERT_NO_FATAL_FAILURE(connect(session, server.port()));
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    ASSERT_TRUE(server.send("x"));
    ASSERT_TRUE(session.waitForText("x", WAIT_MS));
    server.reset();
    ASSERT_TRUE(session.waitForText("Code: 54", WAIT_MS)) << session.screen().screenText();
    EXPECT_EQ(session.screen().rowText(6), "xFehler beim Lesen");
    EXPECT_EQ(session.screen().rowText(7), "Code: 54");
    expectHandedBack(session);
    EXPECT_FALSE(session.screen().contains("Telnet-Sitzung beendet"));
}

TEST_F(SessionEndToEnd, TerminateAndHangupCloseTheSessionQuietly) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        support::LoopbackServer partner;
        support::PtySession session(support::PtyOptions{});
        ASSERT_NO_FATAL_FAILURE(connect(session, partner.port()));
        ASSERT_TRUE(partner.waitConnected(WAIT_MS));
        ASSERT_TRUE(session.sendSignal(signal));
        expectHandedBack(session);
        EXPECT_TRUE(partner.waitPeerClosed(WAIT_MS));
        EXPECT_EQ(session.screen().rowText(6), "");  // no message
    }
}

TEST_F(SessionEndToEnd, IdleSessionSleepsAndStillAnswersAtOnce) {
    support::PtySession session(support::PtyOptions{});
    ASSERT_NO_FATAL_FAILURE(connect(session, server.port()));
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    const long before = cpuTicks(session.pid());
    session.pump(1500);
    const long used = cpuTicks(session.pid()) - before;
    // A loop that spins uses the whole 1.5 s (about 150 ticks); a sleeping one next to none.
    // The bound is loose on purpose: this catches spinning, it measures nothing.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "ticks used while idle: " << used;
    ASSERT_TRUE(server.send("wach"));
    ASSERT_TRUE(session.waitForText("wach", WAIT_MS));
    ASSERT_TRUE(session.type("k"));
    ASSERT_TRUE(server.waitReceived(1, WAIT_MS));
    EXPECT_EQ(server.received(), "k");
    ASSERT_TRUE(session.type("\x1d"));
    expectHandedBack(session);
}

TEST_F(SessionEndToEnd, StreamModeGivesTheExactBytes) {
    support::PtyOptions options;
    options.outputFile = tempPath("stream.out");
    support::PtySession session(options);
    // The prompts go to the file; typing is shown on the terminal only.
    ASSERT_TRUE(waitForFile(session, options.outputFile, HOST_PROMPT));
    const std::string port = portText(server.port());
    ASSERT_TRUE(session.type("127.0.0.1\r" + port + "\r"));
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    ASSERT_TRUE(server.send(SAMPLE));
    support::StreamRules expected;
    expected.bytes = HOST_PROMPT + "127.0.0.1\r\n" + PORT_PROMPT + port +
                     "\r\nSocket erzeugt\r\nVerbunden\r\nBereit f\x81r Eingaben\r\n";
    expected.receive(SAMPLE);
    ASSERT_TRUE(waitForFile(session, options.outputFile, expected.bytes));
    ASSERT_EQ(readFile(options.outputFile), expected.bytes);
    ASSERT_TRUE(session.type("ok\x1d"));
    ASSERT_TRUE(server.waitReceived(2, WAIT_MS));
    expectHandedBack(session);
    expected.line("Telnet-Sitzung beendet.");
    EXPECT_EQ(readFile(options.outputFile), expected.bytes);
    EXPECT_EQ(server.received(), "ok");
    unlink(options.outputFile.c_str());
}

TEST_F(SessionEndToEnd, TenMegabytesArriveByteExactInStreamMode) {
    support::PtyOptions options;
    options.outputFile = tempPath("bulk.out");
    support::PtySession session(options);
    ASSERT_TRUE(waitForFile(session, options.outputFile, HOST_PROMPT));
    const std::string port = portText(server.port());
    ASSERT_TRUE(session.type("127.0.0.1\r" + port + "\r"));
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    std::mt19937 random(20240601);
    std::string data(10 * 1024 * 1024, '\0');
    for (char& ch : data) ch = static_cast<char>(random() & 0xFF);
    ASSERT_TRUE(server.send(data, BULK_WAIT_MS));
    server.closeGracefully();
    const support::ExitStatus status = session.waitExit(BULK_WAIT_MS);
    EXPECT_TRUE(status.cleanExit());
    support::StreamRules expected;
    expected.bytes = HOST_PROMPT + "127.0.0.1\r\n" + PORT_PROMPT + port +
                     "\r\nSocket erzeugt\r\nVerbunden\r\nBereit f\x81r Eingaben\r\n";
    expected.receive(data);
    expected.line("Verbindung vom Partner geschlossen");
    expected.line("Telnet-Sitzung beendet.");
    const std::string written = readFile(options.outputFile);
    EXPECT_EQ(written.size(), expected.bytes.size());
    EXPECT_TRUE(written == expected.bytes)
        << "first difference at byte "
        << std::mismatch(written.begin(), written.end(), expected.bytes.begin(),
                         expected.bytes.end())
                   .first -
               written.begin();
    unlink(options.outputFile.c_str());
}

TEST_F(SessionEndToEnd, OneMegabyteOfKeysTypedAtOnceReachesThePartnerInOrder) {
    support::PtySession session(support::PtyOptions{});
    ASSERT_NO_FATAL_FAILURE(connect(session, server.port()));
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    // Bytes the terminal delivers as one-byte keys of the same code: no ESC (sequences), no
    // Ctrl+] (the end), no 8 or 127 (the Backspace pair), nothing above 127 (UTF-8).
    std::string keys;
    std::mt19937 random(7);
    while (keys.size() < 1024 * 1024) {
        const auto b = static_cast<unsigned char>(1 + random() % 126);
        if (b != 27 && b != 29 && b != 8) keys += static_cast<char>(b);
    }
    ASSERT_TRUE(session.type(keys, BULK_WAIT_MS));
    ASSERT_TRUE(server.waitReceived(keys.size(), BULK_WAIT_MS));
    EXPECT_TRUE(server.received() == keys) << "received " << server.received().size() << " bytes";
    ASSERT_TRUE(session.type("\x1d"));
    expectHandedBack(session);
}

#else

TEST(SessionEndToEnd, NeedsLibvterm) { GTEST_SKIP() << "libvterm is missing"; }

#endif

}  // namespace
