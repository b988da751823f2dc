// Throughput of the process host: `cat` of a 100 MB text file through a real pseudo-terminal, read by
// the host's I/O thread and delivered in paced slices on a loop standing in for the GUI thread.
#include "Ondrel/Process/LocalProcess.h"
#include "BenchCorpus.h"
#include "Support/TestLoop.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr std::size_t fileSize = 100 * 1000 * 1000;

class CountingDelegate : public Ondrel::LocalProcessDelegate {
public:
    void processTerminated(Ondrel::LocalProcess&, std::optional<std::int32_t> code) override
    {
        exited = true;
        status = code;
    }
    void dataReceived(std::span<const std::uint8_t> slice) override
    {
        bytes += slice.size();
        ++chunks;
        benchmark::DoNotOptimize(slice.data());
    }
    winsize getWindowSize() override { return {40, 120, 0, 0}; }
    void processStartFailed(Ondrel::LocalProcess&, int error) override { startError = error; }

    std::size_t bytes = 0;
    std::size_t chunks = 0;
    bool exited = false;
    std::optional<std::int32_t> status;
    int startError = 0;
};

const std::string& corpus() { return OndrelBench::numberedLinesFile("ondrel-bench-cat", fileSize); }

void BM_CatThroughHost(benchmark::State& state)
{
    const std::string& path = corpus();
    std::size_t received = 0;
    std::size_t chunks = 0;
    for (auto _ : state) {
        auto loop = std::make_shared<OndrelTest::TestLoop>(OndrelTest::TestLoop::Clock::Real);
        auto delegate = std::make_shared<CountingDelegate>();
        Ondrel::LocalProcess process(delegate, loop);
        // Raw output so the byte count is the file's; a line discipline would turn \n into \r\n.
        if (!process.startProcess("/bin/sh", {"-c", "stty raw -echo; exec cat \"$0\"", path})) {
            state.SkipWithError("the child did not start");
            break;
        }
        if (!loop->runUntil([&] { return delegate->exited; }, std::chrono::minutes(5)) || delegate->status != 0) {
            state.SkipWithError("cat did not finish cleanly");
            break;
        }
        received += delegate->bytes;
        chunks += delegate->chunks;
    }
    state.SetBytesProcessed(std::int64_t(received));
    state.counters["bytes/chunk"] = chunks ? double(received) / double(chunks) : 0.0;
    state.counters["MB/s"] = benchmark::Counter(double(received) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CatThroughHost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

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
