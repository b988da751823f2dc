// One save and one load of a full connection log at the application's capacity, 5,000 records: every event
// of a burst of connections is one such save on the store's queue, and a SIGTERM waits for the queued ones
// before the application exits. The crash test that runs such a burst and the signal in CI,
// hosts_ConnectionAuditStoreCrashTests (SigtermRightAfterABurstOfSavesExitsCleanlyWithTheLastEventOnDisk), does
// so on a full log of 1,000 records, the store's capacity set to match. The file is synced to storage on a
// real disk under the temporary folder.
#include "Kelvary/Models/Audit/ConnectionAuditRecord.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Kelvary;

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file() const { return path_ + "/connection-audit-log.json"; }

private:
    std::string path_;
};

ConnectionAuditDocument fullLog()
{
    const UUID device = *UUID::parse("11111111-2222-4333-8444-555555555555");
    std::vector<ConnectionAuditRecord> records;
    for (std::size_t i = 0; i < ConnectionAuditStore::applicationCapacity; ++i) {
        ConnectionAuditRecord record;
        record.id = UUID::random();
        record.sessionID = UUID::random();
        record.hostID = UUID::random();
        record.hostName = "host " + std::to_string(i);
        record.hostname = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        record.username = "ops";
        record.connectionProtocol = "ssh";
        record.sourceDeviceID = device;
        record.sourceDeviceName = "desk";
        record.startedAt = Date::now().addingSeconds(-3600 + static_cast<double>(i) * 0.5);
        record.endedAt = record.startedAt.addingSeconds(0.25);
        record.status = ConnectionAuditStatus::completed;
        records.push_back(record);
    }
    return ConnectionAuditDocument{1, records};
}

void BM_FullLogSave(benchmark::State& state)
{
    const ScratchFolder folder;
    const ConnectionAuditDocument document = fullLog();
    for (auto _ : state) {
        if (!ConnectionAuditStore::saveDocument(document, folder.file())) state.SkipWithError("the save failed");
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(folder.file()));
}
BENCHMARK(BM_FullLogSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullLogLoad(benchmark::State& state)
{
    const ScratchFolder folder;
    if (!ConnectionAuditStore::saveDocument(fullLog(), folder.file())) {
        state.SkipWithError("the save failed");
        return;
    }
    for (auto _ : state) {
        auto loaded = ConnectionAuditStore::loadDocument(folder.file());
        if (!loaded || loaded->records.size() != ConnectionAuditStore::applicationCapacity) {
            state.SkipWithError("the load failed");
        }
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_FullLogLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
