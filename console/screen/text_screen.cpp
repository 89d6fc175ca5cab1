#include "console/screen/text_screen.hpp"

#include <algorithm>
#include <cstring>

#include "console/screen/glyph_runs.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

namespace console {
namespace {

constexpr Cell BLANK_CELL{' ', TEXT_ATTRIBUTE};

constexpr std::array<Cell, MAX_COLUMNS> makeBlankRow() {
    std::array<Cell, MAX_COLUMNS> row{};
    row.fill(BLANK_CELL);
    return row;
}
constexpr std::array<Cell, MAX_COLUMNS> BLANK_ROW = makeBlankRow();

// Blanks the cells of a row with TEXT_ATTRIBUTE, in one copy, unless they are blanks already.
// The copy is of a whole slot whatever the width, so that it is a few block moves instead of
// a call; the cells past the width are never shown.
void fillBlank(TextScreen& s, int row) {
    const std::uint64_t slot = std::uint64_t{1} << slotOf(s, row);
    if ((s.blankSlots & slot) != 0) return;
    std::memcpy(rowCells(s, row), BLANK_ROW.data(), sizeof BLANK_ROW);  // a fixed length
    s.blankSlots |= slot;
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
    // Blanks up to a column 8k + 1, W + 1 included: the ones that fit the row in one run, the
    // rest (only where W is no multiple of 8) one by one, with the wrap.
    static constexpr std::uint8_t BLANKS[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (s.cursorColumn > s.width) newLine(s);
    const int stop = (s.cursorColumn - 1) / 8 * 8 + 9;
    const int end = std::min(stop, s.width + 1);
    storeGlyphRun(s, BLANKS, static_cast<std::size_t>(end - s.cursorColumn), sizeof BLANKS);
    while ((s.cursorColumn - 1) % 8 != 0) drawGlyph(s, ' ');
}

}  // namespace

TextScreen makeScreen(int width, int height, int row, int column) {
    TextScreen s;
    s.width = static_cast<std::uint8_t>(std::clamp(width, 1, MAX_COLUMNS));
    s.height = static_cast<std::uint8_t>(std::clamp(height, 2, MAX_ROWS));
    for (std::size_t r = 1; r <= MAX_ROWS; ++r) s.rowSlot[r] = static_cast<std::uint8_t>(r - 1);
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
        markClear(s.damage);
    }
    if (s.scrollAtFirst) {  // the terminal's cursor was on row H: output starts on a blank H-1
        s.scrollAtFirst = false;
        scrollRegionUp(s);
    }
}

void keepGoneRows(TextScreen& s) {
    s.gone.codes.resize(static_cast<std::size_t>(GONE_ROWS_KEPT) * MAX_COLUMNS);
}

namespace {

// The top row, whose entries are at topIndex (rowIndex), leaves the region: the counts, and
// whether the terminal still shows it as it is. Where its codes go in the ring; null while no
// ring is kept.
std::uint8_t* countTopRowGone(TextScreen& s, int topIndex) {
    Damage& d = s.damage;
    if (d.rowsGone < 64 && d.rows[static_cast<std::size_t>(topIndex)].dirty())
        d.goneChanged |= std::uint64_t{1} << d.rowsGone;
    // A terminal that takes nothing for long may leave the counts growing: they stop where
    // the oldest rows are long forgotten anyway.
    if (d.rowsGone < ROWS_GONE_LIMIT) {
        ++d.rowsGone;
        ++d.regionScrolls;
    }
    if (s.gone.codes.empty()) return nullptr;
    std::uint8_t* to =
        &s.gone.codes[static_cast<std::size_t>(s.gone.total % GONE_ROWS_KEPT) * MAX_COLUMNS];
    ++s.gone.total;
    return to;
}

// The top row leaves the region: its codes go to the ring. Its slot becomes the region
// bottom's, which starts blank: where the codes are taken sixteen cells at a time, the same
// pass blanks the cells.
void keepTopRow(TextScreen& s) {
    std::uint8_t* to = countTopRowGone(s, rowIndex(s, 1));
    if (to == nullptr) return;
    if ((s.blankSlots & (std::uint64_t{1} << slotOf(s, 1))) != 0) {
        std::memset(to, ' ', MAX_COLUMNS);
        return;
    }
    Cell* from = rowCells(s, 1);
#if defined(__SSE2__)
    // Sixteen cells at a time: their codes are the low bytes of the code-attribute pairs.
    static_assert(MAX_COLUMNS % 16 == 0);
    static_assert(sizeof(Cell) == 2, "a cell is its code followed by its attribute");
    const __m128i codes = _mm_set1_epi16(0x00FF);
    const __m128i blanks = _mm_set1_epi16(static_cast<short>(TEXT_ATTRIBUTE << 8 | ' '));
    for (int i = 0; i < MAX_COLUMNS; i += 16) {
        auto* low = reinterpret_cast<__m128i*>(from + i);
        auto* high = reinterpret_cast<__m128i*>(from + i + 8);
        const __m128i lowCells = _mm_loadu_si128(low);
        const __m128i highCells = _mm_loadu_si128(high);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(to + i),
            _mm_packus_epi16(_mm_and_si128(lowCells, codes), _mm_and_si128(highCells, codes)));
        _mm_storeu_si128(low, blanks);
        _mm_storeu_si128(high, blanks);
    }
    s.blankSlots |= std::uint64_t{1} << slotOf(s, 1);
#else
    for (int i = 0; i < MAX_COLUMNS; ++i) to[i] = from[i].code;
#endif
}

}  // namespace

