// The three print forms, the line end and the byte writer, on the screen or in the stream,
// and the gathering of output into one buffer that is written before every wait.
//
// The verbs say which rules apply: print - the room rule before every item, then the bytes
// as write gives them; write - the control codes act (the screen's control-code table, or
// the stream table), no room rule; draw - every code shown as its glyph, with the wrap at
// the end of the row; store - the glyph in the cell at the cursor, without the wrap.
//
// Every printed text and every received byte goes the same way: the room rule of ensureRoom,
// then, on the screen, runs of plain glyphs (glyph_runs.hpp) taken in one step each and every
// other byte through writeChar; in stream mode the stream encoder (stream/). A one-byte
// printText is that way with one item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/stream/stream_encoder.hpp"

namespace console {

inline constexpr std::uint64_t FLUSH_INTERVAL_MS = 10;  // while data keeps arriving

inline constexpr std::uint8_t LINE_END = 13;  // endLine writes it
void endLine(Console& c);

// The room rule before an item of length bytes: a line end first when the column (the
// cursor's, or the stream's in stream mode) is past 1 and the item does not fit in the rest
// of the line or is 256 bytes or longer. For an item of one byte: when the column is W + 1.
constexpr bool needsLineEnd(std::size_t column, std::size_t width, std::size_t length) {
    return column > 1 && (column + length - 1 > width || length >= 256);
}
inline void ensureRoom(Console& c, std::size_t length) {
    if (c.stream.on) settleStream(c.stream);
    const std::size_t column = c.stream.on ? static_cast<std::size_t>(c.stream.column)
                                           : static_cast<std::size_t>(c.screen.cursorColumn);
    if (needsLineEnd(column, c.screen.width, length)) endLine(c);
}

// One byte, no room rule: the control-code table on the screen, the stream table in stream
// mode.
void writeChar(Console& c, std::uint8_t b);
namespace detail {
void printTextBytes(Console& c, std::string_view text);  // the bytes of one item, in runs
}  // namespace detail

// One item: the room rule for the text's length, then its bytes. A text of one byte is that
// byte written, and kept inline for callers that print byte by byte.
inline void printText(Console& c, std::string_view text) {
    ensureRoom(c, text.size());
    if (text.size() == 1)
        writeChar(c, static_cast<std::uint8_t>(text[0]));
    else
        detail::printTextBytes(c, text);
}
void printLine(Console& c, std::string_view text);
void printIntegerLine(Console& c, std::int16_t value);
// Received bytes, each printed as an item of its own: the room rule before every byte, so
// the same screen and the same stream as printText of every byte's one-byte text, in order.
// readable (at least count): how many bytes from bytes on may be read. Bytes past count are
// never used, but where SHORT_RUN of them may be read, the runs are copied in blocks of a
// fixed size straight from where they lie instead of from a copy of the last bytes.
void printBytesAsItems(Console& c, const std::uint8_t* bytes, std::size_t count,
                       std::size_t readable);
inline void printBytesAsItems(Console& c, const std::uint8_t* bytes, std::size_t count) {
    printBytesAsItems(c, bytes, count, count);
}
void soundBell(Console& c);  // on the screen; in stream mode nothing

// The number text of a value: sign or blank, digits, one blank (" 35 ", "-1 ").
std::string numberText(std::int16_t value);

// Plain character output of the stop texts (error report, "*Break*", the key-wait texts):
// neither the room rule nor the stream table. To standard output the bytes as they are; at
// the terminal each byte drawn as its glyph at the cursor, each CR LF moving the cursor to
// column 1 of the next row.
void writePlainText(Console& c, std::string_view text);

// Draws the model's changes and writes everything gathered. Before every wait and at the end.
void flushOutput(Console& c);
// Writes what is gathered without drawing the model first: after the screen was handed back.
void writeGathered(Console& c);
// Tells the device where the cursor stands on the terminal, for a signal that hands it back;
// nothing while the screen modes are not set (never drawn, or handed back already).
void keepHandBackCursor(Console& c);
// Writes when the gathered output is large or FLUSH_INTERVAL_MS has passed since the last
// write; called once per relay pass. The clock is read on every CLOCK_PASSES-th call only: a
// pass that does not wait takes microseconds, and every wait writes first.
inline constexpr std::uint8_t CLOCK_PASSES = 8;
void flushIfDue(Console& c);

}  // namespace console
