// Numbered run-time errors of the console and their message table.
#pragma once

#include <cstdint>
#include <new>
#include <source_location>
#include <string_view>

namespace console {

inline constexpr int ERROR_ILLEGAL_FUNCTION_CALL = 5;
inline constexpr int ERROR_OVERFLOW = 6;
inline constexpr int ERROR_OUT_OF_MEMORY = 7;
inline constexpr int ERROR_TYPE_MISMATCH = 13;
inline constexpr int ERROR_OUT_OF_STRING_SPACE = 14;
inline constexpr int ERROR_DEVICE_TIMEOUT = 24;
inline constexpr int ERROR_DEVICE_IO = 57;
inline constexpr int ERROR_INPUT_PAST_END = 62;
inline constexpr int ERROR_DEVICE_UNAVAILABLE = 68;
inline constexpr int ERROR_PERMISSION_DENIED = 70;

// The segment printed in every error report; there are no code segments on Linux.
inline constexpr std::uint16_t ERROR_SEGMENT = 0x0DC4;

// Thrown by a failing console operation. Prompted input catches it while it converts a typed
// field; everywhere else it reaches the driver (client::runClient), which ends the program
// with the report.
struct RunTimeError {
    int number = 0;
    std::uint16_t address = 0;  // offset part of the report: identifies the failing call site
};

// A 16-bit value identifying a call site, the same for the same call in every run.
std::uint16_t errorAddress(const std::source_location& where);

[[noreturn]] void throwRunTimeError(
    int number, const std::source_location& where = std::source_location::current());

// Runs make, which allocates the program's own data: memory that is not there is the run-time
// error number (ERROR_OUT_OF_MEMORY, or ERROR_OUT_OF_STRING_SPACE for a text), never an
// exception of its own.
template <typename Make>
decltype(auto) allocating(int number, Make&& make,
                          const std::source_location& where = std::source_location::current()) {
    try {
        return make();
    } catch (const std::bad_alloc&) {
        throwRunTimeError(number, where);
    }
}

// The message of an error number; "Unprintable error" for a number without a text.
std::string_view errorMessage(int number);

}  // namespace console
