// Checks the scanner against the vectors that the exact rational reference in tools/ wrote:
// every line must match to the last bit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/numbers/number_scanner.hpp"
#include "tests/support/test_paths.hpp"

namespace console {
namespace {

// Replays a file of recorded scans and fails on the first difference in any bit. Each line becomes
// one Vector, holding either an expected error code or the expected bits, integer, terminator and
// next position. The test scans the text again from the recorded start and compares the outcome,
// using the line number to point back into the file.
struct Vector {
    int line = 0;
    NumberTarget target = NumberTarget::Double;
    std::size_t start = 0;
    std::string text;
    std::string escaped;
    int error = 0;
    std::uint64_t bits = 0;
    int integer = 0;
    int terminator = 0;
    std::size_t next = 0;
};

// The text field: '|' and then the bytes, with \xHH for every byte that is not plain.
bool unescape(const std::string& field, std::string& text) {
    if (field.empty() || field[0] != '|') return false;
    text.clear();
    for (std::size_t i = 1; i < field.size(); ++i) {
        if (field[i] != '\\') {
            text += field[i];
            continue;
        }
        // An escape takes four characters, so i + 3 must still be inside the field: in "|\x41" the
        // backslash is at 1 and the last digit at 4, with size 5.
        if (i + 3 >= field.size() || field[i + 1] != 'x') return false;
        text += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
        i += 3;
    }
    return true;
}

// Fields are split at white space, so a blank inside the text has to arrive escaped as \x20.
bool parseVector(const std::string& line, Vector& v) {
    std::istringstream fields(line);
    std::string target, expected;
    if (!(fields >> target >> v.start >> v.escaped >> expected)) return false;
    if (target != "D" && target != "I") return false;
    v.target = target == "I" ? NumberTarget::Integer : NumberTarget::Double;
    if (!unescape(v.escaped, v.text)) return false;
    // Code 0 is refused because error == 0 marks a successful scan in the comparison.
    if (expected == "error") return static_cast<bool>(fields >> v.error) && v.error != 0;
    v.bits = std::stoull(expected, nullptr, 16);
    return static_cast<bool>(fields >> v.integer >> v.terminator >> v.next);
}

std::vector<Vector> readVectors() {
    std::ifstream file(support::sourcePath("tests/console/numbers/data/number_vectors.txt"));
    std::vector<Vector> vectors;
    std::string line;
    // Counts skipped lines too, so the number matches the file.
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        Vector v;
        v.line = number;
        EXPECT_TRUE(parseVector(line, v)) << "line " << number << ": " << line;
        vectors.push_back(v);
    }
    return vectors;
}

std::string describe(const ScanOutcome& outcome) {
    std::ostringstream out;
    if (outcome.error != 0) {
        out << "error " << outcome.error;
    } else {
        const ScanResult& r = outcome.result;
        // std::hex stays in force on the stream, so std::dec must come before the other numbers.
        out << std::hex << std::uppercase << std::bit_cast<std::uint64_t>(r.value) << std::dec
            << ' ' << r.integer << ' ' << int{r.terminator} << ' ' << r.next;
    }
    return out.str();
}

TEST(NumberVectors, ScannerMatchesTheExactReference) {
    const std::vector<Vector> vectors = readVectors();
    // A file that cannot be opened yields no vectors, and the loop below would then pass without
    // comparing anything.
    ASSERT_GE(vectors.size(), 4000u) << "vector file missing or cut short";
    int mismatches = 0;
    for (const Vector& v : vectors) {
        const ScanOutcome outcome = scanNumberChecked(v.text, v.start, v.target);
        const ScanResult& r = outcome.result;
        // Comparing bits tells 0.0 from -0.0, which == on doubles would not. For an expected error
        // only the code counts.
        const bool same = v.error != 0 ? outcome.error == v.error
                                       : outcome.error == 0 &&
                                             std::bit_cast<std::uint64_t>(r.value) == v.bits &&
                                             r.integer == v.integer &&
                                             r.terminator == v.terminator && r.next == v.next;
        if (same) continue;
        // Only the first 20 mismatches are printed, but all are counted for the final check.
        if (++mismatches <= 20)
            ADD_FAILURE() << "line " << v.line << ": " << v.escaped << " gave "
                          << describe(outcome);
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace console
