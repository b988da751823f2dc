#pragma once

// What the tests of the manual host sync panel share: the real Firestore emulator (one project per test)
// reached through a loopback relay that can let "another computer" write, with the codec under its own device
// id, just before the n-th request the panel sends; the real vault with the account's master key on an
// in-memory keyring; a private "Sync" folder with this computer's device id; a clock the test moves; and
// recorders of the panel's published values.

#include <gtest/gtest.h>

#include "Kelvary/Models/Sync/SyncRecordType.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirebaseEmulators.h"
#include "Support/Cloud/FirestoreCommitRequests.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "Support/Sync/InMemoryVault.h"
#include "Support/TemporaryDirectory.h"
#include "peers/FirestoreEmulator.h"
#include "Support/Sync/MetadataSyncFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace Kelvary {

inline void PrintTo(const MetadataSyncInitializationState& state, std::ostream* out)
{
    *out << "initialization(" << static_cast<int>(state.kind) << ", " << state.completed << "/" << state.total << ", \""
         << state.message << "\")";
}

inline void PrintTo(const MetadataManualSyncExecutionState& state, std::ostream* out)
{
    *out << "manualSync(" << static_cast<int>(state.kind) << ", " << state.completed << "/" << state.total << ", up "
         << state.uploaded << ", repaired " << state.repaired << ", \"" << state.message << "\")";
}

inline void PrintTo(const MetadataManualDownloadState& state, std::ostream* out)
{
    *out << "download(" << static_cast<int>(state.kind) << ", " << state.downloaded << ", \"" << state.message << "\")";
}

inline void PrintTo(const MetadataSyncPreviewState& state, std::ostream* out)
{
    *out << "preview(" << static_cast<int>(state.kind) << ", \"" << state.message << "\")";
}

} // namespace Kelvary

namespace MetadataSyncPanelTesting {

using namespace Kelvary;
using namespace MetadataSyncTesting;
using TestPeers::FirestoreEmulator;

// Every value a published property takes, in order.
template <typename Value>
class Recorder {
public:
    template <typename Signal, typename Getter>
    Recorder(MetadataSyncPreviewStore& store, Signal signal, Getter getter)
    {
        QObject::connect(&store, signal, &store, [this, &store, getter] { values.push_back((store.*getter)()); });
    }

    std::vector<Value> values;
};

// The HTTP client below needs the application object when it is made.
struct CoreApplicationFirst {
    CoreApplicationFirst() { TestSupport::ensureCoreApplication(); }
};

class MetadataSyncPanelTest : private CoreApplicationFirst, public MetadataSyncTest, protected TestSupport::InMemoryVault {
protected:
    // The account's ID token, from its sign-in at the Auth emulator in the set-up.
    std::string token;

    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        ASSERT_NO_FATAL_FAILURE(TestSupport::FirebaseEmulators::useProject(emulator, project));
        TestSupport::FirebaseEmulators& emulators = TestSupport::FirebaseEmulators::shared();
        token = emulators.idToken(owner);
        ASSERT_FALSE(token.empty()) << "the Auth emulator refused the sign-in";
        relay = std::make_unique<TestSupport::LoopbackHTTPServer>(
            [this, target = emulator->baseURL()](const TestSupport::StandInRequest& request) {
                runHookBefore(++relayed);
                return TestSupport::forwardRequest(target, request);
            });

        openVault(folder.file("Secret Vault"));
        keys = std::make_unique<VaultMasterKeyStore>(*vault, keychain);
        ASSERT_TRUE(keys->save(masterKey, owner).ok());
        std::filesystem::create_directories(syncDirectory());
        std::ofstream(syncDirectory() + "/device-id") << thisDevice.lowercaseString() << "\n";
    }

    std::string syncDirectory() const { return folder.file("Sync"); }
    MetadataSyncBaselineStore baselines() const { return MetadataSyncBaselineStore{syncDirectory()}; }

    std::unique_ptr<MetadataSyncPreviewStore> makeStore()
    {
        MetadataSyncPreviewStore::Dependencies dependencies;
        dependencies.backend = [this](const std::string& projectID) {
            return FirestoreMetadataBackend{projectID, &client, QUrl(QString::fromStdString(relay->baseURL() + "/v1"))};
        };
        dependencies.keys = keys.get();
        dependencies.syncDirectory = syncDirectory();
        dependencies.deviceIdentityFile = syncDirectory() + "/device-id";
        dependencies.now = [this] { return Date::fromTimeIntervalSince1970(clockSeconds.load()); };
        return std::make_unique<MetadataSyncPreviewStore>(std::move(dependencies));
    }

