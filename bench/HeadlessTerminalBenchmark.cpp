// Throughput of the whole output path without a view: `cat` of a 100 MB text file through a real
// pseudo-terminal, the process host's reader, and the terminal's parser and print path, on a loop standing
// in for the GUI thread. With argument 0 the line discipline stays cooked, as under a shell, so every
// newline arrives as CR LF; with 1 the pty is raw, which leaves the terminal's own share more visible.
#include "Ondrel/HeadlessTerminal.h"
#include "BenchCorpus.h"
#include "Support/TestLoop.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr std::size_t fileSize = 100 * 1000 * 1000;

const std::string& corpus() { return OndrelBench::numberedLinesFile("ondrel-bench-headless", fileSize); }

void BM_CatThroughHeadlessTerminal(benchmark::State& state)
{
    const std::string& path = corpus();
    std::uint64_t received = 0;
    for (auto _ : state) {
        auto loop = std::make_shared<OndrelTest::TestLoop>(OndrelTest::TestLoop::Clock::Real);
        std::optional<std::optional<std::int32_t>> end;
        auto headless = Ondrel::HeadlessTerminal::create(loop, Ondrel::TerminalOptions(),
                                                         [&end](std::optional<std::int32_t> code) { end = code; });
        const bool raw = state.range(0) != 0;
        const std::string script = raw ? "stty raw -echo; exec cat \"$0\"" : "exec cat \"$0\"";
        if (!headless->process->startProcess("/bin/sh", {"-c", script, path})) {
            state.SkipWithError("the child did not start");
            break;
        }
        if (!loop->runUntil([&] { return end.has_value(); }, std::chrono::minutes(10)) || *end != 0) {
            state.SkipWithError("cat did not finish cleanly");
            break;
        }
        // The file's bytes; a cooked pty adds one CR per line on the way.
        received += fileSize;
        benchmark::DoNotOptimize(headless->terminal->getCursorLocation());
    }
    state.SetBytesProcessed(std::int64_t(received));
    state.counters["MB/s"] = benchmark::Counter(double(received) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CatThroughHeadlessTerminal)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (std::filesystem::exists(corpus()))
        std::remove(corpus().c_str());
    return 0;
}
