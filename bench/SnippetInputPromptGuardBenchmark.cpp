// Cost of the snippet prompt guard per 128 KiB output slice (the process host's largest read), on the GUI
// thread before the slice is drawn. On a pty every line ends in CR LF, which is no line end to the guard, so
// each slice is searched back from its end for the retained tail; LF-only output shows the short-tail case.
#include "BenchCorpus.h"
#include "Kelvary/Models/Snippets/SnippetInputPromptGuard.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>

namespace {

constexpr std::size_t sliceSize = 128 * 1024;

// Whole lines of Chinese text, 40 characters each, padded with ASCII to exactly one slice.
std::string cjkLines()
{
    const std::string unit = "伺服器已處理來自用戶端的請求並寫入日誌紀錄檔案內容包含時間與狀態以及回應大小等資訊請稍候";
    std::string line;
    for (std::size_t index = 0; line.size() < 120; index += 3) line += unit.substr(index % unit.size(), 3);
    line += "\r\n";
    std::string text;
    while (text.size() + line.size() <= sliceSize) text += line;
    text.append(sliceSize - text.size(), '.');
    return text;
}

std::string withoutCarriageReturns(std::string text)
{
    std::erase(text, '\r');
    return OndrelBench::repeatTo(text, sliceSize);
}

void receiveSlices(benchmark::State& state, const std::string& slice)
{
    Kelvary::SnippetInputPromptGuard guard;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(slice.data()), slice.size());
    for (auto _ : state) {
        guard.receive(bytes);
        benchmark::DoNotOptimize(guard.isBlocked());
    }
    // A blocked guard skips the search; the corpora hold no prompt word, so every slice is searched.
    if (guard.isBlocked()) state.SkipWithError("the corpus blocked the guard");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * slice.size()));
    state.counters["slices"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GuardAsciiLinesCRLF(benchmark::State& state)
{
    static const std::string slice = OndrelBench::logLines(sliceSize);
    receiveSlices(state, slice);
}

void BM_GuardCJKLinesCRLF(benchmark::State& state)
{
    static const std::string slice = cjkLines();
    receiveSlices(state, slice);
}

void BM_GuardMixedUnicodeLinesCRLF(benchmark::State& state)
{
    static const std::string slice = OndrelBench::unicodeLines(sliceSize);
    receiveSlices(state, slice);
}

void BM_GuardAsciiLinesLF(benchmark::State& state)
{
    static const std::string slice = withoutCarriageReturns(OndrelBench::logLines(sliceSize + sliceSize / 16));
    receiveSlices(state, slice);
}

} // namespace

BENCHMARK(BM_GuardAsciiLinesCRLF)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardCJKLinesCRLF)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardMixedUnicodeLinesCRLF)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardAsciiLinesLF)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
