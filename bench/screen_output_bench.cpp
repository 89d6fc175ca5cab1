// Output throughput: received bytes printed one byte per item, as the relay loop prints them,
// through stream mode and through the screen model and renderer, into a discarding sink.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>

#include "console/console.hpp"
#include "console/screen/screen_output.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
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
    std::uint64_t nowMs() override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    void sleepMs(int) override {}
    void enterRawMode() override {}
    void restoreTerminal() override {}
    void setScreenReset(std::string_view) override {}

private:
    bool stream_;
};

// 1 MB of mixed traffic: text lines with CR LF, tabs, a few control codes, random bytes.
std::string mixedTraffic() {
    std::mt19937 random(20261223);
    std::string data;
    while (data.size() < (1u << 20)) {
        const auto kind = static_cast<unsigned>(random() % 10);
        if (kind < 7) {
            const auto length = static_cast<unsigned>(random() % 78);
            for (unsigned i = 0; i < length; ++i)
                data += static_cast<char>(' ' + random() % 95);
            data += "\r\n";
        } else if (kind < 9) {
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
void printTraffic(benchmark::State& state, bool stream, bool inRuns) {
    const std::string data = mixedTraffic();
    constexpr int REPEATS = 100;  // 100 MB per iteration
    for (auto _ : state) {
        DiscardingDevice device(stream);
        console::Console c(device);
        console::startConsole(c);
        for (int repeat = 0; repeat < REPEATS; ++repeat) {
            for (std::size_t pass = 0; pass < data.size(); pass += 200) {
                const std::size_t end = std::min(data.size(), pass + 200);
                if (inRuns) {
                    console::printBytesAsItems(c, reinterpret_cast<const std::uint8_t*>(data.data()) + pass,
                                        end - pass);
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * REPEATS *
                            static_cast<std::int64_t>(data.size()));
}

void streamModePrintText(benchmark::State& state) { printTraffic(state, true, false); }
void screenPrintText(benchmark::State& state) { printTraffic(state, false, false); }
void streamModeRelayItems(benchmark::State& state) { printTraffic(state, true, true); }
void screenRelayItems(benchmark::State& state) { printTraffic(state, false, true); }

BENCHMARK(streamModePrintText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(screenPrintText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(streamModeRelayItems)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(screenRelayItems)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
