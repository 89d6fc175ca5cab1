// The console on the scripted device: started the way the program starts it, and its screen
// model read back row by row.
#pragma once

#include <string>
#include <utility>

#include "console/console.hpp"
#include "console/program_start.hpp"
#include "console/screen/text_screen.hpp"
#include "tests/support/fake_console_device.hpp"

namespace support {

// Standard input from a file that holds typed and then ends: every byte is a key as it
// stands. Standard output is a file too, so the output is exact bytes, unless outputTerminal.
inline void startRedirected(console::Console& c, FakeConsoleDevice& device, std::string typed = {},
                            bool outputTerminal = false) {
    device.inputTerminal = false;
    device.outputTerminal = outputTerminal;
    device.endAfterScript = true;
    if (!typed.empty()) device.type(std::move(typed));
    console::startConsole(c);
}

// The codes of a row of the model, without the blanks at its end.
inline std::string rowText(const console::TextScreen& s, int row) {
    std::string text;
    for (int column = 1; column <= s.width; ++column)
        text += static_cast<char>(console::cellAt(s, row, column).code);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace support
