// Throughput of the SFTP client's downloads and uploads of one 100 MB file over the pipes of a real OpenSSH
// sftp-server, beside OpenSSH's own sftp client on the same server with its own defaults (64 requests of
// 32 KiB in flight; `sftp -D "sftp-server -d ROOT"`).
#include "SFTPServerBench.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

using namespace SFTPBench;

// Connecting happens before the loop, so the timed part holds just the transfers, which share one
// client and one server session.
void BM_ClientDownload(benchmark::State& state)
{
    const std::string base = workspace();
    auto client = connectClient(base + "/remote");
    if (!client) return state.SkipWithError("sftp-server did not start");
    Kelvary::SFTPDirectoryEntry entry;
    entry.name = "big.bin";
    entry.attributes.size = fileSize;
    // The entry is filled in by hand instead of coming from a listing; octal 0100644 is a regular
    // file with mode 0644.
    entry.attributes.permissions = 0100644;
    for (auto _ : state) {
        auto done = client->downloadItem(entry, base + "/remote", base + "/local", false, nullptr, {});
        if (!done) return state.SkipWithError(done.error().localizedDescription().c_str());
        state.PauseTiming();
        // Removed while the clock is stopped, so the next iteration again writes a file that does
        // not exist yet.
        fs::remove(base + "/local/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

void BM_ClientUpload(benchmark::State& state)
{
    const std::string base = workspace();
    // Made before connecting because this folder is the server's root; nothing happens if an
    // earlier benchmark already created it.
    fs::create_directories(base + "/upload");
    auto client = connectClient(base + "/upload");
    if (!client) return state.SkipWithError("sftp-server did not start");
    for (auto _ : state) {
        auto done = client->uploadItem(base + "/remote/big.bin", base + "/upload", false, nullptr, std::nullopt, {});
        if (!done) return state.SkipWithError(done.error().localizedDescription().c_str());
        state.PauseTiming();
        fs::remove(base + "/upload/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

// Uploads the same source file as BM_ClientUpload into the same folder, so the two rates can be
// compared directly.
void BM_OpenSSHSftpUpload(benchmark::State& state)
{
    const std::string base = workspace();
    fs::create_directories(base + "/upload");
    for (auto _ : state) {
        // The single quotes keep a workspace path with spaces as one argument of sftp's put
        // command.
        if (!runSftp(base + "/upload", "put '" + base + "/remote/big.bin' big.bin")) return state.SkipWithError("sftp failed");
        state.PauseTiming();
        fs::remove(base + "/upload/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

} // namespace

// Real time is used because much of the work is done in the server process, which this process's
// CPU time would miss.
BENCHMARK(BM_ClientDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenSSHSftpDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClientUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenSSHSftpUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