void blankRow(TextScreen& s, int row) {
    fillBlank(s, row);
    markDirty(s, row, 1, s.width);
}

void scrollRegionUp(TextScreen& s) {
    const int bottom = regionBottom(s);
    if (bottom < 1) return;
    keepTopRow(s);
    // The entries of the top row become the region bottom's, and every other row's those of
    // the row below it, by one turn of the region's entries. Row H keeps its own; the rows
    // past H are not used.
    const int top = rowIndex(s, 1);
    s.rowTurn = static_cast<std::uint8_t>(s.rowTurn + 1 == bottom ? 0 : s.rowTurn + 1);
    fillBlank(s, bottom);  // unless keepTopRow blanked it already
    // The terminal blanks the new bottom row itself when it scrolls, so the row is clean.
    s.damage.rows[static_cast<std::size_t>(top)] = DirtySpan{};
}

void settleRows(TextScreen& s) {
    if (s.rowTurn == 0) return;
    const int bottom = regionBottom(s);
    std::rotate(s.rowSlot.begin() + 1, s.rowSlot.begin() + 1 + s.rowTurn,
                s.rowSlot.begin() + 1 + bottom);
    std::rotate(s.damage.rows.begin() + 1, s.damage.rows.begin() + 1 + s.rowTurn,
                s.damage.rows.begin() + 1 + bottom);
    s.rowTurn = 0;
}

namespace {

// Column 1 of the next row; on the region bottom the region scrolls under the cursor.
void nextRow(TextScreen& s) {
    s.cursorColumn = 1;
    if (s.cursorRow == regionBottom(s))
        scrollRegionUp(s);
    else
        ++s.cursorRow;
}

}  // namespace

void newLine(TextScreen& s) {
    if (s.cursorRow >= s.height) s.cursorRow = static_cast<std::uint8_t>(regionBottom(s));
    nextRow(s);
}

void plainLineEnd(TextScreen& s) {
    if (s.cursorRow < s.height) {
        nextRow(s);
        return;
    }
    s.cursorColumn = 1;
    s.cursorRow = static_cast<std::uint8_t>(regionBottom(s));
}

void clearScreen(TextScreen& s) {
    // The rows of the screen hold the slots 0 to H - 1 in some order: the ones not known to be
    // blank are blanked, slot by slot.
    std::uint64_t written = ~s.blankSlots & ~(~std::uint64_t{0} << s.height);
    for (; written != 0; written &= written - 1) {
        const auto slot = static_cast<std::size_t>(__builtin_ctzll(written));
        std::memcpy(&s.cells[slot * MAX_COLUMNS], BLANK_ROW.data(), sizeof BLANK_ROW);
    }
    s.blankSlots |= ~(~std::uint64_t{0} << s.height);
    s.damage.rows.fill(DirtySpan{});
    s.damage.regionScrolls = 0;
    markClear(s.damage);
    if (s.labelLine) drawLabelLine(s);
    s.cursorRow = 1;
    s.cursorColumn = 1;
}

void drawGlyph(TextScreen& s, std::uint8_t code) {
    if (s.cursorColumn > s.width) newLine(s);
    storeGlyphNoWrap(s, code);
}

