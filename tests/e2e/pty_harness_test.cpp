// The test harness itself: the emulator reads back what is drawn and answers the cursor
// query, a program runs on a pty of its own with its settings compared before and after, the
// loopback partner connects, sends, closes and resets. Then the real binary on a terminal:
// it ends with exit code 0 and leaves the terminal settings as it found them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/dialogue.hpp"
#include "tests/support/loopback_server.hpp"

#if FERNKOM_HAVE_VTERM
#include "tests/support/pty_session.hpp"
#include "tests/support/vterm_screen.hpp"
#endif

namespace {

using support::WAIT_MS;

#if FERNKOM_HAVE_VTERM

support::PtyOptions shell(const std::string& script, int rows = 24, int columns = 80) {
    support::PtyOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", script};
    options.rows = rows;
    options.columns = columns;
    return options;
}

TEST(VtermScreen, ReadsBackCellsCursorBellAndAnswersTheCursorQuery) {
    support::VtermScreen vt(25, 80);
    vt.feed("a\033[2;3H\xc3\xbc\xe2\x98\xba\a\033[?25l");
    EXPECT_EQ(vt.cellText(1, 1), "a");
    EXPECT_EQ(vt.cellText(1, 2), " ");
    EXPECT_EQ(vt.cellText(2, 3), "\xc3\xbc");
    EXPECT_EQ(vt.cellText(2, 4), "\xe2\x98\xba");
    EXPECT_EQ(vt.rowText(2), "  \xc3\xbc\xe2\x98\xba");
    EXPECT_EQ(vt.rowText(2, false).size(), 78u + 2u + 3u);
    EXPECT_TRUE(vt.contains("\xc3\xbc\xe2\x98\xba"));
    EXPECT_FALSE(vt.contains("b"));
    EXPECT_TRUE(vt.bellRang());
    EXPECT_FALSE(vt.cursorVisible());
    EXPECT_EQ(vt.cursor().row, 2);
    EXPECT_EQ(vt.cursor().column, 5);
    EXPECT_EQ(vt.takeReplies(), "");
    vt.feed("\033[6n");
    EXPECT_EQ(vt.takeReplies(), "\033[2;5R");
}

TEST(PtySession, RunsAProgramOnATerminalOfTheGivenSize) {
    support::PtySession session(shell("stty size; printf 'hello\\n'; exit 3", 25, 40));
    EXPECT_TRUE(session.waitForText("hello", WAIT_MS));
    const support::ExitStatus status = session.waitExit(WAIT_MS);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 3);
    EXPECT_EQ(session.screen().rowText(1), "25 40");
    EXPECT_NE(session.output().find("hello\r\n"), std::string::npos);  // the raw bytes, ONLCR
}

