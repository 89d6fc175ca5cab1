// Program start and end: the start-up facts, raw mode, the end sequence and the two stops.
#pragma once

#include <cstdint>

#include "console/console.hpp"
#include "console/run_time_error.hpp"

namespace console {

// Start-up: the terminal facts, raw mode, openScreen. Nothing is written.
void startConsole(Console& c);
void openScreen(Console& c);
void closeScreen(Console& c);

[[noreturn]] void endProgram(Console& c);
[[noreturn]] void runEndSequence(Console& c);
[[noreturn]] void raiseError(Console& c, int number, std::uint16_t address);
[[noreturn]] void raiseError(Console& c, const RunTimeError& error);
[[noreturn]] void breakStop(Console& c);

inline constexpr std::uint16_t BREAK_STOP_CODE = 0xFFFF;

}  // namespace console
