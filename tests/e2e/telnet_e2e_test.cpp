// --telnet with the real binary on a pseudo-terminal: a scripted server on 127.0.0.1 that
// checks every answer byte for byte, and busybox's telnetd with a shell of the test's own.
#include <gtest/gtest.h>

#include "tests/e2e/loopback_session.hpp"

#if FERNKOM_HAVE_VTERM

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/dialogue.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/pty_session.hpp"

extern char** environ;

namespace {

using support::WAIT_MS;

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr int ECHO_OPTION = 1, SGA = 3, TTYPE = 24, NAWS = 31;

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values) s += static_cast<char>(v);
    return s;
}

// What the server has received so far is exactly what it expects: every answer in order and
// nothing more. The next expectation extends the last one.
class Conversation {
public:
    Conversation(support::LoopbackServer& server, support::PtySession& session)
        : server_(server), session_(session) {}

    // Sends the pieces with a pause between them, so that they arrive in receives of their
    // own, then waits for the answers.
    void exchange(const std::vector<std::string>& pieces, const std::string& answers) {
        for (const std::string& piece : pieces) {
            ASSERT_TRUE(e2e::sendWhilePumping(server_, session_, piece, WAIT_MS));
            session_.pump(60);
        }
        expected_ += answers;
        EXPECT_TRUE(e2e::waitReceivedWhilePumping(server_, session_, expected_.size(), WAIT_MS));
        session_.pump(60);  // a byte too many would arrive meanwhile
        EXPECT_EQ(server_.received(), expected_);
    }
    void type(const std::string& keys, const std::string& sent) {
        ASSERT_TRUE(session_.type(keys));
        exchange({}, sent);
    }
    const std::string& expected() const { return expected_; }

private:
    support::LoopbackServer& server_;
    support::PtySession& session_;
    std::string expected_;
};

support::PtyOptions telnetOptions(std::uint16_t port) {
    support::PtyOptions options;
    options.arguments = {"-t", "127.0.0.1", std::to_string(port)};
    return options;
}

// A subnegotiation of an option nobody knows, with length parameter bytes (255s doubled).
std::string unknownSubnegotiation(std::size_t length) {
    std::string sub = bytes({IAC, SB, 200});
    for (std::size_t i = 1; i < length; ++i) sub += i % 7 == 0 ? bytes({IAC, IAC}) : "z";
    return sub + bytes({IAC, SE});
}

const std::string NAWS_ANSWER = bytes({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE});

TEST(TelnetEndToEnd, ScriptedServerGetsEveryAnswerByteForByte) {
    support::LoopbackServer server;
    support::PtySession session(telnetOptions(server.port()));
    const support::VtermScreen& screen = session.screen();
    ASSERT_TRUE(session.waitForText(support::READY_SHOWN, WAIT_MS)) << screen.screenText();
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    Conversation talk(server, session);

    // busybox's opening, cut inside its commands.
    talk.exchange({bytes({IAC, DO}), bytes({ECHO_OPTION, IAC, DO, NAWS, IAC}),
                   bytes({WILL, ECHO_OPTION, IAC, WILL, SGA})},
                  bytes({IAC, WONT, ECHO_OPTION}) + NAWS_ANSWER +
                      bytes({IAC, DO, ECHO_OPTION, IAC, DO, SGA}));
    // An unknown option both ways is refused; what is already in effect is not answered again.
    talk.exchange({bytes({IAC, DO, 200, IAC, WILL, 200, IAC, WILL, ECHO_OPTION, IAC, DO, NAWS})},
                  bytes({IAC, WONT, 200, IAC, DONT, 200}));
    talk.exchange({bytes({IAC, DO, TTYPE, IAC, SB, TTYPE}), bytes({1, IAC, SE})},
                  bytes({IAC, WILL, TTYPE, IAC, SB, TTYPE, 0}) + "DUMB" + bytes({IAC, SE}));

    // Subnegotiations at the bound and over it vanish whole; IAC IAC is one 255 (a blank
    // cell), CR NUL a CR, a CR LF one line end, a NOP nothing.
    talk.exchange({"one" + unknownSubnegotiation(4096) + "two",
                   unknownSubnegotiation(5000) + "three" + std::string("\r\0x", 3) +
                       bytes({IAC, IAC}) + "y" + bytes({IAC, 241}) + "!\r\nfour"},
                  "");
    ASSERT_TRUE(session.waitForText("four", WAIT_MS)) << screen.screenText();
    EXPECT_EQ(screen.rowText(6), "onetwothree");
    EXPECT_EQ(screen.rowText(7), "x y!");
    EXPECT_EQ(screen.rowText(8), "four");

    // A typed 255 (code page 437's no-break space) goes out doubled, Enter as CR NUL.
    talk.type("\xC2\xA0q\r", std::string("\xFF\xFFq\r\0", 5));

    ASSERT_TRUE(session.type("\x1d"));
    ASSERT_TRUE(session.waitForText(support::SESSION_ENDED, WAIT_MS)) << screen.screenText();
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    e2e::expectHandedBack(session);
    EXPECT_EQ(server.received(), talk.expected());
}

