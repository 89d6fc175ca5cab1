// The devices of the console: the terminal (or the redirected standard input and output),
// the clock and the signals, behind one small interface so the console runs on a fake too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

struct TerminalSize {
    int columns = 0;  // 0: unknown
    int rows = 0;
};

struct CursorPosition {
    int row = 1;  // 1-based
    int column = 1;
};

// Signals seen since the last takeSignals, as bits.
enum SignalEvent : unsigned {
    SIGNAL_BREAK = 1,      // SIGINT stands for Ctrl+Break
    SIGNAL_TERMINATE = 2,  // SIGTERM or SIGHUP: end in an orderly way
    SIGNAL_RESIZE = 4,     // SIGWINCH: repaint from the model
    SIGNAL_CONTINUE = 8,   // SIGCONT after a stop: raw mode and screen modes again
};

// What waitReady saw, as bits.
enum ReadyEvent : unsigned {
    READY_INPUT = 1,         // standard input has bytes or has ended
    READY_EXTRA = 2,         // the extra descriptor is readable
    READY_SIGNAL = 4,        // a signal arrived; takeSignals tells which
    READY_OUTPUT = 8,        // output that was held back has been written (some or all of it)
    READY_EXTRA_QUIET = 16,  // the extra descriptor was polled and had nothing to read
};

struct InputRead {
    std::size_t count = 0;  // bytes placed in the buffer
    bool ended = false;     // end of input (never at a terminal that is still there)
    int error = 0;          // run-time error number of a failed read, or 0
};

class ConsoleDevice {
public:
    virtual ~ConsoleDevice() = default;

    // Start-up facts: is standard input / output a terminal. The screen is the terminal on
    // standard output, else the one on standard input, else there is none.
    virtual bool inputIsTerminal() const = 0;
    virtual bool outputIsTerminal() const = 0;
    virtual bool hasScreen() const = 0;
    virtual TerminalSize screenSize() = 0;
    // Asks the screen terminal where its cursor is (with a short timeout). Bytes typed ahead
    // that arrive around the answer are appended to typedAhead so no key is lost.
    virtual std::optional<CursorPosition> queryCursor(std::string& typedAhead) = 0;
    // The terminal's erase character (VERASE), which is the Backspace key.
    virtual std::uint8_t eraseCharacter() const = 0;
    // The character set the terminal takes and sends, as LC_CTYPE names it.
    virtual std::string characterSet() const { return "UTF-8"; }

    // Output never waits. What the terminal or standard output does not take at once is held
    // back, in order, and written by the next writes, by writeBacklog and by waitReady once
    // it can be. A write that fails loses its bytes and the backlog; nothing is reported.
    virtual void writeScreen(std::string_view bytes) = 0;  // the screen terminal
    virtual void writeStream(std::string_view bytes) = 0;  // standard output (stream mode)
    // Bytes held back, not yet taken by the screen terminal or by standard output.
    virtual std::size_t screenBacklog() const { return 0; }
    virtual std::size_t streamBacklog() const { return 0; }
    // Writes what of the backlog can be written now; never waits.
    virtual void writeBacklog() {}
    // True once after screen output was lost (a failed write, discardScreenBacklog): what the
    // terminal shows is no longer known.
    virtual bool takeScreenDropped() { return false; }
    // Drops the screen backlog and what the terminal still holds queued of earlier output, so
    // that what is written next reaches the terminal at once: at the end, which never waits
    // for a terminal that does not read. The terminal reads what is written next from the
    // start of a character, however its queue was cut.
    virtual void discardScreenBacklog() {}

    // Takes what standard input holds now, up to size bytes; never waits.
    virtual InputRead readInput(char* buffer, std::size_t size) = 0;
    // False where readInput would surely take nothing now, without asking the kernel: so the
    // poll made on every relay pass costs no call into the device's reading while no key
    // can have come.
    virtual bool inputMayBeThere() const { return true; }
    // Waits until standard input is readable, extraDescriptor (when not -1) is readable, a
    // signal arrives or timeoutMs passes (-1: no timeout). A backlog is written as soon as its
    // descriptor takes bytes, which also ends the wait. Returns ReadyEvent bits.
    virtual unsigned waitReady(int timeoutMs, int extraDescriptor) = 0;
    // Waits until a backlog can be written (and writes it), a signal arrives or timeoutMs
    // passes; the keyboard is not watched. For the end, which writes what is left.
    virtual unsigned waitOutput(int timeoutMs) {
        (void)timeoutMs;
        return 0;
    }
    virtual unsigned takeSignals() = 0;
    virtual std::uint64_t nowMs() = 0;  // monotonic
    virtual void sleepMs(int milliseconds) = 0;

    // Raw mode while standard input is a terminal; restoreTerminal hands back the settings
    // found at start-up. setScreenReset gives the device the byte string that undoes the
    // screen modes, kept so that a crash handler can write it.
    virtual void enterRawMode() = 0;
    virtual void restoreTerminal() = 0;
    virtual void setScreenReset(std::string_view resetSequence) = 0;
    // Where a signal that hands the terminal back leaves the cursor: below the terminal cell
    // given (see keepHandBackCursor); row 0 while the screen modes are not set.
    virtual void setHandBackCursor(int row, int column) {
        (void)row;
        (void)column;
    }
};

}  // namespace console