void storeGlyphRun(TextScreen& s, const std::uint8_t* codes, std::size_t count,
                   std::size_t readable) {
    static_assert(sizeof(Cell) == 2, "a cell is its code followed by its attribute");
    if (count == 0) return;
    // The cursor and the changed columns first: the cell stores below may alias any field.
    const int column = s.cursorColumn;
    const int end = column + static_cast<int>(count) - 1;
    const auto index = static_cast<std::size_t>(rowIndex(s, s.cursorRow));
    const std::uint8_t slot = s.rowSlot[index];
    Cell* cells = &s.cells[static_cast<std::size_t>(slot) * MAX_COLUMNS] + (column - 1);
    DirtySpan& span = s.damage.rows[index];
    span.first = static_cast<std::uint8_t>(std::min<int>(span.first, column));
    span.last = static_cast<std::uint8_t>(std::max<int>(span.last, end));
    s.cursorColumn = static_cast<std::uint8_t>(end + 1);
    s.blankSlots &= ~(std::uint64_t{1} << slot);
#if defined(__SSE2__)
    // Sixteen codes at a time, each paired with the attribute: two stores of eight cells. A
    // run of sixteen or more ends with the last sixteen, overlapping what is already stored.
    if (count >= 16) {
        const __m128i attribute = _mm_set1_epi8(static_cast<char>(TEXT_ATTRIBUTE));
        const auto store16 = [&](std::size_t i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i),
                             _mm_unpacklo_epi8(v, attribute));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i + 8),
                             _mm_unpackhi_epi8(v, attribute));
        };
        for (std::size_t i = 0; i + 16 < count; i += 16) store16(i);
        store16(count - 16);
        return;
    }
    if (readable >= 16) {
        // A short run as one block of sixteen cells: the cells past the run get their own
        // codes and attributes back (the block may reach into the next slot, or into the
        // sixteen spare cells after the last one).
        static constexpr std::uint8_t ONES[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        const __m128i keep =  // 0xFF for the codes of the run
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(ONES + 16 - count));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes));
        const __m128i attribute = _mm_set1_epi8(static_cast<char>(TEXT_ATTRIBUTE));
        const auto blend = [](__m128i fresh, __m128i old, __m128i mask) {
            return _mm_or_si128(_mm_and_si128(mask, fresh), _mm_andnot_si128(mask, old));
        };
        auto* low = reinterpret_cast<__m128i*>(cells);
        auto* high = reinterpret_cast<__m128i*>(cells + 8);
        const __m128i oldLow = _mm_loadu_si128(low);
        const __m128i oldHigh = _mm_loadu_si128(high);
        _mm_storeu_si128(
            low, blend(_mm_unpacklo_epi8(v, attribute), oldLow, _mm_unpacklo_epi8(keep, keep)));
        _mm_storeu_si128(
            high, blend(_mm_unpackhi_epi8(v, attribute), oldHigh, _mm_unpackhi_epi8(keep, keep)));
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) cells[i] = Cell{codes[i], TEXT_ATTRIBUTE};
}

