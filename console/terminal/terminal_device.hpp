// The console device of a real process: standard input and output, the terminal behind
// them, the monotonic clock and the signals. All of the console's system calls live here.
#pragma once

#include <termios.h>

#include "console/terminal/console_device.hpp"

namespace console {

// How long a terminal found without input is not asked again, in nowMs's milliseconds. nowMs
// moves in ticks of the coarse clock, so the pause lasts until the next tick.
inline constexpr std::uint64_t KEY_CHECK_INTERVAL_MS = 1;

// The buffer of a pipe on standard output in stream mode: a few writes of the gathered output
// (FLUSH_THRESHOLD), 1 MiB being what the system allows any user by default.
inline constexpr std::size_t STREAM_PIPE_SIZE = 1024 * 1024;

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
    InputRead readInput(char* buffer, std::size_t size) override;
    unsigned waitReady(int timeoutMs, int extraDescriptor) override;
    unsigned takeSignals() override;
    std::uint64_t nowMs() override;
    void sleepMs(int milliseconds) override;
    void enterRawMode() override;
    void restoreTerminal() override;
    void setScreenReset(std::string_view resetSequence) override;

private:
    bool inputTerminal_ = false;
    bool outputTerminal_ = false;
    int screenFd_ = -1;        // the terminal that is drawn on
    bool ownsScreenFd_ = false;
    bool inputGone_ = false;   // the terminal on standard input hung up
    bool askInput_ = true;               // a wait or a sleep came since the last empty check
    std::uint64_t lastEmptyCheckMs_ = 0; // when the terminal was last found without input
    std::uint64_t clockMs_ = 0;          // the clock as nowMs last read it
    bool haveSaved_ = false;
    termios saved_{};
    std::uint8_t erase_ = 127;
};

// Maps a failed read of redirected standard input onto the console's device errors.
int deviceErrorOf(int linuxErrno);

}  // namespace console
