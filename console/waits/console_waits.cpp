#include "console/waits/console_waits.hpp"

#include "console/screen/screen_output.hpp"
#include "console/screen/screen_renderer.hpp"

namespace console {

namespace {

// What the signals taken do; the poll itself, made on every relay pass, stays a few loads.
[[gnu::noinline]] bool reactTo(Console& c, unsigned signals) {
    if ((signals & SIGNAL_CONTINUE) != 0 && c.inputIsConsole) c.device.enterRawMode();
    if ((signals & (SIGNAL_RESIZE | SIGNAL_CONTINUE)) != 0 && c.hasScreen) {
        // The model keeps its geometry; the terminal gets its modes again and a repaint.
        const TerminalSize size = c.device.screenSize();
        if (size.columns > 0 && size.rows > 0) {
            c.shown.terminalColumns = size.columns;
            c.shown.terminalRows = size.rows;
        }
        requestRepaint(c.screen, c.shown);
    }
    if ((signals & SIGNAL_TERMINATE) != 0) {
        c.terminating = true;
        throw TerminationRequest{};
    }
    return (signals & SIGNAL_BREAK) != 0;
}

}  // namespace

bool reactToSignals(Console& c) {
    const unsigned signals = c.device.takeSignals();
    return signals != 0 && reactTo(c, signals);
}

namespace {

// Writes what is gathered, then waits for input or a signal. Returns true on Ctrl+Break.
bool waitForInput(Console& c, int timeoutMs) {
    flushOutput(c);
    if ((c.device.waitReady(timeoutMs, -1) & READY_SIGNAL) == 0) return false;
    return reactToSignals(c);
}

}  // namespace

KeyEvent pollKey(Console& c) {
    // Ctrl+Break gives no key in the poll: its signal is taken, and the poll goes on to the keys.
    reactToSignals(c);
    return keySource(c).pollKey(c);
}

KeyEvent pollKeys(Console& c, std::size_t limit, std::uint8_t stop) {
    reactToSignals(c);
    return keySource(c).pollKeys(c, limit, stop);
}

KeyEvent readKey(Console& c) {
    const KeySource& source = keySource(c);
    for (;;) {
        if (reactToSignals(c)) return {KeyEvent::Kind::Break, {}};
        int waitMs = -1;
        KeyEvent event = source.nextKey(c, waitMs);
        if (event.kind != KeyEvent::Kind::Nothing) return event;
        if (waitForInput(c, waitMs)) return {KeyEvent::Kind::Break, {}};
    }
}

bool waitForActivity(Console& c, int descriptor) {
    const int timeoutMs = keySource(c).idleWaitMs(c);
    if (timeoutMs == 0) return false;  // the next poll acts on what is there
    flushOutput(c);
    const unsigned ready = c.device.waitReady(timeoutMs, descriptor);
    reactToSignals(c);
    return (ready & READY_EXTRA_QUIET) != 0;
}

void waitForOutputRoom(Console& c) {
    while (c.device.streamBacklog() > STREAM_BACKLOG_LIMIT && !keysToActOn(c)) {
        const unsigned ready = c.device.waitReady(-1, -1);
        reactToSignals(c);
        if ((ready & READY_INPUT) != 0) return;
    }
}

bool attendConsole(Console& c) {
    flushOutput(c);
    c.device.waitReady(0, -1);  // sees the keys that ended the wait, writes what can be written
    keySource(c).readHeldUp(c);
    return reactToSignals(c);
}

}  // namespace console
