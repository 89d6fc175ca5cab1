// Checks that terminal output holds only the control sequences the renderer itself emits, so
// that no byte the partner chose can act on the user's terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// Empty when every control byte in frame belongs to a sequence the renderer emits:
// CSI row;col H, CSI top;bottom r, CSI r, CSI ?7 h/l, CSI ?25 h/l, CSI H, CSI 2J, CSI 0m,
// CSI n SP q, BEL, LF. Otherwise a description of the first offending sequence.
inline std::string foreignSequence(std::string_view frame) {
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(frame[i]);
        if (b == '\a' || b == '\n') continue;
        if (b >= 0x20 && b != 0x7F) continue;  // glyph bytes (UTF-8 included)
        if (b != 0x1B || i + 1 >= frame.size() || frame[i + 1] != '[')
            return "control byte " + std::to_string(b) + " at " + std::to_string(i);
        std::size_t j = i + 2;
        const bool privateMode = j < frame.size() && frame[j] == '?';
        if (privateMode) ++j;
        std::string parameters;
        while (j < frame.size() && ((frame[j] >= '0' && frame[j] <= '9') || frame[j] == ';'))
            parameters += frame[j++];
        std::string finalBytes;
        if (j < frame.size() && frame[j] == ' ') finalBytes += frame[j++];
        if (j < frame.size()) finalBytes += frame[j];
        const bool allowed =
            privateMode ? ((parameters == "7" || parameters == "25") &&
                           (finalBytes == "h" || finalBytes == "l"))
                        : (finalBytes == "H" || finalBytes == "r" ||
                           (finalBytes == "J" && parameters == "2") ||
                           (finalBytes == "m" && parameters == "0") ||
                           (finalBytes == " q" && parameters.size() == 1));
        if (!allowed) return "sequence ESC [" + std::string(frame.substr(i + 2, j + 1 - (i + 2)));
        i = j;
    }
    return {};
}

}  // namespace support
