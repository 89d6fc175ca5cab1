// Program start: the terminal facts, raw mode and the screen's geometry and start position.
#pragma once

#include "console/console.hpp"

namespace console {

// Start-up: the terminal facts, raw mode, and the display read (openScreen): the model's
// geometry, and where output starts on the terminal. Nothing is written.
void startConsole(Console& c);

}  // namespace console
