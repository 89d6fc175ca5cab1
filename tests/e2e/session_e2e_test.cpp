// A whole session of the real binary on a pseudo-terminal against a TCP partner on 127.0.0.1:
// what the user sees (read back through a terminal emulator), what the partner receives, and
// an idle session that sleeps. The ways a session ends by a fault are rows of the fault table;
// the exact bytes of stream mode and the keys in bulk are in the data-integrity tests. A lone
// key's way from the wait to the send, as strace sees it.
#include <gtest/gtest.h>

#include "tests/e2e/loopback_session.hpp"

#if FERNKOM_HAVE_VTERM

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dialogue.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using support::WAIT_MS;

// Received text with CR LF, control codes, an escape sequence, NUL, 255, a tab and the bell.
constexpr char SAMPLE_BYTES[] = "Hallo\r\nWelt\x01\033[31m\x08\x00\xFF!\tX\a";
const std::string SAMPLE(SAMPLE_BYTES, sizeof SAMPLE_BYTES - 1);

// The port as the 16-bit field takes it: ports above 32767 are typed as their negative twin,
// the same 16-bit pattern (the kernel hands out such ports to the test's partners).
std::string portText(std::uint16_t port) {
    return std::to_string(port > 32767 ? static_cast<int>(port) - 65536 : static_cast<int>(port));
}

// CPU time the process has used, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(file), {}};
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

TEST(SessionEndToEnd, WholeSessionAtTheTerminal) {
    support::LoopbackServer server;
    support::PtySession session(support::PtyOptions{});
    const support::VtermScreen& screen = session.screen();
    ASSERT_TRUE(e2e::reachPortPrompt(session)) << screen.screenText();
    ASSERT_TRUE(session.type(portText(server.port()) + "\r"));
    ASSERT_TRUE(session.waitForText(support::READY_SHOWN, WAIT_MS)) << screen.screenText();
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    EXPECT_EQ(screen.rowText(1), support::HOST_PROMPT + "127.0.0.1");
    EXPECT_EQ(screen.rowText(2), support::PORT_PROMPT + portText(server.port()));
    EXPECT_EQ(screen.rowText(3), support::SOCKET_CREATED);
    EXPECT_EQ(screen.rowText(4), support::CONNECTED);
    EXPECT_EQ(screen.rowText(5), support::READY_SHOWN);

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
    ASSERT_TRUE(session.waitForText(support::SESSION_ENDED, WAIT_MS)) << screen.screenText();
    EXPECT_EQ(screen.rowText(8), shown + support::SESSION_ENDED);
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    e2e::expectHandedBack(session);
    EXPECT_TRUE(server.waitPeerClosed(WAIT_MS));
    EXPECT_EQ(server.received(), sent);  // Ctrl+] is never sent
}

TEST(SessionEndToEnd, IdleSessionSleepsAndStillAnswersAtOnce) {
    support::LoopbackServer server;
    support::PtySession session(support::PtyOptions{});
    ASSERT_TRUE(e2e::reachRelay(session, server)) << session.screen().screenText();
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
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    e2e::expectHandedBack(session);
}

// The system calls of a lone key, as strace wrote them (one line each, the memory allocator's
// left out): from the wait that the key's arrival ends up to the next wait. Empty when the
// key's read is not in the trace.
std::vector<std::string> keyPath(const std::string& trace, const std::string& key) {
    std::vector<std::string> lines;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const bool memory = line.rfind("mmap(", 0) == 0 || line.rfind("munmap(", 0) == 0 ||
                            line.rfind("brk(", 0) == 0 || line.rfind("madvise(", 0) == 0;
        if (!memory) lines.push_back(line);
    }
    const auto isWait = [](const std::string& line) { return line.rfind("ppoll(", 0) == 0; };
    std::string read = "read(0, \"";
    read.append(key).push_back('"');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(read, 0) != 0) continue;
        std::size_t from = i;
        while (from > 0 && !isWait(lines[from])) --from;
        std::size_t to = i + 1;
        while (to < lines.size() && !isWait(lines[to])) ++to;
        return {lines.begin() + static_cast<std::ptrdiff_t>(from),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(to + 1, lines.size()))};
    }
    return {};
}

// A key typed into an idle session is read as soon as the wait returns and sent right after:
// no system call between the wait, the read and the send. After the send the pass does not ask
// the terminal again before it waits (its read took everything); only a clock tick that falls
// just there lets it ask, once in many keys.
TEST(SessionEndToEnd, ALoneKeyIsReadAndSentStraightAfterTheWait) {
    const std::string strace = support::installedProgram("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is missing";
    const std::string trace =
        ::testing::TempDir() + "lone_key_" + std::to_string(getpid()) + ".trace";
    support::LoopbackServer server;
    support::PtyOptions options;
    options.program = strace;
    // The leak check of a sanitizer build cannot run under a tracer; nothing else changes.
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    options.arguments = {"-o", trace, support::binaryPath()};
    support::PtySession session(options);
    ASSERT_TRUE(e2e::reachRelay(session, server)) << session.screen().screenText();
    const std::string keys = "kqwert";
    for (const char key : keys) {
        session.pump(100);  // asleep in the idle wait
        ASSERT_TRUE(session.type(std::string(1, key)));
        ASSERT_TRUE(server.waitReceived(server.received().size() + 1, WAIT_MS));
    }
    EXPECT_EQ(server.received(), keys);
    session.pump(100);
    ASSERT_TRUE(session.type("\x1d"));
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    const std::string traced = support::readFile(trace);
    ::unlink(trace.c_str());
    int askedAgain = 0;
    for (const char key : keys) {
        const std::vector<std::string> path = keyPath(traced, std::string(1, key));
        ASSERT_GE(path.size(), 4u) << key << ":\n" << traced;
        const std::string sent = std::string("\"") + key + '"';
        EXPECT_TRUE(path[2].rfind("sendmsg(", 0) == 0 && path[2].find(sent) != std::string::npos)
            << key << ": the call after the wait and the read is " << path[2];
        for (std::size_t i = 3; i + 1 < path.size(); ++i)
            if (path[i].find("(0,") != std::string::npos ||
                path[i].find("[{fd=0,") != std::string::npos) {
                ++askedAgain;
                break;
            }
    }
    EXPECT_LE(askedAgain, 1) << "keys whose pass asked the terminal again after the send:\n"
                             << traced;
}

}  // namespace

#else

#error "the screen is read back through libvterm: install it with tools/setup.sh test"

#endif  // FERNKOM_HAVE_VTERM
