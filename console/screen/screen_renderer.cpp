#include "console/screen/screen_renderer.hpp"
#include "console/screen/text_screen.hpp"

#include <algorithm>
#include <utility>

namespace console {
namespace {

constexpr std::string_view HIDE_CURSOR = "\033[?25l";
constexpr std::string_view SHOW_CURSOR = "\033[?25h";
constexpr std::string_view AUTOWRAP_OFF = "\033[?7l";
// The hand-back: the region reset, then (after the cursor is placed) autowrap on, the default
// cursor shape, SGR 0, the cursor shown.
constexpr std::string_view REGION_RESET = "\033[r";
constexpr std::string_view MODES_BACK = "\033[?7h\033[0 q\033[0m\033[?25h";
constexpr std::string_view RESTORE_SEQUENCE = "\033[r\033[?7h\033[0 q\033[0m\033[?25h";
// The same, selecting the ASCII set again first, for a terminal that was given line glyphs.
constexpr std::string_view RESTORE_WITH_ASCII = "\033(B\033[r\033[?7h\033[0 q\033[0m\033[?25h";
static_assert(RESTORE_SEQUENCE.substr(0, REGION_RESET.size()) == REGION_RESET &&
              RESTORE_SEQUENCE.substr(REGION_RESET.size()) == MODES_BACK);
static_assert(RESTORE_WITH_ASCII.substr(0, LINE_SET_OFF.size()) == LINE_SET_OFF &&
              RESTORE_WITH_ASCII.substr(LINE_SET_OFF.size()) == RESTORE_SEQUENCE);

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

inline std::uint8_t codeOf(const Cell& cell) { return cell.code; }
inline std::uint8_t codeOf(std::uint8_t code) { return code; }

// The glyphs of count cells (or codes); the graphics set is switched on and off only for a
// table that has line glyphs, so drawing for a UTF-8 terminal stays one lookup per cell.
template <bool USES_LINE_SET, typename CellOrCode>
void appendCells(std::string& frame, ShownState& shown, const CellOrCode* cells,
                 std::size_t count) {
    const Glyph* glyphs = shown.glyphs->glyphs.data();
    bool lineSetOn = shown.lineSetOn;
    for (std::size_t i = 0; i < count; ++i) {
        const Glyph& g = glyphs[codeOf(cells[i])];
        if (USES_LINE_SET && g.lineSet != lineSetOn) {
            frame += g.lineSet ? LINE_SET_ON : LINE_SET_OFF;
            lineSetOn = g.lineSet;
        }
        frame.append(g.bytes, g.length);
    }
    shown.lineSetOn = lineSetOn;
}

// Columns first..last of a model row (cells or codes) at a terminal row, as far as the
// window shows them.
template <typename CellOrCode>
void appendRowPart(std::string& frame, ShownState& shown, const CellOrCode* row, int width,
                   int terminalRow, int first, int last) {
    const int left = shown.window.left;
    first = std::max(first, left + 1);
    last = std::min({last, width, left + shown.terminalColumns});
    if (first > last) return;
    // The row below the last one drawn, off the region's bottom (where a line feed scrolls):
    // shorter than a move.
    if (shown.cursorRow != 0 && shown.cursorRow == terminalRow - 1 && first - left == 1 &&
        shown.cursorRow != shown.regionBottom)
        frame += "\r\n";
    else
        appendMove(frame, shown, terminalRow, first - left);
    const std::size_t count = static_cast<std::size_t>(last - first + 1);
    if (shown.glyphs->usesLineSet)
        appendCells<true>(frame, shown, row + (first - 1), count);
    else
        appendCells<false>(frame, shown, row + (first - 1), count);
    // With autowrap off the terminal keeps the cursor in its last column; do not rely on it.
    const int end = last - left;
    shown.cursorRow = terminalRow;
    shown.cursorColumn = end < shown.terminalColumns ? end + 1 : 0;
    if (shown.cursorColumn == 0) shown.cursorRow = 0;
}

void appendSpan(std::string& frame, ShownState& shown, const TextScreen& s, int row,
                DirtySpan span) {
    if (row == s.height) shown.lastRowInked = true;
    appendRowPart(frame, shown, rowCells(s, row), s.width, row - shown.window.top, span.first,
                  span.last);
}

void markAllRows(const TextScreen& s, Damage& d, int lastRow) {
    for (int row = 1; row <= lastRow; ++row) d.rows[row] = DirtySpan{1, s.width};
}

// How many columns from the first hold all the glyphs of a row: the rest are blanks.
template <typename CellOrCode>
int inkedWidth(const CellOrCode* row, int width) {
    while (width > 0 && codeOf(row[width - 1]) == ' ') --width;
    return width;
}

int inkedWidth(const TextScreen& s, int row) {
    if ((s.blankSlots & (std::uint64_t{1} << slotOf(s, row))) != 0) return 0;
    return inkedWidth(rowCells(s, row), s.width);
}

// Blanks the terminal without handing a row to its history: tmux and VTE take an erase of
// the whole screen (tmux also one from its first cell) as a scroll of it into the history.
void appendBlankTerminal(std::string& frame, ShownState& shown) {
    frame += "\033[2H\033[J\033[H\033[K";
    shown.cursorRow = 1;
    shown.cursorColumn = 1;
    shown.lastRowInked = false;
}

// Every row the window shows drawn again on a blank terminal: only its glyphs.
void markInkedRows(const TextScreen& s, const ShownState& shown, Damage& d) {
    const int lastRow = std::min<int>(s.height, shown.window.top + shown.terminalRows);
    for (int row = shown.window.top + 1; row <= lastRow; ++row) {
        const int width = inkedWidth(s, row);
        d.rows[row] = width > 0 ? DirtySpan{1, static_cast<std::uint8_t>(width)} : DirtySpan{};
    }
}

// The rows that left the shown part of the region since the last frame, oldest first. Row i
// stood on the window's top row when the region scrolled for the (i + 1)-th time: a row that
// has since scrolled off the model (kept in GoneRows), or on a window moved down a row that
// is still in the model above the window.
class LeftRows {
public:
    LeftRows(const TextScreen& s, const Damage& d, int top) : s_(s), d_(d), top_(top) {}

