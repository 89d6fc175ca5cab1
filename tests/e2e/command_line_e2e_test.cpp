// The real binary's command line: the answers that end before the program starts (help,
// version, usage errors: nothing drawn, the terminal untouched), and HOST and PORT typed ahead,
// which must give the same screen and the same stream bytes as typing the same lines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "client/command_line.hpp"
#include "tests/e2e/loopback_session.hpp"
#include "tests/support/dialogue.hpp"
#include "tests/support/stream_rules.hpp"
#include "tests/support/test_paths.hpp"

#if FERNKOM_HAVE_VTERM

namespace {

using e2e::HOST_PROMPT;
using e2e::PORT_PROMPT;
using e2e::READY_SHOWN;
using e2e::WAIT_MS;
using support::readFile;

const std::string READY_STREAM = support::CONNECT_LINES;
// Glyphs for the control codes and the escape sequence, a CR LF, a tab.
const std::string SAMPLE = "Hallo\r\nWelt\x01\033[31m\tX";

// The process id keeps test processes that run side by side apart; within one process the same
// name gives the same path, so a test can build it again to read or remove the file.
std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "command_line_e2e_" + std::to_string(getpid()) + "_" + name;
}

// A label longer than 63 bytes cannot be put into a DNS query: the lookup fails on this
// machine, and nothing is sent anywhere.
std::string unresolvableName() { return std::string(70, 'q') + ".invalid"; }

// The port as it is answered at the prompt, which is not always the decimal number of the
// argument: 50000 becomes &HC350. Dereferencing the result needs portAnswer to have an answer for
// the number passed in.
std::string portTyped(std::uint16_t port) { return *client::portAnswer(std::to_string(port)); }

struct EarlyEnd {
    std::vector<std::string> arguments;
    int code;
    std::string out;  // standard output, exactly
    std::string err;  // standard error, exactly
};

TEST(CommandLineEndToEnd, HelpVersionAndUsageErrorsEndBeforeTheProgramStarts) {
    const std::string hint = client::usageHint();
    const EarlyEnd cases[] = {
        {{"--help"}, 0, client::helpText(), ""},
        {{"-h", "127.0.0.1"}, 0, client::helpText(), ""},
        {{"--version"}, 0, client::versionText(), ""},
        {{"127.0.0.1", "-V"}, 0, client::versionText(), ""},
        {{"--bogus"}, 2, "", "fernkom: unrecognized option '--bogus'\n" + hint},
        {{"-x", "127.0.0.1"}, 2, "", "fernkom: invalid option -- 'x'\n" + hint},
        {{"127.0.0.1", "23", "x"}, 2, "", "fernkom: extra operand 'x'\n" + hint},
        {{"127.0.0.1", "65536"},
         2,
         "",
         "fernkom: invalid port '65536': not a number from 0 to 65535\n" + hint},
        {{unresolvableName(), "23"},
         2,
         "",
         "fernkom: cannot resolve '" + unresolvableName() + "': " + gai_strerror(EAI_NONAME) +
             "\n" + hint},
        // Control bytes of an argument reach the terminal escaped, never as controls.
        {{"\033]0;t\a\x9b" + unresolvableName(), "23"},
         2,
         "",
         "fernkom: cannot resolve '\\033]0;t\\007\\233" + unresolvableName() +
             "': " + gai_strerror(EAI_NONAME) + "\n" + hint},
        {{"-w", "0", "127.0.0.1"},
         2,
         "",
         "fernkom: invalid wait '0': not a number of seconds above 0 and up to 86400\n" + hint},
        {{"--log"}, 2, "", "fernkom: option '--log' requires an argument\n" + hint},
        {{"-l", "/nonexistent-directory/session.log", "127.0.0.1"},
         2,
         "",
         "fernkom: cannot open log file '/nonexistent-directory/session.log': No such file or "
         "directory\n" +
             hint},
        {{"-l", "/", "127.0.0.1"},
         2,
         "",
         "fernkom: cannot open log file '/': Is a directory\n" + hint},
        // Another usage error leaves no new log file behind.
        {{"-l", tempPath("never.log"), "127.0.0.1", "65536"},
         2,
         "",
         "fernkom: invalid port '65536': not a number from 0 to 65535\n" + hint},
    };
    for (const EarlyEnd& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        support::PtyOptions options;
        options.arguments = c.arguments;
        // Both streams go to files, which lets their texts be compared exactly and leaves the
        // terminal's output empty unless the program writes to the terminal itself.
        options.outputFile = tempPath("early.out");
        options.errorFile = tempPath("early.err");
        support::PtySession session(options);
        const support::ExitStatus status = session.waitExit(WAIT_MS);
        EXPECT_TRUE(status.exited && status.code == c.code)
            << "code " << status.code << " signal " << status.signal;
        EXPECT_EQ(readFile(options.outputFile), c.out);
        EXPECT_EQ(readFile(options.errorFile), c.err);
        EXPECT_EQ(session.output(), "");  // not a byte to the terminal
        EXPECT_EQ(support::settingsText(session.terminalSettings()),
                  support::settingsText(session.initialSettings()));
        // The paths are the same in each row, so a file left behind would still be there for the
        // next one.
        unlink(options.outputFile.c_str());
        unlink(options.errorFile.c_str());
    }
    // access gives 0 when the file exists, so another value shows that the command line with the
    // rejected port left no log.
    EXPECT_NE(access(tempPath("never.log").c_str(), F_OK), 0);
    const std::string versionText = client::versionText();
    // Only the first line has to be name and number; without a line end find gives npos and substr
    // takes the whole text. regex_match must cover the line, so 1.2 or 1.2.3-x would fail.
    const std::string versionLine = versionText.substr(0, versionText.find('\n'));
    EXPECT_TRUE(std::regex_match(versionLine, std::regex("fernkom [0-9]+\\.[0-9]+\\.[0-9]+")))
        << versionText;
}

