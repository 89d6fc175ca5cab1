// The text screen model: cells, cursor, the scroll region of all rows but the last, and the
// changes not yet shown. Plain data and functions; no terminal is touched here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace console {

inline constexpr std::uint8_t TEXT_ATTRIBUTE = 0x07;
inline constexpr int MAX_ROWS = 50;
inline constexpr int MAX_COLUMNS = 80;
// Rows that left the top of the region between two frames and are kept for the terminal's
// history: the newest ones, as many as the default history of tmux and xterm holds. Older
// ones of a larger burst are never shown.
inline constexpr int GONE_ROWS_KEPT = 2048;
// Where the count of rows gone stops; as goneBeforeClear, no clear in the frame yet.
inline constexpr int ROWS_GONE_LIMIT = 1 << 30;

struct Cell {
    std::uint8_t code = ' ';
    std::uint8_t attribute = TEXT_ATTRIBUTE;
};

// Columns first..last of a row changed; first > last: the row is clean.
struct DirtySpan {
    std::uint8_t first = 255;
    std::uint8_t last = 0;
    constexpr bool dirty() const { return first <= last; }
};

// Written by the model, taken by the renderer.
// Reset field by field by clearScreen, which keeps the bells.
struct Damage {
    std::array<DirtySpan, MAX_ROWS + 1> rows{};  // index = row, 1-based like the cursor
    int regionScrolls = 0;                       // scrolls of rows 1..H-1 not yet shown
    int bells = 0;
    bool clear = false;  // the whole terminal must be blanked before anything else
    // Rows that left the top of the region since the last frame, a clear or a repaint
    // notwithstanding (GoneRows keeps the newest of them).
    int rowsGone = 0;
    // How many of them left before the first clear or repaint of the frame (all of them while
    // there is none): only those can still be what the terminal shows.
    int goneBeforeClear = ROWS_GONE_LIMIT;
    // Bit i: the (i + 1)-th of them had changes the terminal did not show yet.
    std::uint64_t goneChanged = 0;
};

// The terminal must be blanked before the frame's other changes (a clear, a repaint).
inline void markClear(Damage& d) {
    if (!d.clear) d.goneBeforeClear = d.rowsGone;
    d.clear = true;
}

