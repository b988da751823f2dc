// Heap allocations while a terminal streams output into a full scrollback: once the ring holds as many lines
// as it can, scrolling recycles rows in place, so feeding text must not allocate per byte or per line. Every
// operator new of the process is counted; each corpus is fed once before measuring (its grapheme clusters
// and colours are then known) and then in 4 KiB chunks into a 120x40 terminal, reading and clearing the
// dirty range after each chunk as a view would. The counters are allocations per fed byte and per chunk.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "BenchCorpus.h"
#include "Ondrel/Terminal.h"

namespace {

std::atomic<uint64_t> allocationCount{0};

void* allocate(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    void* pointer = nullptr;
    std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    if (posix_memalign(&pointer, align, size == 0 ? 1 : size) != 0) return nullptr;
    return pointer;
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* pointer = allocate(size)) return pointer;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* pointer = allocate(size)) return pointer;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* pointer = allocateAligned(size, alignment)) return pointer;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* pointer = allocateAligned(size, alignment)) return pointer;
    throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { std::free(pointer); }

namespace {

constexpr int kCols = 120;
constexpr int kRows = 40;
constexpr int kScrollback = 1000;
constexpr size_t kChunk = 4096;

constexpr size_t kCorpusSize = 1 << 18;

using NullHost = OndrelBench::NullTerminalHost;

std::string asciiLines() { return OndrelBench::logLines(kCorpusSize); }
std::string sgrDense() { return OndrelBench::sgrDenseLines(kCorpusSize); }
std::string unicodeText() { return OndrelBench::unicodeLines(kCorpusSize); }
std::string fillScrollback() { return OndrelBench::warmUpLines(kScrollback + kRows + 10); }

// Lines longer than the screen is wide, so that most line breaks are soft wraps.
std::string wrappedLines() {
    std::string text;
    for (int i = 0; i < 100; i++) text += std::string(static_cast<size_t>(kCols * 2 + i % 50), 'a' + i % 26) + "\r\n";
    return text;
}

const std::string& corpus(int which) {
    static const std::string corpora[] = {asciiLines(), sgrDense(), unicodeText(), wrappedLines()};
    return corpora[which];
}

void allocationsWhileStreaming(benchmark::State& state) {
    const std::string& bytes = corpus(static_cast<int>(state.range(0)));
    auto host = std::make_shared<NullHost>();
    Ondrel::TerminalOptions options;
    options.cols = kCols;
    options.rows = kRows;
    options.scrollback = kScrollback;
    Ondrel::Terminal terminal(host, options);
    terminal.feed(std::string_view(fillScrollback()));
    terminal.feed(std::string_view(bytes));
    terminal.clearUpdateRange();

    uint64_t allocations = 0;
    uint64_t fed = 0;
    size_t offset = 0;
    for (auto _ : state) {
        std::string_view chunk = std::string_view(bytes).substr(offset, kChunk);
        uint64_t before = allocationCount.load(std::memory_order_relaxed);
        terminal.feed(chunk);
        benchmark::DoNotOptimize(terminal.getUpdateRange());
        terminal.clearUpdateRange();
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
        fed += chunk.size();
        offset += chunk.size();
        if (offset >= bytes.size()) offset = 0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(fed));
    state.counters["allocs_per_byte"] = benchmark::Counter(fed ? static_cast<double>(allocations) / fed : 0);
    state.counters["allocs_per_chunk"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

BENCHMARK(allocationsWhileStreaming)->Name("Allocations/ascii")->Arg(0);
BENCHMARK(allocationsWhileStreaming)->Name("Allocations/sgr")->Arg(1);
BENCHMARK(allocationsWhileStreaming)->Name("Allocations/unicode")->Arg(2);
BENCHMARK(allocationsWhileStreaming)->Name("Allocations/wrapped")->Arg(3);

}  // namespace

BENCHMARK_MAIN();