TEST(CommandLineEndToEnd, UsageErrorAtTheTerminalWritesOnlyItsText) {
    support::PtyOptions options;
    options.arguments = {"--bogus"};
    // No files are set here, so what the program writes to standard error appears in the
    // terminal's output.
    support::PtySession session(options);
    const support::ExitStatus status = session.waitExit(WAIT_MS);
    EXPECT_TRUE(status.exited && status.code == 2);
    // The terminal's own output processing turns each line end into CR LF; nothing else.
    std::string expected = "fernkom: unrecognized option '--bogus'\n" + client::usageHint();
    expected = std::regex_replace(expected, std::regex("\n"), "\r\n");
    EXPECT_EQ(session.output(), expected);
    EXPECT_EQ(support::settingsText(session.terminalSettings()),
              support::settingsText(session.initialSettings()));
}

// What one whole session left: the partner sends SAMPLE and closes.
struct SessionResult {
    // screen and stream hold the word PORT where the run had its own port number, so results of
    // different runs can be compared.
    std::string screen;
    int cursorRow = 0, cursorColumn = 0;
    std::string stream;  // standard output, when it is a file
};

// Runs fernkom with the arguments; typed goes to its terminal once it is in raw mode (keys
// typed ahead of the prompts). toFile: standard output is a file (stream mode).
SessionResult runSession(const std::vector<std::string>& arguments, const std::string& typed,
                         bool toFile) {
    support::LoopbackServer server;
    std::vector<std::string> args;
    // Only an argument that is exactly PORT is replaced, here by the decimal number; typed keys
    // get the form of the prompt's answer.
    for (const std::string& a : arguments)
        args.push_back(a == "PORT" ? std::to_string(server.port()) : a);
    const std::string keys =
        std::regex_replace(typed, std::regex("PORT"), portTyped(server.port()));
    support::PtyOptions options;
    options.arguments = args;
    if (toFile) options.outputFile = tempPath("session.out");
    support::PtySession session(options);
    SessionResult result;
    if (!keys.empty()) {
        // Before raw mode the terminal driver could echo the keys and turn CR into LF, so typing
        // waits for it.
        EXPECT_TRUE(e2e::waitRawMode(session));
        EXPECT_TRUE(session.type(keys));
    }
    // The connection has to stand before SAMPLE is sent, and closing after it is what ends the
    // session; the program is then expected to exit by itself.
    EXPECT_TRUE(server.waitConnected(WAIT_MS));
    EXPECT_TRUE(server.send(SAMPLE));
    server.closeGracefully();
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    e2e::expectHandedBack(session);
    result.screen = session.screen().screenText();
    result.cursorRow = session.screen().cursor().row;
    result.cursorColumn = session.screen().cursor().column;
    if (toFile) {
        // The pattern below includes the line end, so only a port that closes a line is replaced;
        // the & of the hexadecimal form is an ordinary character in a regular expression.
        result.stream = readFile(options.outputFile);
        // The port differs between the runs; the rest must be byte for byte the same.
        result.stream = std::regex_replace(
            result.stream, std::regex(portTyped(server.port()) + "\r\n"), "PORT\r\n");
        unlink(options.outputFile.c_str());
    }
    result.screen = std::regex_replace(result.screen, std::regex(portTyped(server.port())), "PORT");
    return result;
}

