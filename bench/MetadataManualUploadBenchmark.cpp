// A manual upload of 10,000 edited hosts through the sync panel's store against the real Firestore emulator
// (package google-cloud-cli-firestore-emulator): one precondition write, one verification and one baseline
// entry per host, then the final listing and plan. Besides the run's wall time it reports how often the
// baseline file was written ("baselineSaves"), its size ("baselineBytes") and the bytes those saves wrote
// ("baselineBytesWritten"). Run from a release build; the emulator's start and the seeding are not timed.
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/TemporaryDirectory.h"
#include "peers/FirestoreEmulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Kelvary;

// Bounds the seeding loop, is the upload count the plan must show before timing starts, and is
// reported as the "hosts" counter, so changing it here keeps all three in step.
constexpr int hostCount = 10'000;
const std::string owner = "bench-owner";

// Leaves the profile's id as HostProfile sets it. The record ID and the document path are both
// taken from that id later, so it has to differ from host to host.
HostProfile makeHost(int index)
{
    HostProfile value;
    value.name = "host " + std::to_string(index);
    value.hostname = "h" + std::to_string(index) + ".example.org";
    value.createdAt = Date::fromTimeIntervalSince1970(1'700'000'000);
    value.updatedAt = Date::fromTimeIntervalSince1970(1'700'000'100);
    return value;
}

// Runs the event loop on this thread in turns of at most 20 ms and tests the condition between
// turns, so a turn with nothing pending leads straight to the next test. There is no time limit:
// the condition has to become true on failure as well as on success, which is why callers wait for
// "no longer busy" and check the outcome afterwards.
void turnUntil(const std::function<bool()>& done)
{
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void BM_ManualUploadOfEditedHosts(benchmark::State& state)
{
    // QCoreApplication keeps references to argc and argv for its whole life, so they are static
    // like the application itself. That also leaves one application in the process if the library
    // calls this function more than once.
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;

    std::string failure;
    // One emulator serves the whole run. Passes are kept apart by a new project ID each, so
    // documents seeded by one do not meet those of the next.
    auto emulator = TestPeers::FirestoreEmulator::start({}, &failure);
    if (!emulator) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const std::string project = emulator->newProjectID();
        TestSupport::TemporaryDirectory folder;
        auto keychain = std::make_shared<TestSupport::InMemoryKeychainBackend>();
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = keychain;
        configuration.folder = folder.file("Secret Vault");
        LocalSecretVaultStore vault(std::move(configuration));
        VaultMasterKeyStore keys(vault, keychain);
        // The key is used in two places that must agree: the copy saved under the owner is what
        // the sync store can reach through its keys, and this one encrypts the seeded records and
        // makes the baseline.
        const VaultMasterKey masterKey = VaultMasterKey::generate(VaultMasterKey::currentVersion).value();
        (void)keys.save(masterKey, owner);
        const std::string sync = folder.file("Sync");
        std::filesystem::create_directories(sync);
        const UUID device = UUID::random();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the store is given its path. It names the same device as the records and the baseline.
        std::ofstream(sync + "/device-id") << device.lowercaseString() << "\n";

        std::vector<HostProfile> hosts;
        std::vector<EncryptedSyncRecord> records;
        std::vector<std::pair<std::string, std::string>> documents;
        for (int i = 0; i < hostCount; ++i) {
            hosts.push_back(makeHost(i));
            VaultRecordContext context;
            context.ownerUID = owner;
            context.recordID = hosts.back().id;
            context.recordType = SyncRecordType::host;
            context.keyVersion = masterKey.version();
            context.revision = 1;
            context.modifiedAt = hosts.back().updatedAt;
            context.modifiedByDeviceID = device;
            // Encrypted while the notes are still untouched, so the cloud copy holds the host as
            // it was before the edit below.
            records.push_back(MetadataSyncCodec::encrypt(hosts.back(), context, masterKey).value());
            documents.emplace_back("users/" + owner + "/vault/" + records.back().id.lowercaseString(),
                                   TestSupport::RawRecordFields::of(records.back()).json());
        }
        if (!emulator->commitDocuments(project, documents, &failure)) {
            state.SkipWithError(failure.c_str());
            return;
        }
        const MetadataSyncBaselineStore baselines{sync};
        // Made from the same unedited hosts and the records just committed, so it describes a
        // state in which both sides agree. It has to come before the edit: a baseline made
        // afterwards would already contain the change.
        auto baseline = MetadataSyncBaselinePlanner::makeBaseline({}, hosts, records, owner, masterKey, device, Date::now());
        (void)baselines.save(baseline.value(), owner);
        // Only the notes change; updatedAt keeps its old value. Local content now differs from
        // both the baseline and the cloud record, which makes each host an upload.
        for (HostProfile& host : hosts) host.notes = "edited";

        // The store reaches the client, the keys and the emulator through pointers and references,
        // so they are all declared before it and outlive it.
        HTTPClient client;
        MetadataSyncPreviewStore::Dependencies dependencies;
        dependencies.backend = [&](const std::string& projectID) {
            return FirestoreMetadataBackend{projectID, &client, QUrl(QString::fromStdString(emulator->apiRoot()))};
        };
        dependencies.keys = &keys;
        dependencies.syncDirectory = sync;
        dependencies.deviceIdentityFile = sync + "/device-id";
        MetadataSyncPreviewStore store(std::move(dependencies));
        // Signed in as the owner: the emulator's rules hold as they would for the application.
        const std::string token = TestPeers::FirestoreEmulator::unsignedIDToken(owner, project);
        store.loadPreview(project, owner, token, {}, hosts);
        turnUntil([&] { return !store.isLoadingPreview(); });
        // A plan with fewer uploads, say 9,999, would time less work than the benchmark reports,
        // so the run stops here instead.
        if (!store.manualPlan() || store.manualPlan()->uploadCount() != hostCount) {
            state.SkipWithError(("no plan of every host: " + store.state().message).c_str());
            return;
        }
        int saves = 0;
        // Connected only once the preview has loaded, so the count covers saves made during the
        // upload and not the one that seeded the baseline.
        QObject::connect(&store, &MetadataSyncPreviewStore::baselineSaved, &store, [&] { ++saves; });
        state.ResumeTiming();

        // Measures the upload alone, from the call until the store is idle. The library's own time
        // also takes in the destruction of this pass's locals, which happens after the clock is
        // resumed below.
        QElapsedTimer timer;
        timer.start();
        store.syncLocalChanges(project, owner, token, {}, hosts);
        turnUntil([&] { return !store.isSyncingLocalChanges(); });
        const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;

        state.PauseTiming();
        if (store.manualSyncState().kind != MetadataManualSyncExecutionState::Kind::completed) {
            state.SkipWithError(("the upload did not complete: " + store.manualSyncState().message).c_str());
            return;
        }
        const auto bytes = static_cast<double>(std::filesystem::file_size(baselines.fileURL(owner)));
        state.counters["runSeconds"] = seconds;
        state.counters["baselineSaves"] = saves;
        state.counters["baselineBytes"] = bytes;
        // Takes the final file size as the size of every save: a 2,000,000-byte file saved 5 times
        // counts as 10,000,000 bytes.
        state.counters["baselineBytesWritten"] = bytes * saves;
        state.counters["hosts"] = hostCount;
        // The clock must be running when the body ends, because the next pass begins by pausing it
        // and the library stops it itself after the last one.
        state.ResumeTiming();
    }
}

// A single pass, since each one seeds all hosts again and overwrites the counters. Real time is
// used because much of the work is waiting for another process, which this thread's CPU time would
// not show.
BENCHMARK(BM_ManualUploadOfEditedHosts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
