// How fast the external-edit monitor freezes a saved file: one capture of a 256 MB working copy (open, copy
// in 64 KiB chunks while hashing with SHA-256, consistency check, fsync), the copy removed after each run.
// The file lives under $TMPDIR (default /var/tmp), so the figure includes that file system's writes.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Kelvary/Services/SFTP/Editing/SFTPEditFileMonitor.h"

namespace {

constexpr std::size_t fileSize = 256u * 1024 * 1024;

struct Fixture {
    std::string folder;
    std::string file;

    Fixture()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/var/tmp") + "/corvane-capture-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        std::filesystem::create_directories(folder + "/content");
        file = folder + "/content/large.bin";
        // Incompressible, written for real: a sparse file would only measure reading zero pages.
        const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0) std::abort();
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> chunk(1 << 16);
        for (std::size_t written = 0; written < fileSize; written += chunk.size() * sizeof(std::uint64_t)) {
            for (auto& word : chunk) word = random();
            if (::write(descriptor, chunk.data(), chunk.size() * sizeof(std::uint64_t)) < 0) std::abort();
        }
        ::fsync(descriptor);
        ::close(descriptor);
    }
    ~Fixture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

void BM_Capture256MB(benchmark::State& state)
{
    static Fixture fixture;
    for (auto _ : state) {
        auto snapshot = Kelvary::SFTPEditFileMonitor::capture(fixture.file, fixture.folder + "/snapshots");
        if (!snapshot) {
            state.SkipWithError(Kelvary::description(snapshot.error()).c_str());
            return;
        }
        benchmark::DoNotOptimize(snapshot->digest);
        state.PauseTiming();
        snapshot->remove();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fileSize));
}

} // namespace

BENCHMARK(BM_Capture256MB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

BENCHMARK_MAIN();
