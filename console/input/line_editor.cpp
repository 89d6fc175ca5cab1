#include "console/input/line_editor.hpp"

#include <algorithm>
#include <array>

#include "console/keys/key_decoder.hpp"

namespace console {
namespace {

constexpr std::size_t TAB_STOP = 8;  // tab stops count in the edit line, not on the screen

// What every one-byte key is. Codes not named here are characters; 0 never comes as a key
// (the caller has already turned a byte 0 of redirected input into 254).
constexpr std::array<EditKey, 32> controlKeys() {
    std::array<EditKey, 32> keys{};
    keys.fill(EditKey::Character);  // 1, 4, 15, 16, 17, 19, 22 to 26 stay characters
    keys[0] = EditKey::Silent;
    keys[2] = EditKey::WordLeft;       // Ctrl+B
    keys[3] = EditKey::Break;          // Ctrl+C
    keys[5] = EditKey::DeleteToEnd;    // Ctrl+E
    keys[6] = EditKey::WordRight;      // Ctrl+F
    keys[7] = EditKey::BellKey;        // Ctrl+G
    keys[8] = EditKey::Backspace;      // Ctrl+H
    keys[9] = EditKey::Tab;            // Ctrl+I
    keys[10] = EditKey::CtrlEnter;     // Ctrl+J
    keys[11] = EditKey::Home;          // Ctrl+K
    keys[12] = EditKey::BellKey;       // Ctrl+L
    keys[13] = EditKey::Enter;         // Ctrl+M
    keys[14] = EditKey::End;           // Ctrl+N
    keys[18] = EditKey::InsertToggle;  // Ctrl+R
    keys[20] = EditKey::LabelToggle;   // Ctrl+T
    keys[21] = EditKey::EraseLine;     // Ctrl+U
    keys[27] = EditKey::EraseLine;     // Esc
    keys[28] = EditKey::Right;         // Ctrl+backslash
    keys[29] = EditKey::Left;          // Ctrl+]
    keys[30] = EditKey::BellKey;
    keys[31] = EditKey::BellKey;
    return keys;
}

constexpr std::array<EditKey, 32> CONTROL_KEYS = controlKeys();

constexpr bool inRange(std::uint8_t n, std::uint8_t low, std::uint8_t high) {
    return n >= low && n <= high;
}

EditKey extendedKey(std::uint8_t number) {
    switch (number) {
        case 71: return EditKey::Home;
        case 75: return EditKey::Left;
        case 77: return EditKey::Right;
        case 79: return EditKey::End;
        case 82: return EditKey::InsertToggle;
        case 83: return EditKey::Delete;
        case 115: return EditKey::WordLeft;
        case 116: return EditKey::WordRight;
        case 117: return EditKey::DeleteToEnd;
        default: break;
    }
    if (inRange(number, 59, 68) || number == 133 || number == 134) return EditKey::FunctionKey;
    // Every other key the keyboard gives rings: Up, Down, PgUp, PgDn, Ctrl+Home/PgUp/PgDn,
    // Shift+Tab, Ctrl+2, Ctrl+PrtSc, the Alt letters and digits, and the function keys with
    // Shift, Ctrl or Alt. A number it never gives does nothing.
    return isKeyNumber(number) ? EditKey::BellKey : EditKey::Silent;
}

bool isWordByte(char ch) {
    const auto b = static_cast<std::uint8_t>(ch);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

void backspace(EditState& s) {
    if (s.line.empty()) return;
    if (s.position == 0) {  // at the start it deletes the byte under the cursor
        s.line.erase(0, 1);
        return;
    }
    --s.position;
    s.line.erase(s.position, 1);
}

EditOutcome tab(EditState& s) {
    const std::size_t blanks = TAB_STOP - s.position % TAB_STOP;
    return placeGroup(s, Text(blanks, ' ')) ? EditOutcome::Continue : EditOutcome::Bell;
}

EditOutcome right(EditState& s) {
    if (s.position < s.line.size()) {
        ++s.position;
        return EditOutcome::Continue;
    }
    return placeGroup(s, " ") ? EditOutcome::Continue : EditOutcome::Bell;  // as a typed blank
}

// Keys that switch insert mode off before they act.
bool switchesInsertOff(EditKey key) {
    switch (key) {
        case EditKey::Enter:
        case EditKey::Left:
        case EditKey::Right:
        case EditKey::Home:
        case EditKey::End:
        case EditKey::WordLeft:
        case EditKey::WordRight:
        case EditKey::DeleteToEnd:
        case EditKey::EraseLine:
        case EditKey::CtrlEnter: return true;
        default: return false;
    }
}

}  // namespace

EditKey classifyKey(std::string_view key) {
    if (key.size() == 1) {
        const auto code = static_cast<std::uint8_t>(key[0]);
        return code < 32 ? CONTROL_KEYS[code] : EditKey::Character;
    }
    if (key.size() == 2 && key[0] == '\0') return extendedKey(static_cast<std::uint8_t>(key[1]));
    return EditKey::Silent;
}

bool placeGroup(EditState& s, std::string_view characters) {
    const std::size_t length = s.insert ? s.line.size() + characters.size()
                                        : std::max(s.line.size(), s.position + characters.size());
    if (length > EDIT_LINE_MAX) return false;
    if (s.insert)
        s.line.insert(s.position, characters);
    else
        s.line.replace(s.position, std::min(characters.size(), s.line.size() - s.position),
                       characters);
    s.position += characters.size();
    return true;
}

namespace {

// Words are runs of A-Z, a-z and 0-9; every other byte separates them.
std::size_t wordLeft(std::string_view line, std::size_t position) {
    position = std::min(position, line.size());
    while (position > 0 && !isWordByte(line[position - 1])) --position;
    while (position > 0 && isWordByte(line[position - 1])) --position;
    return position;
}

std::size_t wordRight(std::string_view line, std::size_t position) {
    while (position < line.size() && isWordByte(line[position])) ++position;
    while (position < line.size() && !isWordByte(line[position])) ++position;
    return std::min(position, line.size());
}

}  // namespace

EditOutcome applyKey(EditState& s, std::string_view key) {
    const EditKey kind = classifyKey(key);
    if (switchesInsertOff(kind)) s.insert = false;
    switch (kind) {
        case EditKey::Character:
            return placeGroup(s, key) ? EditOutcome::Continue : EditOutcome::Bell;
        case EditKey::Enter: return EditOutcome::Finish;
        case EditKey::Backspace: backspace(s); break;
        case EditKey::Delete:
            if (s.position < s.line.size()) s.line.erase(s.position, 1);
            break;
        case EditKey::Tab: return tab(s);
        case EditKey::InsertToggle: s.insert = !s.insert; break;
        case EditKey::Left:
            if (s.position > 0) --s.position;
            break;
        case EditKey::Right: return right(s);
        case EditKey::Home: s.position = 0; break;
        case EditKey::End: s.position = s.line.size(); break;
        case EditKey::WordLeft: s.position = wordLeft(s.line, s.position); break;
        case EditKey::WordRight: s.position = wordRight(s.line, s.position); break;
        case EditKey::DeleteToEnd: s.line.erase(s.position); break;
        case EditKey::EraseLine:
            s.line.clear();
            s.position = 0;
            break;
        case EditKey::LabelToggle: return EditOutcome::ToggleLabels;
        case EditKey::Break:
            s.position = s.line.size();  // the cursor goes to the end of the typed text first
            return EditOutcome::Break;
        case EditKey::BellKey: return EditOutcome::Bell;
        case EditKey::CtrlEnter:
        case EditKey::FunctionKey:
        case EditKey::Silent: break;
    }
    return EditOutcome::Continue;
}

}  // namespace console
