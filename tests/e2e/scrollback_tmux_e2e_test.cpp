// The terminal's history in a real tmux pane: the program runs in an 80x25 pane of a private
// tmux server against the loopback partner, and `capture-pane -S -` reads back what scrolled
// off the top: every row once and in order, however many lines come at once, and nothing
// from a clear, a repaint (SIGCONT, a resize) or the label row.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_server.hpp"
#include "tests/support/test_paths.hpp"
#include "tests/support/tmux_server.hpp"

namespace {

using Rows = std::vector<std::string>;

constexpr int WAIT_MS = 10000;

Rows numbered(const std::string& stem, int first, int last) {
    Rows rows;
    for (int n = first; n <= last; ++n) rows.push_back(stem + std::to_string(n));
    return rows;
}

std::string linesText(const Rows& rows) {
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

std::string hexPort(std::uint16_t port) {
    char text[16];
    std::snprintf(text, sizeof text, "&H%X", static_cast<unsigned>(port));
    return text;
}

// The program in a fresh 80x25 pane, the command line's arguments given; the history holds
// more than the largest burst.
void startPane(const support::TmuxServer& server, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"start-server",
                                        ";",
                                        "set-option",
                                        "-g",
                                        "history-limit",
                                        "5000",
                                        ";",
                                        "new-session",
                                        "-d",
                                        "-x",
                                        "80",
                                        "-y",
                                        "25",
                                        support::binaryPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(server.tmux(command), 0);
}

bool shows(const support::TmuxServer& server, const std::string& text) {
    for (const std::string& row : server.screenRows())
        if (row.find(text) != std::string::npos) return true;
    return false;
}

void waitShown(const support::TmuxServer& server, const std::string& text) {
    ASSERT_TRUE(waitFor([&] { return shows(server, text); })) << "not shown: " << text << "\n"
                                                              << linesText(server.screenRows());
}

// The lines come in one send; with 1,000 of them most scroll off between two frames.
TEST(TmuxScrollback, EveryLineReachesTheHistoryOnceAndInOrder) {
    if (!support::TmuxServer::installed()) GTEST_SKIP() << "tmux is not installed";
    for (const int count : {40, 1000}) {
        SCOPED_TRACE(std::to_string(count) + " lines");
        support::TmuxServer server("scrollback");
        support::LoopbackServer partner;
        startPane(server, {"127.0.0.1", std::to_string(partner.port())});
        ASSERT_TRUE(partner.waitConnected(WAIT_MS));
        waitShown(server, "Bereit");
        const Rows lines = numbered("Zeile ", 1, count);
        ASSERT_TRUE(partner.send(linesText(lines)));
        ASSERT_TRUE(waitFor([&] {
            const Rows screen = server.screenRows();
            return screen.size() >= 23 && screen[22] == lines.back();
        })) << linesText(server.screenRows());
        Rows all = server.historyRows();
        Rows screen = server.screenRows();
        screen.resize(23);
        all.insert(all.end(), screen.begin(), screen.end());
        // The dialogue's five rows, then every line once.
        ASSERT_EQ(all.size(), lines.size() + 5) << linesText(server.historyRows());
        EXPECT_TRUE(all[0].starts_with("IP-Adresse des Hostes")) << all[0];
        EXPECT_TRUE(all[4].starts_with("Bereit")) << all[4];
        EXPECT_EQ(Rows(all.begin() + 5, all.end()), lines);
    }
}

// At the host prompt Ctrl+T shows the label line on row 25 for the rest of the run; the
// history never gets it, nor a copy of the screen from a clear, SIGCONT or a resize.
TEST(TmuxScrollback, AClearARepaintAndTheLabelRowAddNothing) {
    if (!support::TmuxServer::installed()) GTEST_SKIP() << "tmux is not installed";
    support::TmuxServer server("scrollback");
    support::LoopbackServer partner;
    startPane(server, {});
    waitShown(server, "IP-Adresse");
    ASSERT_EQ(server.tmux({"send-keys", "C-t"}), 0);
    ASSERT_TRUE(waitFor([&] {
        const Rows screen = server.screenRows();
        return screen.size() == 25 && screen[24].starts_with("1");
    }));
    const std::string label = server.screenRows()[24];
    ASSERT_EQ(server.tmux({"send-keys", "-l", "127.0.0.1\r" + hexPort(partner.port()) + "\r"}), 0);
    ASSERT_TRUE(partner.waitConnected(WAIT_MS));
    waitShown(server, "Bereit");

    ASSERT_TRUE(partner.send(linesText(numbered("A", 1, 40))));
    waitShown(server, "A40");
    const Rows before = server.historyRows();
    ASSERT_EQ(before.size(), 5u + 40u - 23u) << linesText(before);
    EXPECT_EQ(before.back(), "A17");

    ASSERT_TRUE(
        partner.send("\f"
                     "after the clear\n"));
    ASSERT_TRUE(waitFor([&] { return server.screenRows()[0] == "after the clear"; }));
    EXPECT_EQ(server.historyRows(), before);

    const pid_t pid = static_cast<pid_t>(std::stol(server.displayed("#{pane_pid}")));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_EQ(server.tmux({"resize-window", "-x", "100", "-y", "25"}), 0);
    ASSERT_TRUE(waitFor([&] { return server.displayed("#{pane_width}") == "100"; }));
    ASSERT_EQ(server.tmux({"resize-window", "-x", "80", "-y", "25"}), 0);
    ASSERT_TRUE(waitFor([&] { return server.displayed("#{pane_width}") == "80"; }));
    // The repaints are drawn by now if the next output is: it goes after them.
    ASSERT_TRUE(partner.send(linesText(numbered("B", 1, 30))));
    waitShown(server, "B30");
    Rows expected = before;
    expected.push_back("after the clear");
    for (const std::string& row : numbered("B", 1, 7)) expected.push_back(row);
    EXPECT_EQ(server.historyRows(), expected);
    EXPECT_EQ(server.screenRows()[24], label);
    for (const std::string& row : server.historyRows()) EXPECT_NE(row, label);
}

}  // namespace
