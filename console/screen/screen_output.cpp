#include "console/screen/screen_output.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "console/run_time_error.hpp"
#include "console/screen/glyph_runs.hpp"
#include "console/screen/screen_renderer.hpp"
#include "console/screen/text_screen.hpp"
#include "console/stream/stream_encoder.hpp"
#include "console/terminal/session_log.hpp"

namespace console {
namespace {

// Whether the room rule was applied once for the whole text (one item), or applies before
// every byte (each byte an item of its own).
enum class Items { One, EachByte };

// The bytes of the items on the screen. A run of glyphs that fits in the rest of the row is
// stored in one step; a glyph at column W + 1 and every control code take the one-byte way,
// which wraps or acts.
template <Items ITEMS>
void screenBytes(Console& c, const std::uint8_t* bytes, std::size_t count, std::size_t readable) {
    TextScreen& s = c.screen;
    beginOutput(s);
    // A line of glyphs ended by LF or CR goes on the next line at once: with one item per byte
    // a line of W glyphs has the room rule's line end before its own.
    const std::size_t longest = ITEMS == Items::EachByte ? s.width - 1u : s.width;
    // Text lines on the region bottom, the bulk of most traffic: a row and a scroll in one step
    // each. The line that a piece of received bytes ends in goes on at the next piece's start.
    std::size_t i = storeTextLines(s, bytes, count, readable, longest);
    while (i < count) {
        if (s.cursorColumn == 1 && s.cursorRow == regionBottom(s)) {
            i += storeTextLines(s, bytes + i, count - i, readable - i, longest);
            if (i == count) return;
        }
        if constexpr (ITEMS == Items::EachByte) ensureRoom(c, 1);
        const std::size_t room =
            s.cursorColumn > s.width ? 0 : static_cast<std::size_t>(s.width + 1 - s.cursorColumn);
        const std::size_t limit = std::min(room, count - i);
        const std::size_t n = storePlainGlyphs(s, bytes + i, limit, readable - i);
        i += n;
        if (n < limit || limit == 0) {
            // A line end, the commonest stop, goes to the new line at once: the output has
            // begun already, which is all the one-byte way would check first.
            const std::uint8_t b = bytes[i++];
            if (b == 10 || b == 13)
                newLine(s);
            else
                writeCharOnScreen(s, b);
        }
    }
}

template <Items ITEMS>
void itemBytes(Console& c, const std::uint8_t* bytes, std::size_t count, std::size_t readable) {
    if (count == 0) return;
    if (c.stream.on && ITEMS == Items::EachByte) {
        holdItems(c.stream, c.screen.width, bytes, count, std::max(readable, count));
        return;
    }
    if (count == 1) {  // a run of one byte is that byte written
        if constexpr (ITEMS == Items::EachByte) ensureRoom(c, 1);
        writeChar(c, bytes[0]);
        return;
    }
    if (c.stream.on)
        streamText(c.stream, bytes, count);
    else
        screenBytes<ITEMS>(c, bytes, count, std::max(readable, count));
}

const std::uint8_t* asBytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

void writeChar(Console& c, std::uint8_t b) {
    if (c.stream.on) {
        streamByte(c.stream, b);
    } else {
        writeCharOnScreen(c.screen, b);
    }
}

namespace detail {

void printTextBytes(Console& c, std::string_view text) {
    itemBytes<Items::One>(c, asBytes(text), text.size(), text.size());
}

}  // namespace detail

void printBytesAsItems(Console& c, const std::uint8_t* bytes, std::size_t count,
                       std::size_t readable) {
    itemBytes<Items::EachByte>(c, bytes, count, readable);
}

void endLine(Console& c) { writeChar(c, LINE_END); }

void printLine(Console& c, std::string_view text) {
    printText(c, text);
    endLine(c);
}

std::string numberText(std::int16_t value) {
    std::string text(1, value < 0 ? '-' : ' ');
    text += std::to_string(value < 0 ? -static_cast<int>(value) : static_cast<int>(value));
    text += ' ';
    return text;
}

void printIntegerLine(Console& c, std::int16_t value) {
    printText(c, numberText(value));
    endLine(c);
}

void soundBell(Console& c) {
    if (!c.hasScreen) return;
    beginOutput(c.screen);
    ++c.screen.damage.bells;
}

void writePlainText(Console& c, std::string_view text) {
    if (!c.outputIsConsole) {
        settleStream(c.stream);
        c.stream.bytes.append(text);
        return;
    }
    TextScreen& s = c.screen;
    beginOutput(s);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            plainLineEnd(s);
            continue;
        }
        drawGlyph(s, static_cast<std::uint8_t>(text[i]));
    }
}

// A frame the terminal has not taken yet is finished first, and no new one is drawn behind
// it: meanwhile the model goes on absorbing, and the next frame draws the model's state of
// that moment. Output the terminal lost leaves its screen unknown: the next frame is whole.
void flushOutput(Console& c) {
    c.device.writeBacklog();
    if (c.hasScreen && c.device.screenBacklog() == 0) {
        if (c.device.takeScreenDropped()) requestRepaint(c.screen, c.shown);
        allocating(ERROR_OUT_OF_MEMORY, [&c] { renderChanges(c.screen, c.shown, c.frame); });
        keepHandBackCursor(c);
    }
    writeGathered(c);
}

void keepHandBackCursor(Console& c) {
    if (!c.shown.modesSet) {
        c.device.setHandBackCursor(0, 1);
        return;
    }
    const TerminalCell at = shownCursor(c.screen, c.shown);
    c.device.setHandBackCursor(at.row, at.column);
}

void writeGathered(Console& c) {
    if (!c.frame.empty()) {
        c.device.writeScreen(c.frame);
        c.frame.clear();
    }
    settleStream(c.stream);
    if (!c.stream.bytes.empty()) {
        c.device.writeStream(c.stream.bytes.view());  // a failed stream write is dropped on purpose
        c.stream.bytes.clear();
    }
    flushSessionLog();  // the received bytes reach the log at least as often as the screen
    c.lastFlushMs = c.device.nowMs();
}

void flushIfDue(Console& c) {
    if (c.stream.bytes.size() >= FLUSH_THRESHOLD) {
        flushOutput(c);
        return;
    }
    if (++c.passesUnclocked < CLOCK_PASSES) return;
    c.passesUnclocked = 0;
    if (c.device.nowMs() - c.lastFlushMs >= FLUSH_INTERVAL_MS) flushOutput(c);
}

}  // namespace console
