// Keys through a real terminal: a tmux pane on its own server, keys sent into it with
// send-keys, read by a child process on the pane's terminal with the real terminal device and
// the key poll, and reported back as hex key strings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "console/terminal/terminal_device.hpp"
#include "console/waits/console_waits.hpp"
#include "tests/support/tmux_server.hpp"

namespace {

constexpr int REPLY_TIMEOUT_MS = 5000;
constexpr int PROBE_LIFETIME_MS = 60000;

std::string hexOf(const std::string& key) {
    std::string text;
    for (const char ch : key) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x ",
                      static_cast<unsigned>(static_cast<unsigned char>(ch)));
        text += digits;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// The child: the pane's terminal as standard input and output, raw mode, then every key the
// poll gives as one hex line on report, until control is closed or the lifetime is over.
[[noreturn]] void runProbe(const std::string& paneTty, int report, int control) {
    const int tty = ::open(paneTty.c_str(), O_RDWR | O_NOCTTY);
    if (tty < 0 || ::dup2(tty, STDIN_FILENO) < 0 || ::dup2(tty, STDOUT_FILENO) < 0) ::_exit(2);
    try {
        console::TerminalDevice device;
        console::Console c{device};
        c.inputIsConsole = device.inputIsTerminal();
        c.keyboard.eraseCharacter = device.eraseCharacter();
        device.enterRawMode();
        const std::string ready = "ready\n";
        if (::write(report, ready.data(), ready.size()) < 0) ::_exit(3);
        const std::uint64_t end = device.nowMs() + PROBE_LIFETIME_MS;
        while (device.nowMs() < end) {
            const std::string key = console::pollKey(c).key;
            if (!key.empty()) {
                const std::string line = hexOf(key) + "\n";
                if (::write(report, line.data(), line.size()) < 0) break;
                continue;
            }
            console::waitForActivity(c, control);
            pollfd p{control, POLLIN, 0};
            char byte;
            if (::poll(&p, 1, 0) > 0 && ::read(control, &byte, 1) <= 0) break;  // closed
        }
        device.restoreTerminal();
    } catch (...) {
        ::_exit(4);
    }
    ::_exit(0);
}

class TmuxKeys : public ::testing::Test {
protected:
    // A server of our own for each test, so a server still shutting down is never reused.
    support::TmuxServer server{"keys"};
    pid_t probe = -1;
    int report = -1;   // read end: the probe's hex lines
    int control = -1;  // write end: closing it ends the probe
    std::string buffered;

    void SetUp() override {
        if (!support::TmuxServer::installed()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_EQ(tmux({"new-session", "-d", "-x", "80", "-y", "25", "sleep 120"}), 0);
    }

    void TearDown() override {
        if (control >= 0) ::close(control);
        if (probe > 0) {
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(probe, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (::waitpid(probe, &status, WNOHANG) == 0) {
                ::kill(probe, SIGKILL);
                ::waitpid(probe, &status, 0);
            }
        }
        if (report >= 0) ::close(report);
    }

    int tmux(std::vector<std::string> args, std::string* output = nullptr) {
        return server.tmux(std::move(args), output);
    }
    std::string displayed(const std::string& format) { return server.displayed(format); }
    std::string paneTty() { return displayed("#{pane_tty}"); }

    void startProbe() {
        const std::string tty = paneTty();
        ASSERT_FALSE(tty.empty());
        int reportPipe[2], controlPipe[2];
        ASSERT_EQ(::pipe2(reportPipe, O_CLOEXEC), 0);  // tmux clients must not hold them
        ASSERT_EQ(::pipe2(controlPipe, O_CLOEXEC), 0);
        std::fflush(nullptr);
        probe = ::fork();
        ASSERT_GE(probe, 0);
        if (probe == 0) {
            ::close(reportPipe[0]);
            ::close(controlPipe[1]);
            runProbe(tty, reportPipe[1], controlPipe[0]);
        }
        ::close(reportPipe[1]);
        ::close(controlPipe[0]);
        report = reportPipe[0];
        control = controlPipe[1];
        ASSERT_EQ(nextLine(), "ready");
    }

    // The next line from the probe, "timeout" or "probe ended".
    std::string nextLine() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(REPLY_TIMEOUT_MS);
        for (;;) {
            if (const auto newline = buffered.find('\n'); newline != std::string::npos) {
                std::string line = buffered.substr(0, newline);
                buffered.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{report, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "timeout";
            char chunk[256];
            const ssize_t n = ::read(report, chunk, sizeof chunk);
            if (n <= 0) return "probe ended";
            buffered.append(chunk, static_cast<std::size_t>(n));
        }
    }

    struct Sent {
        std::vector<std::string> keys;  // send-keys arguments
        std::string expected;           // hex of the next key the poll gives
    };

    void sendAndExpect(const std::vector<Sent>& cases) {
        for (const Sent& s : cases) {
            std::vector<std::string> args{"send-keys"};
            args.insert(args.end(), s.keys.begin(), s.keys.end());
            SCOPED_TRACE(s.keys.back());
            ASSERT_EQ(tmux(args), 0);
            EXPECT_EQ(nextLine(), s.expected);
        }
    }
};

TEST_F(TmuxKeys, KeysSentIntoAPaneArriveAsKeyStrings) {
    startProbe();
    sendAndExpect({
        {{"F1"}, "00 3b"},
        {{"Up"}, "00 48"},
        {{"C-Left"}, "00 73"},
        {{"M-x"}, "00 2d"},
        {{"Escape"}, "1b"},
        {{"BSpace"}, "08"},
        {{"C-c"}, "03"},
        {{"C-]"}, "1d"},
        {{"-l", "\xc3\xbc"}, "81"},
        {{"S-F1"}, "00 54"},
        {{"C-F5"}, "00 62"},
        {{"M-F12"}, "00 8c"},
        {{"Home"}, "00 47"},
        {{"End"}, "00 4f"},
        {{"BTab"}, "00 0f"},
        {{"C-Space"}, "00 03"},
        {{"Enter"}, "0d"},
    });
    // Keys without a key string give nothing, so the next line is the key after them.
    for (const char* dropped : {"C-Up", "M-Up", "M-Enter", "M-Escape"})
        ASSERT_EQ(tmux({"send-keys", dropped}), 0);
    sendAndExpect({{{"b"}, "62"}});
}

TEST_F(TmuxKeys, ApplicationCursorModeGivesTheSameKeys) {
    startProbe();
    {
        const int tty = ::open(paneTty().c_str(), O_WRONLY | O_NOCTTY);
        ASSERT_GE(tty, 0);
        ASSERT_EQ(::write(tty, "\033[?1h", 5), 5);
        ::close(tty);
    }
    std::string flag;  // tmux has taken the mode from the pane's output
    for (int i = 0; i < 100 && (flag = displayed("#{keypad_cursor_flag}")) != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(flag, "1");
    sendAndExpect({{{"Up"}, "00 48"}, {{"Left"}, "00 4b"}, {{"C-Right"}, "00 74"}});
}

}  // namespace
