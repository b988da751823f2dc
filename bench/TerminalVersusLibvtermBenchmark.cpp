// Throughput of the terminal against libvterm on the same bytes: each corpus is fed in 4 KiB chunks into a
// 120x40 terminal that has already filled its scrollback, reading and clearing the dirty range after each
// chunk as a view would. libvterm gets the same chunks, flushes its damage to a callback after each one and
// copies every line that scrolls off into a ring of the same size. Unless told otherwise, every benchmark
// runs three times, interleaved in random order so that a busy machine slows both sides alike; after the
// runs it prints the median MB/s of both and how many times faster the terminal is.

#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchCorpus.h"
#include "Ondrel/Terminal.h"

namespace {

constexpr int kCols = 120;
constexpr int kRows = 40;
constexpr int kScrollback = 1000;
constexpr size_t kChunk = 4096;
constexpr size_t kCorpusSize = 1 << 20;

using NullHost = OndrelBench::NullTerminalHost;
using OndrelBench::repeatTo;

std::string asciiLines() { return OndrelBench::logLines(kCorpusSize); }
std::string sgrDense() { return OndrelBench::sgrDenseLines(kCorpusSize); }
std::string unicodeText() { return OndrelBench::unicodeLines(kCorpusSize); }
std::string cjkText() { return OndrelBench::cjkLines(kCorpusSize); }
// Enough lines to fill the scrollback, so the measured chunks run against a full ring.
std::string warmUp() { return OndrelBench::warmUpLines(kScrollback + kRows + 10); }

std::string fullScreenRedraws() {
    std::string unit;
    for (int frame = 0; frame < 4; frame++) {
        unit += "\x1b[H";
        for (int row = 1; row <= kRows; row++) {
            unit += "\x1b[" + std::to_string(row) + ";1H\x1b[3" + std::to_string((row + frame) % 8) + "m";
            unit += std::to_string(1000 + row * 7 + frame) + " user   20   0  " + std::to_string(row * 4096) +
                "  S  " + std::to_string(row % 10) + ".0  0.1   0:0" + std::to_string(frame) + ".00 process-" +
                std::to_string(row) + "\x1b[K\x1b[m";
            if (row % 8 == 0) unit += "\x1b[" + std::to_string(row) + ";100H\x1b[7m" + std::string(20, '#') + "\x1b[m";
        }
        unit += "\x1b[40;1H";
    }
    return repeatTo(unit, kCorpusSize);
}

const std::string& corpus(int which) {
    static const std::string corpora[] = {asciiLines(), sgrDense(), unicodeText(), fullScreenRedraws(), cjkText()};
    return corpora[which];
}

void ondrelFeed(benchmark::State& state) {
    const std::string& bytes = corpus(static_cast<int>(state.range(0)));
    auto host = std::make_shared<NullHost>();
    Ondrel::TerminalOptions options;
    options.cols = kCols;
    options.rows = kRows;
    options.scrollback = kScrollback;
    Ondrel::Terminal terminal(host, options);
    terminal.feed(std::string_view(warmUp()));
    terminal.clearUpdateRange();
    size_t offset = 0;
    for (auto _ : state) {
        if (offset + kChunk > bytes.size()) offset = 0;
        terminal.feed(std::string_view(bytes).substr(offset, kChunk));
        benchmark::DoNotOptimize(terminal.getUpdateRange());
        terminal.clearUpdateRange();
        offset += kChunk;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

// What a libvterm host keeps: the damaged rectangle since the last read, and the lines pushed off the top.
struct LibvtermHost {
    VTermRect damage{0, 0, 0, 0};
    bool damaged = false;
    std::vector<VTermScreenCell> ring = std::vector<VTermScreenCell>(static_cast<size_t>(kScrollback) * kCols);
    size_t nextLine = 0;

    static int onDamage(VTermRect rect, void* user) {
        auto* host = static_cast<LibvtermHost*>(user);
        if (!host->damaged) {
            host->damage = rect;
            host->damaged = true;
            return 1;
        }
        host->damage.start_row = std::min(host->damage.start_row, rect.start_row);
        host->damage.end_row = std::max(host->damage.end_row, rect.end_row);
        host->damage.start_col = std::min(host->damage.start_col, rect.start_col);
        host->damage.end_col = std::max(host->damage.end_col, rect.end_col);
        return 1;
    }

    static int onPushLine(int cols, const VTermScreenCell* cells, void* user) {
        auto* host = static_cast<LibvtermHost*>(user);
        size_t count = static_cast<size_t>(std::min(cols, kCols));
        std::copy(cells, cells + count, host->ring.begin() + static_cast<ptrdiff_t>(host->nextLine * kCols));
        host->nextLine = (host->nextLine + 1) % kScrollback;
        return 1;
    }
};

struct VTermDeleter {
    void operator()(VTerm* vt) const { vterm_free(vt); }
};

void libvtermFeed(benchmark::State& state) {
    const std::string& bytes = corpus(static_cast<int>(state.range(0)));
    std::unique_ptr<VTerm, VTermDeleter> vt(vterm_new(kRows, kCols));
    vterm_set_utf8(vt.get(), 1);
    VTermScreen* screen = vterm_obtain_screen(vt.get());
    LibvtermHost host;
    VTermScreenCallbacks callbacks{};
    callbacks.damage = &LibvtermHost::onDamage;
    callbacks.sb_pushline = &LibvtermHost::onPushLine;
    vterm_screen_set_callbacks(screen, &callbacks, &host);
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen, 1);
    std::string warm = warmUp();
    vterm_input_write(vt.get(), warm.data(), warm.size());
    vterm_screen_flush_damage(screen);
    host.damaged = false;
    size_t offset = 0;
    for (auto _ : state) {
        if (offset + kChunk > bytes.size()) offset = 0;
        vterm_input_write(vt.get(), bytes.data() + offset, kChunk);
        vterm_screen_flush_damage(screen);
        benchmark::DoNotOptimize(host.damage);
        host.damaged = false;
        offset += kChunk;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

const char* const kCorpusNames[] = {"ascii", "sgr", "unicode", "redraw", "cjk"};

BENCHMARK(ondrelFeed)->Name("Ondrel/ascii")->Arg(0);
BENCHMARK(libvtermFeed)->Name("libvterm/ascii")->Arg(0);
BENCHMARK(ondrelFeed)->Name("Ondrel/sgr")->Arg(1);
BENCHMARK(libvtermFeed)->Name("libvterm/sgr")->Arg(1);
BENCHMARK(ondrelFeed)->Name("Ondrel/unicode")->Arg(2);
BENCHMARK(libvtermFeed)->Name("libvterm/unicode")->Arg(2);
BENCHMARK(ondrelFeed)->Name("Ondrel/redraw")->Arg(3);
BENCHMARK(libvtermFeed)->Name("libvterm/redraw")->Arg(3);
BENCHMARK(ondrelFeed)->Name("Ondrel/cjk")->Arg(4);
BENCHMARK(libvtermFeed)->Name("libvterm/cjk")->Arg(4);

// The console report, plus the throughput of each benchmark kept for the closing comparison: the median
// of its repetitions, or its one run when it ran once.
class ComparingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> bytesPerSecond;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto found = run.counters.find("bytes_per_second");
            if (found == run.counters.end()) continue;
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!single && !median) continue;
            std::string name = run.run_name.function_name;
            bytesPerSecond[name] = found->second.value;
        }
    }
};

// The defaults of a comparison: three interleaved repetitions, reported as their aggregates. Flags given on
// the command line come later and win.
std::vector<char*> withComparisonDefaults(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=3";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args{argv[0], repetitions, interleaving, aggregates};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = withComparisonDefaults(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    ComparingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n%-10s %14s %14s %8s\n", "corpus", "Ondrel MB/s", "libvterm MB/s", "ratio");
    for (const char* corpusName : kCorpusNames) {
        auto ours = reporter.bytesPerSecond.find(std::string("Ondrel/") + corpusName);
        auto theirs = reporter.bytesPerSecond.find(std::string("libvterm/") + corpusName);
        if (ours == reporter.bytesPerSecond.end() || theirs == reporter.bytesPerSecond.end()) continue;
        std::printf("%-10s %14.1f %14.1f %7.2fx\n", corpusName, ours->second / 1e6, theirs->second / 1e6,
                    ours->second / theirs->second);
    }
    return 0;
}
