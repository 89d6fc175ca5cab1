// The signal waits and the hand-back of the terminal in-process: a signal is seen by a wait
// whether it came before the wait or during it, in whichever thread it was handled; a signal the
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

// A signal whose handler runs outside the wait's poll (here in another thread, as between the
// wait's look at the flags and its poll) still ends the poll at once, and a signal the wait
// does not end for lets it go on for its whole time, before the wait or during it.
TEST_F(TerminalSignals, ASignalHandledOutsideThePollEndsItAtOnce) {
    std::thread elsewhere([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(pthread_self(), SIGTERM);
    });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(console::pollWithSignals(nullptr, 0, 5000, console::SIGNAL_TERMINATE), -1);
    EXPECT_LT(millisecondsSince(start), 2000);
    elsewhere.join();
    EXPECT_EQ(console::takeSignalEvents(), console::SIGNAL_TERMINATE);

    for (const bool before : {true, false}) {
        if (before) raise(SIGWINCH);
        std::thread resize([before] {
            if (before) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            pthread_kill(pthread_self(), SIGWINCH);
        });
        const Clock::time_point from = Clock::now();
        EXPECT_EQ(console::pollWithSignals(nullptr, 0, 200, console::SIGNAL_TERMINATE), 0);
        EXPECT_GE(millisecondsSince(from), 150) << (before ? "before" : "during");
        resize.join();
        EXPECT_EQ(console::takeSignalEvents(), console::SIGNAL_RESIZE);
    }
}

TEST_F(TerminalSignals, PipeAndFileSizeSignalsAreIgnored) {
    raise(SIGPIPE);
    raise(SIGXFSZ);
    EXPECT_EQ(console::takeSignalEvents(), 0u);
}

// A pseudo-terminal of the test's own, not its controlling terminal.
struct TestTerminal {
    int master = -1;
    int terminal = -1;
    TestTerminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~TestTerminal() {
        if (terminal >= 0) close(terminal);
        if (master >= 0) close(master);
    }
    std::string drain() const {
        std::string bytes;
        char buffer[4096];
        for (int idle = 0; idle < 20;) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, static_cast<std::size_t>(n));
                idle = 0;
            } else {
                ++idle;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return bytes;
    }
};

constexpr std::string_view RESET = "\033[r\033[?25h";

// The settings, the flags and the screen reset come back; the cursor goes to column 1 below
// the cursor's row, or stays on its row when it stands in column 1; before anything was drawn
// (row 0) no reset is written.
TEST_F(TerminalSignals, HandBackRestoresSettingsScreenModesAndFileStatusFlags) {
    struct Row {
        int row, column;
        std::string written;
    };
    const Row rows[] = {
        {3, 5, std::string(RESET) + "\033[3;1H\n"},
        {24, 1, std::string(RESET) + "\033[24;1H"},
        {0, 1, ""},
    };
    for (const Row& row : rows) {
        const TestTerminal t;
        ASSERT_GE(t.terminal, 0);
        termios found{};
        ASSERT_EQ(tcgetattr(t.terminal, &found), 0);
        const int flags = fcntl(t.terminal, F_GETFL);

        console::keepTerminalSettings(t.terminal, found);
        console::keepScreenReset(t.terminal, RESET);
        console::keepHandBackCursor(row.row, row.column);
        console::keepFileStatusFlags(t.terminal, flags);
        termios raw = found;
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(t.terminal, TCSANOW, &raw), 0);
        ASSERT_EQ(fcntl(t.terminal, F_SETFL, flags | O_NONBLOCK), 0);

        console::handTerminalBack();
        termios now{};
        ASSERT_EQ(tcgetattr(t.terminal, &now), 0);
        EXPECT_EQ(now.c_lflag, found.c_lflag);
        EXPECT_EQ(now.c_iflag, found.c_iflag);
        EXPECT_EQ(now.c_oflag, found.c_oflag);
        EXPECT_EQ(fcntl(t.terminal, F_GETFL), flags);
        EXPECT_EQ(t.drain(), row.written) << "row " << row.row << " column " << row.column;
        console::forgetHandBack();
    }
}

// A terminal that has stopped reading: its queued output is discarded, so that the reset still
// reaches it and is the last thing it reads once it reads again. A pseudo-terminal may have
// moved every queued byte to its reader's side before the discard (on a loaded machine, one
// time in some fifty): then nothing is left to discard, so the run is made up to five times,
// and one of them must show the discard; the reset comes last in every one.
TEST_F(TerminalSignals, HandBackGetsTheResetThroughAFullTerminal) {
    const std::string expected = std::string(RESET) + "\033[7;1H\n";
    bool discarded = false;
    for (int attempt = 0; attempt < 5 && !discarded; ++attempt) {
        SCOPED_TRACE(attempt);
        const TestTerminal t;
        ASSERT_GE(t.terminal, 0);
        termios raw{};
        ASSERT_EQ(tcgetattr(t.terminal, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(t.terminal, TCSANOW, &raw), 0);
        const int flags = fcntl(t.terminal, F_GETFL);
        ASSERT_EQ(fcntl(t.terminal, F_SETFL, flags | O_NONBLOCK), 0);
        const std::string block(4096, 'x');
        std::size_t queued = 0;
        for (int i = 0; i < 10000; ++i) {  // bounded: a pseudo-terminal holds some kilobytes
            const ssize_t n = write(t.terminal, block.data(), block.size());
            if (n <= 0) break;
            queued += static_cast<std::size_t>(n);
        }
        ASSERT_GT(queued, 0u);
        ASSERT_EQ(fcntl(t.terminal, F_SETFL, flags), 0);
        console::keepScreenReset(t.terminal, RESET);
        console::keepHandBackCursor(7, 2);
        console::handTerminalBack();
        const std::string read = t.drain();
        console::forgetHandBack();
        EXPECT_TRUE(read.ends_with(expected)) << read.size() << " bytes read of " << queued
                                              << " queued; the reset is missing at the end";
        EXPECT_LE(read.size(), queued + expected.size()) << "more read than was queued";
        discarded = read.size() < queued;
    }
    EXPECT_TRUE(discarded) << "nothing of the queued output was discarded in five runs";
}

}  // namespace
