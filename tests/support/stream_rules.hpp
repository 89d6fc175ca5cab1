// An independent model of stream mode for the tests: the bytes standard output must receive
// for items printed one after another, so a test can compare whole streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace support {

// CR and LF become CR LF, NUL disappears, a tab goes to the next column 8k + 1, 11 and 12
// start the column again; before every item the room rule inserts a line end when the item
// does not fit behind the column (or is 256 bytes or longer).
struct StreamRules {
    int width = 80;
    int column = 1;
    std::string bytes;  // everything written so far

    void endLine() {
        bytes += "\r\n";
        column = 1;
    }
    void room(std::size_t length) {
        if (column > 1 && (column + static_cast<int>(length) - 1 > width || length >= 256))
            endLine();
    }
    void put(std::uint8_t b) {
        switch (b) {
            case 0: return;
            case 10:
            case 13: endLine(); return;
            case 11:
            case 12:
                bytes += static_cast<char>(b);
                column = 1;
                return;
            case 9:
                bytes += '\t';
                column = (column - 1) / 8 * 8 + 9;
                return;
            default:
                bytes += static_cast<char>(b);
                ++column;
                return;
        }
    }
    // Received bytes: every byte is an item of its own.
    void receive(std::string_view data) {
        for (const char ch : data) {
            room(1);
            put(static_cast<std::uint8_t>(ch));
        }
    }
    // A message line: one item, then the line end.
    void line(std::string_view text) {
        room(text.size());
        for (const char ch : text) put(static_cast<std::uint8_t>(ch));
        endLine();
    }
    // The bytes written since the last take, for streams too large to keep whole.
    std::string take() { return std::exchange(bytes, std::string()); }
};

}  // namespace support
