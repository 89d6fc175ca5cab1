// The session options on the real binary against real partners on loopback: -C with a web
// server, the session log under load, signals and a file that cannot be written, the bounded
// connect and the address that is never connected to.
#include <gtest/gtest.h>

#include "tests/e2e/loopback_session.hpp"

#if FERNKOM_HAVE_VTERM

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/dialogue.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using e2e::WAIT_MS;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using support::readFile;

const std::string READY_STREAM = support::CONNECT_LINES;

std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "session_options_e2e_" + std::to_string(getpid()) + "_" + name;
}

// The file's content once it is expected (the log's writer thread may lag behind the screen,
// by more than a moment on a loaded machine), or what it holds after WAIT_MS.
std::string readFileOnce(const std::string& path, const std::string& expected) {
    const auto deadline = steady_clock::now() + milliseconds(WAIT_MS);
    std::string content = readFile(path);
    while (content != expected && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
        content = readFile(path);
    }
    return content;
}

std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& b : bytes) b = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Rows of the screen from the first that holds text on.
std::vector<std::string> rowsFrom(const support::VtermScreen& screen, const std::string& text) {
    std::vector<std::string> rows;
    for (int row = 1; row <= screen.rows(); ++row) {
        const std::string shown = screen.rowText(row);
        if (rows.empty() && shown.find(text) == std::string::npos) continue;
        rows.push_back(shown);
    }
    return rows;
}