TEST(CommandLineEndToEnd, HostAndPortGiveTheScreenAndStreamOfTypingTheSameLines) {
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "standard output to a file" : "at the terminal");
        // Each run has a server of its own: first both answers from the command line, then both
        // typed, then the host given and the port typed. The first is the measure for the other
        // two.
        const SessionResult given = runSession({"127.0.0.1", "PORT"}, "", toFile);
        const SessionResult typed = runSession({}, "127.0.0.1\rPORT\r", toFile);
        const SessionResult hostOnly = runSession({"127.0.0.1"}, "PORT\r", toFile);
        for (const SessionResult* other : {&typed, &hostOnly}) {
            EXPECT_EQ(given.screen, other->screen);
            EXPECT_EQ(given.cursorRow, other->cursorRow);
            EXPECT_EQ(given.cursorColumn, other->cursorColumn);
            EXPECT_EQ(given.stream, other->stream);
        }
        if (toFile) {
            // Equal runs could still be equally wrong, so the stream is also compared with bytes
            // built here: the dialogue, the received sample, then the two closing lines.
            support::StreamRules expected;
            expected.bytes =
                HOST_PROMPT + "127.0.0.1\r\n" + PORT_PROMPT + "PORT\r\n" + READY_STREAM;
            expected.receive(SAMPLE);
            expected.line("Verbindung vom Partner geschlossen");
            expected.line("Telnet-Sitzung beendet.");
            EXPECT_EQ(given.stream, expected.bytes);
        } else {
            // At the terminal only the start of the screen is fixed here; the rest is covered by
            // the comparison of the runs.
            EXPECT_TRUE(given.screen.starts_with(HOST_PROMPT + "127.0.0.1\n" + PORT_PROMPT +
                                                 "PORT\nSocket erzeugt\n"))
                << given.screen;
        }
    }
}

