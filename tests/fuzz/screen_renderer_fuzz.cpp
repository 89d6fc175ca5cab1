// Random received bytes through the print path and the renderer: the model stays in range and
// the terminal output holds no control sequence the data chose. Data-chosen points also flush,
// show the cursor, or repaint for a terminal of another size (as after SIGWINCH); the end
// hands the terminal back. The terminal takes UTF-8, Latin-1 or ASCII.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/screen/screen_output.hpp"
#include "console/screen/screen_renderer.hpp"
#include "console/text.hpp"
#include "tests/support/fake_console_device.hpp"
#include "tests/support/renderer_output_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static constexpr console::TerminalSize SIZES[] = {
        {80, 25}, {40, 25}, {80, 50}, {80, 24}, {20, 5}};
    support::FakeConsoleDevice device;
    static constexpr const char* CHARACTER_SETS[] = {"UTF-8", "ISO-8859-1", "ANSI_X3.4-1968"};
    device.size = SIZES[data[0] % 5];
    device.charset = CHARACTER_SETS[data[0] / 5 % 3];
    device.inputTerminal = (data[1] & 1) != 0;
    device.outputTerminal = true;
    if ((data[1] & 2) != 0) device.cursorAnswer = console::CursorPosition{data[1] >> 3, 7};
    console::Console c(device);
    console::startConsole(c);
    for (std::size_t i = 2; i < size; ++i) {
        const std::uint8_t b = data[i];
        console::printText(c, console::Text(1, static_cast<char>(b)));
        if (b == 0xFE) console::flushOutput(c);  // flushes at data-chosen points
        if (b == 0xFD) c.screen.cursorVisible = true;
        if (b == 0xFC && i + 1 < size) {  // the terminal was resized: repaint from the model
            const console::TerminalSize resized = SIZES[data[++i] % 5];
            c.shown.terminalColumns = resized.columns;
            c.shown.terminalRows = resized.rows;
            console::requestRepaint(c.screen, c.shown);
        }
        const console::TextScreen& s = c.screen;
        if (s.cursorRow < 1 || s.cursorRow >= s.height || s.cursorColumn < 1 ||
            s.cursorColumn > s.width + 1)
            std::abort();
    }
    try {
        console::runEndSequence(c);  // no stop: no key wait, the screen handed back
    } catch (const console::ProgramEnd&) {
    }
    if (c.screen.written && !device.screenBytes.ends_with("\033[?25h")) {
        std::fprintf(stderr, "the end does not show the cursor\n");
        std::abort();
    }
    const std::string offending =
        support::foreignSequence(device.screenBytes, 255, 255, device.charset != "UTF-8");
    if (!offending.empty()) {
        std::fprintf(stderr, "foreign output: %s\n", offending.c_str());
        std::abort();
    }
    return 0;
}