    // Runs `hook` on the relay's thread just before the request that comes `after` requests from now.
    void beforeRequest(int after, std::function<void()> hook)
    {
        std::lock_guard lock(hookMutex);
        hooks[relayed.load() + after] = std::move(hook);
    }

    // Writes records as they stand, as another writer would, straight to the emulator.
    void putInCloud(const std::vector<EncryptedSyncRecord>& records)
    {
        std::vector<std::pair<std::string, std::string>> documents;
        for (const auto& record : records) {
            documents.emplace_back("users/" + owner + "/vault/" + record.id.lowercaseString(),
                                   TestSupport::RawRecordFields::of(record).json());
        }
        std::string failure;
        EXPECT_TRUE(emulator->commitDocuments(project, documents, &failure)) << failure;
    }

    std::vector<EncryptedSyncRecord> cloudRecords()
    {
        const FirestoreMetadataBackend direct{project, &client, QUrl(QString::fromStdString(emulator->apiRoot()))};
        auto listed = TestSupport::run(direct.fetchAll(owner, token));
        EXPECT_TRUE(listed.ok());
        return listed.ok() ? metadataRecordsInIdentifierOrder(*listed) : std::vector<EncryptedSyncRecord>{};
    }

    std::optional<EncryptedSyncRecord> cloudRecord(const UUID& id)
    {
        for (auto& record : cloudRecords()) {
            if (record.id == id) return record;
        }
        return std::nullopt;
    }

    // Records this computer agreed on with the cloud: sealed under this device, in the cloud, in the baseline.
    MetadataSyncBaseline agree(const std::vector<HostGroup>& groups, const std::vector<HostProfile>& hosts,
                               const std::vector<EncryptedSyncRecord>& records)
    {
        putInCloud(records);
        auto baseline = MetadataSyncBaselinePlanner::makeBaseline(groups, hosts, records, owner, masterKey, thisDevice,
                                                                  Date::fromTimeIntervalSince1970(1'700'000'500));
        EXPECT_TRUE(baseline.ok()) << baseline.error().localizedDescription();
        EXPECT_TRUE(baselines().save(*baseline, owner).ok());
        return *baseline;
    }

    std::optional<MetadataSyncBaseline> savedBaseline() const
    {
        auto loaded = baselines().load(owner);
        EXPECT_TRUE(loaded.ok());
        return loaded.ok() ? *loaded : std::nullopt;
    }

    // Turns the event loop until `done` holds (the stores' tasks run there).
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > limit.count()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    // Turns the event loop a while longer, so that anything a run would still publish arrives.
    static void settle()
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    void loadPreview(MetadataSyncPreviewStore& store, const std::vector<HostGroup>& groups,
                     const std::vector<HostProfile>& hosts)
    {
        store.loadPreview(project, owner, token, groups, hosts);
        ASSERT_TRUE(waitUntil([&] { return !store.isLoadingPreview(); }));
        ASSERT_EQ(store.state().kind, MetadataSyncPreviewState::Kind::ready) << store.state().message;
    }

    // The writes the panel sent, in order, as "<method> <lower-case id>" for a single write and as
    // "COMMIT <lower-case id>" for each write of a commit (a refused commit's writes come again as its halves
    // go out).
    std::vector<std::string> writesSent() const
    {
        std::vector<std::string> writes;
        for (const auto& request : relay->requests()) {
            if (TestSupport::isRead(request)) continue;
            const std::string path = request.path();
            if (!TestSupport::isCommit(request)) {
                writes.push_back(request.method + " " + path.substr(path.rfind('/') + 1));
                continue;
            }
            for (const std::string& name : TestSupport::committedNames(request.body)) {
                writes.push_back("COMMIT " + name.substr(name.rfind('/') + 1));
            }
        }
        return writes;
    }

    // The commits the panel sent.
    std::size_t commitsSent() const { return TestSupport::commitCount(relay->requests()); }


    TestSupport::TemporaryDirectory folder;
    FirestoreEmulator* emulator = nullptr;
    std::string project;
    Kelvary::HTTPClient client;
    std::unique_ptr<TestSupport::LoopbackHTTPServer> relay;
    std::unique_ptr<VaultMasterKeyStore> keys;
    std::atomic<double> clockSeconds{1'700'001'000};

private:
    void runHookBefore(int request)
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(hookMutex);
            auto found = hooks.find(request);
            if (found == hooks.end()) return;
            hook = std::move(found->second);
            hooks.erase(found);
        }
        hook();
    }

    std::atomic<int> relayed{0};
    std::mutex hookMutex;
    std::map<int, std::function<void()>> hooks;
};

} // namespace MetadataSyncPanelTesting
