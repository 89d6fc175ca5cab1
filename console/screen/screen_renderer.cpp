#include "console/screen/screen_renderer.hpp"

#include <algorithm>
#include <utility>

namespace console {
namespace {

constexpr std::string_view HIDE_CURSOR = "\033[?25l";
constexpr std::string_view SHOW_CURSOR = "\033[?25h";
constexpr std::string_view AUTOWRAP_OFF = "\033[?7l";
constexpr std::string_view RESTORE_SEQUENCE = "\033[r\033[?7h\033[0 q\033[0m\033[?25h";
// The same, selecting the ASCII set again first, for a terminal that was given line glyphs.
constexpr std::string_view RESTORE_WITH_ASCII = "\033(B\033[r\033[?7h\033[0 q\033[0m\033[?25h";

void appendNumber(std::string& frame, int value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 11);
    while (n > 0) frame += digits[--n];
}

void appendMove(std::string& frame, ShownState& shown, int row, int column) {
    if (shown.cursorRow == row && shown.cursorColumn == column) return;
    frame += "\033[";
    appendNumber(frame, row);
    frame += ';';
    appendNumber(frame, column);
    frame += 'H';
    shown.cursorRow = row;
    shown.cursorColumn = column;
}

// The terminal's scroll region: the terminal rows that show the model's rows 1..H-1.
int terminalRegionBottom(const TextScreen& s, const ShownState& shown) {
    return std::min(regionBottom(s) - shown.window.top, shown.terminalRows);
}

void appendRegion(const TextScreen& s, ShownState& shown, std::string& frame) {
    shown.regionBottom = terminalRegionBottom(s, shown);
    frame += "\033[1;";
    appendNumber(frame, std::max(shown.regionBottom, 1));
    frame += 'r';
    shown.cursorRow = 0;  // setting the region moves the cursor
}

void appendModes(const TextScreen& s, ShownState& shown, std::string& frame) {
    // A frame cut short may have left the graphics set selected.
    if (shown.glyphs->usesLineSet) frame += LINE_SET_OFF;
    shown.lineSetOn = false;
    frame += "\033[0m";
    frame += AUTOWRAP_OFF;
    appendRegion(s, shown, frame);
    frame += HIDE_CURSOR;
    shown.cursorVisible = false;
    shown.modesSet = true;
}

// The glyphs of count cells; the graphics set is switched on and off only for a table that
// has line glyphs, so drawing for a UTF-8 terminal stays one lookup per cell.
template <bool USES_LINE_SET>
void appendCells(std::string& frame, ShownState& shown, const Cell* cells, std::size_t count) {
    const Glyph* glyphs = shown.glyphs->glyphs.data();
    bool lineSetOn = shown.lineSetOn;
    for (std::size_t i = 0; i < count; ++i) {
        const Glyph& g = glyphs[cells[i].code];
        if (USES_LINE_SET && g.lineSet != lineSetOn) {
            frame += g.lineSet ? LINE_SET_ON : LINE_SET_OFF;
            lineSetOn = g.lineSet;
        }
        frame.append(g.bytes, g.length);
    }
    shown.lineSetOn = lineSetOn;
}

// Columns first..last of a model row, as far as the window shows them.
void appendSpan(std::string& frame, ShownState& shown, const TextScreen& s, int row,
                DirtySpan span) {
    const int left = shown.window.left;
    const int first = std::max<int>(span.first, left + 1);
    const int last = std::min(
        {static_cast<int>(span.last), static_cast<int>(s.width), left + shown.terminalColumns});
    if (first > last) return;
    appendMove(frame, shown, row - shown.window.top, first - left);
    const Cell* cells = rowCells(s, row) + (first - 1);
    const std::size_t count = static_cast<std::size_t>(last - first + 1);
    if (shown.glyphs->usesLineSet)
        appendCells<true>(frame, shown, cells, count);
    else
        appendCells<false>(frame, shown, cells, count);
    // With autowrap off the terminal keeps the cursor in its last column; do not rely on it.
    const int end = last - left;
    shown.cursorColumn = end < shown.terminalColumns ? end + 1 : 0;
    if (shown.cursorColumn == 0) shown.cursorRow = 0;
}

void markAllRows(const TextScreen& s, Damage& d, int lastRow) {
    for (int row = 1; row <= lastRow; ++row) d.rows[row] = DirtySpan{1, s.width};
}

void appendScrolls(std::string& frame, ShownState& shown, TextScreen& s, Damage& d) {
    const int bottom = shown.regionBottom;  // on the terminal
    // A line feed on the region bottom scrolls the terminal's region. When more rows scrolled
    // than the terminal shows of the region, repainting them is both cheaper and right.
    if (bottom < 2 || d.regionScrolls >= bottom) {
        markAllRows(s, d, regionBottom(s));
        return;
    }
    appendMove(frame, shown, bottom, 1);
    frame.append(static_cast<std::size_t>(d.regionScrolls), '\n');
    shown.cursorColumn = 0;  // a line feed may also return the carriage
    shown.cursorRow = 0;
    // Where the model's region goes on below the terminal, the rows that scrolled into view
    // are not the blank ones the terminal brought in.
    const int top = shown.window.top;
    if (bottom < regionBottom(s) - top)
        for (int row = bottom - d.regionScrolls + 1; row <= bottom; ++row)
            d.rows[row + top] = DirtySpan{1, s.width};
}

void appendCursor(const TextScreen& screen, ShownState& shown, std::string& frame) {
    if (!shown.shapeSet || shown.cursorShape != screen.cursorShape) {
        frame += screen.cursorShape == CursorShape::Block ? "\033[2 q" : "\033[4 q";
        shown.cursorShape = screen.cursorShape;
        shown.shapeSet = true;
    }
    const TerminalCell at = shownCursor(screen, shown);
    appendMove(frame, shown, at.row, at.column);
    if (!shown.cursorVisible) {
        frame += SHOW_CURSOR;
        shown.cursorVisible = true;
    }
}

}  // namespace

