// The telnet layer's cost per received byte: takeReceived over receives of 200 bytes, as the
// relay hands them over. Figures in MB/s, MB = 10^6 bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "client/telnet_layer.hpp"

namespace {

constexpr std::size_t RECEIVE = 200;

// 1 MiB. Text: printable lines of 8 to 79 characters ending in CR LF, as a telnet server
// sends them. Random: uniform bytes, so commands of every kind among them.
std::string traffic(bool random) {
    std::mt19937 generator(20261225);
    std::string data;
    while (data.size() < (1u << 20)) {
        if (random) {
            data += static_cast<char>(generator() % 256);
            continue;
        }
        const std::size_t length = 8 + generator() % 72;
        for (std::size_t i = 0; i < length; ++i) data += static_cast<char>(' ' + generator() % 95);
        data += "\r\n";
    }
    return data;
}

void takeTraffic(benchmark::State& state, bool random) {
    const std::string data = traffic(random);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    client::TelnetLayer layer = client::makeTelnetLayer(80, 25);
    std::array<std::uint8_t, RECEIVE> out{};
    std::size_t kept = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < data.size(); at += RECEIVE) {
            const std::size_t count = std::min(RECEIVE, data.size() - at);
            kept += client::takeReceived(layer, bytes + at, count, out.data());
        }
        layer.answers.clear();
        benchmark::DoNotOptimize(kept);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_TelnetText(benchmark::State& state) { takeTraffic(state, false); }
void BM_TelnetRandom(benchmark::State& state) { takeTraffic(state, true); }

}  // namespace

BENCHMARK(BM_TelnetText);
BENCHMARK(BM_TelnetRandom);
BENCHMARK_MAIN();