std::size_t storePlainGlyphs(TextScreen& s, const std::uint8_t* codes, std::size_t limit,
                             std::size_t readable) {
    std::size_t n = 0;
#if defined(__SSE2__)
    // Sixteen codes at a time are looked at and stored as cells at once; where the run stops,
    // its last sixteen are stored again, or for a run shorter than that the one block with
    // the cells past the run kept as they are (it may reach into the next slot, or into the
    // sixteen spare cells after the last one). A line of text is one loop whose end is found
    // once, not a scan and then a store of its own length.
    if (limit > 0 && readable >= 16) {
        const int column = s.cursorColumn;
        const auto index = static_cast<std::size_t>(rowIndex(s, s.cursorRow));
        const std::uint8_t slot = s.rowSlot[index];
        Cell* cells = &s.cells[static_cast<std::size_t>(slot) * MAX_COLUMNS] + (column - 1);
        const __m128i attribute = _mm_set1_epi8(static_cast<char>(TEXT_ATTRIBUTE));
        bool stopped = false;
        for (; n + 16 <= readable; n += 16) {
            const __m128i v = sse2::load16(codes + n);
            unsigned stops = sse2::glyphStops(v);
            if (limit - n < 16) stops |= ~0u << (limit - n);
            auto* low = reinterpret_cast<__m128i*>(cells + n);
            auto* high = reinterpret_cast<__m128i*>(cells + n + 8);
            if (stops == 0) {
                _mm_storeu_si128(low, _mm_unpacklo_epi8(v, attribute));
                _mm_storeu_si128(high, _mm_unpackhi_epi8(v, attribute));
                continue;
            }
            const auto k = static_cast<unsigned>(__builtin_ctz(stops));
            if (n + k >= 16) {
                // The last sixteen of the run, over cells already stored: nothing is read back.
                const std::size_t from = n + k - 16;
                const __m128i last = sse2::load16(codes + from);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + from),
                                 _mm_unpacklo_epi8(last, attribute));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + from + 8),
                                 _mm_unpackhi_epi8(last, attribute));
            } else if (k > 0) {
                // A run shorter than sixteen: the cells past it get their own codes and
                // attributes back. 0xFF for the codes of the run, over both bytes of a cell.
                const __m128i keep = _mm_cmpgt_epi8(
                    _mm_set1_epi8(static_cast<char>(k)),
                    _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
                const auto blend = [](__m128i fresh, __m128i old, __m128i mask) {
                    return _mm_or_si128(_mm_and_si128(mask, fresh), _mm_andnot_si128(mask, old));
                };
                _mm_storeu_si128(low, blend(_mm_unpacklo_epi8(v, attribute), _mm_loadu_si128(low),
                                            _mm_unpacklo_epi8(keep, keep)));
                _mm_storeu_si128(high, blend(_mm_unpackhi_epi8(v, attribute), _mm_loadu_si128(high),
                                             _mm_unpackhi_epi8(keep, keep)));
            }
            n += k;
            stopped = true;
            break;
        }
        if (n > 0) {
            DirtySpan& span = s.damage.rows[index];
            const int end = column + static_cast<int>(n) - 1;
            span.first = static_cast<std::uint8_t>(std::min<int>(span.first, column));
            span.last = static_cast<std::uint8_t>(std::max<int>(span.last, end));
            s.cursorColumn = static_cast<std::uint8_t>(end + 1);
            s.blankSlots &= ~(std::uint64_t{1} << slot);
        }
        if (stopped) return n;
    }
#endif
    const std::size_t rest = glyphRun(codes + n, limit - n, readable - n);
    storeGlyphRun(s, codes + n, rest, readable - n);
    return n + rest;
}

#if defined(__SSE2__)
namespace {

// The text-lines steps on blocks of sixteen bytes, which every x86-64 has.
namespace narrow {

// The codes of a row's worth of received bytes.
struct RowBytes {
    __m128i v[5];
};

inline RowBytes loadRow(const std::uint8_t* bytes) {
    RowBytes row;
    for (int k = 0; k < 5; ++k) row.v[k] = sse2::load16(bytes + 16 * k);
    return row;
}

// Bit k of the result: byte k of the row's worth is below 32.
inline void belowBlank(const RowBytes& row, std::uint64_t& front, unsigned& last) {
    unsigned below[5];
    for (int k = 0; k < 5; ++k)
        below[k] = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(row.v[k], _mm_set1_epi8(31)), row.v[k])));
    front =
        below[0] | below[1] << 16 | std::uint64_t{below[2]} << 32 | std::uint64_t{below[3]} << 48;
    last = below[4];
}

// The cells of a whole row: the first run codes of the row's worth, then blanks.
inline void storeRow(Cell* cells, const RowBytes& row, std::size_t run) {
    const __m128i attribute = _mm_set1_epi8(static_cast<char>(TEXT_ATTRIBUTE));
    const __m128i length = _mm_set1_epi8(static_cast<char>(run));
    for (int k = 0; k < 5; ++k) {
        const __m128i columns = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i inRun =
            _mm_cmpgt_epi8(length, _mm_add_epi8(columns, _mm_set1_epi8(static_cast<char>(16 * k))));
        const __m128i codes = _mm_or_si128(_mm_and_si128(inRun, row.v[k]),
                                           _mm_andnot_si128(inRun, _mm_set1_epi8(' ')));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + 16 * k),
                         _mm_unpacklo_epi8(codes, attribute));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + 16 * k + 8),
                         _mm_unpackhi_epi8(codes, attribute));
    }
}

// The cells from column from + 1 to the row's end: the first run codes of line, then blanks.
// In blocks of sixteen cells from there on (from at most 64); the ones past the row's end are
// moved back to end with it, their codes taken from as far into line.
inline void storeFrom(Cell* cells, std::size_t from, const std::uint8_t* line, std::size_t run) {
    const __m128i attribute = _mm_set1_epi8(static_cast<char>(TEXT_ATTRIBUTE));
    const __m128i columns = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (std::size_t k = 0; k < 5; ++k) {
        const std::size_t at = std::min<std::size_t>(from + 16 * k, MAX_COLUMNS - 16);
        const __m128i inRun = _mm_cmpgt_epi8(
            _mm_set1_epi8(static_cast<char>(static_cast<int>(from + run) - static_cast<int>(at))),
            columns);
        const __m128i v = sse2::load16(line + (at - from));
        const __m128i codes =
            _mm_or_si128(_mm_and_si128(inRun, v), _mm_andnot_si128(inRun, _mm_set1_epi8(' ')));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + at),
                         _mm_unpacklo_epi8(codes, attribute));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + at + 8),
                         _mm_unpackhi_epi8(codes, attribute));
    }
}

