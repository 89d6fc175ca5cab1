#include "console/screen/text_screen.hpp"

#include <algorithm>
#include <cstring>

namespace console {
namespace {

constexpr Cell BLANK_CELL{' ', TEXT_ATTRIBUTE};

constexpr std::array<Cell, MAX_COLUMNS> makeBlankRow() {
    std::array<Cell, MAX_COLUMNS> row{};
    row.fill(BLANK_CELL);
    return row;
}
constexpr std::array<Cell, MAX_COLUMNS> BLANK_ROW = makeBlankRow();

// Blanks the cells of a row with TEXT_ATTRIBUTE, in one copy.
void fillBlank(TextScreen& s, int row) {
    std::memcpy(rowCells(s, row), BLANK_ROW.data(), static_cast<std::size_t>(s.width) * sizeof(Cell));
}

void cursorRight(TextScreen& s) {
    if (s.cursorColumn < s.width) {
        ++s.cursorColumn;
    } else if (s.cursorRow < regionBottom(s)) {  // on the region bottom it stays: no scrolling
        ++s.cursorRow;
        s.cursorColumn = 1;
    }
}

void cursorLeft(TextScreen& s) {
    if (s.cursorColumn > 1) {
        --s.cursorColumn;
    } else if (s.cursorRow > 1) {
        --s.cursorRow;
        s.cursorColumn = s.width;
    }
}

void cursorUp(TextScreen& s) {
    if (s.cursorRow > 1) --s.cursorRow;
}

void cursorDown(TextScreen& s) {
    if (s.cursorRow < regionBottom(s)) ++s.cursorRow;
}

void tabForward(TextScreen& s) {
    do {
        drawGlyph(s, ' ');
    } while ((s.cursorColumn - 1) % 8 != 0);  // up to a column 8k + 1, W + 1 included
}

}  // namespace

TextScreen makeScreen(int width, int height, int row, int column) {
    TextScreen s;
    s.width = static_cast<std::uint8_t>(std::clamp(width, 1, MAX_COLUMNS));
    s.height = static_cast<std::uint8_t>(std::clamp(height, 2, MAX_ROWS));
    for (int r = 1; r <= MAX_ROWS; ++r) s.rowSlot[r] = static_cast<std::uint8_t>(r - 1);
    s.cursorRow = static_cast<std::uint8_t>(std::clamp(row, 1, static_cast<int>(s.height)));
    s.cursorColumn =
        static_cast<std::uint8_t>(std::clamp(column, 1, static_cast<int>(s.width) + 1));
    return s;
}

void beginOutput(TextScreen& s) {
    s.cursorVisible = false;
    if (s.written) return;
    s.written = true;
    if (s.clearAtFirst) {
        s.clearAtFirst = false;
        s.damage.clear = true;
    }
    if (s.scrollAtFirst) {  // the terminal's cursor was on row H: output starts on a blank H-1
        s.scrollAtFirst = false;
        scrollRegionUp(s);
    }
}

void blankRow(TextScreen& s, int row) {
    fillBlank(s, row);
    markDirty(s, row, 1, s.width);
}

void scrollRegionUp(TextScreen& s) {
    const int bottom = regionBottom(s);
    if (bottom < 1) return;
    const std::uint8_t top = s.rowSlot[1];
    std::memmove(&s.rowSlot[1], &s.rowSlot[2], static_cast<std::size_t>(bottom - 1));
    s.rowSlot[bottom] = top;
    std::memmove(&s.damage.rows[1], &s.damage.rows[2],
                 static_cast<std::size_t>(bottom - 1) * sizeof(DirtySpan));
    fillBlank(s, bottom);
    // The terminal blanks the new bottom row itself when it scrolls, so the row is clean.
    s.damage.rows[bottom] = DirtySpan{};
    ++s.damage.regionScrolls;
}

void newLine(TextScreen& s) {
    s.cursorColumn = 1;
    if (s.cursorRow >= s.height) s.cursorRow = static_cast<std::uint8_t>(regionBottom(s));
    if (s.cursorRow == regionBottom(s))
        scrollRegionUp(s);
    else
        ++s.cursorRow;
}

void clearScreen(TextScreen& s) {
    for (int row = 1; row <= s.height; ++row) fillBlank(s, row);
    const int bells = s.damage.bells;
    s.damage = Damage{};
    s.damage.bells = bells;
    s.damage.clear = true;
    if (s.labelLine) drawLabelLine(s);
    s.cursorRow = 1;
    s.cursorColumn = 1;
}

void drawGlyph(TextScreen& s, std::uint8_t code) {
    if (s.cursorColumn > s.width) newLine(s);
    storeGlyphNoWrap(s, code);
}

void drawGlyphRun(TextScreen& s, std::string_view bytes) {
    beginOutput(s);
    if (bytes.empty()) return;
    if (s.cursorColumn > s.width) newLine(s);
    Cell* cells = rowCells(s, s.cursorRow) + (s.cursorColumn - 1);
    const std::size_t n = std::min<std::size_t>(bytes.size(), s.width + 1u - s.cursorColumn);
    for (std::size_t i = 0; i < n; ++i)
        cells[i] = Cell{static_cast<std::uint8_t>(bytes[i]), TEXT_ATTRIBUTE};
    markDirty(s, s.cursorRow, s.cursorColumn, s.cursorColumn + static_cast<int>(n) - 1);
    s.cursorColumn = static_cast<std::uint8_t>(s.cursorColumn + n);
}

void writeCharOnScreen(TextScreen& s, std::uint8_t b) {
    beginOutput(s);
    switch (b) {
    case 7: ++s.damage.bells; return;  // the cursor does not move
    case 9: tabForward(s); return;
    case 10:
    case 13: newLine(s); return;  // CR acts as LF: CR LF advances two rows
    case 11: s.cursorRow = 1; s.cursorColumn = 1; return;  // nothing is erased
    case 12: clearScreen(s); return;
    case 28: cursorRight(s); return;
    case 29: cursorLeft(s); return;
    case 30: cursorUp(s); return;
    case 31: cursorDown(s); return;
    default: drawGlyph(s, b); return;  // 8 and 27 included: glyphs, not controls
    }
}

void drawLabelLine(TextScreen& s) {
    Cell* cells = rowCells(s, s.height);
    fillBlank(s, s.height);
    if (s.labelLine) {
        // One field of 8 columns per function key: its number, label blanks, one blank.
        const int keys = s.width / 8;
        for (int key = 1; key <= keys; ++key) {
            Cell* field = cells + (key - 1) * 8;
            if (key < 10) {
                field[0].code = static_cast<std::uint8_t>('0' + key);
            } else {
                field[0].code = '1';
                field[1].code = static_cast<std::uint8_t>('0' + key - 10);
            }
        }
    }
    markDirty(s, s.height, 1, s.width);
}

}  // namespace console
