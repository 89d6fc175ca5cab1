// Output that the terminal or standard output does not take at once: held back and finished
// first, never drawn behind with a new frame, repainted whole when it was lost, and at the end
// dropped at the terminal (which then gets the whole screen and its modes back) but waited
// for in stream mode.
#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/screen/screen_output.hpp"
#include "console/screen/screen_renderer.hpp"
#include "console/waits/console_waits.hpp"
#include "tests/support/fake_console_device.hpp"
#include "tests/support/vterm_screen.hpp"

namespace {

class OutputBacklog : public ::testing::Test {
protected:
    support::FakeConsoleDevice device;
    console::Console console{device};

    void startAtTerminal() {
        device.size = {80, 25};
        console::startConsole(console);
    }
    void startStream() {
        device.outputTerminal = false;
        console::startConsole(console);
    }
    void print(std::string_view text) { console::printText(console, text); }
};

#if FERNKOM_HAVE_VTERM

std::string shown(const std::string& bytes) {
    support::VtermScreen screen(25, 80);
    screen.feed(bytes);
    std::string text = screen.screenText();
    while (text.ends_with("\n\n")) text.pop_back();
    return text;
}

// The terminal takes ten bytes and then nothing: the rest of that frame is held, the model
// takes in more meanwhile, and no frame is drawn behind the held one. Once the terminal takes
// again, the next frame draws the model as it is then.
TEST_F(OutputBacklog, HeldFrameIsFinishedFirstAndTheNextDrawsTheModelOfThatMoment) {
    startAtTerminal();
    device.screenRoom = 10;
    print("first line");
    console::flushOutput(console);
    const std::size_t held = device.screenBacklog();
    ASSERT_GT(held, 0u);
    print(" and more");
    console::endLine(console);
    print("second line");
    console::flushOutput(console);
    EXPECT_EQ(device.screenBacklog(), held) << "a frame was drawn behind the held one";
    device.screenRoom = -1;
    console::flushOutput(console);
    EXPECT_EQ(device.screenBacklog(), 0u);
    EXPECT_EQ(shown(device.screenBytes), "first line and more\nsecond line\n");
}

// A write that failed lost its bytes: the next frame repaints the whole screen.
TEST_F(OutputBacklog, LostOutputIsRepaintedWholeByTheNextFrame) {
    startAtTerminal();
    print("seen");
    console::flushOutput(console);
    device.screenFails = true;
    print(" lost");
    console::flushOutput(console);
    device.screenFails = false;
    const std::size_t before = device.screenBytes.size();
    print("!");
    console::flushOutput(console);
    const std::string next = device.screenBytes.substr(before);
    EXPECT_NE(next.find("\033[2H\033[J\033[H\033[K"), std::string::npos) << next;
    EXPECT_EQ(shown(device.screenBytes), "seen lost!\n");
}

// The end never waits for a terminal that takes nothing: what it holds is dropped with the
// terminal's queue, and the whole screen and the mode reset follow at once. Where not even
// that fits, the mode reset alone goes.
TEST_F(OutputBacklog, EndDropsWhatTheTerminalHoldsAndHandsItBackWhole) {
    for (const bool roomAfterDrop : {true, false}) {
        SCOPED_TRACE(roomAfterDrop);
        support::FakeConsoleDevice slow;
        console::Console c(slow);
        console::startConsole(c);
        slow.screenRoom = 0;
        slow.discardFreesRoom = roomAfterDrop;
        console::printText(c, "last words");
        console::flushOutput(c);
        EXPECT_THROW(console::endProgram(c), console::ProgramEnd);
        EXPECT_GE(slow.screenDiscards, 1);
        slow.screenRoom = -1;
        slow.writeBacklog();
        const std::string_view reset = console::screenResetSequence();
        if (roomAfterDrop) {
            EXPECT_EQ(shown(slow.screenBytes), "last words\n");
            EXPECT_TRUE(slow.screenBytes.ends_with("\033[?25h"));
        } else {
            EXPECT_EQ(slow.screenBytes, reset);
        }
    }
}

#endif  // FERNKOM_HAVE_VTERM

// Stream output is data: the end waits until standard output has taken all of it, unless
// SIGTERM or SIGHUP asked to end, which waits for nothing.
TEST_F(OutputBacklog, StreamEndWaitsForEveryByteUnlessTerminating) {
    for (const bool terminating : {false, true}) {
        SCOPED_TRACE(terminating);
        support::FakeConsoleDevice pipe;
        pipe.outputTerminal = false;
        pipe.inputTerminal = false;
        console::Console c(pipe);
        console::startConsole(c);
        pipe.streamRoom = 0;
        pipe.roomPerWait = 100;
        const std::string data(1000, 'x');
        console::printText(c, data);
        c.terminating = terminating;
        EXPECT_THROW(console::endProgram(c), console::ProgramEnd);
        EXPECT_EQ(pipe.streamBytes.size(), terminating ? 0u : data.size());
    }
}

// Standard output that holds back more than the limit holds up the relay loop until it has
// taken enough, but a key ends that wait at once.
TEST_F(OutputBacklog, StreamBacklogHoldsTheLoopUpButNeverTheKeys) {
    startStream();
    device.streamRoom = 0;
    device.writeStream(std::string(console::STREAM_BACKLOG_LIMIT + 5000, 'x'));
    device.type("k", 50);
    console::waitForOutputRoom(console);
    EXPECT_EQ(console::pollKey(console).key, "k");
    EXPECT_GT(device.streamBacklog(), console::STREAM_BACKLOG_LIMIT);
    device.roomPerWait = 1000;
    console::waitForOutputRoom(console);
    EXPECT_LE(device.streamBacklog(), console::STREAM_BACKLOG_LIMIT);
    EXPECT_EQ(device.streamBytes, std::string(device.streamBytes.size(), 'x'));
}

}  // namespace
