// The line editor's state machine: the edit line, the edit position and insert mode, and
// what each key does to them. Pure code: no screen, no keyboard, no device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/text.hpp"

namespace console {

// Bytes an edit line may hold. Not plain LINE_MAX: <limits.h> defines a macro of that name.
inline constexpr std::size_t EDIT_LINE_MAX = 255;

struct EditState {
    Text line;                 // never holds 0 or 13
    std::size_t position = 0;  // 0 to line.size(): before the byte at this index
    bool insert = false;       // off: overtype
};

// What a key is to the editor. Characters are placed; the rest act on the state or tell the
// caller what to do (ring the bell, end the line, stop the program, switch the label line).
enum class EditKey : std::uint8_t {
    Character,
    Enter,
    Backspace,
    Delete,
    Tab,
    InsertToggle,
    Left,
    Right,
    Home,
    End,
    WordLeft,
    WordRight,
    DeleteToEnd,
    EraseLine,
    CtrlEnter,
    LabelToggle,
    Break,
    FunctionKey,  // does nothing, but is handled in order (a pending group is placed first)
    BellKey,
    Silent,  // a key that gives no character and has no effect at all
};

// Classifies a key string: one byte is a character code, two bytes are 0 and a PC key
// number. A code in the editing table acts as its key wherever it comes from (Ctrl+letter
// twins, Alt with the numeric keypad).
EditKey classifyKey(std::string_view key);

enum class EditOutcome : std::uint8_t {
    Continue,
    Bell,          // refused, or a bell key: the state is unchanged
    Finish,        // Enter: the whole line counts
    Break,         // Ctrl+C or Ctrl+Break: the position has moved to the end of the line
    ToggleLabels,  // Ctrl+T: the function-key label line is switched
};

// Places characters at the edit position, inserted or overtyped. A group that would make
// the line longer than EDIT_LINE_MAX is refused whole and the state stays unchanged.
bool placeGroup(EditState& state, std::string_view characters);

// Applies one key: a Character key (one byte) as a group of one, every other key as the
// editing table says.
EditOutcome applyKey(EditState& state, std::string_view key);

}  // namespace console
