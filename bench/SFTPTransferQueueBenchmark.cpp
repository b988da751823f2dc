// A 100 MB download through the SFTP window's transfer queue (remote store, worker, throttled progress posts
// to the GUI thread, settling), beside OpenSSH's sftp fetching the same file from the same sftp-server with its
// own defaults. The queue's run also counts the progress posts that reach its row per second, which the
// throttle keeps at about five.
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "SFTPServerBench.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using namespace SFTPBench;

// Runs the Qt event loop on the calling thread until the predicate holds, since results posted
// from a worker arrive only while events are processed. The predicate is tested first, so a
// condition that already holds returns without touching the loop; false means five minutes passed.
template <typename Predicate>
bool runUntil(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Without WaitForMoreEvents the call returns when nothing is pending, so this polls; the
        // 10 ms bound lets the predicate be tested between batches of a steady stream of events.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void BM_QueueDownload(benchmark::State& state)
{
    const std::string base = workspace();
    Kelvary::SFTPRemoteBrowserStore::Options options;
    // Stands in for a real SSH connection: the profile and password arguments are ignored, so the
    // host set below is only a placeholder. It captures base by reference, which is declared
    // before the store and outlives it.
    options.connector = [&](const Kelvary::HostProfile&, const std::string&, Kelvary::SFTPCancellation*)
        -> Kelvary::Result<std::unique_ptr<Kelvary::SFTPClient>, Kelvary::SFTPError> {
        auto client = connectClient(base + "/remote");
        if (!client) return Kelvary::fail(Kelvary::SFTPError(Kelvary::SFTPConnectionError::failedToStart("sftp-server")));
        return client;
    };
    Kelvary::SFTPRemoteBrowserStore store(std::move(options));
    Kelvary::HostProfile host;
    host.hostname = "127.0.0.1";
    store.connect(host, "bench");
    if (!runUntil([&] { return store.state() != Kelvary::SFTPRemoteBrowserStore::State::connecting; })
        || store.state() != Kelvary::SFTPRemoteBrowserStore::State::connected) {
        return state.SkipWithError("sftp-server did not start");
    }
    std::uint64_t shown = 0;
    std::int64_t posts = 0;
    QObject::connect(&store, &Kelvary::SFTPRemoteBrowserStore::transfersChanged, [&] {
        const auto& items = store.transferItems();
        // Counts a signal only when the last row's byte count moved: signals at 10, 10 and 25 MB
        // add two posts, not three.
        if (items.empty() || items.back().completedBytes == shown) return;
        shown = items.back().completedBytes;
        ++posts;
    });
    std::vector<Kelvary::SFTPDirectoryEntry> entries;
    for (const auto& entry : store.entries()) {
        if (entry.name == "big.bin") entries.push_back(entry);
    }
    if (entries.empty()) return state.SkipWithError("big.bin is not listed");
    for (auto _ : state) {
        // Back to zero so that a new row starting at 0 bytes is not counted as progress after the
        // previous download's final size.
        shown = 0;
        store.download(entries, base + "/local", {});
        const bool finished = runUntil([&] {
            return !store.hasActiveTransfers() && store.state() == Kelvary::SFTPRemoteBrowserStore::State::connected;
        });
        // An idle queue may also mean a failed or cancelled transfer, so the row itself must say
        // completed.
        if (!finished || store.transferItems().back().state.kind() != Kelvary::SFTPTransferState::Kind::completed) {
            return state.SkipWithError("the queued download did not complete");
        }
        state.PauseTiming();
        store.clearCompletedTransfers();
        fs::remove(base + "/local/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
    // posts adds up over the iterations and kIsRate divides it by the measured time: 30 posts in 6
    // s show as 5.
    state.counters["progressPosts"] = benchmark::Counter(static_cast<double>(posts), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_QueueDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenSSHSftpDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    // Must exist before a benchmark runs, because runUntil needs an application object to process
    // events.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
