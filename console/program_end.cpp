#include "console/program_end.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "console/console_output.hpp"
#include "console/key_poll.hpp"

namespace console {
namespace {

constexpr std::string_view MODULE_NAME = "FERNKOM ";
constexpr std::string_view KEY_WAIT_TEXT = "Hit any key to return to system";
constexpr int KEY_WAIT_PAUSE_MS = 200;

std::string hex4(std::uint16_t value) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(value));
    return digits;
}

// Only when a stop ended the program and both standard input and output are the terminal.
void keyWaitStep(Console& c) {
    writeStopText(c, "\r\n");
    writeStopText(c, KEY_WAIT_TEXT);
    flushOutput(c);
    c.device.sleepMs(KEY_WAIT_PAUSE_MS);  // keys pressed before or during the pause do not count
    discardTypeAhead(c);
    (void)readKey(c);  // any key, Ctrl+C and Ctrl+Break included; not echoed
    writeStopText(c, "\r\n");
}

}  // namespace

void openScreen(Console& c) {
    c.screen = TextScreen{};
    int width = 80, height = 25;
    bool matching = false;
    std::optional<CursorPosition> start;
    if (c.hasScreen) {
        const TerminalSize size = c.device.screenSize();
        width = size.columns == 40 ? 40 : 80;
        height = size.rows == 43 || size.rows == 50 ? size.rows : 25;
        if (size.columns > 0 && size.rows > 0) {
            c.shown.terminalColumns = size.columns;
            c.shown.terminalRows = size.rows;
        }
        matching = size.columns == width && size.rows == height;
        if (matching) start = c.device.queryCursor(c.keyboard.pending);
    }
    c.screen = makeScreen(width, height, start ? start->row : 1, start ? start->column : 1);
    if (!start) {
        // Another size (or no answer): the first output blanks the terminal and starts at 1,1.
        c.screen.clearAtFirst = true;
    } else if (c.screen.cursorRow == c.screen.height) {
        c.screen.cursorRow = static_cast<std::uint8_t>(regionBottom(c.screen));
        c.screen.scrollAtFirst = true;
    }
    c.screen.cursorColumn = std::min<std::uint8_t>(c.screen.cursorColumn, c.screen.width);
    c.screen.streamMode = !c.outputIsConsole;
    c.device.setScreenReset(screenResetSequence());
}

void startConsole(Console& c) {
    c.inputIsConsole = c.device.inputIsTerminal();
    c.outputIsConsole = c.device.outputIsTerminal();
    c.hasScreen = c.device.hasScreen();
    c.keyboard.eraseCharacter = c.device.eraseCharacter();
    if (c.inputIsConsole) c.device.enterRawMode();
    openScreen(c);
    c.lastFlushMs = c.device.nowMs();
}

void closeScreen(Console& c) {
    if (!c.hasScreen || !c.screen.written) return;
    if (c.screen.labelLine) {  // a function-key label line still shown is blanked
        c.screen.labelLine = false;
        drawLabelLine(c.screen);
    }
    c.screen.cursorVisible = false;
    renderChanges(c.screen, c.shown, c.frame);
    renderRestore(c.screen, c.shown, c.frame);
    writeGathered(c);  // drawing again would set the screen modes again
}

void runEndSequence(Console& c) {
    try {
        if (c.stopCode != 0 && c.inputIsConsole && c.outputIsConsole) keyWaitStep(c);
    } catch (const TerminationRequest&) {
        // SIGTERM or SIGHUP during the key wait: hand the terminal back at once.
    }
    flushOutput(c);
    closeScreen(c);
    if (c.inputIsConsole) c.device.restoreTerminal();
    throw ProgramEnd{};
}

void endProgram(Console& c) {
    c.stopCode = 0;
    runEndSequence(c);
}

void raiseError(Console& c, int number, std::uint16_t address) {
    c.stopCode = static_cast<std::uint16_t>(number);
    std::string report = "\r\n";
    report += errorMessage(number);
    report += " in ";
    report += "module ";
    report += MODULE_NAME;
    report += " at address ";
    report += hex4(ERROR_SEGMENT);
    report += ':';
    report += hex4(address);
    report += "\r\n";
    writeStopText(c, report);
    runEndSequence(c);
}

void raiseError(Console& c, const RunTimeError& error) { raiseError(c, error.number, error.address); }

void breakStop(Console& c) {
    discardTypeAhead(c);
    c.stopCode = BREAK_STOP_CODE;
    writeStopText(c, "*Break*");
    runEndSequence(c);
}

}  // namespace console