// The codes of a row's cells, the low bytes of the code-attribute pairs.
inline void keepCodes(std::uint8_t* to, const Cell* from) {
    const __m128i codes = _mm_set1_epi16(0x00FF);
    for (int i = 0; i < MAX_COLUMNS; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_packus_epi16(_mm_and_si128(low, codes), _mm_and_si128(high, codes)));
    }
}

#include "console/screen/text_lines.inc"

}  // namespace narrow

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The same steps built for AVX2, on blocks of thirty-two; chosen once, where the machine has it.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {

struct RowBytes {
    __m256i front, middle;  // bytes 0 to 31, 32 to 63
    __m128i last;           // 64 to 79
};

inline RowBytes loadRow(const std::uint8_t* bytes) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32)),
            sse2::load16(bytes + 64)};
}

inline std::uint32_t below32(__m256i v) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(31)), v)));
}

inline void belowBlank(const RowBytes& row, std::uint64_t& front, unsigned& last) {
    front = below32(row.front) | std::uint64_t{below32(row.middle)} << 32;
    last = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(row.last, _mm_set1_epi8(31)), row.last)));
}

// Thirty-two codes as cells: the unpacking pairs the codes within each half of the register,
// so the middle quarters are swapped first.
inline void store32(Cell* cells, __m256i codes) {
    const __m256i attribute = _mm256_set1_epi8(static_cast<char>(TEXT_ATTRIBUTE));
    const __m256i ordered = _mm256_permute4x64_epi64(codes, 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells),
                        _mm256_unpacklo_epi8(ordered, attribute));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + 16),
                        _mm256_unpackhi_epi8(ordered, attribute));
}

inline void storeRow(Cell* cells, const RowBytes& row, std::size_t run) {
    const __m256i length = _mm256_set1_epi8(static_cast<char>(run));
    const __m256i columns =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i blanks = _mm256_set1_epi8(' ');
    const __m256i inFront = _mm256_cmpgt_epi8(length, columns);
    const __m256i inMiddle =
        _mm256_cmpgt_epi8(length, _mm256_add_epi8(columns, _mm256_set1_epi8(32)));
    store32(cells, _mm256_blendv_epi8(blanks, row.front, inFront));
    store32(cells + 32, _mm256_blendv_epi8(blanks, row.middle, inMiddle));
    const __m128i inLast = _mm_cmpgt_epi8(
        _mm256_castsi256_si128(length),
        _mm_setr_epi8(64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79));
    const __m128i codes = _mm_blendv_epi8(_mm_set1_epi8(' '), row.last, inLast);
    const __m128i attribute = _mm_set1_epi8(static_cast<char>(TEXT_ATTRIBUTE));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + 64), _mm_unpacklo_epi8(codes, attribute));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + 72), _mm_unpackhi_epi8(codes, attribute));
}

inline void storeFrom(Cell* cells, std::size_t from, const std::uint8_t* line, std::size_t run) {
    const __m128i columns = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i attribute = _mm256_set1_epi16(static_cast<short>(TEXT_ATTRIBUTE << 8));
    for (std::size_t k = 0; k < 5; ++k) {
        const std::size_t at = std::min<std::size_t>(from + 16 * k, MAX_COLUMNS - 16);
        const __m128i inRun = _mm_cmpgt_epi8(
            _mm_set1_epi8(static_cast<char>(static_cast<int>(from + run) - static_cast<int>(at))),
            columns);
        const __m128i codes =
            _mm_blendv_epi8(_mm_set1_epi8(' '), sse2::load16(line + (at - from)), inRun);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + at),
                            _mm256_or_si256(_mm256_cvtepu8_epi16(codes), attribute));
    }
}