    int count() const { return d_.rowsGone; }
    // The first row that can still be had: older ones of a large burst are not kept.
    int firstKept() const { return std::max(0, d_.rowsGone - GONE_ROWS_KEPT - top_); }

    // Row i as the codes it left with, or else as model cells; both null: not kept.
    void row(int i, const std::uint8_t*& codes, const Cell*& cells) const {
        codes = nullptr;
        cells = nullptr;
        const int j = i + top_;  // the how-manieth row to leave the model
        // A row that left the window before a clear and the model after it, or is still in
        // the model, was blanked since.
        if (top_ > 0 && i < d_.goneBeforeClear && j >= d_.goneBeforeClear) return;
        if (j < d_.rowsGone)
            codes = goneRow(s_, s_.gone.total - static_cast<std::uint64_t>(d_.rowsGone - j));
        else
            cells = rowCells(s_, j - d_.rowsGone + 1);
    }

    // Row i is the terminal's row i + 1 as the last frame left it.
    bool onTerminal(int i) const {
        if (i >= d_.goneBeforeClear) return false;
        const int j = i + top_;
        if (j >= d_.rowsGone) return !d_.rows[j - d_.rowsGone + 1].dirty();
        if (j >= 64 || (d_.goneChanged >> j & 1) != 0) return false;
        return goneRow(s_, s_.gone.total - static_cast<std::uint64_t>(d_.rowsGone - j)) != nullptr;
    }

private:
    const TextScreen& s_;
    const Damage& d_;
    int top_;
};

// Line feeds on the terminal's last row, with the scroll region the whole terminal: every
// terminal (tmux too) hands the rows that leave its top to its history only then.
void appendLineFeeds(std::string& frame, ShownState& shown, int count) {
    if (count <= 0) return;
    if (shown.regionBottom < shown.terminalRows) {
        frame += "\033[r";
        shown.regionBottom = shown.terminalRows;
        shown.cursorRow = 0;
    }
    appendMove(frame, shown, shown.terminalRows, 1);
    frame.append(static_cast<std::size_t>(count), '\n');
    shown.cursorColumn = 0;  // a line feed may also return the carriage
    shown.cursorRow = 0;
}

// The rows that left the window and the terminal never showed as they left, each drawn on a
// blank terminal and scrolled into its history, a terminal's height at a time. The terminal
// is blank afterwards.
void appendUnshownRows(std::string& frame, ShownState& shown, const TextScreen& s,
                       const LeftRows& left, int first) {
    appendBlankTerminal(frame, shown);
    int drawn = 0;
    for (int i = first; i < left.count(); ++i) {
        const std::uint8_t* codes;
        const Cell* cells;
        left.row(i, codes, cells);
        if (codes == nullptr && cells == nullptr) continue;
        ++drawn;
        if (codes != nullptr)
            appendRowPart(frame, shown, codes, inkedWidth(codes, s.width), drawn, 1, s.width);
        else
            appendRowPart(frame, shown, cells, inkedWidth(cells, s.width), drawn, 1, s.width);
        if (drawn == shown.terminalRows) {
            appendLineFeeds(frame, shown, drawn);
            drawn = 0;
        }
    }
    appendLineFeeds(frame, shown, drawn);
}

// The rows that left the shown part of the region since the last frame reach the terminal's
// history, once each and in order, and the terminal shows what stayed: the ones it still
// shows as they left scroll off by line feeds (which also move what stayed, as the model
// did); the rest is drawn and scrolled off, then the window drawn again.
void appendScrolls(std::string& frame, ShownState& shown, TextScreen& s, Damage& d) {
    const int bottom = shown.regionBottom;  // on the terminal
    const int top = shown.window.top;
    const LeftRows left(s, d, top);
    int fed = 0;
    while (fed < left.count() && fed < bottom && left.onTerminal(fed)) ++fed;
    const bool lastRowShown = bottom == regionBottom(s) - top && bottom < shown.terminalRows;
    if (fed == left.count() && !d.clear) {
        const bool lastRowInked = shown.lastRowInked;
        appendLineFeeds(frame, shown, fed);
        if (bottom < regionBottom(s) - top) {
            // The model's region goes on below the terminal: the rows that scrolled into view
            // are not the blank ones the terminal brought in.
            for (int row = bottom - fed + 1; row <= bottom; ++row)
                d.rows[row + top] = DirtySpan{1, s.width};
        } else if (lastRowShown) {
            // The model's row H moved up with the rest: off the region's new rows, and back.
            if (lastRowInked) {
                appendMove(frame, shown, bottom + 1 - fed, 1);
                frame += "\033[K";
            }
            const int width = inkedWidth(s, s.height);
            d.rows[s.height] =
                width > 0 ? DirtySpan{1, static_cast<std::uint8_t>(width)} : DirtySpan{};
            shown.lastRowInked = false;
        }
    } else {
        appendLineFeeds(frame, shown, fed);
        appendUnshownRows(frame, shown, s, left, std::max(fed, left.firstKept()));
        d.clear = false;
        markInkedRows(s, shown, d);
    }
    if (shown.regionBottom != bottom) appendRegion(s, shown, frame);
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
    settleRows(screen);
    Damage d = std::exchange(screen.damage, Damage{});
    const ShownWindow window = windowFor(screen, shown.terminalRows, shown.terminalColumns);
    if (window != shown.window) {  // the window moved: every shown cell changes
        // Rows that left the window because it moved down are not handed to the history, nor
        // the ones that scrolled off in the same frame.
        if (window.top != shown.window.top) d.rowsGone = 0;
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
    if (d.bells > 0) frame += '\a';  // several bells within one flush sound once
    if (d.rowsGone > 0) appendScrolls(frame, shown, screen, d);
    if (d.clear) appendBlankTerminal(frame, shown);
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
    settleRows(screen);
    // The rows that left the region since the last frame still go to the history; what the
    // terminal shows is unknown now, so none of them is taken from it.
    Damage d;
    d.bells = screen.damage.bells;
    d.rowsGone = screen.damage.rowsGone;
    d.goneBeforeClear = 0;
    d.clear = true;
    screen.damage = d;
    for (int row = 1; row <= screen.height; ++row) {
        const int width = inkedWidth(screen, row);  // the terminal is blanked first
        if (width > 0) screen.damage.rows[row] = {1, static_cast<std::uint8_t>(width)};
    }
}

void renderRestore(const TextScreen& screen, ShownState& shown, std::string& frame) {
    if (!shown.modesSet) return;  // the terminal was never changed
    if (shown.glyphs->usesLineSet) frame += LINE_SET_OFF;
    frame += REGION_RESET;
    const TerminalCell at = shownCursor(screen, shown);
    shown.cursorRow = 0;
    appendMove(frame, shown, at.row, at.column);
    frame += MODES_BACK;
    shown.modesSet = false;
    shown.cursorVisible = true;
    shown.lineSetOn = false;
}

std::string_view screenResetSequence(const GlyphTable& glyphs) {
    return glyphs.usesLineSet ? RESTORE_WITH_ASCII : RESTORE_SEQUENCE;
}

}  // namespace console