TerminalCell shownCursor(const TextScreen& screen, const ShownState& shown) {
    return {std::clamp(screen.cursorRow - shown.window.top, 1, std::max(shown.terminalRows, 1)),
            std::clamp(std::min<int>(screen.cursorColumn, screen.width) - shown.window.left, 1,
                       std::max(shown.terminalColumns, 1))};
}

ShownWindow windowFor(const TextScreen& screen, int terminalRows, int terminalColumns) {
    const int row = screen.cursorRow;
    const int column = std::min<int>(screen.cursorColumn, screen.width);
    return {std::clamp(row - terminalRows, 0, std::max(screen.height - terminalRows, 0)),
            std::clamp(column - terminalColumns, 0, std::max(screen.width - terminalColumns, 0))};
}

void renderChanges(TextScreen& screen, ShownState& shown, std::string& frame) {
    if (!screen.written) return;  // nothing is drawn before the first output
    Damage d = std::exchange(screen.damage, Damage{});
    const ShownWindow window = windowFor(screen, shown.terminalRows, shown.terminalColumns);
    if (window != shown.window) {  // the window moved: every shown cell changes
        shown.window = window;
        markAllRows(screen, d, screen.height);
        d.regionScrolls = 0;
    }
    if (!shown.modesSet)
        appendModes(screen, shown, frame);
    else if (shown.regionBottom != terminalRegionBottom(screen, shown))
        appendRegion(screen, shown, frame);
    if (shown.cursorVisible && !screen.cursorVisible) {
        frame += HIDE_CURSOR;
        shown.cursorVisible = false;
    }
    if (d.clear) {
        frame += "\033[H\033[2J";
        shown.cursorRow = 1;
        shown.cursorColumn = 1;
    }
    if (d.bells > 0) frame += '\a';  // several bells within one flush sound once
    if (d.regionScrolls > 0) appendScrolls(frame, shown, screen, d);
    const int lastRow = std::min<int>(screen.height, shown.window.top + shown.terminalRows);
    for (int row = shown.window.top + 1; row <= lastRow; ++row)
        if (d.rows[row].dirty()) appendSpan(frame, shown, screen, row, d.rows[row]);
    if (shown.lineSetOn) {  // between frames the terminal is in its ASCII set
        frame += LINE_SET_OFF;
        shown.lineSetOn = false;
    }
    if (screen.cursorVisible) appendCursor(screen, shown, frame);
}

void requestRepaint(TextScreen& screen, ShownState& shown) {
    shown.modesSet = false;
    shown.cursorRow = 0;
    shown.cursorVisible = true;  // unknown: hide it again explicitly
    shown.shapeSet = false;
    if (!screen.written) return;
    const int bells = screen.damage.bells;
    screen.damage = Damage{};
    screen.damage.bells = bells;
    screen.damage.clear = true;
    for (int row = 1; row <= screen.height; ++row) screen.damage.rows[row] = {1, screen.width};
}

void renderRestore(const TextScreen& screen, ShownState& shown, std::string& frame) {
    if (!shown.modesSet) return;  // the terminal was never changed
    const std::string_view restore = screenResetSequence(*shown.glyphs);
    const std::size_t regionReset = restore.find("\033[r") + 3;
    frame += restore.substr(0, regionReset);
    const TerminalCell at = shownCursor(screen, shown);
    shown.cursorRow = 0;
    appendMove(frame, shown, at.row, at.column);
    frame += restore.substr(regionReset);
    shown.modesSet = false;
    shown.cursorVisible = true;
    shown.lineSetOn = false;
}

std::string_view screenResetSequence(const GlyphTable& glyphs) {
    return glyphs.usesLineSet ? RESTORE_WITH_ASCII : RESTORE_SEQUENCE;
}

}  // namespace console
