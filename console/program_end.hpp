// Program end: the end sequence, the program end and the two stops. Each hands the console
// back and throws ProgramEnd, which unwinds to main.
#pragma once

#include <cstdint>

#include "console/console.hpp"
#include "console/run_time_error.hpp"

namespace console {

[[noreturn]] void endProgram(Console& c);
[[noreturn]] void runEndSequence(Console& c);
[[noreturn]] void raiseError(Console& c, int number, std::uint16_t address);
[[noreturn]] void raiseError(Console& c, const RunTimeError& error);
[[noreturn]] void breakStop(Console& c);

inline constexpr std::uint16_t BREAK_STOP_CODE = 0xFFFF;

}  // namespace console
