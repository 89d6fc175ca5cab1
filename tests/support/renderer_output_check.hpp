// Checks that terminal output holds only the control sequences the renderer itself emits, so
// that no byte the partner chose can act on the user's terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace support {

inline bool isNumberList(std::string_view text, int maxNumbers, int limits[2], int values[2]) {
    int count = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 6)
            value = value * 10 + (text[i++] - '0');
        if (count >= maxNumbers) return false;
        values[count] = i > start ? value : 0;
        if (values[count] > limits[count]) return false;
        ++count;
        if (i == text.size()) return true;
        if (text[i] != ';') return false;
        ++i;
    }
}

// Checks one control sequence ESC [ params intermediates final; empty when it is allowed.
inline std::string checkSequence(std::string_view params, std::string_view intermediates,
                                 char final, int terminalRows, int terminalColumns) {
    int limits[2] = {terminalRows, terminalColumns};
    int values[2] = {0, 0};
    const bool plain = intermediates.empty();
    switch (final) {
        case 'H':  // cursor position, inside the terminal
            if (plain && isNumberList(params, 2, limits, values)) return {};
            return "cursor move outside the terminal or malformed";
        case 'r':  // the scroll region, at most the terminal's rows
            limits[1] = terminalRows;
            if (plain && (params.empty() || isNumberList(params, 2, limits, values))) return {};
            return "scroll region outside the terminal or malformed";
        case 'l':
        case 'h':
            if (plain && (params == "?7" || params == "?25")) return {};
            return "mode change other than autowrap or cursor visibility";
        case 'J':  // from the cursor to the end of the screen
        case 'K':  // from the cursor to the end of the row
            if (plain && params.empty()) return {};
            return "erase other than to the end of the screen or row";
        case 'm':
            if (plain && params == "0") return {};
            return "attribute other than the default";
        case 'q':
            if (intermediates == " " && params.size() == 1 && params[0] >= '0' && params[0] <= '6')
                return {};
            return "malformed cursor shape";
        default: return "sequence the renderer never writes";
    }
}

// Length of a well-formed UTF-8 character at the front, with its code point; 0 when malformed.
inline std::size_t utf8Length(std::string_view bytes, std::uint32_t& point) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = b(0);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || length > 3 || bytes.size() < length) return 0;  // the glyphs are BMP
    point = lead & (length == 2 ? 0x1F : 0x0F);
    for (std::size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (b(i) & 0x3F);
    }
    if (length == 3 && point < 0x800) return 0;
    return length;
}

// What the terminal device writes after it dropped queued screen output: the terminal may have
// read up to any byte of it, so CAN ends a sequence that was cut and a blank a character.
inline constexpr std::string_view SCREEN_RESYNC = "\x18 ";

// Where the frames go on when, from i, a sequence or a character of the renderer's that was
// cut short (or nothing) comes right before SCREEN_RESYNC; npos otherwise.
inline std::size_t afterCutAndResync(std::string_view frames, std::size_t i) {
    const auto at = [&frames](std::size_t k) {
        return k < frames.size() ? static_cast<std::uint8_t>(frames[k]) : 0;
    };
    std::size_t j = i;
    if (at(j) == 0x1B) {
        ++j;
        if (at(j) == '(') {
            ++j;
        } else if (at(j) == '[') {
            ++j;
            while ((at(j) >= '0' && at(j) <= '9') || at(j) == ';' || at(j) == '?') ++j;
            while (at(j) == ' ') ++j;
        }
    } else if (at(j) >= 0xC2 && at(j) <= 0xEF) {
        const std::size_t length = at(j) >= 0xE0 ? 3 : 2;
        ++j;
        while (j - i < length && (at(j) & 0xC0) == 0x80) ++j;
        if (j - i == length) return std::string_view::npos;  // whole: not cut
    }
    if (frames.substr(j, SCREEN_RESYNC.size()) != SCREEN_RESYNC) return std::string_view::npos;
    return j + SCREEN_RESYNC.size();
}

// The first byte string of the frames that the renderer does not write on its own (cursor moves
// and scroll regions beyond the terminal's size included, malformed UTF-8 and C1 controls too),
// described; empty when there is none. eightBit: a terminal of a character set other than
// UTF-8, which gets single bytes from 0xA0 up, never one from 0x80 to 0x9F, and the DEC
// graphics set switched on and off (ESC ( 0, ESC ( B). Output cut short where the device
// dropped it is allowed right before SCREEN_RESYNC.
inline std::string foreignSequence(std::string_view frames, int terminalRows = 255,
                                   int terminalColumns = 255, bool eightBit = false) {
    std::size_t i = 0;
    const auto where = [&frames, &i] {
        std::ostringstream text;
        text << " at byte " << i << " (0x" << std::hex << int{static_cast<std::uint8_t>(frames[i])}
             << ")";
        return text.str();
    };
    while (i < frames.size()) {
        const auto b = static_cast<std::uint8_t>(frames[i]);
        if (const std::size_t after = afterCutAndResync(frames, i);
            after != std::string_view::npos) {
            i = after;
        } else if (b == 0x1B && eightBit && i + 2 < frames.size() && frames[i + 1] == '(' &&
                   (frames[i + 2] == '0' || frames[i + 2] == 'B')) {
            i += 3;
        } else if (b == 0x1B) {
            if (i + 1 >= frames.size() || frames[i + 1] != '[') return "ESC without [" + where();
            std::size_t j = i + 2;
            while (j < frames.size() &&
                   ((frames[j] >= '0' && frames[j] <= '9') || frames[j] == ';' || frames[j] == '?'))
                ++j;
            const std::size_t paramsEnd = j;
            while (j < frames.size() && frames[j] == ' ') ++j;
            if (j >= frames.size()) return "unterminated sequence" + where();
            const std::string problem = checkSequence(frames.substr(i + 2, paramsEnd - i - 2),
                                                      frames.substr(paramsEnd, j - paramsEnd),
                                                      frames[j], terminalRows, terminalColumns);
            if (!problem.empty())
                return problem + ": \"" + std::string(frames.substr(i + 1, j - i)) + "\"" + where();
            i = j + 1;
        } else if (b == '\a' || b == '\n') {
            ++i;
        } else if (b == '\r' && frames.find_first_not_of('\r', i) != std::string_view::npos &&
                   frames[frames.find_first_not_of('\r', i)] == '\n') {
            // To column 1 of the next row; a terminal that is not in raw mode adds a CR to
            // every LF.
            i = frames.find_first_not_of('\r', i) + 1;
        } else if (b < 0x20 || b == 0x7F) {
            return "control byte" + where();
        } else if (b < 0x80) {
            ++i;
        } else if (eightBit) {
            if (b < 0xA0) return "C1 control" + where();
            ++i;
        } else {
            std::uint32_t point = 0;
            const std::size_t length = utf8Length(frames.substr(i), point);
            if (length == 0) return "malformed UTF-8" + where();
            if (point >= 0x80 && point <= 0x9F) return "C1 control" + where();
            i += length;
        }
    }
    return {};
}

}  // namespace support
