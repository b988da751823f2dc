// Throughput of the terminal's print path: corpora fed in 4 KiB chunks into a 120x40 terminal, reading
// and clearing the dirty range after each chunk as a view would. Each chunk starts at the top left so
// that the screen never has to scroll. Reports bytes per second.
//
// And a long coloured history: 200,000 lines of 200 cells in ten colour runs each printed into a 200x40
// terminal that keeps them all (history_MiB is what the heap grew by), a search through them for a text none
// holds, and paging back through them as a view does, reading every cell of each screen it shows.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>

#include "BenchCorpus.h"
#include "Ondrel/Search/SearchService.h"
#include "Ondrel/Terminal.h"

namespace {

using NullHost = OndrelBench::NullTerminalHost;
using OndrelBench::repeatTo;

std::string asciiCorpus() {
    return repeatTo("The quick brown fox jumps over the lazy dog; 0123456789 !\"#$%&'()*+,-./ ", 1 << 20);
}

std::string sgrCorpus() {
    return repeatTo("\x1b[1;31mred\x1b[0m \x1b[38;5;208morange\x1b[0m \x1b[48;2;10;20;30mtrue\x1b[m ", 1 << 20);
}

std::string unicodeCorpus() {
    return repeatTo("日本語のテキスト 한국어 café e\xCC\x81 \xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD "
                    "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 ",
                    1 << 20);
}

void feedCorpus(benchmark::State& state, const std::string& corpus) {
    auto host = std::make_shared<NullHost>();
    Ondrel::TerminalOptions options;
    options.cols = 120;
    options.rows = 40;
    Ondrel::Terminal terminal(host, options);
    constexpr size_t chunk = 4096;
    size_t offset = 0;
    for (auto _ : state) {
        if (offset + chunk > corpus.size()) offset = 0;
        terminal.getBuffer().setX(0);
        terminal.getBuffer().setY(0);
        terminal.feed(std::string_view(corpus).substr(offset, chunk));
        benchmark::DoNotOptimize(terminal.getUpdateRange());
        terminal.clearUpdateRange();
        offset += chunk;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk));
}

void BM_PrintAscii(benchmark::State& state) { feedCorpus(state, asciiCorpus()); }
void BM_PrintSgrDense(benchmark::State& state) { feedCorpus(state, sgrCorpus()); }
void BM_PrintUnicode(benchmark::State& state) { feedCorpus(state, unicodeCorpus()); }

BENCHMARK(BM_PrintAscii);
BENCHMARK(BM_PrintSgrDense);
BENCHMARK(BM_PrintUnicode);

constexpr int historyLines = 200'000;

Ondrel::TerminalOptions historyOptions() {
    Ondrel::TerminalOptions options;
    options.cols = 200;
    options.rows = 40;
    options.scrollback = historyLines;
    return options;
}

const std::string& colouredCorpus() {
    static const std::string corpus = OndrelBench::colouredLines(historyLines, "\r\n");
    return corpus;
}

// The heap in use, as glibc counts it.
double heapMiB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

void feedAll(Ondrel::Terminal& terminal, const std::string& corpus) {
    constexpr size_t chunk = 4096;
    for (size_t offset = 0; offset < corpus.size(); offset += chunk) {
        terminal.feed(std::string_view(corpus).substr(offset, chunk));
        benchmark::DoNotOptimize(terminal.getUpdateRange());
        terminal.clearUpdateRange();
    }
}

// One terminal holding the whole coloured history, shared by the reading benchmarks.
std::shared_ptr<Ondrel::Terminal> colouredHistory() {
    static const std::shared_ptr<Ondrel::Terminal> terminal = [] {
        auto made = std::make_shared<Ondrel::Terminal>(std::make_shared<NullHost>(), historyOptions());
        feedAll(*made, colouredCorpus());
        return made;
    }();
    return terminal;
}

void BM_PrintColouredLinesIntoHistory(benchmark::State& state) {
    const std::string& corpus = colouredCorpus();
    for (auto _ : state) {
        state.PauseTiming();
        auto terminal = std::make_unique<Ondrel::Terminal>(std::make_shared<NullHost>(), historyOptions());
        const double before = heapMiB();
        state.ResumeTiming();
        feedAll(*terminal, corpus);
        state.PauseTiming();
        state.counters["history_MiB"] = heapMiB() - before;
        terminal.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.size()));
    state.counters["lines/s"] =
        benchmark::Counter(double(state.iterations()) * historyLines, benchmark::Counter::kIsRate);
}

void BM_SearchColouredHistory(benchmark::State& state) {
    const std::shared_ptr<Ondrel::Terminal> terminal = colouredHistory();
    for (auto _ : state) {
        Ondrel::SearchService search(terminal);
        benchmark::DoNotOptimize(search.findNext("no such text"));
    }
    state.counters["rows"] = double(terminal->getBuffer().lines().count());
}

void BM_PageBackThroughColouredHistory(benchmark::State& state) {
    const std::shared_ptr<Ondrel::Terminal> terminal = colouredHistory();
    Ondrel::Buffer& buffer = terminal->getBuffer();
    const int64_t rows = terminal->rows;
    int64_t top = buffer.yBase();
    uint64_t sum = 0;
    for (auto _ : state) {
        top = top >= rows ? top - rows : buffer.yBase();
        buffer.setYDisp(top);
        for (int64_t row = top; row < top + rows; row++) {
            const Ondrel::BufferLine& line = *buffer.lines()[row];
            for (int64_t col = 0; col < line.count(); col++) {
                const Ondrel::CharData& cell = line[col];
                sum += uint64_t(cell.code) + cell.attribute.fg.red + cell.attribute.bg.red;
            }
        }
    }
    benchmark::DoNotOptimize(sum);
    buffer.setYDisp(buffer.yBase());
    state.counters["screens/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PrintColouredLinesIntoHistory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchColouredHistory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PageBackThroughColouredHistory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
