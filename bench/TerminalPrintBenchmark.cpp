// Throughput of the terminal's print path: corpora fed in 4 KiB chunks into a 120x40 terminal, reading
// and clearing the dirty range after each chunk as a view would. Each chunk starts at the top left so
// that the screen never has to scroll. Reports bytes per second.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchCorpus.h"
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

}  // namespace

BENCHMARK_MAIN();
