// A scripted console device: input arrives in steps (each after a gap of fake time, possibly
// with signals), output is captured, the clock moves only when the console waits.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "console/terminal/console_device.hpp"

namespace support {

struct InputStep {
    std::string bytes;
    int gapMs = 0;          // fake time that passes before these bytes arrive
    unsigned signals = 0;   // SignalEvent bits raised when the step arrives
};

class FakeConsoleDevice final : public console::ConsoleDevice {
public:
    bool inputTerminal = true;
    bool outputTerminal = true;
    console::TerminalSize size{80, 25};
    std::optional<console::CursorPosition> cursorAnswer;  // nothing: the query times out
    std::uint8_t erase = 127;
    std::string charset = "UTF-8";
    std::deque<InputStep> script;
    bool endAfterScript = false;  // redirected input: the end follows the last step
    int readError = 0;            // run-time error number of reads once the script is used up
    std::string screenBytes;      // everything written to the screen terminal
    std::string streamBytes;      // everything written to standard output
    std::uint64_t now = 1000;
    unsigned pendingSignals = 0;
    int rawModeEntered = 0;
    int restored = 0;
    int waits = 0;
    int screenWrites = 0;
    int streamWrites = 0;
    std::string resetSequence;

    void type(std::string bytes, int gapMs = 0, unsigned signals = 0) {
        script.push_back({std::move(bytes), gapMs, signals});
    }

    bool inputIsTerminal() const override { return inputTerminal; }
    bool outputIsTerminal() const override { return outputTerminal; }
    bool hasScreen() const override { return inputTerminal || outputTerminal; }
    console::TerminalSize screenSize() override { return size; }
    std::optional<console::CursorPosition> queryCursor(std::string&) override {
        return cursorAnswer;
    }
    std::uint8_t eraseCharacter() const override { return erase; }
    std::string characterSet() const override { return charset; }
    void writeScreen(std::string_view bytes) override {
        ++screenWrites;
        screenBytes.append(bytes);
    }
    void writeStream(std::string_view bytes) override {
        ++streamWrites;
        streamBytes.append(bytes);
    }

    console::InputRead readInput(char* buffer, std::size_t capacity) override {
        console::InputRead result;
        arrive();
        if (script.empty()) {
            result.ended = endAfterScript;
            result.error = readError;
            return result;
        }
        InputStep& step = script.front();
        if (step.gapMs > 0) return result;
        const std::size_t n = std::min(capacity, step.bytes.size());
        std::memcpy(buffer, step.bytes.data(), n);
        step.bytes.erase(0, n);
        result.count = n;
        if (step.bytes.empty()) script.pop_front();
        arrive();
        return result;
    }

    unsigned waitReady(int timeoutMs, int) override {
        ++waits;
        if (waits > 1000000) throw std::runtime_error("fake console: endless waiting");
        if (pendingSignals != 0) return console::READY_SIGNAL;
        if (script.empty()) {
            if (endAfterScript || readError != 0) return console::READY_INPUT;
            if (timeoutMs < 0) throw std::runtime_error("fake console: would wait forever");
            now += static_cast<std::uint64_t>(timeoutMs);
            return 0;
        }
        InputStep& step = script.front();
        if (step.gapMs > 0) {
            if (timeoutMs >= 0 && timeoutMs < step.gapMs) {
                now += static_cast<std::uint64_t>(timeoutMs);
                step.gapMs -= timeoutMs;
                return 0;
            }
            now += static_cast<std::uint64_t>(step.gapMs);
            step.gapMs = 0;
        }
        arrive();
        unsigned ready = pendingSignals != 0 ? console::READY_SIGNAL : 0u;
        if (!script.empty() && !script.front().bytes.empty()) ready |= console::READY_INPUT;
        return ready;
    }

    unsigned takeSignals() override { return std::exchange(pendingSignals, 0u); }
    std::uint64_t nowMs() override { return now; }
    void sleepMs(int milliseconds) override { now += static_cast<std::uint64_t>(milliseconds); }
    void enterRawMode() override { ++rawModeEntered; }
    void restoreTerminal() override { ++restored; }
    void setScreenReset(std::string_view sequence) override { resetSequence = sequence; }

private:
    // Signals of the front step are raised once its gap has passed; a step with signals and no
    // bytes is used up at that moment.
    void arrive() {
        while (!script.empty() && script.front().gapMs == 0) {
            InputStep& step = script.front();
            pendingSignals |= std::exchange(step.signals, 0u);
            if (!step.bytes.empty()) break;
            script.pop_front();
        }
    }
};

}  // namespace support
