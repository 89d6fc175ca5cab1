// The end sequence and the two stops: report bytes, the key-wait step, the terminal handed
// back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>

#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/run_time_error.hpp"
#include "console/screen/screen_output.hpp"
#include "tests/support/console_rig.hpp"
#include "tests/support/fake_console_device.hpp"

namespace {

using support::rowText;

// Follows a program to its end on a scripted device: an error report, a break stop and a plain end
// each throw ProgramEnd, and the tests then look at the stop code, the output and the terminal.
// start() chooses whether input and output are terminals and has to run before anything is
// printed. With redirected output the text is checked in streamBytes, otherwise on the console's
// screen model. The wait for a key is expected only when both sides are terminals.
class EndSequence : public ::testing::Test {
protected:
    // Declared before the console, which is built on it, so it also outlives the console when the
    // fixture is destroyed.
    support::FakeConsoleDevice device;
    console::Console console{device};

    void start(bool inputTerminal, bool outputTerminal) {
        // Both flags are in place before startConsole runs, so the console starts with the right
        // kind of input and output.
        device.inputTerminal = inputTerminal;
        device.outputTerminal = outputTerminal;
        console::startConsole(console);
    }
};

TEST_F(EndSequence, ErrorReportInTheStreamHasItsExactLayoutAndNoKeyWait) {
    start(false, false);
    console::printLine(console, "x");
    EXPECT_THROW(console::raiseError(console, 5, 0x1A2B), console::ProgramEnd);
    // The first line end belongs to printLine; the second gives the blank line before the report.
    // The last argument of raiseError appears as four hex digits behind the fixed 0DC4.
    EXPECT_EQ(device.streamBytes,
              "x\r\n\r\nIllegal function call in module FERNKOM  at address 0DC4:1A2B\r\n");
    EXPECT_EQ(console.stopCode, 5);
    EXPECT_EQ(device.waits, 0);
}

// 200 and 0 stand for numbers without a text of their own; they must fall back to the general
// message.
TEST_F(EndSequence, EveryReachableNumberHasItsTextAndOthersAreUnprintable) {
    const std::pair<int, std::string_view> cases[] = {
        {5, "Illegal function call"},   {6, "Overflow"},
        {13, "Type mismatch"},          {14, "Out of string space"},
        {24, "Device timeout"},         {25, "Device fault"},
        {27, "Out of paper"},           {57, "Device I/O error"},
        {62, "Input past end of file"}, {68, "Device unavailable"},
        {70, "Permission denied"},      {71, "Disk not ready"},
        {72, "Disk-media error"},       {200, "Unprintable error"},
        {0, "Unprintable error"}};
    for (const auto& [number, text] : cases) EXPECT_EQ(console::errorMessage(number), text);
}

// One call site, whoever calls it.
std::uint16_t addressOfOneCallSite() {
    // current() is evaluated here, as an ordinary argument, so it names this line and not the
    // caller's.
    return console::errorAddress(std::source_location::current());
}

// The report's address identifies the call site: the same in another run of the program,
// which the system loads at other places in memory, and another one at another call site.
TEST(ErrorAddress, IsTheSameInEveryRunAndDiffersBetweenCallSites) {
    // In this style the child runs the test binary again instead of continuing from a fork, which
    // would keep the parent's memory layout.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the other run is a program started afresh
    char expected[32];
    // The parent's address becomes the pattern the child's stderr must match. It holds only
    // letters, digits and a space, so nothing in it acts as a pattern character.
    std::snprintf(expected, sizeof expected, "address %04X", addressOfOneCallSite());
    EXPECT_DEATH(
        {
            std::fprintf(stderr, "address %04X\n", addressOfOneCallSite());
            std::abort();
        },
        expected);
    // The call written out here is a second call site, so its address has to differ.
    EXPECT_NE(addressOfOneCallSite(), console::errorAddress(std::source_location::current()));
}

TEST_F(EndSequence, BreakStopInTheStreamEndsWithoutALineEnd) {
    start(false, false);
    console::printText(console, "abc");
    EXPECT_THROW(console::breakStop(console), console::ProgramEnd);
    EXPECT_EQ(device.streamBytes, "abc*Break*");
    EXPECT_EQ(console.stopCode, console::BREAK_STOP_CODE);
}

TEST_F(EndSequence, ErrorAtTheTerminalWithRedirectedInputShowsTheReportAndWaitsForNothing) {
    start(false, true);
    EXPECT_THROW(console::raiseError(console, 6, 0x0001), console::ProgramEnd);
    // Row 2 although nothing was printed: the report starts with a line end, here too.
    EXPECT_EQ(rowText(console.screen, 2), "Overflow in module FERNKOM  at address 0DC4:0001");
    EXPECT_EQ(device.screenBytes.find("Hit any key"), std::string::npos);
    EXPECT_EQ(device.waits, 0);
}

TEST_F(EndSequence, ErrorAtTheTerminalWaitsForOneKeyTypedAfterThePause) {
    start(true, true);
    console::printLine(console, "192.168.0.256");  // the prompt answer's Enter is behind it
    device.type("q");                              // typed ahead: discarded by the key wait
    device.type("k", 500);                         // typed after the pause: ends the wait
    device.type("z", 500);                         // never read
    EXPECT_THROW(console::raiseError(console, 5, 0x00FF), console::ProgramEnd);
    const console::TextScreen& s = console.screen;
    // The printed line leaves the cursor on row 2. The report's leading line end keeps that row
    // blank and puts the text on row 3; another blank row follows, then the prompt on row 5 and
    // the cursor on row 6.
    EXPECT_EQ(rowText(s, 1), "192.168.0.256");
    EXPECT_EQ(rowText(s, 2), "");
    EXPECT_EQ(rowText(s, 3), "Illegal function call in module FERNKOM  at address 0DC4:00FF");
    EXPECT_EQ(rowText(s, 4), "");
    EXPECT_EQ(rowText(s, 5), "Hit any key to return to system");
    EXPECT_EQ(s.cursorRow, 6);
    EXPECT_EQ(s.cursorColumn, 1);
    // The script holds what has not been read yet, so a lone z proves that both q and k were
    // consumed and nothing beyond them.
    ASSERT_EQ(device.script.size(), 1u);
    EXPECT_EQ(device.script.front().bytes, "z");
    EXPECT_EQ(device.restored, 1);
}

TEST_F(EndSequence, BreakStopAtTheTerminalPutsTheKeyWaitOnTheNextRow) {
    start(true, true);
    console::printText(console, "Prompt? 12");
    device.type("k", 500);
    EXPECT_THROW(console::breakStop(console), console::ProgramEnd);
    EXPECT_EQ(rowText(console.screen, 1), "Prompt? 12*Break*");
    // Directly below the stop text, without the blank row that an error report leaves before the
    // prompt.
    EXPECT_EQ(rowText(console.screen, 2), "Hit any key to return to system");
}

TEST_F(EndSequence, ProgramEndWritesNothingAndHandsTheTerminalBack) {
    start(true, true);
    console::printLine(console, "Telnet-Sitzung beendet.");
    // Flushed before measuring, so that what comes after this size was written by the end sequence
    // alone.
    console::flushOutput(console);
    const std::size_t before = device.screenBytes.size();
    EXPECT_THROW(console::endProgram(console), console::ProgramEnd);
    EXPECT_EQ(console.stopCode, 0);
    EXPECT_EQ(device.restored, 1);
    // Only the hand-back sequence follows: region reset, autowrap on, cursor shown.
    const std::string tail = device.screenBytes.substr(before);
    EXPECT_NE(tail.find("\033[r"), std::string::npos);
    EXPECT_NE(tail.find("\033[?7h"), std::string::npos);
    EXPECT_NE(tail.find("\033[?25h"), std::string::npos);
    EXPECT_EQ(tail.find("Telnet"), std::string::npos);
}

TEST_F(EndSequence, NothingWrittenMeansNothingHandedBackOnTheScreen) {
    start(true, true);
    EXPECT_THROW(console::endProgram(console), console::ProgramEnd);
    // Resetting the screen and restoring the device are separate steps: with no output the first
    // is left out, while the second still happens once.
    EXPECT_TRUE(device.screenBytes.empty());
    EXPECT_EQ(device.restored, 1);
}

TEST_F(EndSequence, TerminateDuringTheKeyWaitStillHandsTheTerminalBack) {
    start(true, true);
    device.type("", 500, console::SIGNAL_TERMINATE);
    // The signal arrives inside the wait and must still come out as ProgramEnd, with the terminal
    // restored exactly once.
    EXPECT_THROW(console::raiseError(console, 5, 1), console::ProgramEnd);
    EXPECT_EQ(device.restored, 1);
}

}  // namespace
