#include "console/run_time_error.hpp"

#include <array>
#include <utility>

namespace console {
namespace {

struct ErrorText {
    int number;
    std::string_view text;
};

// The reachable errors first; the others are kept so that every number the console knows
// prints its own text.
constexpr std::array ERROR_TEXTS{
    ErrorText{5, "Illegal function call"},
    ErrorText{6, "Overflow"},
    ErrorText{13, "Type mismatch"},
    ErrorText{14, "Out of string space"},
    ErrorText{24, "Device timeout"},
    ErrorText{25, "Device fault"},
    ErrorText{27, "Out of paper"},
    ErrorText{57, "Device I/O error"},
    ErrorText{62, "Input past end of file"},
    ErrorText{68, "Device unavailable"},
    ErrorText{70, "Permission denied"},
    ErrorText{71, "Disk not ready"},
    ErrorText{72, "Disk-media error"},
    ErrorText{7, "Out of memory"},
    ErrorText{9, "Subscript out of range"},
    ErrorText{11, "Division by zero"},
    ErrorText{52, "Bad file name or number"},
    ErrorText{53, "File not found"},
    ErrorText{61, "Disk full"},
    ErrorText{75, "Path/File access error"},
};

constexpr std::string_view UNPRINTABLE_ERROR = "Unprintable error";

}  // namespace

std::uint16_t errorAddress(const std::source_location& where) {
    // Only the file's own name counts, so the value does not depend on the build directory.
    std::string_view file = where.file_name();
    if (const auto slash = file.find_last_of('/'); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    std::uint32_t hash = 2166136261u;
    const auto mix = [&hash](std::uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
    for (const char ch : file) mix(static_cast<std::uint8_t>(ch));
    for (std::uint32_t line = where.line(); line != 0; line >>= 8) mix(line & 0xFF);
    return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

void throwRunTimeError(int number, const std::source_location& where) {
    throw RunTimeError{number, errorAddress(where)};
}

std::string_view errorMessage(int number) {
    for (const ErrorText& entry : ERROR_TEXTS)
        if (entry.number == number) return entry.text;
    return UNPRINTABLE_ERROR;
}

}  // namespace console
