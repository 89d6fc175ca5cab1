// The three print forms, the line end and the byte writer, on the screen or in the stream,
// and the gathering of output into one buffer that is written before every wait.
//
// The verbs say which rules apply: print - the room rule before every item, then the bytes
// as write gives them; write - the control codes act (the screen's control-code table, or
// the stream table), no room rule; draw - every code shown as its glyph, with the wrap at
// the end of the row; store - the glyph in the cell at the cursor, without the wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.hpp"

namespace console {

inline constexpr std::size_t FLUSH_THRESHOLD = 64 * 1024;  // bytes gathered before a write
inline constexpr std::uint64_t FLUSH_INTERVAL_MS = 10;     // while data keeps arriving

// One received byte as an item of its own: the relay loop's path, kept inline and short.
inline void printByte(Console& c, std::uint8_t b);
void printLine(Console& c, std::string_view text);
void printIntegerLine(Console& c, std::int16_t value);
void endLine(Console& c);
void writeChar(Console& c, std::uint8_t b);
void ensureRoom(Console& c, std::size_t length);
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
// Writes when the gathered output is large or FLUSH_INTERVAL_MS has passed since the last
// write; called once per relay pass.
void flushIfDue(Console& c);

namespace detail {
void printTextSlow(Console& c, std::string_view text);
void streamControl(Console& c, std::uint8_t b);
}  // namespace detail

inline void printByte(Console& c, std::uint8_t b) {
    TextScreen& s = c.screen;
    if (s.streamMode) {
        if (s.streamColumn > s.width) endLine(c);  // the room rule for an item of one byte
        if (b > 13 || (b != 0 && b < 9)) {  // every byte but 0 and 9 to 13 is written as it is
            c.stream.push(static_cast<char>(b));
            ++s.streamColumn;
        } else {
            detail::streamControl(c, b);
        }
        return;
    }
    if (s.cursorColumn > s.width) newLine(s);  // the room rule; also the glyph's own wrap
    if (b >= 32 && s.written) {
        s.cursorVisible = false;
        storeGlyphNoWrap(s, b);
    } else {
        writeCharOnScreen(s, b);
    }
}

// Received bytes, each printed as an item of its own (the room rule before every byte): the
// same screen and the same stream as printText of every byte's one-byte text, in order.
// Runs of bytes that act as plain glyphs are stored (or appended to the stream) in one step
// each; every other byte goes through the single-byte path.
void printBytesAsItems(Console& c, const std::uint8_t* bytes, std::size_t count);

inline void printText(Console& c, std::string_view text) {
    if (text.size() == 1)
        printByte(c, static_cast<std::uint8_t>(text[0]));
    else
        detail::printTextSlow(c, text);
}

}  // namespace console
