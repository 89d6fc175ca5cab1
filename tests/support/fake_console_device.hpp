// A scripted console device: input arrives in steps (each after a gap of fake time, possibly
// with signals), output is captured, the clock moves only when the console waits (or when a
// test lets time pass outside the console: elapse). The terminal and standard output may take
// output slowly: at most their room, the rest held back as the real device does.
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
    int gapMs = 0;         // fake time that passes before these bytes arrive
    unsigned signals = 0;  // SignalEvent bits raised when the step arrives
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
    std::string screenBytes;      // everything the screen terminal took
    std::string streamBytes;      // everything standard output took
    std::string delivered;        // every input byte read so far
    long screenRoom = -1;         // bytes the terminal takes until given more; -1: all of them
    long streamRoom = -1;
    bool screenFails = false;  // writes to the terminal fail: their bytes are lost
    std::string screenHeld;    // written but not taken yet
    std::string streamHeld;
    int screenDiscards = 0;
    long roomPerWait = 0;          // room the terminal and standard output gain at every wait
    bool discardFreesRoom = true;  // dropping the terminal's queue leaves it room for everything
    std::uint64_t now = 1000;
    unsigned pendingSignals = 0;
    unsigned raisedSignals = 0;  // every signal the script has raised so far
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
        if (screenFails) {
            screenHeld.clear();
            screenDropped_ = true;
            return;
        }
        screenHeld.append(bytes);
        take(screenHeld, screenBytes, screenRoom);
    }
    void writeStream(std::string_view bytes) override {
        ++streamWrites;
        streamHeld.append(bytes);
        take(streamHeld, streamBytes, streamRoom);
    }
    std::size_t screenBacklog() const override { return screenHeld.size(); }
    std::size_t streamBacklog() const override { return streamHeld.size(); }
    void writeBacklog() override {
        take(screenHeld, screenBytes, screenRoom);
        take(streamHeld, streamBytes, streamRoom);
    }
    bool takeScreenDropped() override { return std::exchange(screenDropped_, false); }
    void discardScreenBacklog() override {
        screenHeld.clear();
        screenDropped_ = true;
        ++screenDiscards;
        if (discardFreesRoom) screenRoom = -1;
    }
    unsigned waitOutput(int timeoutMs) override {
        if (takeHeld()) return console::READY_OUTPUT;
        if (pendingSignals != 0) return console::READY_SIGNAL;
        if (timeoutMs < 0) throw std::runtime_error("fake console: output would wait forever");
        now += static_cast<std::uint64_t>(timeoutMs);
        return 0;
    }

    // Fake time passes outside the console (a wait of the socket service): the input steps
    // whose gaps run out arrive, as they would during waitReady.
    void elapse(int milliseconds) {
        while (milliseconds > 0 && !script.empty() && script.front().gapMs > 0) {
            InputStep& step = script.front();
            const int passing = std::min(milliseconds, step.gapMs);
            step.gapMs -= passing;
            milliseconds -= passing;
            now += static_cast<std::uint64_t>(passing);
            arrive();  // bytes that are there now are read before the next step's gap runs
        }
        now += static_cast<std::uint64_t>(std::max(milliseconds, 0));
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
        delivered.append(step.bytes, 0, n);
        step.bytes.erase(0, n);
        result.count = n;
        if (step.bytes.empty()) script.pop_front();
        arrive();
        return result;
    }

    unsigned waitReady(int timeoutMs, int) override {
        ++waits;
        if (waits > 1000000) throw std::runtime_error("fake console: endless waiting");
        if (takeHeld()) return console::READY_OUTPUT;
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
    bool screenDropped_ = false;

    static void take(std::string& held, std::string& taken, long& room) {
        const std::size_t n =
            room < 0 ? held.size() : std::min(held.size(), static_cast<std::size_t>(room));
        taken.append(held, 0, n);
        held.erase(0, n);
        if (room >= 0) room -= static_cast<long>(n);
    }

    // Held-back output that can go now is written; true when some went.
    bool takeHeld() {
        for (long* room : {&screenRoom, &streamRoom})
            if (*room >= 0) *room += roomPerWait;
        const std::size_t before = screenHeld.size() + streamHeld.size();
        writeBacklog();
        return screenHeld.size() + streamHeld.size() < before;
    }

    // Signals of the front step are raised once its gap has passed; a step with signals and no
    // bytes is used up at that moment.
    void arrive() {
        while (!script.empty() && script.front().gapMs == 0) {
            InputStep& step = script.front();
            raisedSignals |= step.signals;
            pendingSignals |= std::exchange(step.signals, 0u);
            if (!step.bytes.empty()) break;
            script.pop_front();
        }
    }
};

}  // namespace support
