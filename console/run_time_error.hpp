// Numbered run-time errors of the console and their message table.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

namespace console {

inline constexpr int ERROR_ILLEGAL_FUNCTION_CALL = 5;
inline constexpr int ERROR_OVERFLOW = 6;
inline constexpr int ERROR_OUT_OF_MEMORY = 7;
inline constexpr int ERROR_TYPE_MISMATCH = 13;
inline constexpr int ERROR_OUT_OF_STRING_SPACE = 14;
inline constexpr int ERROR_DEVICE_TIMEOUT = 24;
inline constexpr int ERROR_DEVICE_FAULT = 25;
inline constexpr int ERROR_OUT_OF_PAPER = 27;
inline constexpr int ERROR_DEVICE_IO = 57;
inline constexpr int ERROR_INPUT_PAST_END = 62;
inline constexpr int ERROR_DEVICE_UNAVAILABLE = 68;
inline constexpr int ERROR_PERMISSION_DENIED = 70;
inline constexpr int ERROR_DISK_NOT_READY = 71;
inline constexpr int ERROR_DISK_MEDIA = 72;

// The segment printed in every error report; there are no code segments on Linux.
inline constexpr std::uint16_t ERROR_SEGMENT = 0x0DC4;

// Thrown by a failing console operation. Prompted input catches it while it converts a typed
// field; everywhere else it reaches the driver, which ends the program with the report.
struct RunTimeError {
    int number = 0;
    std::uint16_t address = 0;  // offset part of the report: identifies the failing call site
};

// A 16-bit value identifying a call site, the same for the same call in every run.
std::uint16_t errorAddress(const std::source_location& where);

[[noreturn]] void throwRunTimeError(
    int number, const std::source_location& where = std::source_location::current());

// The message of an error number; "Unprintable error" for a number without a text.
std::string_view errorMessage(int number);

}  // namespace console
