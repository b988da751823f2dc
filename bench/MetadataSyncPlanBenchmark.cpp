// How long the three-way plan of host and group sync takes at the inventory's limits: 6,000 groups and 4,000
// hosts on this computer, the same 10,000 as cloud records and a baseline that agrees with both, so every item
// comes out unchanged and nothing short-cuts the work. Each cloud record is opened once per plan (key derivation
// and AES-GCM), and every value on both sides has its content digest made. Beside it, for scale, the part of that
// work no plan can leave out: each record opened once and each value's content digest made once, nothing else; and
// of that, the decryption alone (key derivation and AES-GCM, no payload decoding).
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace Kelvary;

constexpr std::size_t groupCount = 6'000;
constexpr std::size_t hostCount = 4'000;
// Groups 0 to 99 have no parent and the other 5,900 are spread evenly below them, 59 to each, so
// the tree is two levels deep.
constexpr std::size_t topLevelGroups = 100;
const std::string owner = "benchmark-account";

// Holds all three sides of the plan: groups and hosts are the local side, records the cloud side,
// and the baseline what both last agreed on. The key and device are generated with the object, and
// every record is encrypted under that key, so neither may be replaced once records have been
// added.
struct Inventory {
    VaultMasterKey masterKey = VaultMasterKey::generate(VaultMasterKey::currentVersion).value();
    UUID device = UUID::random();
    std::vector<HostGroup> groups;
    std::vector<HostProfile> hosts;
    std::vector<EncryptedSyncRecord> records;
    MetadataSyncBaseline baseline;
};

