#include "console/screen/screen_output.hpp"

#include <algorithm>
#include <cstring>

namespace console {
namespace {

// Stream mode: the byte as it goes to standard output, and the column that follows.
void writeCharToStream(Console& c, std::uint8_t b) {
    TextScreen& s = c.screen;
    switch (b) {
    case 0: return;  // NUL bytes disappear
    case 10:
    case 13: c.stream += "\r\n"; s.streamColumn = 1; return;
    case 11:
    case 12: c.stream += static_cast<char>(b); s.streamColumn = 1; return;
    case 9: c.stream += '\t'; s.streamColumn = (s.streamColumn - 1) / 8 * 8 + 9; return;
    default: c.stream += static_cast<char>(b); ++s.streamColumn; return;
    }
}

}  // namespace

void ensureRoom(Console& c, std::size_t length) {
    const TextScreen& s = c.screen;
    const std::size_t column = s.streamMode ? static_cast<std::size_t>(s.streamColumn)
                                            : static_cast<std::size_t>(s.cursorColumn);
    if (column > 1 && (column + length - 1 > s.width || length >= 256)) endLine(c);
}

void writeChar(Console& c, std::uint8_t b) {
    if (c.screen.streamMode)
        writeCharToStream(c, b);
    else
        writeCharOnScreen(c.screen, b);
}


namespace {

// Sixteen bytes at a time (vector registers where the machine has them): the index of the
// first byte that stops a run, or limit.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

template <typename StopMask, typename IsStop>
std::size_t runLength(const std::uint8_t* bytes, std::size_t limit, StopMask stopMask,
                      IsStop isStop) {
    std::size_t n = 0;
    for (; n + 16 <= limit; n += 16) {
        Bytes16 v;
        std::memcpy(&v, bytes + n, sizeof v);
        const Bytes16 stops = stopMask(v);  // 0xFF where a byte stops the run
        std::uint64_t low, high;
        std::memcpy(&low, &stops, 8);
        std::memcpy(&high, reinterpret_cast<const char*>(&stops) + 8, 8);
        if (low != 0) return n + static_cast<std::size_t>(__builtin_ctzll(low)) / 8;
        if (high != 0) return n + 8 + static_cast<std::size_t>(__builtin_ctzll(high)) / 8;
    }
    while (n < limit && !isStop(bytes[n])) ++n;
    return n;
}

// Bytes from the front that stream mode writes as they are: all but 0 and 9 to 13.
std::size_t plainStreamRun(const std::uint8_t* bytes, std::size_t limit) {
    return runLength(
        bytes, limit,
        [](Bytes16 v) {
            const Bytes16 fromTab = v - static_cast<std::uint8_t>(9);
            return static_cast<Bytes16>((v == 0) | (fromTab <= 4));
        },
        [](std::uint8_t b) { return b == 0 || (b >= 9 && b <= 13); });
}

// Bytes from the front that the screen shows as glyphs without acting (32 and above).
std::size_t glyphRun(const std::uint8_t* bytes, std::size_t limit) {
    return runLength(
        bytes, limit, [](Bytes16 v) { return static_cast<Bytes16>(v < 32); },
        [](std::uint8_t b) { return b < 32; });
}

const std::uint8_t* asBytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

namespace detail {

void streamControl(Console& c, std::uint8_t b) { writeCharToStream(c, b); }

void printTextSlow(Console& c, std::string_view text) {
    ensureRoom(c, text.size());
    if (c.screen.streamMode) {
        for (const char ch : text) writeCharToStream(c, static_cast<std::uint8_t>(ch));
    } else if (!text.empty() && c.screen.cursorColumn + text.size() - 1 <= c.screen.width &&
               glyphRun(asBytes(text), text.size()) == text.size()) {
        drawGlyphRun(c.screen, text);
    } else {
        for (const char ch : text) writeCharOnScreen(c.screen, static_cast<std::uint8_t>(ch));
    }
}

}  // namespace detail

namespace {

void printStreamItems(Console& c, const std::uint8_t* bytes, std::size_t count) {
    TextScreen& s = c.screen;
    std::size_t i = 0;
    while (i < count) {
        if (s.streamColumn > s.width) endLine(c);  // the room rule of a one-byte item
        const std::size_t room = static_cast<std::size_t>(s.width + 1 - s.streamColumn);
        const std::size_t n = plainStreamRun(bytes + i, std::min(room, count - i));
        if (n == 0) {
            writeCharToStream(c, bytes[i++]);
            continue;
        }
        c.stream.append(std::string_view(reinterpret_cast<const char*>(bytes + i), n));
        s.streamColumn += static_cast<int>(n);
        i += n;
    }
}

void printScreenItems(Console& c, const std::uint8_t* bytes, std::size_t count) {
    TextScreen& s = c.screen;
    std::size_t i = 0;
    while (i < count) {
        if (s.cursorColumn > s.width) newLine(s);  // the room rule of a one-byte item
        const std::size_t room = static_cast<std::size_t>(s.width + 1 - s.cursorColumn);
        const std::size_t n = s.written ? glyphRun(bytes + i, std::min(room, count - i)) : 0;
        if (n == 0) {
            writeCharOnScreen(s, bytes[i++]);
            continue;
        }
        s.cursorVisible = false;
        drawGlyphRun(s, std::string_view(reinterpret_cast<const char*>(bytes + i), n));
        i += n;
    }
}

}  // namespace

void printBytesAsItems(Console& c, const std::uint8_t* bytes, std::size_t count) {
    if (c.screen.streamMode)
        printStreamItems(c, bytes, count);
    else
        printScreenItems(c, bytes, count);
}

void endLine(Console& c) { writeChar(c, 13); }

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
        c.stream.append(text);
        return;
    }
    TextScreen& s = c.screen;
    beginOutput(s);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            // A line end of plain character output: column 1 of the next row; from row H to
            // the region bottom; on the region bottom the screen scrolls under the cursor.
            s.cursorColumn = 1;
            if (s.cursorRow >= s.height)
                s.cursorRow = static_cast<std::uint8_t>(regionBottom(s));
            else if (s.cursorRow == regionBottom(s))
                scrollRegionUp(s);
            else
                ++s.cursorRow;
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
        renderChanges(c.screen, c.shown, c.frame);
    }
    writeGathered(c);
}

void writeGathered(Console& c) {
    if (!c.frame.empty()) {
        c.device.writeScreen(c.frame);
        c.frame.clear();
    }
    if (!c.stream.empty()) {
        c.device.writeStream(c.stream.view());  // a failed stream write is dropped on purpose
        c.stream.clear();
    }
    c.lastFlushMs = c.device.nowMs();
}

void flushIfDue(Console& c) {
    if (c.stream.size() >= FLUSH_THRESHOLD || c.device.nowMs() - c.lastFlushMs >= FLUSH_INTERVAL_MS)
        flushOutput(c);
}

}  // namespace console
