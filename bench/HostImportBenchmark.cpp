// The host import at its limits. The preview reruns the whole merge on every checkbox, so the merge of
// 10,000 imported hosts (half of them connections the library has already, in groups that partly exist)
// into a library of 10,000 hosts is timed under both duplicate policies. The refusal of a 10 MB file whose
// "hosts" array holds 3.5 million empty records is timed beside a full parse of the same bytes into a JSON
// document, which is what a reader that builds first and counts afterwards would pay.

#include "Kelvary/Models/Transfer/HostTransferService.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace Kelvary;

constexpr int hostCount = 10000;
constexpr int groupCount = 100;

InventoryDocument storedLibrary()
{
    InventoryDocument library;
    for (int index = 0; index < groupCount; ++index) {
        HostGroup group;
        group.name = "Team " + std::to_string(index / 10);
        if (index % 10 != 0) {
            group.name = "Service " + std::to_string(index);
            group.parentID = library.groups[static_cast<std::size_t>(index - index % 10)].id;
        }
        library.groups.push_back(group);
    }
    for (int index = 0; index < hostCount; ++index) {
        HostProfile host;
        host.name = "stored-" + std::to_string(index);
        host.hostname = "node" + std::to_string(index) + ".example.com";
        host.username = "admin";
        host.groupID = library.groups[static_cast<std::size_t>(index % groupCount)].id;
        library.hosts.push_back(host);
    }
    return library;
}

HostImportPayload importedLibrary()
{
    HostImportPayload payload;
    // Half the groups spell stored paths (in other letter case), half are new.
    for (int index = 0; index < groupCount * 2; ++index) {
        const int team = index / 10;
        HostImportGroup group{"g" + std::to_string(index), "TEAM " + std::to_string(team), std::nullopt, std::nullopt};
        if (index % 10 != 0) {
            group.name = "service " + std::to_string(index);
            group.parentSourceID = "g" + std::to_string(index - index % 10);
        }
        payload.groups.push_back(group);
    }
    for (int index = 0; index < hostCount; ++index) {
        HostImportHost host;
        host.name = "imported-" + std::to_string(index);
        // Every other host is a connection the library already has.
        host.hostname = "node" + std::to_string(index % 2 == 0 ? index : index + hostCount) + ".EXAMPLE.com";
        host.username = "admin";
        host.groupSourceID = "g" + std::to_string(index % (groupCount * 2));
        payload.hosts.push_back(host);
    }
    return payload;
}

void mergeIntoLibrary(benchmark::State& state, HostImportDuplicatePolicy policy)
{
    const InventoryDocument library = storedLibrary();
    const HostImportPayload payload = importedLibrary();
    for (auto _ : state) {
        auto result = HostTransferService::merge(library, payload, policy);
        if (!result.ok()) {
            state.SkipWithError("the merge failed");
            return;
        }
        benchmark::DoNotOptimize(result.value().importedHostCount);
    }
    state.SetItemsProcessed(state.iterations() * hostCount);
}

void BM_MergeTenThousandHostsIntoTenThousandSkippingDuplicates(benchmark::State& state)
{
    mergeIntoLibrary(state, HostImportDuplicatePolicy::skipExisting);
}
BENCHMARK(BM_MergeTenThousandHostsIntoTenThousandSkippingDuplicates)->Unit(benchmark::kMillisecond);

void BM_MergeTenThousandHostsIntoTenThousandKeepingBoth(benchmark::State& state)
{
    mergeIntoLibrary(state, HostImportDuplicatePolicy::keepBoth);
}
BENCHMARK(BM_MergeTenThousandHostsIntoTenThousandKeepingBoth)->Unit(benchmark::kMillisecond);

// 10,485,760 bytes: the largest file the import reads, all of it empty host records.
const std::string& emptyRecords()
{
    static const std::string text = [] {
        std::string head = R"({"format":"corvane-host-export-v1","exportedAt":"","source":"","security":{},)"
                           R"("groups":[],"hosts":[)";
        std::string body = std::move(head);
        body.reserve(HostTransferService::maximumImportBytes);
        body += "{}";
        while (body.size() + 5 <= HostTransferService::maximumImportBytes) body += ",{}";
        body += "]}";
        body.append(HostTransferService::maximumImportBytes - body.size(), ' ');
        return body;
    }();
    return text;
}

void BM_RefuseTenMegabytesOfEmptyRecords(benchmark::State& state)
{
    const std::string& text = emptyRecords();
    for (auto _ : state) {
        auto result = HostTransferService::decodeImport(byteView(text));
        if (result.ok() || result.error() != HostTransferError::tooManyRecords) {
            state.SkipWithError("the file was not refused for its record count");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RefuseTenMegabytesOfEmptyRecords)->Unit(benchmark::kMillisecond);

void BM_FullParseOfTenMegabytesOfEmptyRecords(benchmark::State& state)
{
    const std::string& text = emptyRecords();
    for (auto _ : state) {
        auto document = nlohmann::json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(document["hosts"].size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FullParseOfTenMegabytesOfEmptyRecords)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