// The revision given here must equal the one addRecord writes into the baseline entry, or the
// baseline would no longer describe the record. The .125 in the modification time is an eighth of
// a second, which a double holds exactly at this size.
VaultRecordContext contextFor(const Inventory& inventory, const UUID& id, SyncRecordType type)
{
    VaultRecordContext context;
    context.ownerUID = owner;
    context.recordID = id;
    context.recordType = type;
    context.keyVersion = inventory.masterKey.version();
    context.revision = 3;
    context.modifiedAt = Date::fromTimeIntervalSince1970(1'700'000'000.125);
    context.modifiedByDeviceID = inventory.device;
    return context;
}

// Adds the cloud record and the matching baseline entry for one value, but not the value itself:
// the caller puts that into groups or hosts. An encryption failure aborts the process, as no
// benchmark here could use a partial inventory.
template <typename Value>
void addRecord(Inventory& inventory, const Value& value, SyncRecordType type)
{
    auto record = MetadataSyncCodec::encrypt(value, contextFor(inventory, value.id, type), inventory.masterKey);
    if (!record) std::abort();
    // Both digests are taken before the record is moved into the list below; afterwards it would
    // no longer hold its contents.
    inventory.baseline.entries.push_back({value.id, type, 3, MetadataSyncCodec::contentDigest(value).value(),
                                          MetadataSyncCodec::encryptedRecordDigest(record.value()).value()});
    inventory.records.push_back(std::move(record.value()));
}

// Builds the inventory on the first call and hands the same constant object to each benchmark.
// They call it ahead of their loops, so the 10,000 encryptions are never part of a measured time.
const Inventory& inventoryAtTheLimits()
{
    static const Inventory inventory = [] {
        Inventory made;
        // Replaces the whole baseline, so it has to come before the first addRecord, which appends
        // entries to it.
        made.baseline = {1, MetadataSyncBaselineStore::ownerDigest(owner), Date::fromTimeIntervalSince1970(1'700'000'000),
                         made.device, {}};
        for (std::size_t index = 0; index < groupCount; ++index) {
            HostGroup group;
            group.name = "Group " + std::to_string(index);
            // The parent is already in the list, because the remainder is below 100 and the index
            // is not. Group 250, for example, goes under group 50.
            if (index >= topLevelGroups) group.parentID = made.groups[index % topLevelGroups].id;
            group.createdAt = Date::fromTimeIntervalSince1970(1'690'000'000 + static_cast<double>(index));
            made.groups.push_back(group);
            addRecord(made, group, SyncRecordType::group);
        }
        for (std::size_t index = 0; index < hostCount; ++index) {
            HostProfile host;
            host.name = "Server " + std::to_string(index);
            host.hostname = "server-" + std::to_string(index) + ".internal.example.org";
            host.username = "deploy";
            // Host n goes into group n, which needs hostCount to be no larger than groupCount.
            // Hosts 0 to 99 land in top-level groups, the other 3,900 in child groups, and groups
            // from 4,000 up hold none.
            host.groupID = made.groups[index].id;
            host.notes = "Rack " + std::to_string(index % 40) + ", maintained by the platform team.";
            // Creation times lie on half seconds, one second apart: host 3 gets 1,690,000,003.5
            // and is updated an hour later.
            host.createdAt = Date::fromTimeIntervalSince1970(1'690'000'000.5 + static_cast<double>(index));
            host.updatedAt = host.createdAt.addingSeconds(3600);
            made.hosts.push_back(host);
            addRecord(made, host, SyncRecordType::host);
        }
        return made;
    }();
    return inventory;
}

void BM_MetadataSyncPlanAtTheLimits(benchmark::State& state)
{
    const Inventory& inventory = inventoryAtTheLimits();
    for (auto _ : state) {
        auto plan = MetadataManualSyncPlanner::makePlan(inventory.groups, inventory.hosts, inventory.records,
                                                        inventory.baseline, owner, inventory.masterKey, Date::now());
        // Each pass must report 10,000 unchanged items. If one came out as a change or a conflict,
        // the time would belong to a different plan, so the benchmark reports an error instead.
        if (!plan || plan->unchangedCount() != static_cast<std::int64_t>(groupCount + hostCount)) {
            state.SkipWithError("the plan at the limits failed");
            break;
        }
        benchmark::DoNotOptimize(plan);
    }
    state.counters["records"] = static_cast<double>(inventory.records.size());
}
BENCHMARK(BM_MetadataSyncPlanAtTheLimits)->Unit(benchmark::kMillisecond)->UseRealTime();

// The digest itself is handed to DoNotOptimize because only its success is returned, and the
// compiler could otherwise drop work whose result nobody reads.
template <typename Value>
bool digestOf(const Value& value)
{
    auto digest = MetadataSyncCodec::contentDigest(value);
    benchmark::DoNotOptimize(digest);
    return digest.ok();
}

// One pass makes 10,000 decryptions and 20,000 digests: one for each opened record, then one for
// each of the 6,000 local groups and 4,000 local hosts.
void BM_EachRecordOpenedOnceAtTheLimits(benchmark::State& state)
{
    const Inventory& inventory = inventoryAtTheLimits();
    for (auto _ : state) {
        for (const EncryptedSyncRecord& record : inventory.records) {
            auto opened = MetadataSyncCodec::decrypt(record, owner, inventory.masterKey);
            // A record that opens holds either a group or a host, so a null group means the host
            // can be dereferenced. A record that fails to open stops at the first test and neither
            // is touched.
            const bool digested = opened && (opened->group() != nullptr ? digestOf(*opened->group()) : digestOf(*opened->host()));
            if (!digested) {
                state.SkipWithError("a record did not open");
                return;
            }
        }
        for (const HostGroup& group : inventory.groups) benchmark::DoNotOptimize(digestOf(group));
        for (const HostProfile& host : inventory.hosts) benchmark::DoNotOptimize(digestOf(host));
    }
    state.counters["records"] = static_cast<double>(inventory.records.size());
}
BENCHMARK(BM_EachRecordOpenedOnceAtTheLimits)->Unit(benchmark::kMillisecond)->UseRealTime();

// Calls the record cipher directly instead of going through the codec, so the gap between this
// time and the previous benchmark's is roughly the cost of payload decoding and digests.
void BM_EachRecordDecryptedOnceAtTheLimits(benchmark::State& state)
{
    const Inventory& inventory = inventoryAtTheLimits();
    for (auto _ : state) {
        for (const EncryptedSyncRecord& record : inventory.records) {
            auto plaintext = VaultRecordCrypto::decrypt(record, owner, inventory.masterKey);
            if (!plaintext) {
                state.SkipWithError("a record did not decrypt");
                return;
            }
            benchmark::DoNotOptimize(plaintext);
        }
    }
    state.counters["records"] = static_cast<double>(inventory.records.size());
}
BENCHMARK(BM_EachRecordDecryptedOnceAtTheLimits)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
