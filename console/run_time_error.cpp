/*
 * Turns a run-time error number into an exception and into its message text. throwRunTimeError
 * pairs the number with a 16-bit address that errorAddress computes from the caller's source
 * position, and throws both as a RunTimeError. When raiseError gets that error, it looks up the
 * text through errorMessage and prints the address as four hex digits. The table is constant and
 * the functions keep no state between calls.
 */
#include "console/run_time_error.hpp"

#include <array>
#include <utility>

namespace console {
namespace {

// Numbers the console never raises itself, whose texts the table holds all the same.
constexpr int ERROR_DEVICE_FAULT = 25;
constexpr int ERROR_OUT_OF_PAPER = 27;
constexpr int ERROR_DISK_NOT_READY = 71;
constexpr int ERROR_DISK_MEDIA = 72;
constexpr int ERROR_SUBSCRIPT_OUT_OF_RANGE = 9;
constexpr int ERROR_DIVISION_BY_ZERO = 11;
constexpr int ERROR_BAD_FILE_NAME_OR_NUMBER = 52;
constexpr int ERROR_FILE_NOT_FOUND = 53;
constexpr int ERROR_DISK_FULL = 61;
constexpr int ERROR_PATH_FILE_ACCESS = 75;

struct ErrorText {
    int number;
    std::string_view text;
};

// The reachable errors first; the others are kept so that every number the console knows
// prints its own text.
constexpr std::array ERROR_TEXTS{
    ErrorText{ERROR_ILLEGAL_FUNCTION_CALL, "Illegal function call"},
    ErrorText{ERROR_OVERFLOW, "Overflow"},
    ErrorText{ERROR_TYPE_MISMATCH, "Type mismatch"},
    ErrorText{ERROR_OUT_OF_STRING_SPACE, "Out of string space"},
    ErrorText{ERROR_DEVICE_TIMEOUT, "Device timeout"},
    ErrorText{ERROR_DEVICE_FAULT, "Device fault"},
    ErrorText{ERROR_OUT_OF_PAPER, "Out of paper"},
    ErrorText{ERROR_DEVICE_IO, "Device I/O error"},
    ErrorText{ERROR_INPUT_PAST_END, "Input past end of file"},
    ErrorText{ERROR_DEVICE_UNAVAILABLE, "Device unavailable"},
    ErrorText{ERROR_PERMISSION_DENIED, "Permission denied"},
    ErrorText{ERROR_DISK_NOT_READY, "Disk not ready"},
    ErrorText{ERROR_DISK_MEDIA, "Disk-media error"},
    ErrorText{ERROR_OUT_OF_MEMORY, "Out of memory"},
    ErrorText{ERROR_SUBSCRIPT_OUT_OF_RANGE, "Subscript out of range"},
    ErrorText{ERROR_DIVISION_BY_ZERO, "Division by zero"},
    ErrorText{ERROR_BAD_FILE_NAME_OR_NUMBER, "Bad file name or number"},
    ErrorText{ERROR_FILE_NOT_FOUND, "File not found"},
    ErrorText{ERROR_DISK_FULL, "Disk full"},
    ErrorText{ERROR_PATH_FILE_ACCESS, "Path/File access error"},
};

// Fallback for a number without a table entry, so a lookup never comes back empty.
constexpr std::string_view UNPRINTABLE_ERROR = "Unprintable error";

}  // namespace

std::uint16_t errorAddress(const std::source_location& where) {
    // Only the file's own name counts, so the value does not depend on the build directory.
    std::string_view file = where.file_name();
    if (const auto slash = file.find_last_of('/'); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    // 32-bit FNV-1a: xor first, then multiply, with unsigned wrap-around. Changing the constants
    // or the order changes the reported addresses.
    std::uint32_t hash = 2166136261u;
    const auto mix = [&hash](std::uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
    for (const char ch : file) mix(static_cast<std::uint8_t>(ch));
    for (std::uint32_t line = where.line(); line != 0; line >>= 8) mix(line & 0xFF);
    // Folds the upper half into the lower so that all 32 bits count. Different places can still
    // share an address.
    return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

void throwRunTimeError(int number, const std::source_location& where) {
    throw RunTimeError{number, errorAddress(where)};
}

// The returned view refers to a string literal, so it stays valid for the whole run.
std::string_view errorMessage(int number) {
    for (const ErrorText& entry : ERROR_TEXTS)
        if (entry.number == number) return entry.text;
    return UNPRINTABLE_ERROR;
}

}  // namespace console
