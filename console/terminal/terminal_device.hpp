// The console device of a real process: standard input and output, the terminal behind
// them, the monotonic clock and the signals. Its system calls live in terminal_device.cpp;
// the signal handlers and the hand-back (terminal_signals.cpp), the locale's character set
// (character_set.cpp) and the session log (session_log.cpp) keep theirs in this room too.
#pragma once

#include <poll.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "console/terminal/console_device.hpp"

namespace console {

// How long a terminal found without input is not asked again, in nowMs's milliseconds. nowMs
// moves in ticks of the coarse clock, so the pause lasts until the next tick.
inline constexpr std::uint64_t KEY_CHECK_INTERVAL_MS = 1;

// The buffer of a pipe on standard output in stream mode: a few writes of the gathered output
// (FLUSH_THRESHOLD), 1 MiB being what the system allows any user by default.
inline constexpr std::size_t STREAM_PIPE_SIZE = 1024 * 1024;

// Written to the screen terminal right after its queued output was dropped, so that the next
// frame is read from a character boundary: CAN, then a blank.
inline constexpr std::string_view SCREEN_RESYNC = "\x18 ";

class TerminalDevice final : public ConsoleDevice {
public:
    TerminalDevice();
    ~TerminalDevice() override;
    TerminalDevice(const TerminalDevice&) = delete;
    TerminalDevice& operator=(const TerminalDevice&) = delete;

    bool inputIsTerminal() const override { return inputTerminal_; }
    bool outputIsTerminal() const override { return outputTerminal_; }
    bool hasScreen() const override { return screenFd_ >= 0; }
    TerminalSize screenSize() override;
    std::optional<CursorPosition> queryCursor(std::string& typedAhead) override;
    std::uint8_t eraseCharacter() const override { return erase_; }
    std::string characterSet() const override;
    void writeScreen(std::string_view bytes) override;
    void writeStream(std::string_view bytes) override;
    std::size_t screenBacklog() const override { return screenOut_.heldSize(); }
    std::size_t streamBacklog() const override { return streamOut_.heldSize(); }
    void writeBacklog() override;
    bool takeScreenDropped() override;
    void discardScreenBacklog() override;
    bool inputMayBeThere() const override;
    InputRead readInput(char* buffer, std::size_t size) override;
    unsigned waitReady(int timeoutMs, int extraDescriptor) override;
    unsigned waitOutput(int timeoutMs) override;
    unsigned takeSignals() override;
    std::uint64_t nowMs() override;
    void sleepMs(int milliseconds) override;
    void enterRawMode() override;
    void restoreTerminal() override;
    void setScreenReset(std::string_view resetSequence) override;
    void setHandBackCursor(int row, int column) override;

    // What a wait outside the console (the socket service's) watches besides the signals, so
    // that it ends when the console has something to do: keys at the terminal, held-back
    // output that can be written. Kept up to date in place; entries not in use have the
    // descriptor -1. Entry 0 is the keyboard, 1 and 2 the screen and standard output.
    static constexpr std::size_t ATTENTION_SIZE = 3;
    const pollfd* attention() const { return attention_; }

private:
    // Output for one descriptor, and what of it the descriptor has not taken yet.
    struct OutputTarget {
        int fd = -1;
        std::string held;
        std::size_t heldStart = 0;
        bool dropped = false;
        std::size_t heldSize() const { return held.size() - heldStart; }
    };

    void send(OutputTarget& target, std::string_view bytes);
    void writeHeld(OutputTarget& target);
    bool mayWrite(OutputTarget& target);
    void updateAttention();
    void takeTerminalAgain();
    // The cursor answer awaited on the terminal itself while standard input is elsewhere.
    bool openAnswerWatch();
    void quietAnswerTerminal();
    void readAnswer();
    void closeAnswerWatch();
    void finishAnswerWatch();

    bool inputTerminal_ = false;
    bool outputTerminal_ = false;
    int screenFd_ = -1;  // the terminal that is drawn on, written without waiting
    bool ownsScreenFd_ = false;
    int streamFd_ = -1;  // standard output in stream mode, written without waiting
    bool ownsStreamFd_ = false;
    // Descriptors shared with the shell that had to be made non-blocking: made so again when
    // the program takes the terminal back after a stop (the stop handed their flags back).
    int sharedNonBlocking_[2] = {-1, -1};
    OutputTarget screenOut_;
    OutputTarget streamOut_;
    pollfd attention_[ATTENTION_SIZE] = {};
    bool inputGone_ = false;              // the terminal on standard input hung up
    bool askInput_ = true;                // a wait or a sleep came since the last empty check
    bool inputReported_ = false;          // the last wait found the terminal readable
    std::uint64_t lastEmptyCheckMs_ = 0;  // when the terminal was last found without input
    std::uint64_t clockMs_ = 0;           // the clock as nowMs last read it
    bool haveSaved_ = false;
    termios saved_{};
    bool terminated_ = false;  // SIGTERM or SIGHUP was taken: the end waits for nothing
    // The terminal opened to read a cursor answer that has not come yet (standard input being
    // elsewhere), its settings before the query, the bytes read from it so far, when asked.
    int answerFd_ = -1;
    termios answerBefore_{};
    std::string answerBytes_;
    std::uint64_t queryMs_ = 0;
    std::uint8_t erase_ = 127;
};

// Maps a failed read of redirected standard input onto the console's device errors.
int deviceErrorOf(int linuxErrno);

}  // namespace console