// Stream mode takes the same way: standard output to a file gets the data, not a byte of the
// commands, with CR NUL a CR and CR LF one line end; the answers go out as at the terminal.
// The log of -l gets what the layer leaves, as it left it: CR LF stays two bytes.
TEST(TelnetEndToEnd, StreamModeAndTheLogGetTheDataAlone) {
    support::LoopbackServer server;
    support::PtyOptions options = telnetOptions(server.port());
    const std::string base = ::testing::TempDir() + "telnet_stream_" + std::to_string(getpid());
    options.outputFile = base + ".out";
    const std::string log = base + ".log";
    unlink(log.c_str());
    options.arguments.insert(options.arguments.begin(), {"-l", log});
    support::PtySession session(options);
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    Conversation talk(server, session);
    talk.exchange({bytes({IAC, DO, ECHO_OPTION, IAC, WILL, SGA}) + std::string("a\r\0b", 4) +
                   bytes({IAC, IAC, IAC, SB, 200, 'z', IAC, SE}) + "c\r\nd" + bytes({IAC})},
                  bytes({IAC, WONT, ECHO_OPTION, IAC, DO, SGA}));
    talk.exchange({bytes({241}) + "e"}, "");
    server.closeGracefully();
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    std::ifstream file(options.outputFile, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(file), {}};
    const std::string data = support::READY +
                             "\r\na\r\nb\xFF"
                             "c\r\nde" +
                             support::PARTNER_CLOSED;
    EXPECT_NE(written.find(data), std::string::npos) << written;
    std::ifstream logFile(log, std::ios::binary);
    const std::string logged{std::istreambuf_iterator<char>(logFile), {}};
    EXPECT_EQ(logged,
              "a\rb\xFF"
              "c\r\nde");
    unlink(options.outputFile.c_str());
    unlink(log.c_str());
}

// Without --telnet the bytes are the partner's own: 255 253 1 shows as its three glyphs and
// gets no answer, Enter is CR alone.
TEST(TelnetEndToEnd, WithoutTheOptionNothingIsTakenOut) {
    support::LoopbackServer server;
    support::PtyOptions options;
    options.arguments = {"127.0.0.1", std::to_string(server.port())};
    support::PtySession session(options);
    ASSERT_TRUE(session.waitForText(support::READY_SHOWN, WAIT_MS));
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    Conversation talk(server, session);
    talk.exchange({bytes({IAC, DO, ECHO_OPTION}) + "x"}, "");
    ASSERT_TRUE(session.waitForText("x", WAIT_MS));
    EXPECT_EQ(session.screen().rowText(6), " \u00B2\u263Ax");
    talk.type("\xC2\xA0\r", "\xFF\r");
    ASSERT_TRUE(session.type("\x1d"));
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
}

// A telnet daemon started for one connection: busybox's telnetd in inetd mode on the
// connection the test accepted, with a shell of the test's own instead of a login.
class TelnetDaemon {
public:
    explicit TelnetDaemon(int connection, const std::string& login) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, connection, 0);
        posix_spawn_file_actions_adddup2(&actions, connection, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> words = {"busybox", "telnetd", "-i",       "-l",
                                          login,     "-f",      "/dev/null"};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::string path = "PATH=/usr/local/bin:/usr/bin:/bin";
        char* environment[] = {path.data(), nullptr};
        if (posix_spawnp(&pid_, "busybox", &actions, nullptr, argv.data(), environment) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TelnetDaemon() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    TelnetDaemon(const TelnetDaemon&) = delete;
    TelnetDaemon& operator=(const TelnetDaemon&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

bool busyboxHasTelnetd() { return std::system("busybox telnetd --help >/dev/null 2>&1") == 0; }

// A listener on 127.0.0.1 whose one connection the test hands to the daemon.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(fd, 1) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~Listener() {
        if (fd >= 0) close(fd);
    }
};

TEST(TelnetEndToEnd, BusyboxTelnetdShell) {
    ASSERT_TRUE(busyboxHasTelnetd()) << "busybox with telnetd is missing: bash tools/setup.sh test";
    const std::string login =
        ::testing::TempDir() + "telnet_login_" + std::to_string(getpid()) + ".sh";
    {
        std::ofstream script(login);
        script << "#!/bin/sh\nPS1='fk-test$ ' exec /bin/sh\n";
    }
    ASSERT_EQ(chmod(login.c_str(), 0700), 0);
    Listener listener;
    ASSERT_NE(listener.port, 0);
    support::PtySession session(telnetOptions(listener.port));
    const support::VtermScreen& screen = session.screen();
    ASSERT_TRUE(session.waitForText(support::READY_SHOWN, WAIT_MS)) << screen.screenText();
    const int connection = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    TelnetDaemon daemon(connection, login);
    close(connection);
    ASSERT_TRUE(daemon.started());

    ASSERT_TRUE(session.waitForText("fk-test$ ", WAIT_MS)) << screen.screenText();
    // The window size told is the model's; the shell's echo shows the command once.
    ASSERT_TRUE(session.type("stty size; echo done-$((6*7))\r"));
    ASSERT_TRUE(session.waitForText("done-42", WAIT_MS)) << screen.screenText();
    ASSERT_TRUE(session.waitForText("25 80", WAIT_MS)) << screen.screenText();
    const std::string shown = screen.screenText();
    for (const char* glyph : {"\u00B2", "\u221A", "\u25A0", "\u207F", "\u263A", "\u2665", "\u25BC"})
        EXPECT_EQ(shown.find(glyph), std::string::npos) << glyph << " on the screen:\n" << shown;

    ASSERT_TRUE(session.type("\x1d"));
    ASSERT_TRUE(session.waitForText(support::SESSION_ENDED, WAIT_MS)) << screen.screenText();
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    e2e::expectHandedBack(session);
    unlink(login.c_str());
}

}  // namespace

#else

#error "the screen is read back through libvterm: install it with tools/setup.sh test"

#endif  // FERNKOM_HAVE_VTERM
