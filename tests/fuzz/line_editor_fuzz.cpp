// Random key streams through the line editor, in two ways chosen by the first byte.
//
// Even: the pure state machine. The rest is a key stream (a byte 0 and the next byte form a
// two-byte key, any other byte is a one-byte key); runs of characters are also placed as one
// group. After every key the line holds at most 255 bytes and only the codes the editor
// places, the position stays inside it, a bell leaves line and position as they were, and a
// group that fits gives the same state as its characters one by one.
//
// Odd: the whole prompted input on the scripted console. Its bits pick the sizes, whether
// standard input and output are the terminal and which prompt runs; the rest is a script of
// input steps (length, then gap and signals). Every finished line obeys the same limits,
// the model cursor stays on the screen, the terminal output holds no sequence the keys chose,
// and the end hands the terminal back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/input/line_editor.hpp"
#include "console/input/prompted_input.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "tests/support/fake_console_device.hpp"
#include "tests/support/renderer_output_check.hpp"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "line editor fuzz: %s\n", what);
    std::abort();
}

// The codes the editor may place: 1, 4, 15, 16, 17, 19, 22 to 26 and 32 to 255 (254 stands in
// for a byte 0 of redirected input).
bool placeable(std::uint8_t code) {
    if (code >= 32) return true;
    switch (code) {
        case 1:
        case 4:
        case 15:
        case 16:
        case 17:
        case 19:
        case 22:
        case 23:
        case 24:
        case 25:
        case 26: return true;
        default: return false;
    }
}

void checkLine(std::string_view line) {
    require(line.size() <= console::EDIT_LINE_MAX, "edit line longer than 255 bytes");
    for (const char ch : line)
        require(placeable(static_cast<std::uint8_t>(ch)), "edit line holds a control code");
}

void checkState(const console::EditState& s) {
    checkLine(s.line);
    require(s.position <= s.line.size(), "edit position outside the line");
}

bool sameState(const console::EditState& a, const console::EditState& b) {
    return a.line == b.line && a.position == b.position && a.insert == b.insert;
}

void applyChecked(console::EditState& state, std::string_view key) {
    const console::EditState before = state;
    const console::EditOutcome outcome = console::applyKey(state, key);
    checkState(state);
    if (outcome == console::EditOutcome::Bell)
        require(state.line == before.line && state.position == before.position,
                "a bell changed the line");
    if (outcome == console::EditOutcome::Break)
        require(state.position == state.line.size(), "break left the position inside the line");
}

// A group that fits is its characters one by one; one that does not is refused whole.
void placeGroupChecked(console::EditState& state, std::string_view group) {
    console::EditState oneByOne = state;
    bool fits = true;
    for (const char ch : group)
        fits = console::applyKey(oneByOne, std::string_view(&ch, 1)) ==
                   console::EditOutcome::Continue &&
               fits;
    const console::EditState before = state;
    const bool placed = console::placeGroup(state, group);
    checkState(state);
    if (placed)
        require(fits && sameState(state, oneByOne), "a group differs from its characters");
    else
        require(sameState(state, before), "a refused group changed the state");
}

void fuzzStateMachine(std::string_view keys) {
    console::EditState state;
    std::size_t i = 0;
    while (i < keys.size()) {
        const auto code = static_cast<std::uint8_t>(keys[i]);
        if (code == 0) {
            applyChecked(state, keys.substr(i, 2));
            i += 2;
            continue;
        }
        std::size_t run = 0;
        while (i + run < keys.size() && run < console::TYPE_AHEAD_GROUP &&
               console::classifyKey(keys.substr(i + run, 1)) == console::EditKey::Character)
            ++run;
        if (run > 1) {
            placeGroupChecked(state, keys.substr(i, run));
            i += run;
        } else {
            applyChecked(state, keys.substr(i, 1));
            ++i;
        }
    }
}

constexpr console::TerminalSize SIZES[] = {{80, 25}, {40, 25}, {80, 24}, {80, 50}, {20, 6}};

// Steps: one byte of length (0 to 63), then one byte: gap in tens of milliseconds (low four
// bits) and signals (high four bits, SignalEvent); then the bytes.
void scriptSteps(support::FakeConsoleDevice& device, std::string_view rest) {
    while (rest.size() >= 2) {
        const std::size_t length = static_cast<std::uint8_t>(rest[0]) & 0x3F;
        const auto control = static_cast<std::uint8_t>(rest[1]);
        rest.remove_prefix(2);
        const std::size_t n = length < rest.size() ? length : rest.size();
        device.type(std::string(rest.substr(0, n)), (control & 0x0F) * 10, control >> 4);
        rest.remove_prefix(n);
    }
}

void checkScreen(const console::TextScreen& s) {
    require(s.cursorRow >= 1 && s.cursorRow <= s.height, "cursor row outside the screen");
    require(s.cursorColumn >= 1 && s.cursorColumn <= s.width + 1,
            "cursor column outside the screen");
}

void fuzzPromptedInput(std::uint8_t mode, std::string_view rest) {
    support::FakeConsoleDevice device;
    device.size = SIZES[(mode >> 1) % 5];
    device.inputTerminal = (mode & 0x08) != 0;
    device.outputTerminal = (mode & 0x10) != 0;
    if ((mode & 0x20) != 0) device.cursorAnswer = console::CursorPosition{device.size.rows, 3};
    scriptSteps(device, rest);
    // Redirected input ends after the script; a terminal never ends, it hangs up, which the
    // device reports as SIGHUP.
    device.endAfterScript = !device.inputTerminal;
    if (device.inputTerminal) device.type("", 100000, console::SIGNAL_TERMINATE);
    const int which = (mode >> 6) % 3;

    console::Console c(device);
    bool ended = false;
    try {
        console::startConsole(c);
        // Each finished line uses up at least one input byte, so this ends with the input.
        for (std::size_t line = 0; line <= rest.size(); ++line) {
            if (which == 0) {
                checkLine(console::editLine(c));
            } else if (which == 1) {
                const console::Text field = console::inputText(c, "Host");
                require(field.size() <= console::EDIT_LINE_MAX, "text field too long");
            } else {
                (void)console::inputInteger(c, "Port");
            }
            checkScreen(c.screen);
        }
    } catch (const console::ProgramEnd&) {
        ended = true;
    } catch (const console::TerminationRequest&) {
        // A hangup at the terminal: the driver would end the program; do it here.
        try {
            console::endProgram(c);
        } catch (const console::ProgramEnd&) {
            ended = true;
        }
    }
    require(ended, "prompted input went on after the input ended");
    checkScreen(c.screen);
    if (device.inputTerminal) require(device.restored == 1, "terminal settings not handed back");
    const std::string foreign = support::foreignSequence(device.screenBytes);
    if (!foreign.empty()) std::fprintf(stderr, "foreign output: %s\n", foreign.c_str());
    require(foreign.empty(), "a key reached the terminal as a control sequence");
    if (c.screen.written && device.hasScreen())
        require(device.screenBytes.ends_with("\033[?25h"), "cursor not shown at the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0)
        fuzzStateMachine(rest);
    else
        fuzzPromptedInput(data[0], rest);
    return 0;
}
