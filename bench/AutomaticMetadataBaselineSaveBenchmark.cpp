// The baseline bookkeeping of the automatic host and group pass's upload walk: 1,000 uploaded records, each
// registered in the working and the walk's baseline (an entry replaced in 10,000) and the walk's baseline
// saved at once, as the pass does after every record so that a failure later in the walk loses nothing.
// Reports the time of the whole walk's bookkeeping, the saves, the baseline file's size and the bytes the
// saves wrote. The records are sealed beforehand and not timed; nothing goes over the network.
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Kelvary;

constexpr int entryCount = 10'000;
constexpr int uploadCount = 1'000;
const std::string owner = "bench-owner";

HostProfile makeHost(int index)
{
    HostProfile value;
    const std::string number = std::to_string(index);
    value.name = std::string("host ").append(number);
    value.hostname = std::string("h").append(number).append(".example.org");
    value.notes = "edited";
    value.createdAt = Date::fromTimeIntervalSince1970(1'700'000'000);
    value.updatedAt = Date::fromTimeIntervalSince1970(1'700'000'100);
    return value;
}

MetadataSyncBaseline fullBaseline(const UUID& device)
{
    MetadataSyncBaseline baseline;
    baseline.ownerUIDDigest = MetadataSyncBaselineStore::ownerDigest(owner);
    baseline.createdAt = Date::fromTimeIntervalSince1970(1'700'000'000);
    baseline.deviceID = device;
    const std::string digest(64, 'a');
    for (int i = 0; i < entryCount; ++i) baseline.entries.push_back({UUID::random(), SyncRecordType::host, 1, digest, digest});
    // In the order the planner keeps them.
    std::sort(baseline.entries.begin(), baseline.entries.end(),
              [](const auto& a, const auto& b) { return a.recordID.uuidString() < b.recordID.uuidString(); });
    return baseline;
}

// The records the walk writes: the next revision of the first 1,000 entries' hosts.
std::vector<std::pair<EncryptedSyncRecord, std::string>> uploads(const MetadataSyncBaseline& baseline,
                                                                 const VaultMasterKey& key, const UUID& device)
{
    std::vector<std::pair<EncryptedSyncRecord, std::string>> records;
    for (int i = 0; i < uploadCount; ++i) {
        HostProfile host = makeHost(i);
        host.id = baseline.entries[static_cast<std::size_t>(i) * (entryCount / uploadCount)].recordID;
        const VaultRecordContext context{owner, host.id, SyncRecordType::host, key.version(), 1, 2, host.updatedAt, device,
                                         false};
        records.emplace_back(MetadataSyncCodec::encrypt(host, context, key).value(),
                             MetadataSyncCodec::contentDigest(host).value());
    }
    return records;
}

void BM_UploadWalkBaselineSaves(benchmark::State& state)
{
    const UUID device = UUID::random();
    const VaultMasterKey key = VaultMasterKey::generate(VaultMasterKey::currentVersion).value();
    const MetadataSyncBaseline start = fullBaseline(device);
    const auto written = uploads(start, key, device);
    std::string folder = (std::filesystem::temp_directory_path() / "corvane-baseline-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const MetadataSyncBaselineStore store{folder + "/Sync"};

    double bytesWritten = 0;
    int saves = 0;
    for (auto _ : state) {
        MetadataSyncBaseline working = start;
        MetadataSyncBaseline walk = start;
        for (const auto& [record, localDigest] : written) {
            const MetadataSyncBaselineEntry entry{record.id, record.recordType, record.revision, localDigest,
                                                  MetadataSyncCodec::encryptedRecordDigest(record).value()};
            working = MetadataSyncBaselinePlanner::replacingEntry(entry, working);
            walk = MetadataSyncBaselinePlanner::replacingEntry(entry, walk);
            if (!store.save(walk, owner).ok()) {
                state.SkipWithError("the baseline could not be saved");
                return;
            }
            bytesWritten += static_cast<double>(std::filesystem::file_size(store.fileURL(owner)));
            ++saves;
        }
        benchmark::DoNotOptimize(working);
    }
    state.counters["savesPerWalk"] = uploadCount;
    state.counters["baselineBytes"] = static_cast<double>(std::filesystem::file_size(store.fileURL(owner)));
    state.counters["bytesWrittenPerWalk"] = bytesWritten / static_cast<double>(state.iterations());
    state.counters["saves"] = saves;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

BENCHMARK(BM_UploadWalkBaselineSaves)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
