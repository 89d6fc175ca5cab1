// A program running on a pseudo-terminal of its own, with a terminal emulator reading what it
// draws: the harness of the tests that run the real binary at a terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/vterm_screen.hpp"

namespace support {

struct PtyOptions {
    std::string program;                 // empty: the fernkom binary of this build
    std::vector<std::string> arguments;  // after the program name
    int rows = 24;
    int columns = 80;
    // Standard input / output instead of the terminal: a descriptor (kept open by the caller)
    // or a file (input read from it, output written to it, created or truncated). The
    // terminal stays the controlling terminal, so /dev/tty still reaches it.
    int inputFd = -1;
    int outputFd = -1;
    std::string inputFile;
    std::string outputFile;
    std::string errorFile;            // standard error to a file instead of the terminal
    std::optional<termios> settings;  // the terminal's settings before the start; else the default
    // NAME=value added to (or replacing in) the test's own environment; TERM is xterm and
    // LC_ALL is C.UTF-8 (the emulator takes UTF-8) unless given here.
    std::vector<std::string> environment;
    TerminalInput terminalInput = TerminalInput::Utf8;  // what the emulator takes the output as
    // How late the terminal answers a query (the cursor position): 0 at once, -1 never.
    int replyDelayMs = 0;
};

struct ExitStatus {
    bool timedOut = false;  // did not end in time and was killed
    bool exited = false;    // ended by exit(); code holds the exit code
    int code = -1;
    int signal = 0;  // the signal that ended it, or 0

    bool cleanExit() const { return exited && code == 0 && !timedOut; }
};

// termios in the form of `stty -g` (the line speeds are part of the control flags on Linux),
// for comparing and for readable failure messages.
std::string settingsText(const termios& settings);

class PtySession {
public:
    explicit PtySession(const PtyOptions& options);
    ~PtySession();  // a child still running is killed (by its pid) and reaped
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    pid_t pid() const { return pid_; }
    const VtermScreen& screen() const { return screen_; }
    const std::string& output() const { return output_; }  // every byte the program wrote

    // Writes to the program's terminal input; false when it could not be written in time.
    bool type(std::string_view bytes, int timeoutMs = 2000);
    // Reads what the program wrote within timeoutMs (returns as soon as it has read something
    // and nothing more follows at once); answers the terminal's replies. Bytes read; at most
    // maxBytes, for a terminal that takes output slowly.
    std::size_t pump(int timeoutMs, std::size_t maxBytes = SIZE_MAX);
    // Reads at bytesPerSecond for durationMs, as a slow link would; bytes read.
    std::size_t drainAtRate(std::size_t bytesPerSecond, int durationMs);
    // Pumps until the predicate holds or timeoutMs passes; also stops when the program has
    // ended and its output is drained.
    bool waitFor(const std::function<bool(const VtermScreen&)>& predicate, int timeoutMs);
    bool waitForText(std::string_view text, int timeoutMs);
    bool waitForOutput(std::string_view bytes, int timeoutMs);  // in the raw output
    // Waits for the end, draining the output; after timeoutMs the child gets SIGKILL.
    ExitStatus waitExit(int timeoutMs);
    // Types key every intervalMs while the program has its terminal in raw mode, until it has
    // ended; then as waitExit. For a wait that counts only keys typed after a pause of its own:
    // some key comes after the pause, however late the program reaches it.
    ExitStatus typeUntilExit(std::string_view key, int timeoutMs, int intervalMs = 50);
    bool running();
    // Waits for the end without reading the terminal; false when it is still running.
    bool waitEndWithoutReading(int timeoutMs);
    // utime + stime of the program so far, in seconds.
    double cpuSeconds() const;
    bool sendSignal(int signal);
    // Resizes the terminal (the program gets SIGWINCH); the emulator keeps its size.
    bool resize(int rows, int columns);

    // What the next program reading the terminal gets once a line end is typed: whatever was
    // left in the terminal's input, for a program that has ended.
    std::string nextProgramReads();
    termios terminalSettings() const;  // now, as the program's terminal has them
    const termios& initialSettings() const { return initial_; }  // before the start
    // The file-status flags (F_GETFL) of the terminal's file description that the program
    // shares with whoever started it: now, and before the start.
    int fileFlags() const;
    int initialFileFlags() const { return initialFlags_; }

private:
    void reap(int status);
    bool writeMaster(std::string_view bytes, int timeoutMs, bool readWhileBlocked);
    void answerReplies();

    int master_ = -1;
    int slave_ = -1;  // kept open so the settings and the output survive the program's end
    pid_t pid_ = -1;
    bool reaped_ = false;
    ExitStatus status_;
    termios initial_{};
    int initialFlags_ = 0;
    VtermScreen screen_;
    std::string output_;
    int replyDelayMs_ = 0;
    std::string heldReplies_;  // answers the terminal gives once repliesDue_ has come
    std::chrono::steady_clock::time_point repliesDue_;
};

}  // namespace support
