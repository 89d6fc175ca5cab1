// The telnet layer on any received bytes. Byte 0 of the input says where the rest is cut into
// receives (every (byte 0 + 1)-th byte starts a new one); the rest is what the server sends.
// Checks: the data is never more than what came; no data byte is left of a command (the same
// bytes in one receive and cut give the same data and the same answers); the answers stay
// within a few bytes per received byte; a subnegotiation never holds more than the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/telnet_layer.hpp"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "telnet layer fuzz: %s\n", what);
    std::abort();
}

struct Result {
    std::string data;
    std::string answers;
};

Result takeInPieces(const std::uint8_t* bytes, std::size_t size, std::size_t piece) {
    client::TelnetLayer layer = client::makeTelnetLayer(80, 25);
    Result result;
    std::vector<std::uint8_t> data(piece);
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t count = std::min(piece, size - at);
        const std::size_t n = client::takeReceived(layer, bytes + at, count, data.data());
        require(n <= count, "more data than received bytes");
        require(layer.subLength <= client::SUBNEGOTIATION_LIMIT + 1, "subnegotiation held");
        result.data.append(reinterpret_cast<const char*>(data.data()), n);
    }
    result.answers = layer.answers;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = static_cast<std::size_t>(input[0]) + 1;
    const Result whole = takeInPieces(input + 1, size - 1, size);
    const Result cut = takeInPieces(input + 1, size - 1, piece);
    require(whole.data == cut.data, "data depends on how the bytes were cut");
    require(whole.answers == cut.answers, "answers depend on how the bytes were cut");
    // The most a received byte can draw: DO NAWS, three bytes, answered with fifteen.
    require(whole.answers.size() <= 5 * (size - 1), "answers out of proportion");
    return 0;
}