TEST(PtySession, SettingsTextIsTheFormOfSttyAndSeesAChangeLeftBehind) {
    const struct {
        const char* name;
        const char* script;
        bool same;
    } cases[] = {
        {"unchanged", "stty -g", true},
        {"changed and restored", "s=$(stty -g); stty raw -echo; stty \"$s\"; stty -g", true},
        {"changed and left so", "stty raw -echo; stty -g", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::PtySession session(shell(c.script));
        ASSERT_TRUE(session.waitExit(WAIT_MS).cleanExit());
        const std::string after = support::settingsText(session.terminalSettings());
        EXPECT_EQ(after == support::settingsText(session.initialSettings()), c.same);
        EXPECT_NE(session.output().find(after), std::string::npos)
            << after;  // as stty -g printed it
    }
}

TEST(PtySession, TypesAndAnswersTheCursorQueryForTheProgram) {
    // Non-canonical, no echo, as a program that asks for the cursor position sets it.
    support::PtySession session(
        shell("read line; echo \"got $line\"; stty -icanon -echo; printf '\\033[5;7H\\033[6n';"
              " a=$(dd bs=1 count=6 2>/dev/null); stty icanon echo; printf '%s\\n' \"$a\" | tr "
              "'\\033' E"));
    ASSERT_TRUE(session.type("xyz\r"));
    EXPECT_TRUE(session.waitForText("got xyz", WAIT_MS));
    EXPECT_TRUE(session.waitForText("E[5;7R", WAIT_MS)) << session.screen().screenText();
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
}

TEST(PtySession, RedirectedInputAndOutputBypassTheTerminal) {
    const std::string base = ::testing::TempDir() + "/pty_harness_" + std::to_string(getpid());
    const std::string in = base + "_in.txt";
    const std::string out = base + "_out.txt";
    std::ofstream(in) << "abc\n";
    support::PtyOptions options = shell("cat; echo done >/dev/tty");
    options.inputFile = in;
    options.outputFile = out;
    support::PtySession session(options);
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    std::stringstream written;
    written << std::ifstream(out).rdbuf();
    EXPECT_EQ(written.str(), "abc\n");
    EXPECT_EQ(session.output(), "done\r\n");
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(PtySession, SignalsAndTheTimeoutKillOnlyTheChild) {
    {
        support::PtySession session(shell("exec sleep 30"));
        EXPECT_TRUE(session.running());
        EXPECT_TRUE(session.sendSignal(SIGTERM));
        const support::ExitStatus status = session.waitExit(WAIT_MS);
        EXPECT_FALSE(status.timedOut);
        EXPECT_EQ(status.signal, SIGTERM);
    }
    support::PtySession session(shell("exec sleep 30"));
    const support::ExitStatus status = session.waitExit(200);
    EXPECT_TRUE(status.timedOut);
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_FALSE(session.sendSignal(SIGTERM));  // reaped: its pid is no longer ours
}

// The real program, typing nothing: it shows the host prompt and waits there, where SIGTERM
// ends it: exit code 0, the settings as before, the cursor shown again.
TEST(ProgramOnATerminal, WaitsAtTheHostPromptAndHandsTheTerminalBackAtSigterm) {
    const struct {
        int rows, columns;
    } sizes[] = {{24, 80}, {25, 80}};  // 80x25 is the model's size: the program asks for the cursor
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        support::PtyOptions options;
        options.rows = size.rows;
        options.columns = size.columns;
        support::PtySession session(options);
        ASSERT_TRUE(session.waitForText(support::HOST_PROMPT, WAIT_MS))
            << session.screen().screenText();
        EXPECT_TRUE(session.running()) << "ended without an answer to the prompt";
        EXPECT_TRUE(session.sendSignal(SIGTERM));
        const support::ExitStatus status = session.waitExit(WAIT_MS);
        EXPECT_TRUE(status.cleanExit()) << "timed out " << status.timedOut << ", code "
                                        << status.code << ", signal " << status.signal << "\n"
                                        << session.screen().screenText();
        EXPECT_EQ(support::settingsText(session.terminalSettings()),
                  support::settingsText(session.initialSettings()));
        EXPECT_TRUE(session.screen().cursorVisible());
        EXPECT_EQ(session.screen().rowText(1), support::HOST_QUESTION + "?");  // the prompt stays
        EXPECT_FALSE(session.screen().contains("1;1R"));  // the cursor answer never shows
    }
}

#endif  // FERNKOM_HAVE_VTERM

// A client socket of the test, connected to 127.0.0.1:port, or -errno.
int connectLoopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        return -error;
    }
    timeval timeout{5, 0};  // a receive that never gets an answer fails the test instead
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

std::string receiveSome(int fd, ssize_t& result) {
    char buffer[256];
    result = recv(fd, buffer, sizeof buffer, 0);
    return result > 0 ? std::string(buffer, static_cast<std::size_t>(result)) : std::string();
}

TEST(LoopbackServer, ExchangesBytesAndClosesInOrder) {
    support::LoopbackServer server;
    const int fd = connectLoopback(server.port());
    ASSERT_GE(fd, 0) << -fd;
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    ASSERT_EQ(send(fd, "he\0lo", 5, 0), 5);
    ASSERT_TRUE(server.waitReceived(5, WAIT_MS));
    EXPECT_EQ(server.received(), std::string("he\0lo", 5));
    ASSERT_TRUE(server.send("world"));
    ssize_t n = 0;
    EXPECT_EQ(receiveSome(fd, n), "world");
    EXPECT_EQ(connectLoopback(server.port()), -ECONNREFUSED);  // one connection only
    server.closeGracefully();
    receiveSome(fd, n);
    EXPECT_EQ(n, 0);  // end of stream
    EXPECT_FALSE(server.peerClosed());
    ASSERT_EQ(send(fd, "!", 1, 0), 1);  // a half-closed partner still records
    ASSERT_TRUE(server.waitReceived(6, WAIT_MS));
    shutdown(fd, SHUT_WR);
    EXPECT_TRUE(server.waitPeerClosed(WAIT_MS));
    close(fd);
}

TEST(LoopbackServer, ResetAndRefusedPort) {
    support::LoopbackServer server;
    const int fd = connectLoopback(server.port());
    ASSERT_GE(fd, 0) << -fd;
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    server.reset();
    ssize_t n = 0;
    receiveSome(fd, n);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_FALSE(server.send("x"));
    close(fd);

    const support::RefusingPort refusing;
    EXPECT_EQ(connectLoopback(refusing.port()), -ECONNREFUSED);
}

}  // namespace