TEST(CommandLineEndToEnd, RedirectedInputFollowsTheCommandLinesAnswers) {
    support::LoopbackServer first, second;
    std::string outputs[2];
    for (int run = 0; run < 2; ++run) {
        support::LoopbackServer& server = run == 0 ? first : second;
        const std::string port = portTyped(server.port());
        support::PtyOptions options;
        options.inputFile = tempPath("input");
        options.outputFile = tempPath("output");
        {
            // The inner block closes the stream, so the lines are in the file before the program
            // opens it.
            std::ofstream input(options.inputFile, std::ios::binary);
            // Run 0 gets the host as an argument and reads just the port; run 1 reads both lines.
            input << (run == 0 ? port + "\r" : "127.0.0.1\r" + port + "\r");
        }
        if (run == 0) options.arguments = {"127.0.0.1"};
        support::PtySession session(options);
        EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());  // the input ends in the session
        EXPECT_TRUE(server.waitConnected(WAIT_MS));
        outputs[run] = std::regex_replace(readFile(options.outputFile), std::regex(port), "PORT");
        // Standard error still goes to the terminal, so this also shows that no message was
        // written.
        EXPECT_EQ(session.output(), "");
        unlink(options.inputFile.c_str());
        unlink(options.outputFile.c_str());
    }
    EXPECT_EQ(outputs[0], HOST_PROMPT + "127.0.0.1\r\n" + PORT_PROMPT + "PORT\r\n" + READY_STREAM);
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(CommandLineEndToEnd, NameIsLookedUpAndItsAddressTyped) {
    support::LoopbackServer server;
    support::PtyOptions options;
    options.arguments = {"localhost", std::to_string(server.port())};
    support::PtySession session(options);
    // Ctrl+] typed below has to reach the running session, so the test stops here if the session
    // never gets ready.
    ASSERT_TRUE(session.waitForText(READY_SHOWN, WAIT_MS)) << session.screen().screenText();
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    // Rows count from 1. The prompt shows the address found for localhost, not the name.
    EXPECT_EQ(session.screen().rowText(1), HOST_PROMPT + "127.0.0.1");
    EXPECT_EQ(session.screen().rowText(2), PORT_PROMPT + portTyped(server.port()));
    ASSERT_TRUE(session.type("\x1d"));
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    e2e::expectHandedBack(session);
}

// A listener on 127.0.0.1:50000 that never accepts: the kernel completes the handshake.
class FixedPortListener {
public:
    // If a step fails, the descriptor is closed and fd_ goes back to -1, which listening reports;
    // the constructor itself raises nothing.
    explicit FixedPortListener(std::uint16_t port) {
        // SOCK_CLOEXEC keeps the listener out of the program the test starts.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 4) != 0) {
            if (fd_ >= 0) close(fd_);
            fd_ = -1;
        }
    }
    ~FixedPortListener() {
        if (fd_ >= 0) close(fd_);
    }
    FixedPortListener(const FixedPortListener&) = delete;
    FixedPortListener& operator=(const FixedPortListener&) = delete;

    bool listening() const { return fd_ >= 0; }
    // A connection waits in the queue.
    bool connected(int timeoutMs) const {
        // A listening socket becomes readable when a connection waits. poll gives 1 then, 0 at the
        // timeout and -1 on error, so the last two both count as not connected.
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, timeoutMs) == 1;
    }

private:
    int fd_ = -1;
};

TEST(CommandLineEndToEnd, PortAboveTheDecimalRangeIsTypedInHexadecimal) {
    // 50000 is more than 32767, the largest signed 16-bit number, and equals 12*4096 + 3*256 +
    // 5*16, so C350 is expected below.
    FixedPortListener listener(50000);
    // A port held by another process says nothing about the program, so the test is skipped, not
    // failed.
    if (!listener.listening()) GTEST_SKIP() << "127.0.0.1:50000 is in use: " << strerror(errno);
    support::PtyOptions options;
    options.arguments = {"127.0.0.1", "50000"};
    support::PtySession session(options);
    ASSERT_TRUE(session.waitForText(READY_SHOWN, WAIT_MS)) << session.screen().screenText();
    EXPECT_EQ(session.screen().rowText(2), PORT_PROMPT + "&HC350");
    EXPECT_TRUE(listener.connected(WAIT_MS));
    ASSERT_TRUE(session.type("\x1d"));
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    e2e::expectHandedBack(session);
}

}  // namespace

#else

#error "the screen is read back through libvterm: install it with tools/setup.sh test"

#endif
