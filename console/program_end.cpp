#include "console/program_end.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "console/screen/screen_output.hpp"
#include "console/screen/screen_renderer.hpp"
#include "console/screen/text_screen.hpp"
#include "console/waits/console_waits.hpp"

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
    writePlainText(c, "\r\n");
    writePlainText(c, KEY_WAIT_TEXT);
    flushOutput(c);
    c.device.sleepMs(KEY_WAIT_PAUSE_MS);  // keys pressed before or during the pause do not count
    discardTypeAhead(c);
    (void)readKey(c);  // any key, Ctrl+C and Ctrl+Break included; not echoed
    writePlainText(c, "\r\n");
}

// Stream output is data: all of it is written before the end, however slowly the reader
// takes it, unless SIGTERM or SIGHUP asks to end at once; then the rest is lost.
void finishStream(Console& c) {
    while (c.device.streamBacklog() != 0 && !c.terminating) {
        c.device.waitOutput(-1);
        if ((c.device.takeSignals() & SIGNAL_TERMINATE) != 0) c.terminating = true;
    }
}

// Hands the screen back: the label line blanked, the changes drawn, the screen modes undone.
// The end never waits for a terminal that does not read: what it has not taken of earlier
// frames is dropped, with what it still holds queued, and the screen is drawn whole from the
// model, so that it is right once the terminal has caught up. Should even that not fit, the
// terminal gets back at least its modes.
void closeScreen(Console& c) {
    if (!c.hasScreen || !c.screen.written) return;
    if (c.screen.labelLine) {  // a function-key label line still shown is blanked
        c.screen.labelLine = false;
        drawLabelLine(c.screen);
    }
    c.screen.cursorVisible = false;
    c.device.writeBacklog();
    if (c.device.screenBacklog() != 0) c.device.discardScreenBacklog();
    if (c.device.takeScreenDropped()) {
        requestRepaint(c.screen, c.shown);
        c.screen.damage.rowsGone = 0;  // the history gets nothing more: the screen must fit
    }
    renderChanges(c.screen, c.shown, c.frame);
    renderRestore(c.screen, c.shown, c.frame);
    keepHandBackCursor(c);  // handed back: a late signal writes no reset of its own
    writeGathered(c);       // drawing again would set the screen modes again
    if (c.device.screenBacklog() != 0) {
        c.device.discardScreenBacklog();
        c.device.writeScreen(screenResetSequence());
    }
}

}  // namespace

void runEndSequence(Console& c) {
    try {
        if (c.stopCode != 0 && c.inputIsConsole && c.outputIsConsole) keyWaitStep(c);
    } catch (const TerminationRequest&) {
        // SIGTERM or SIGHUP during the key wait: hand the terminal back at once.
    }
    flushOutput(c);
    finishStream(c);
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
    writePlainText(c, report);
    runEndSequence(c);
}

void raiseError(Console& c, const RunTimeError& error) {
    raiseError(c, error.number, error.address);
}

void breakStop(Console& c) {
    discardTypeAhead(c);
    c.stopCode = BREAK_STOP_CODE;
    writePlainText(c, "*Break*");
    runEndSequence(c);
}

}  // namespace console
