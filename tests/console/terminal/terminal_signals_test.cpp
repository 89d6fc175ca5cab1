// The signal waits and the hand-back of the terminal in-process: a signal is seen by a wait
// whether it came before the wait or during it, with no descriptor of its own; a signal the
// wait does not end for lets it go on; the hand-back gives the terminal its settings, screen
// modes and file-status flags back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "console/terminal/terminal_signals.hpp"

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class TerminalSignals : public ::testing::Test {
protected:
    void SetUp() override {
        console::installSignalHandlers();
        console::takeSignalEvents();
    }
    void TearDown() override {
        console::forgetHandBack();
        console::restoreSignalHandlers();
    }

    // Sends the signal to this thread after delayMs, from a helper thread.
    std::thread signalLater(int number, int delayMs) {
        const pthread_t waiter = pthread_self();
        return std::thread([waiter, number, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            pthread_kill(waiter, number);
        });
    }
};

TEST_F(TerminalSignals, ASignalBeforeTheWaitEndsItAtOnce) {
    raise(SIGTERM);
    const Clock::time_point start = Clock::now();
    errno = 0;
    EXPECT_EQ(console::pollWithSignals(nullptr, 0, 5000, console::SIGNAL_TERMINATE), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_LT(millisecondsSince(start), 1000);
    EXPECT_EQ(console::takeSignalEvents(), console::SIGNAL_TERMINATE);
}

TEST_F(TerminalSignals, ASignalDuringTheWaitEndsIt) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    pollfd entry{ends[0], POLLIN, 0};  // never readable
    for (const int number : {SIGTERM, SIGHUP}) {
        std::thread sender = signalLater(number, 100);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(console::pollWithSignals(&entry, 1, 5000, console::SIGNAL_TERMINATE), -1);
        EXPECT_LT(millisecondsSince(start), 2000);
        sender.join();
        EXPECT_EQ(console::takeSignalEvents(), console::SIGNAL_TERMINATE);
    }
    close(ends[0]);
    close(ends[1]);
}

// A resize does not end the service's wait: it goes on for the rest of its time, and the
// resize is kept for the console.
TEST_F(TerminalSignals, ASignalTheWaitDoesNotEndForLetsItGoOn) {
    std::thread sender = signalLater(SIGWINCH, 50);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(console::pollWithSignals(nullptr, 0, 300, console::SIGNAL_TERMINATE), 0);
    EXPECT_GE(millisecondsSince(start), 250);
    sender.join();
    EXPECT_EQ(console::takeSignalEvents(), console::SIGNAL_RESIZE);

    sender = signalLater(SIGINT, 50);
    EXPECT_EQ(console::pollWithSignals(nullptr, 0, 5000, console::ALL_SIGNAL_EVENTS), -1);
    sender.join();
    EXPECT_EQ(console::takeSignalEvents(), console::SIGNAL_BREAK);
}

TEST_F(TerminalSignals, PipeAndFileSizeSignalsAreIgnored) {
    raise(SIGPIPE);
    raise(SIGXFSZ);
    EXPECT_EQ(console::takeSignalEvents(), 0u);
}

TEST_F(TerminalSignals, HandBackRestoresSettingsScreenModesAndFileStatusFlags) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    termios found{};
    ASSERT_EQ(tcgetattr(terminal, &found), 0);
    const int flags = fcntl(terminal, F_GETFL);

    console::keepTerminalSettings(terminal, found);
    console::keepScreenReset(terminal, "\033[r\033[?25h");
    console::keepFileStatusFlags(terminal, flags);
    termios raw = found;
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);
    ASSERT_EQ(fcntl(terminal, F_SETFL, flags | O_NONBLOCK), 0);

    console::handTerminalBack();
    termios now{};
    ASSERT_EQ(tcgetattr(terminal, &now), 0);
    EXPECT_EQ(now.c_lflag, found.c_lflag);
    EXPECT_EQ(now.c_iflag, found.c_iflag);
    EXPECT_EQ(now.c_oflag, found.c_oflag);
    EXPECT_EQ(fcntl(terminal, F_GETFL), flags);
    char written[64];
    const ssize_t n = read(master, written, sizeof written);
    EXPECT_EQ(std::string(written, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
              "\033[r\033[?25h");
    close(terminal);
    close(master);
}

}  // namespace
