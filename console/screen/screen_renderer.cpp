#include "console/screen/screen_renderer.hpp"

#include <algorithm>
#include <utility>

#include "console/screen/code_page_437.hpp"

namespace console {
namespace {

struct Utf8Glyph {
    char bytes[4]{};
    std::uint8_t length = 0;
};

constexpr Utf8Glyph encodeUtf8(char32_t point) {
    Utf8Glyph g;
    if (point < 0x80) {
        g.bytes[0] = static_cast<char>(point);
        g.length = 1;
    } else if (point < 0x800) {
        g.bytes[0] = static_cast<char>(0xC0 | (point >> 6));
        g.bytes[1] = static_cast<char>(0x80 | (point & 0x3F));
        g.length = 2;
    } else {
        g.bytes[0] = static_cast<char>(0xE0 | (point >> 12));
        g.bytes[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        g.bytes[2] = static_cast<char>(0x80 | (point & 0x3F));
        g.length = 3;
    }
    return g;
}

constexpr std::array<Utf8Glyph, 256> makeGlyphs() {
    std::array<Utf8Glyph, 256> glyphs{};
    for (std::size_t code = 0; code < 256; ++code) glyphs[code] = encodeUtf8(CP437_CODE_POINTS[code]);
    return glyphs;
}

constexpr std::array<Utf8Glyph, 256> GLYPHS = makeGlyphs();

std::array<std::string_view, 256> makeGlyphViews() {
    std::array<std::string_view, 256> views{};
    for (std::size_t code = 0; code < 256; ++code)
        views[code] = std::string_view(GLYPHS[code].bytes, GLYPHS[code].length);
    return views;
}

constexpr std::string_view HIDE_CURSOR = "\033[?25l";
constexpr std::string_view SHOW_CURSOR = "\033[?25h";
constexpr std::string_view AUTOWRAP_OFF = "\033[?7l";
constexpr std::string_view RESTORE_SEQUENCE = "\033[r\033[?7h\033[0 q\033[0m\033[?25h";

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

int visibleRows(const TextScreen& s, const ShownState& shown) {
    return std::min<int>(s.height, shown.terminalRows);
}

int visibleColumns(const TextScreen& s, const ShownState& shown) {
    return std::min<int>(s.width, shown.terminalColumns);
}

// The terminal's scroll region: the model's rows 1..H-1, as far as the terminal has them.
int terminalRegionBottom(const TextScreen& s, const ShownState& shown) {
    return std::min(regionBottom(s), shown.terminalRows);
}

void appendModes(const TextScreen& s, ShownState& shown, std::string& frame) {
    frame += "\033[0m";
    frame += AUTOWRAP_OFF;
    frame += "\033[1;";
    appendNumber(frame, std::max(terminalRegionBottom(s, shown), 1));
    frame += 'r';
    frame += HIDE_CURSOR;
    shown.cursorVisible = false;
    shown.cursorRow = 0;  // setting the region moves the cursor
    shown.modesSet = true;
}

void appendSpan(std::string& frame, ShownState& shown, const TextScreen& s, int row,
                DirtySpan span) {
    const int last = std::min<int>(span.last, visibleColumns(s, shown));
    if (span.first > last) return;
    appendMove(frame, shown, row, span.first);
    const Cell* cells = rowCells(s, row);
    for (int column = span.first; column <= last; ++column) {
        const Utf8Glyph& g = GLYPHS[cells[column - 1].code];
        frame.append(g.bytes, g.length);
    }
    // With autowrap off the terminal keeps the cursor in its last column; do not rely on it.
    shown.cursorColumn = last < shown.terminalColumns ? last + 1 : 0;
    if (shown.cursorColumn == 0) shown.cursorRow = 0;
}

void appendScrolls(std::string& frame, ShownState& shown, TextScreen& s, Damage& d) {
    const int bottom = regionBottom(s);
    // A line feed on the region bottom scrolls the terminal's region. When more rows scrolled
    // than the region holds, or the terminal does not show the whole region, repainting the
    // region is both cheaper and right.
    if (d.regionScrolls >= bottom || shown.terminalRows < bottom) {
        for (int row = 1; row <= bottom; ++row) d.rows[row] = DirtySpan{1, s.width};
        return;
    }
    appendMove(frame, shown, bottom, 1);
    frame.append(static_cast<std::size_t>(d.regionScrolls), '\n');
    shown.cursorColumn = 0;  // a line feed may also return the carriage
    shown.cursorRow = 0;
}

}  // namespace

const std::array<std::string_view, 256> GLYPH_UTF8 = makeGlyphViews();

void renderChanges(TextScreen& screen, ShownState& shown, std::string& frame) {
    if (!screen.written) return;  // nothing is drawn before the first output
    Damage d = std::exchange(screen.damage, Damage{});
    if (!shown.modesSet) appendModes(screen, shown, frame);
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
    const int rows = visibleRows(screen, shown);
    for (int row = 1; row <= rows; ++row)
        if (d.rows[row].dirty()) appendSpan(frame, shown, screen, row, d.rows[row]);
    if (screen.cursorVisible) {
        if (!shown.shapeSet || shown.cursorShape != screen.cursorShape) {
            frame += screen.cursorShape == CursorShape::Block ? "\033[2 q" : "\033[4 q";
            shown.cursorShape = screen.cursorShape;
            shown.shapeSet = true;
        }
        const int row = std::min<int>(screen.cursorRow, std::max(shown.terminalRows, 1));
        const int column = std::min({static_cast<int>(screen.cursorColumn),
                                     static_cast<int>(screen.width),
                                     std::max(shown.terminalColumns, 1)});
        appendMove(frame, shown, row, column);
        if (!shown.cursorVisible) {
            frame += SHOW_CURSOR;
            shown.cursorVisible = true;
        }
    }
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
    frame += "\033[r";
    const int row = std::clamp<int>(screen.cursorRow, 1, std::max(shown.terminalRows, 1));
    const int column = std::clamp<int>(screen.cursorColumn, 1,
                                       std::min<int>(screen.width, std::max(shown.terminalColumns, 1)));
    shown.cursorRow = 0;
    appendMove(frame, shown, row, column);
    frame += RESTORE_SEQUENCE.substr(3);
    shown.modesSet = false;
    shown.cursorVisible = true;
}

std::string_view screenResetSequence() { return RESTORE_SEQUENCE; }

}  // namespace console
