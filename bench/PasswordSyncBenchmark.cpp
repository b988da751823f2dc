// A second computer's first saved-password pass over 10,000 password hosts against the Firestore emulator:
// the listing, decryption and digests of every record, one vault write of all downloads, the read-back and
// one baseline save. Reports the bytes this process wrote (the wchar counter of /proc/self/io, which the
// pass's small HTTP requests hardly move) and the sizes of the two files written.
//
// And the first computer's pass over the same number of passwords into an empty cloud: every record sealed
// and written in commits of 500, the baseline registered and saved after each commit, the read-back. Reports
// the bytes written and the baseline's size.

#include <benchmark/benchmark.h>

#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "Support/Sync/PasswordSyncComputer.h"
#include "peers/FirestoreEmulator.h"

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <string>

using namespace Kelvary;
using TestPeers::FirestoreEmulator;

namespace {

constexpr std::size_t hostCount = 10'000;
const std::string owner = "uid-bench";

std::int64_t bytesWritten()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") return value;
    }
    return 0;
}

std::int64_t fileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

struct Cloud {
    FirestoreEmulator* emulator = nullptr;
    std::string project;
    std::vector<HostProfile> hosts;
};

Cloud& filledCloud(const VaultMasterKey& key)
{
    static Cloud* cloud = [&] {
        auto* made = new Cloud;
        std::string failure;
        made->emulator = FirestoreEmulator::shared(&failure);
        if (made->emulator == nullptr) {
            std::cerr << failure << "\n";
            std::exit(1);
        }
        made->project = made->emulator->newProjectID();
        std::vector<std::pair<std::string, std::string>> documents;
        for (std::size_t index = 0; index < hostCount; ++index) {
            HostProfile host;
            host.name = "host-" + std::to_string(index);
            host.hostname = host.name + ".example.net";
            made->hosts.push_back(host);
            const std::string password = "password-" + std::to_string(index) + "-of-the-first-computer";
            SecretBytes payload = PasswordSyncCodec::encodePayload(host.id, byteView(password));
            VaultRecordContext context{owner, PasswordSyncCodec::recordID(host.id), SyncRecordType::password, 1, 1, 1,
                                       Date::now(), UUID::random(), false};
            auto record = VaultRecordCrypto::encrypt(payload.view(), context, key).value();
            documents.emplace_back("users/" + owner + "/vault/" + record.id.lowercaseString(),
                                   TestSupport::RawRecordFields::of(record).json());
        }
        if (!made->emulator->commitDocuments(made->project, documents, &failure)) {
            std::cerr << failure << "\n";
            std::exit(1);
        }
        return made;
    }();
    return *cloud;
}

void BM_SecondComputersFirstPasswordPass(benchmark::State& state)
{
    TestSupport::ensureCoreApplication();
    const VaultMasterKey key = VaultMasterKey::make(Bytes(32, 0x6D), 1).value();
    Cloud& cloud = filledCloud(key);
    HTTPClient client;
    const FirestoreMetadataBackend backend{cloud.project, &client, QUrl(QString::fromStdString(cloud.emulator->apiRoot()))};
    // Signed in as the owner: the emulator's rules hold as they would for the application.
    const std::string token = FirestoreEmulator::unsignedIDToken(owner, cloud.project);

    for (auto _ : state) {
        state.PauseTiming();
        auto computer = std::make_unique<TestSupport::PasswordSyncComputer>();
        computer->hosts = cloud.hosts;
        computer->vault->warmUp();
        const std::int64_t before = bytesWritten();
        state.ResumeTiming();

        auto result = computer->pass(backend, owner, token, key);

        state.PauseTiming();
        const std::int64_t written = bytesWritten() - before;
        if (!result || std::get<PasswordSyncCompleted>(*result).downloaded != hostCount) {
            state.SkipWithError(result ? "not every password was downloaded" : result.error().localizedDescription().c_str());
            break;
        }
        state.counters["bytes_written"] = static_cast<double>(written);
        state.counters["baseline_bytes"] = static_cast<double>(fileSize(computer->baselineStore().fileURL(owner)));
        state.counters["vault_bytes"] = static_cast<double>(fileSize(computer->vault->fileURL()));
        computer.reset();
        state.ResumeTiming();
    }
}

void BM_FirstComputersPasswordUpload(benchmark::State& state)
{
    TestSupport::ensureCoreApplication();
    const VaultMasterKey key = VaultMasterKey::make(Bytes(32, 0x6D), 1).value();
    std::string failure;
    FirestoreEmulator* emulator = FirestoreEmulator::shared(&failure);
    if (emulator == nullptr) {
        state.SkipWithError(failure.c_str());
        return;
    }
    HTTPClient client;

    for (auto _ : state) {
        state.PauseTiming();
        const std::string project = emulator->newProjectID();
        const FirestoreMetadataBackend backend{project, &client, QUrl(QString::fromStdString(emulator->apiRoot()))};
        const std::string token = FirestoreEmulator::unsignedIDToken(owner, project);
        auto computer = std::make_unique<TestSupport::PasswordSyncComputer>();
        std::vector<SecretBytes> passwords;
        std::vector<KeychainStore::PasswordChange> saves;
        passwords.reserve(hostCount);
        for (std::size_t index = 0; index < hostCount; ++index) {
            computer->addHost("host-" + std::to_string(index));
            passwords.emplace_back(byteView("password-" + std::to_string(index) + "-of-this-computer"));
        }
        for (std::size_t index = 0; index < hostCount; ++index) saves.push_back({computer->hosts[index].id, &passwords[index]});
        if (!computer->passwords->applyPasswordChanges(saves, {})) {
            state.SkipWithError("the passwords were not saved");
            break;
        }
        const std::int64_t before = bytesWritten();
        state.ResumeTiming();

        auto result = computer->pass(backend, owner, token, key);

        state.PauseTiming();
        const std::int64_t written = bytesWritten() - before;
        if (!result || std::get<PasswordSyncCompleted>(*result).uploaded != hostCount) {
            state.SkipWithError(result ? "not every password was uploaded" : result.error().localizedDescription().c_str());
            break;
        }
        state.counters["bytes_written"] = static_cast<double>(written);
        state.counters["baseline_bytes"] = static_cast<double>(fileSize(computer->baselineStore().fileURL(owner)));
        computer.reset();
        state.ResumeTiming();
    }
}

// The emulator's share: one listing of the same collection (a pass lists it twice, once before and once to
// read back).
void BM_ListingOfTheSameRecords(benchmark::State& state)
{
    TestSupport::ensureCoreApplication();
    const VaultMasterKey key = VaultMasterKey::make(Bytes(32, 0x6D), 1).value();
    Cloud& cloud = filledCloud(key);
    HTTPClient client;
    const FirestoreMetadataBackend backend{cloud.project, &client, QUrl(QString::fromStdString(cloud.emulator->apiRoot()))};
    // Signed in as the owner: the emulator's rules hold as they would for the application.
    const std::string token = FirestoreEmulator::unsignedIDToken(owner, cloud.project);
    for (auto _ : state) {
        auto listed = TestSupport::run(backend.fetchSnapshot(owner, token));
        if (!listed || listed->records.size() != hostCount) {
            state.SkipWithError("the listing failed");
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_SecondComputersFirstPasswordPass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FirstComputersPasswordUpload)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ListingOfTheSameRecords)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