// An allocator whose elements start as the memory gives them: a large store of them stays
// the kernel's fresh pages, out of the resident memory, until something is written there.
template <typename T>
struct UntouchedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UntouchedAllocator<U>;
    };
    UntouchedAllocator() = default;
    template <typename U>
    UntouchedAllocator(const UntouchedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The rows that left the top of the region, their codes (every cell has TEXT_ATTRIBUTE), in
// a ring of GONE_ROWS_KEPT rows that is only there while a terminal shows the screen. A row
// is read only after it was stored, so the ring's memory is touched only as far as rows
// have left: a session that scrolls little keeps little of it resident.
struct GoneRows {
    // Row n (counted from the start) at n % GONE_ROWS_KEPT.
    std::vector<std::uint8_t, UntouchedAllocator<std::uint8_t>> codes;
    std::uint64_t total = 0;  // rows that have left since the start
};

enum class CursorShape : std::uint8_t { Underline, Block };

struct TextScreen {
    std::uint8_t width = 80, height = 25;
    std::uint8_t cursorRow = 1, cursorColumn = 1;  // column width+1: past the end of the line
    bool cursorVisible = false;                    // only the line editor shows it
    CursorShape cursorShape = CursorShape::Underline;
    bool written = false;        // something was output to the screen
    bool scrollAtFirst = false;  // started on row H: scroll the region once at the first output
    bool clearAtFirst = false;   // terminal of another size: blank it at the first output
    bool labelLine = false;      // the function-key label line is shown on row H
    // Storage slot of each row, so that a scroll moves slot numbers instead of cells.
    std::array<std::uint8_t, MAX_ROWS + 1> rowSlot{};
    // A scroll of the region turns the entries of its rows in rowSlot and damage.rows by one
    // instead of moving them all: region row r is at index r + rowTurn, less H - 1 past the
    // region bottom (rowIndex). settleRows puts them back in order, before a frame is drawn.
    std::uint8_t rowTurn = 0;
    // Bit k set: the cells of slot k are all blanks, so that blanking them again (the clear
    // of byte 12, which received data may hold often) costs nothing.
    std::uint64_t blankSlots = ~std::uint64_t{0};
    // Sixteen cells more than the rows hold: room for a block of sixteen stored at the end of
    // the last row (storeGlyphRun writes them back as they are).
    std::array<Cell, MAX_ROWS * MAX_COLUMNS + 16> cells{};
    Damage damage;
    GoneRows gone;
};

// Geometry and start: a blank model of width x height with the cursor at (row, column).
TextScreen makeScreen(int width, int height, int row = 1, int column = 1);

constexpr int regionBottom(const TextScreen& s) { return s.height - 1; }

// Where the entries of a row are in rowSlot and damage.rows.
constexpr int rowIndex(const TextScreen& s, int row) {
    const int bottom = regionBottom(s);
    if (row > bottom) return row;
    const int i = row + s.rowTurn;
    return i > bottom ? i - bottom : i;
}
inline std::uint8_t slotOf(const TextScreen& s, int row) {
    return s.rowSlot[static_cast<std::size_t>(rowIndex(s, row))];
}
inline DirtySpan& rowDamage(TextScreen& s, int row) {
    return s.damage.rows[static_cast<std::size_t>(rowIndex(s, row))];
}
inline const DirtySpan& rowDamage(const TextScreen& s, int row) {
    return s.damage.rows[static_cast<std::size_t>(rowIndex(s, row))];
}
// The entries of every row back at the row's own index, so that rowSlot[row] and
// damage.rows[row] are the row's: the renderer reads them so.
void settleRows(TextScreen& s);

// From now on the rows that leave the top of the region are kept for the terminal's history.
void keepGoneRows(TextScreen& s);
// The codes of the n-th row that left (counted from 0 at the start), when it is still kept.
inline const std::uint8_t* goneRow(const TextScreen& s, std::uint64_t n) {
    if (s.gone.codes.empty() || n >= s.gone.total || s.gone.total - n > GONE_ROWS_KEPT)
        return nullptr;
    return &s.gone.codes[static_cast<std::size_t>(n % GONE_ROWS_KEPT) * MAX_COLUMNS];
}

inline Cell* rowCells(TextScreen& s, int row) {
    return &s.cells[static_cast<std::size_t>(slotOf(s, row)) * MAX_COLUMNS];
}
inline const Cell* rowCells(const TextScreen& s, int row) {
    return &s.cells[static_cast<std::size_t>(slotOf(s, row)) * MAX_COLUMNS];
}
inline const Cell& cellAt(const TextScreen& s, int row, int column) {
    return rowCells(s, row)[column - 1];
}

inline void markDirty(TextScreen& s, int row, int first, int last) {
    DirtySpan& span = rowDamage(s, row);
    span.first = static_cast<std::uint8_t>(first < span.first ? first : span.first);
    span.last = static_cast<std::uint8_t>(last > span.last ? last : span.last);
}

// The code shown as its glyph in the cell at the cursor, which must be inside the row: no
// wrap, no control action. The fields are read before the cell is stored, since a byte
// store may alias any of them.
inline void storeGlyphNoWrap(TextScreen& s, std::uint8_t code) {
    const auto index = static_cast<std::size_t>(rowIndex(s, s.cursorRow));
    const int column = s.cursorColumn;
    const std::uint8_t slot = s.rowSlot[index];
    Cell* cell = &s.cells[static_cast<std::size_t>(slot) * MAX_COLUMNS +
                          static_cast<std::size_t>(column - 1)];
    DirtySpan& span = s.damage.rows[index];
    const int first = span.first;
    const int last = span.last;
    s.cursorColumn = static_cast<std::uint8_t>(column + 1);
    span.first = static_cast<std::uint8_t>(column < first ? column : first);
    span.last = static_cast<std::uint8_t>(column > last ? column : last);
    s.blankSlots &= ~(std::uint64_t{1} << slot);
    *cell = Cell{code, TEXT_ATTRIBUTE};
}

// The first output to the screen: the pending clear or start-up scroll, the cursor hidden.
void beginOutput(TextScreen& s);

void newLine(TextScreen& s);  // CR and LF, the line end, the wrap before a glyph
// The line end of plain character output (the stop texts): as newLine, except that from row
// H it only goes up to the region bottom, without a scroll.
void plainLineEnd(TextScreen& s);
void scrollRegionUp(TextScreen& s);  // rows 1..H-1; row H never scrolls
void clearScreen(TextScreen& s);     // byte 12
void blankRow(TextScreen& s, int row);
// Every code shown as its glyph, control codes included, with the wrap at column W + 1.
void drawGlyph(TextScreen& s, std::uint8_t code);
// The control-code table: ten codes act, every other code is drawn as its glyph. No room rule.
void writeCharOnScreen(TextScreen& s, std::uint8_t b);
// count codes shown as their glyphs from the cursor on, in one step: no wrap, no control
// action; they must fit in the rest of the row (count <= W + 1 - cursor column). readable (at
// least count): how many codes from codes on may be read; with sixteen readable a short run
// is one block too.
void storeGlyphRun(TextScreen& s, const std::uint8_t* codes, std::size_t count,
                   std::size_t readable);
inline void storeGlyphRun(TextScreen& s, const std::uint8_t* codes, std::size_t count) {
    storeGlyphRun(s, codes, count, count);
}
// The plain glyphs at the front of codes, up to limit of them (limit <= W + 1 - cursor column),
// stored from the cursor on in the same step that finds where they end: how many were
// stored. readable (at least limit): how many codes from codes on may be read.
std::size_t storePlainGlyphs(TextScreen& s, const std::uint8_t* codes, std::size_t limit,
                             std::size_t readable);
// Lines of plain glyphs on the region bottom, each ended by LF or CR: each stored as the whole
// row (blanks after its glyphs) and the region scrolled, in one step per line. The first line
// goes on from the cursor, where the row must be blank from there on (else nothing is taken).
// Only lines of at most longest glyphs end so; a line that does not fit the row, or is not
// ended by LF or CR, is stored as far as it goes and ends the steps. How many of the count
// bytes were taken; readable (at least count): how many may be read from bytes on.
std::size_t storeTextLines(TextScreen& s, const std::uint8_t* bytes, std::size_t count,
                           std::size_t readable, std::size_t longest);
// The same as built for every x86-64: storeTextLines uses AVX2 where the machine has it, and the
// tests hold the two against each other.
std::size_t storeTextLinesWithoutAvx2(TextScreen& s, const std::uint8_t* bytes, std::size_t count,
                                      std::size_t readable, std::size_t longest);
// Row H: the function-key label line when it is switched on, else blanks.
void drawLabelLine(TextScreen& s);

}  // namespace console
