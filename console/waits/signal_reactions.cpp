/*
 * Turns the signals gathered by the device into console actions, in a fixed order: raw mode,
 * repaint, termination, break.
 */
#include "console/waits/signal_reactions.hpp"
#include "console/screen/screen_renderer.hpp"

namespace console {

bool reactToSignals(Console& c) {
    const unsigned signals = c.device.takeSignals();
    if (signals == 0) return false;
    if ((signals & SIGNAL_CONTINUE) != 0 && c.inputIsConsole) c.device.enterRawMode();
    if ((signals & (SIGNAL_RESIZE | SIGNAL_CONTINUE)) != 0 && c.hasScreen) {
        // The model keeps its geometry; the terminal gets its modes again and a repaint.
        const TerminalSize size = c.device.screenSize();
        // A size with a zero in it is ignored and the last known one stays.
        if (size.columns > 0 && size.rows > 0) {
            c.shown.terminalColumns = size.columns;
            c.shown.terminalRows = size.rows;
        }
        requestRepaint(c.screen, c.shown);
    }
    // Tested after the repaint request and before the break, so a break arriving together with a
    // terminate is not returned.
    if ((signals & SIGNAL_TERMINATE) != 0) {
        c.terminating = true;
        throw TerminationRequest{};
    }
    return (signals & SIGNAL_BREAK) != 0;
}

}  // namespace console
