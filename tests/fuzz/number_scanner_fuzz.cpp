// Arbitrary bytes into the number scanner. The first byte chooses the target, the next two the
// start position (also beyond the end); the rest is the text, in a buffer of exactly its size
// so that any read past it is caught. Every outcome must be a value or error 6 or 13, both
// forms of the scanner must agree, and the terminator must be the byte before `next`.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "console/numbers/number_scanner.hpp"
#include "console/run_time_error.hpp"
#include "console/text.hpp"

namespace {

using console::NumberTarget;
using console::ScanOutcome;

void require(bool condition) {
    if (!condition) std::abort();
}

bool sameResult(const console::ScanResult& a, const console::ScanResult& b) {
    return std::memcmp(&a.value, &b.value, sizeof a.value) == 0 && a.integer == b.integer &&
           a.terminator == b.terminator && a.next == b.next;
}

void checkOutcome(std::string_view text, std::size_t start, NumberTarget target,
                  const ScanOutcome& outcome) {
    require(outcome.error == 0 || outcome.error == console::ERROR_OVERFLOW ||
            outcome.error == console::ERROR_TYPE_MISMATCH);
    try {
        const console::ScanResult thrown = console::scanNumber(text, start, target);
        require(outcome.error == 0 && sameResult(thrown, outcome.result));
    } catch (const console::RunTimeError& error) {
        require(error.number == outcome.error);
    }
    if (outcome.error != 0) return;
    const console::ScanResult& r = outcome.result;
    require(std::isfinite(r.value));
    const std::size_t first = std::min(start == 0 ? 1 : start, text.size() + 1);
    require(r.next >= first + 1 && r.next <= text.size() + 2);
    const std::size_t terminatorIndex = r.next - 2;
    const std::uint8_t expected =
        terminatorIndex < text.size() ? static_cast<std::uint8_t>(text[terminatorIndex]) : 0;
    require(r.terminator == expected);
    if (target == NumberTarget::Integer) require(console::nearestInt16(r.value) == r.integer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const NumberTarget target = (data[0] & 1) != 0 ? NumberTarget::Integer : NumberTarget::Double;
    const std::size_t length = std::min(size - 3, console::MAX_TEXT_LENGTH);
    const std::size_t start = (data[1] | (std::size_t{data[2]} << 8)) % (length + 4);
    const auto bytes = std::make_unique<char[]>(length == 0 ? 1 : length);
    std::memcpy(bytes.get(), data + 3, length);
    const std::string_view text(bytes.get(), length);

    const ScanOutcome outcome = console::scanNumberChecked(text, start, target);
    checkOutcome(text, start, target, outcome);
    // The value does not depend on the target: the integer is only its rounding.
    const NumberTarget other =
        target == NumberTarget::Integer ? NumberTarget::Double : NumberTarget::Integer;
    const ScanOutcome otherOutcome = console::scanNumberChecked(text, start, other);
    checkOutcome(text, start, other, otherOutcome);
    if (outcome.error == 0 && otherOutcome.error == 0)
        require(std::memcmp(&outcome.result.value, &otherOutcome.result.value, sizeof(double)) ==
                0);
    return 0;
}
