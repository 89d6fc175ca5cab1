#include "console/input/prompted_input.hpp"

#include <algorithm>
#include <source_location>

#include "console/input/input_fields.hpp"
#include "console/input/line_editor.hpp"
#include "console/program_end.hpp"
#include "console/run_time_error.hpp"
#include "console/screen/screen_output.hpp"
#include "console/screen/text_screen.hpp"
#include "console/waits/console_waits.hpp"

namespace console {
namespace {

constexpr std::string_view REDO_TEXT = "Redo from start";

// Where the edit line stands on the screen and how far it reached at the last redraw.
struct EditView {
    int inputRow = 1;             // moves up when the region scrolls under a wrapping line
    int inputColumn = 1;          // 1 to W + 1: the cursor after the prompt
    std::size_t shownLength = 0;  // cells the line covered at the last redraw
};

struct CellPlace {
    int row = 1;
    int column = 1;
};

// The cell of byte index of the line, counted from the input start across the rows. An
// index just past the last column of a row is column 1 of the next row.
CellPlace placeOf(const TextScreen& s, const EditView& v, std::size_t index) {
    const std::size_t offset = static_cast<std::size_t>(v.inputColumn - 1) + index;
    return {v.inputRow + static_cast<int>(offset / s.width),
            static_cast<int>(offset % s.width) + 1};
}

// A place below the region bottom is reached the way output reaches it: the region scrolls
// up, and the input start moves up with the text on it.
CellPlace bringIntoRegion(TextScreen& s, EditView& v, CellPlace place) {
    while (place.row > regionBottom(s)) {
        scrollRegionUp(s);
        --v.inputRow;
        --place.row;
    }
    return place;
}

// The edit line from the input start, blanks where a longer line used to reach, and the
// cursor at the edit position. Every byte is a glyph: nothing in the line acts as a control.
void drawLine(Console& c, EditView& v, const EditState& e) {
    if (!c.hasScreen) return;
    TextScreen& s = c.screen;
    beginOutput(s);
    const std::size_t cells = std::max(e.line.size(), v.shownLength);
    for (std::size_t i = 0; i < cells; ++i) {
        const auto code = static_cast<std::uint8_t>(i < e.line.size() ? e.line[i] : ' ');
        const CellPlace p = bringIntoRegion(s, v, placeOf(s, v, i));
        if (p.row < 1) continue;  // scrolled off the top
        const Cell& cell = cellAt(s, p.row, p.column);
        if (cell.code == code && cell.attribute == TEXT_ATTRIBUTE) continue;
        s.cursorRow = static_cast<std::uint8_t>(p.row);
        s.cursorColumn = static_cast<std::uint8_t>(p.column);
        drawGlyph(s, code);
    }
    v.shownLength = e.line.size();
    const CellPlace cursor = bringIntoRegion(s, v, placeOf(s, v, e.position));
    s.cursorRow = static_cast<std::uint8_t>(std::max(cursor.row, 1));
    s.cursorColumn = static_cast<std::uint8_t>(cursor.column);
}

// Shown while a key is awaited; the next output hides it again.
void showCursor(Console& c, const EditState& e) {
    if (!c.hasScreen) return;
    c.screen.cursorVisible = true;
    c.screen.cursorShape = e.insert ? CursorShape::Block : CursorShape::Underline;
}

EditView startView(Console& c) {
    EditView v;
    if (!c.hasScreen) return v;
    beginOutput(c.screen);  // a start-up scroll or blanking happens before the start is taken
    v.inputRow = c.screen.cursorRow;
    v.inputColumn = c.screen.cursorColumn;
    return v;
}

// Places the characters collected so far; a group that does not fit is refused whole.
void placePending(Console& c, EditView& v, EditState& e, Text& group) {
    if (group.empty()) return;
    if (placeGroup(e, group))
        drawLine(c, v, e);
    else
        soundBell(c);
    group.clear();
}

void toggleLabelLine(Console& c) {
    c.screen.labelLine = !c.screen.labelLine;
    if (!c.hasScreen) return;
    beginOutput(c.screen);
    drawLabelLine(c.screen);
}

// Characters wait while more keys are typed ahead, so a burst costs one redraw per group.
// Redirected input has no test for waiting input: its groups fill up.
bool groupIsComplete(Console& c, const Text& group) {
    if (group.size() >= TYPE_AHEAD_GROUP) return true;
    return keySource(c).nothingTypedAhead(c);
}

[[noreturn]] void stopAtEnd(Console& c, EditView& v, EditState& e) {
    e.position = e.line.size();
    drawLine(c, v, e);
    raiseError(c, ERROR_INPUT_PAST_END, errorAddress(std::source_location::current()));
}

[[noreturn]] void stopAtBreak(Console& c, EditView& v, EditState& e) {
    e.position = e.line.size();  // "*Break*" follows the typed text, not the cursor
    drawLine(c, v, e);
    breakStop(c);
}

void writeBytes(Console& c, std::string_view bytes) {
    for (const char ch : bytes) writeChar(c, static_cast<std::uint8_t>(ch));
}

// Without the room rule: a prompt that does not fit continues on the next row.
void writePrompt(Console& c, std::string_view prompt) {
    writeBytes(c, prompt);
    writeBytes(c, "? ");
}

// The line end after Enter starts from the cursor's row, which is the edit position's row.
// In stream mode it goes to the stream and is made on the screen as well.
void endInputLine(Console& c) {
    endLine(c);
    if (c.stream.on && c.hasScreen) {
        beginOutput(c.screen);
        newLine(c.screen);
    }
}

// With the line end of the typed line this leaves one empty row under it.
void rejectLine(Console& c, int error) {
    endLine(c);
    if (error != 0) {
        writeBytes(c, errorMessage(error));
        endLine(c);
    }
    writeBytes(c, REDO_TEXT);
    endLine(c);
}

// Asks until a line yields a field whose terminator is the end of the line. Errors of the
// field reader are shown and asked again; they do not stop the program here.
template <typename Field, typename Reader>
Field promptForField(Console& c, std::string_view prompt, Reader read) {
    for (;;) {
        writePrompt(c, prompt);
        const Text line = editLine(c);
        endInputLine(c);
        int error = 0;
        try {
            Field field = allocating(ERROR_OUT_OF_STRING_SPACE, [&] { return read(line); });
            if (field.terminator == 0) return field;
        } catch (const RunTimeError& failure) {
            error = failure.number;
        }
        rejectLine(c, error);
    }
}

}  // namespace

Text editLine(Console& c) {
    EditState edit;
    EditView view = startView(c);
    Text group;
    drawLine(c, view, edit);
    for (;;) {
        showCursor(c, edit);
        const KeyEvent event = readKey(c);
        if (event.kind == KeyEvent::Kind::Failed)
            raiseError(c, event.error, errorAddress(std::source_location::current()));
        if (event.kind != KeyEvent::Kind::Key) placePending(c, view, edit, group);
        if (event.kind == KeyEvent::Kind::Break) stopAtBreak(c, view, edit);
        if (event.kind == KeyEvent::Kind::Ended) stopAtEnd(c, view, edit);
        const Text key = keySource(c).editorKey(event.key);
        const EditKey kind = classifyKey(key);
        if (key.empty() || kind == EditKey::Silent) continue;
        if (kind == EditKey::Character) {
            group += key;
            if (groupIsComplete(c, group)) placePending(c, view, edit, group);
            continue;
        }
        placePending(c, view, edit, group);  // keys take effect in the order typed
        switch (applyKey(edit, key)) {
            case EditOutcome::Continue: drawLine(c, view, edit); break;
            case EditOutcome::Bell: soundBell(c); break;
            case EditOutcome::ToggleLabels: toggleLabelLine(c); break;
            case EditOutcome::Finish:
                if (c.stream.on) writeBytes(c, edit.line);  // the line once to the stream
                return edit.line;
            case EditOutcome::Break: stopAtBreak(c, view, edit);  // [[noreturn]]: the stop
        }
    }
}

Text inputText(Console& c, std::string_view prompt) {
    return promptForField<TextField>(c, prompt, readTextField).text;
}

std::int16_t inputInteger(Console& c, std::string_view prompt) {
    return promptForField<IntegerField>(c, prompt, readIntegerField).value;
}

}  // namespace console