// `python3 -m http.server` on a free port of 127.0.0.1, serving directory.
class HttpServer {
public:
    explicit HttpServer(const std::string& directory) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::setenv("PYTHONUNBUFFERED", "1", 1);
            ::execlp("python3", "python3", "-m", "http.server", "0", "--bind", "127.0.0.1",
                     "--directory", directory.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
        std::string said;
        const auto deadline = steady_clock::now() + milliseconds(WAIT_MS);
        while (said.find(") ...") == std::string::npos && steady_clock::now() < deadline) {
            pollfd entry{out[0], POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            char chunk[256];
            const ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n <= 0) break;
            said.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        const std::size_t at = said.find(" port ");
        if (at != std::string::npos) port_ = std::stoi(said.substr(at + 6));
    }
    ~HttpServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A web page fetched by hand: the request typed with plain Enter, the answer single-spaced.
TEST(CrLfEndToEnd, WebPageFetchedWithPlainEnterIsSingleSpaced) {
    const std::string directory = tempPath("www");
    ::mkdir(directory.c_str(), 0700);
    { std::ofstream(directory + "/index.html") << "<h1>hallo</h1>\n"; }
    const HttpServer web(directory);
    ASSERT_GT(web.port(), 0) << "python3 -m http.server did not start";
    support::PtyOptions options;
    options.arguments = {"-C", "127.0.0.1", std::to_string(web.port())};
    support::PtySession session(options);
    ASSERT_TRUE(session.waitForText(support::READY_SHOWN, WAIT_MS));
    ASSERT_TRUE(session.type("GET / HTTP/1.0\r\r"));
    ASSERT_TRUE(session.waitForText(support::SESSION_ENDED, WAIT_MS))
        << session.screen().screenText();
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    const std::vector<std::string> rows = rowsFrom(session.screen(), "HTTP/1.0 200 OK");
    ASSERT_GE(rows.size(), 8u) << session.screen().screenText();
    EXPECT_EQ(rows[1].rfind("Server: SimpleHTTP/", 0), 0u) << session.screen().screenText();
    EXPECT_EQ(rows[2].rfind("Date: ", 0), 0u);
    // The headers, one empty row that ends them, the page, the closing lines.
    std::size_t empty = 0;
    while (empty < rows.size() && !rows[empty].empty()) ++empty;
    ASSERT_LT(empty + 4, rows.size()) << session.screen().screenText();
    EXPECT_EQ(rows[empty + 1], "<h1>hallo</h1>");
    EXPECT_EQ(rows[empty + 2], support::PARTNER_CLOSED);
    EXPECT_EQ(rows[empty + 3], support::SESSION_ENDED);
    ::unlink((directory + "/index.html").c_str());
    ::rmdir(directory.c_str());
}

// What the partner gets of Enter and Ctrl+J, and the stream of CR LF lines split across
// receives.
TEST(CrLfEndToEnd, PartnerGetsCrLfForEnterAndTheStreamIsSingleSpaced) {
    support::LoopbackServer server;
    support::PtyOptions options;
    options.arguments = {"--crlf", "127.0.0.1", std::to_string(server.port())};
    options.outputFile = tempPath("crlf.out");
    support::PtySession session(options);
    ASSERT_TRUE(e2e::waitRawMode(session));
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    ASSERT_TRUE(session.type("a\rb\n"));
    ASSERT_TRUE(server.waitReceived(5, WAIT_MS));
    EXPECT_EQ(server.received(), "a\r\nb\n");
    ASSERT_TRUE(server.send("one\r\ntwo\r"));
    std::this_thread::sleep_for(milliseconds(100));  // the pair split across two receives
    ASSERT_TRUE(server.send("\nthree\n\r\r\n"));
    server.closeGracefully();
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    EXPECT_EQ(readFile(options.outputFile),
              "IP-Adresse des Hostes (z.B. 192.168.0.2)? 127.0.0.1\r\n"
              "Portnummer (z.B. 23=UNIX-Telnet-Sitzung, 80=WWW-Server)? " +
                  e2e::portLine(server.port()).substr(0, e2e::portLine(server.port()).size() - 1) +
                  "\r\n" + READY_STREAM +
                  "one\r\ntwo\r\nthree\r\n\r\n\r\nVerbindung vom Partner geschlossen\r\n"
                  "Telnet-Sitzung beendet.\r\n");
    ::unlink(options.outputFile.c_str());
}

// The log holds every byte as sent, in a new file that only its owner may read, also when
// the screen is not drawn at all.
TEST(SessionLogEndToEnd, TenMegabytesOfRandomBytesReachANewFileAsSent) {
    const std::string log = tempPath("random.log");
    ::unlink(log.c_str());
    const std::string sent = randomBytes(10 * 1024 * 1024, 19);
    support::LoopbackServer server;
    support::PtyOptions options;
    options.arguments = {"-l", log, "127.0.0.1", std::to_string(server.port())};
    options.outputFile = "/dev/null";
    const mode_t before = ::umask(0);  // the mode is the program's own choice, not the umask's
    support::PtySession session(options);
    ::umask(before);
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    ASSERT_TRUE(server.send(sent, support::BULK_WAIT_MS));
    server.closeGracefully();
    EXPECT_TRUE(session.waitExit(support::BULK_WAIT_MS).cleanExit());
    struct stat status {};
    ASSERT_EQ(::stat(log.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const std::string logged = readFile(log);
    EXPECT_EQ(logged.size(), sent.size());
    EXPECT_TRUE(logged == sent) << "the log differs from what was sent";
    ::unlink(log.c_str());
}

// At the terminal, appended to what the file held; the log has the bytes as soon as the
// screen shows them.
TEST(SessionLogEndToEnd, AppendsToAnExistingFileWhileTheScreenShowsTheBytes) {
    const std::string log = tempPath("append.log");
    { std::ofstream(log, std::ios::binary) << "earlier\n"; }
    ::chmod(log.c_str(), 0640);
    support::LoopbackServer server;
    support::PtyOptions options;
    options.arguments = {"--log=" + log, "127.0.0.1", std::to_string(server.port())};
    support::PtySession session(options);
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    const std::string first = "line one\r\n\x01\xFF\033[31m\r\nshown";
    ASSERT_TRUE(server.send(first));
    ASSERT_TRUE(session.waitForText("shown", WAIT_MS));
    EXPECT_EQ(readFileOnce(log, "earlier\n" + first), "earlier\n" + first);
    ASSERT_TRUE(server.send("\r\nmore"));
    server.closeGracefully();
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    EXPECT_EQ(readFile(log), "earlier\n" + first + "\r\nmore");
    struct stat status {};
    ASSERT_EQ(::stat(log.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);  // an existing file keeps its mode
    ::unlink(log.c_str());
}

struct SignalRow {
    int signal;
    bool dies;  // the process dies of the signal (else it ends with 0)
};

// Every way out a signal takes leaves the log complete: the orderly end of SIGTERM and
// SIGHUP, an ending signal's hand-back, a stop.
TEST(SessionLogEndToEnd, SignalsThatEndOrStopTheProgramLeaveTheLogComplete) {
    const SignalRow rows[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGQUIT, true}, {SIGTSTP, false}};
    for (const SignalRow& row : rows) {
        SCOPED_TRACE(strsignal(row.signal));
        const std::string log = tempPath("signal.log");
        ::unlink(log.c_str());
        support::LoopbackServer server;
        support::PtyOptions options;
        options.arguments = {"-l", log, "127.0.0.1", std::to_string(server.port())};
        support::PtySession session(options);
        ASSERT_TRUE(server.waitConnected(WAIT_MS));
        const std::string sent = randomBytes(300 * 1024, 7) + "\r\nthe end";
        ASSERT_TRUE(e2e::sendWhilePumping(server, session, sent, support::BURST_WAIT_MS));
        ASSERT_TRUE(session.waitForText("the end", WAIT_MS));
        ASSERT_TRUE(session.sendSignal(row.signal));
        if (row.signal == SIGTSTP) {
            // Stopped: the log is complete while the program waits to be continued.
            const std::string stopped = readFileOnce(log, sent);
            EXPECT_TRUE(stopped == sent) << stopped.size() << " of " << sent.size();
            ASSERT_TRUE(session.sendSignal(SIGCONT));
            ASSERT_TRUE(session.sendSignal(SIGTERM));
        }
        const support::ExitStatus status = session.waitExit(WAIT_MS);
        if (row.dies)
            EXPECT_EQ(status.signal, row.signal);
        else
            EXPECT_TRUE(status.cleanExit());
        const std::string logged = readFile(log);
        EXPECT_EQ(logged.size(), sent.size());
        EXPECT_TRUE(logged == sent) << "the log differs from what was sent";
        ::unlink(log.c_str());
    }
}

// A log that cannot be written any more: the session goes on as if there were none, and one
// line says so once the program has ended.
TEST(SessionLogEndToEnd, AFailingLogNeverStopsTheSession) {
    struct Row {
        std::string limits;  // run under a shell with these limits
        std::string log;
        std::string reason;
    };
    const std::string limited = tempPath("limited.log");
    const Row rows[] = {
        {"ulimit -f 8", limited, "File too large"},  // 4 or 8 KiB, by the shell
        {"", "/dev/full", "No space left on device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.log);
        ::unlink(limited.c_str());
        support::LoopbackServer server;
        support::PtyOptions options;
        options.program = "/bin/sh";
        options.arguments = {"-c",
                             row.limits + (row.limits.empty() ? "" : "; ") + "exec \"$0\" \"$@\"",
                             support::binaryPath(),
                             "-l",
                             row.log,
                             "127.0.0.1",
                             std::to_string(server.port())};
        options.errorFile = tempPath("failing.err");
        support::PtySession session(options);
        ASSERT_TRUE(server.waitConnected(WAIT_MS));
        const std::string sent = randomBytes(64 * 1024, 3) + "\r\nstill here";
        ASSERT_TRUE(e2e::sendWhilePumping(server, session, sent, WAIT_MS));
        ASSERT_TRUE(session.waitForText("still here", WAIT_MS));
        ASSERT_TRUE(session.type("k"));
        EXPECT_TRUE(e2e::waitReceivedWhilePumping(server, session, 1, WAIT_MS));
        EXPECT_EQ(readFile(options.errorFile), "");  // nothing while the session runs
        ASSERT_TRUE(session.type("\x1d"));
        EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
        EXPECT_EQ(readFile(options.errorFile),
                  "fernkom: log file '" + row.log + "': " + row.reason + "; logging stopped\n");
        if (row.log == limited) {
            const std::string logged = readFile(limited);
            EXPECT_LE(logged.size(), 8u * 1024);
            EXPECT_TRUE(sent.compare(0, logged.size(), logged) == 0) << "not a prefix of the bytes";
        }
        ::unlink(options.errorFile.c_str());
    }
    ::unlink(limited.c_str());
}

// -w 1: a connect the partner's full accept queue leaves hanging fails as timed out after
// about a second, not after the kernel's two minutes.
TEST(ConnectWaitEndToEnd, HangingConnectFailsAsTimedOutAfterItsSeconds) {
    const support::HangingPort hanging;
    support::PtyOptions options;
    options.arguments = {"-w", "1", "127.0.0.1", std::to_string(hanging.port())};
    const auto start = steady_clock::now();
    support::PtySession session(options);
    ASSERT_TRUE(session.waitForText("Code:  60", WAIT_MS)) << session.screen().screenText();
    const auto took = steady_clock::now() - start;
    EXPECT_TRUE(session.screen().contains("Fehler beim Verbindungsaufbau"));
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    EXPECT_GE(took, milliseconds(900));
    EXPECT_LT(took, milliseconds(5000));
    e2e::expectHandedBack(session);
}

// An address of 0.0.0.0/8, given or made of pieces without digits, is answered as unreachable
// before any connect: strace sees none, in a network namespace of its own, so that nothing
// could leave the machine even if it did.
TEST(ZeroNetworkEndToEnd, NoConnectIsMadeForThisNetwork) {
    const std::string strace = support::installedProgram("strace");
    const std::string unshare = support::installedProgram("unshare");
    if (strace.empty() || unshare.empty()) GTEST_SKIP() << "strace or unshare is missing";
    struct Row {
        std::vector<std::string> arguments;
        std::string typed;
    };
    const Row rows[] = {{{"0.0.0.1", "23"}, ""}, {{}, "x127.0.0.1\r23\r"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed.empty() ? row.arguments.front() : row.typed);
        const std::string trace = tempPath("connect.trace");
        ::unlink(trace.c_str());
        support::PtyOptions options;
        options.program = unshare;
        // The leak check of a sanitizer build cannot run under a tracer; nothing else changes.
        options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        for (const std::string& word :
             {std::string("-n"), strace, std::string("-f"), std::string("-e"),
              std::string("trace=connect"), std::string("-o"), trace, support::binaryPath()})
            options.arguments.push_back(word);
        for (const std::string& argument : row.arguments) options.arguments.push_back(argument);
        support::PtySession session(options);
        if (!row.typed.empty()) {
            ASSERT_TRUE(session.waitForText(support::HOST_PROMPT, WAIT_MS))
                << session.screen().screenText();
            ASSERT_TRUE(session.type(row.typed));
        }
        if (!session.waitForText("Code:  51", WAIT_MS)) {
            const std::string shown = session.screen().screenText();
            if (shown.find("unshare:") != std::string::npos ||
                shown.find("strace:") != std::string::npos)
                GTEST_SKIP() << "no network namespace or tracing here: " << shown;
            FAIL() << shown;
        }
        EXPECT_TRUE(session.screen().contains("Fehler beim Verbindungsaufbau"));
        EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
        const std::string traced = readFile(trace);
        EXPECT_EQ(traced.find("connect("), std::string::npos) << traced;
        EXPECT_NE(traced.find("+++ exited with 0 +++"), std::string::npos) << traced;
        ::unlink(trace.c_str());
    }
}

}  // namespace

#else

#error "the screen is read back through libvterm: install it with tools/setup.sh test"

#endif