// Thirty-two cells at a time: the packing keeps the halves of the register apart, so the
// middle quarters are swapped back after it.
inline void keepCodes(std::uint8_t* to, const Cell* from) {
    const __m256i codes = _mm256_set1_epi16(0x00FF);
    for (int i = 0; i < 64; i += 32) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 16));
        const __m256i packed =
            _mm256_packus_epi16(_mm256_and_si256(low, codes), _mm256_and_si256(high, codes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                            _mm256_permute4x64_epi64(packed, 0xD8));
    }
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 64));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 72));
    const __m128i mask = _mm_set1_epi16(0x00FF);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 64),
                     _mm_packus_epi16(_mm_and_si128(low, mask), _mm_and_si128(high, mask)));
}

#include "console/screen/text_lines.inc"

}  // namespace wide
#pragma GCC pop_options

#endif

// Cells from column c on, for c = 1 to 80, as bits of cells 1 to 64 and of cells 65 to 80.
struct CellsFrom {
    std::uint64_t front;
    unsigned last;
};
constexpr std::array<CellsFrom, MAX_COLUMNS + 1> makeCellsFrom() {
    std::array<CellsFrom, MAX_COLUMNS + 1> from{};
    for (int c = 1; c <= MAX_COLUMNS; ++c)
        from[static_cast<std::size_t>(c)] = {c > 64 ? 0 : ~std::uint64_t{0} << (c - 1),
                                             c <= 64 ? 0xFFFFu : 0xFFFFu << (c - 65) & 0xFFFFu};
    return from;
}
constexpr std::array<CellsFrom, MAX_COLUMNS + 1> CELLS_FROM = makeCellsFrom();

// Where text lines can start: on the region bottom, with only blanks from the cursor on
// (column 1: the whole row blank), and room for a block of sixteen cells from the cursor on in
// the row (storeFrom).
bool atBlankBottom(const TextScreen& s) {
    const int bottom = regionBottom(s);
    if (s.cursorRow != bottom || s.cursorColumn > std::min<int>(s.width, MAX_COLUMNS - 15))
        return false;
    const std::uint8_t slot = slotOf(s, bottom);
    if (s.cursorColumn == 1) return (s.blankSlots & (std::uint64_t{1} << slot)) != 0;
    // Which cells of the row are blanks, sixteen at a time, against the cells from the cursor
    // on: the same steps wherever the cursor stands.
    const Cell* cells = &s.cells[std::size_t{slot} * MAX_COLUMNS];
    const __m128i blank = _mm_set1_epi16(static_cast<short>(TEXT_ATTRIBUTE << 8 | ' '));
    unsigned blanks[5];
    for (int k = 0; k < 5; ++k) {
        const auto* at = reinterpret_cast<const __m128i*>(cells + 16 * k);
        blanks[k] = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(_mm_loadu_si128(at), blank),
                                              _mm_cmpeq_epi16(_mm_loadu_si128(at + 1), blank))));
    }
    const std::uint64_t front = blanks[0] | blanks[1] << 16 | std::uint64_t{blanks[2]} << 32 |
                                std::uint64_t{blanks[3]} << 48;
    const CellsFrom wanted = CELLS_FROM[s.cursorColumn];
    return ((front & wanted.front) == wanted.front) & ((blanks[4] & wanted.last) == wanted.last);
}

}  // namespace
#endif

std::size_t storeTextLines(TextScreen& s, const std::uint8_t* bytes, std::size_t count,
                           std::size_t readable, std::size_t longest) {
#if defined(__SSE2__)
    if (!atBlankBottom(s)) return 0;
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if (machineHasAvx2()) return wide::textLines(s, bytes, count, readable, longest);
#endif
    return narrow::textLines(s, bytes, count, readable, longest);
#else
    (void)s, (void)bytes, (void)count, (void)readable, (void)longest;
    return 0;
#endif
}

std::size_t storeTextLinesWithoutAvx2(TextScreen& s, const std::uint8_t* bytes, std::size_t count,
                                      std::size_t readable, std::size_t longest) {
#if defined(__SSE2__)
    if (!atBlankBottom(s)) return 0;
    return narrow::textLines(s, bytes, count, readable, longest);
#else
    return storeTextLines(s, bytes, count, readable, longest);
#endif
}

void writeCharOnScreen(TextScreen& s, std::uint8_t b) {
    beginOutput(s);
    switch (b) {
        case 7: ++s.damage.bells; return;  // the cursor does not move
        case 9: tabForward(s); return;
        case 10:
        case 13: newLine(s); return;  // CR acts as LF: CR LF advances two rows
        case 11:
            s.cursorRow = 1;
            s.cursorColumn = 1;
            return;  // nothing is erased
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
        s.blankSlots &= ~(std::uint64_t{1} << slotOf(s, s.height));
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
