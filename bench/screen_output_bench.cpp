// Output throughput: received bytes printed one byte per item, as the relay loop prints them,
// through stream mode and through the screen model and renderer, into a discarding sink.
// Figures in MB/s, MB = 10^6 bytes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include <time.h>

#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/screen/screen_output.hpp"
#include "console/text.hpp"

namespace {

// Accepts every write and drops it; keyboard and signals are silent.
class DiscardingDevice final : public console::ConsoleDevice {
public:
    explicit DiscardingDevice(bool stream) : stream_(stream) {}
    std::size_t written = 0;
    bool inputIsTerminal() const override { return true; }
    bool outputIsTerminal() const override { return !stream_; }
    bool hasScreen() const override { return true; }
    console::TerminalSize screenSize() override { return {80, 24}; }
    std::optional<console::CursorPosition> queryCursor(std::string&) override { return {}; }
    std::uint8_t eraseCharacter() const override { return 127; }
    void writeScreen(std::string_view bytes) override { written += bytes.size(); }
    void writeStream(std::string_view bytes) override { written += bytes.size(); }
    console::InputRead readInput(char*, std::size_t) override { return {}; }
    unsigned waitReady(int, int) override { return 0; }
    unsigned takeSignals() override { return 0; }
    std::uint64_t nowMs() override {  // the coarse clock, as the terminal device reads it
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
        return static_cast<std::uint64_t>(t.tv_sec) * 1000u +
               static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
    }
    void sleepMs(int) override {}
    void enterRawMode() override {}
    void restoreTerminal() override {}
    void setScreenReset(std::string_view) override {}

private:
    bool stream_;
};

enum class Traffic { Mixed, Text, Random };

// 1 MiB of one kind of traffic. Mixed: text lines with CR LF, tabs, a few control codes and
// stretches of random bytes (a stop every 16 bytes on average). Text: printable lines of 8 to
// 79 characters ending in LF. Random: uniformly random bytes.
std::string traffic(Traffic kind) {
    std::mt19937 random(20261223);
    std::string data;
    while (data.size() < (1u << 20)) {
        if (kind == Traffic::Random) {
            data += static_cast<char>(random() % 256);
            continue;
        }
        if (kind == Traffic::Text) {
            const auto length = static_cast<unsigned>(8 + random() % 72);
            for (unsigned i = 0; i < length; ++i) data += static_cast<char>(' ' + random() % 95);
            data += '\n';
            continue;
        }
        const auto choice = static_cast<unsigned>(random() % 10);
        if (choice < 7) {
            const auto length = static_cast<unsigned>(random() % 78);
            for (unsigned i = 0; i < length; ++i) data += static_cast<char>(' ' + random() % 95);
            data += "\r\n";
        } else if (choice < 9) {
            data += "\tcol\t";
            data += static_cast<char>(7 + random() % 6);
        } else {
            for (int i = 0; i < 40; ++i) data += static_cast<char>(random() % 256);
        }
    }
    data.resize(1u << 20);
    return data;
}

// One item per byte, either by printText of a one-byte text per byte or, as the relay loop
// does, by printBytesAsItems over each pass of at most 200 received bytes.
void printTraffic(benchmark::State& state, bool stream, bool inRuns, Traffic kind) {
    const std::string data = traffic(kind);
    const int repeats = inRuns ? 100 : 20;  // 100 MiB or 20 MiB per iteration
    for (auto _ : state) {
        DiscardingDevice device(stream);
        console::Console c(device);
        console::startConsole(c);
        for (int repeat = 0; repeat < repeats; ++repeat) {
            for (std::size_t pass = 0; pass < data.size(); pass += 200) {
                const std::size_t end = std::min(data.size(), pass + 200);
                if (inRuns) {
                    // What follows in the data is readable, as what follows the received
                    // bytes in the service's segment is for the relay.
                    console::printBytesAsItems(
                        c, reinterpret_cast<const std::uint8_t*>(data.data()) + pass, end - pass,
                        data.size() - pass);
                    console::flushIfDue(c);
                    continue;
                }
                for (std::size_t i = pass; i < end; ++i) {
                    const console::Text item(1, data[i]);  // one item per byte
                    console::printText(c, item);
                }
                console::flushIfDue(c);
            }
        }
        console::flushOutput(c);
        benchmark::DoNotOptimize(device.written);
    }
    // MB/s with MB = 10^6 bytes.
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * repeats * static_cast<double>(data.size()),
        benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1000);
}

void streamModePrintText(benchmark::State& state) {
    printTraffic(state, true, false, Traffic::Mixed);
}
void screenPrintText(benchmark::State& state) { printTraffic(state, false, false, Traffic::Mixed); }
void streamModeRelayItems(benchmark::State& state, Traffic kind) {
    printTraffic(state, true, true, kind);
}
void screenRelayItems(benchmark::State& state, Traffic kind) {
    printTraffic(state, false, true, kind);
}

BENCHMARK(streamModePrintText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(screenPrintText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(streamModeRelayItems, mixed, Traffic::Mixed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(streamModeRelayItems, text, Traffic::Text)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(streamModeRelayItems, random, Traffic::Random)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(screenRelayItems, mixed, Traffic::Mixed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(screenRelayItems, text, Traffic::Text)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(screenRelayItems, random, Traffic::Random)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
