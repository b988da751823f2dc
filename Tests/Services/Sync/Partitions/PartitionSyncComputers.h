#pragma once

// Two computers for the sync tests of a kind kept in account partitions (`K`: SnippetTestKind.h,
// BookmarkTestKind.h): each with its own temporary root, device identifier and store, bound and enrolled for one
// account, passing through the kind's real backend on the Firestore emulator (one project per test); a pass
// checks that the file reloads into an equal store.

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"
#include "Services/Sync/Partitions/PartitionTestKinds.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirebaseEmulators.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "Support/Sync/HookedSyncBackend.h"
#include "Support/TemporaryDirectory.h"
#include "peers/FirestoreEmulator.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kelvary::PartitionSyncTesting {

using TestPeers::FirestoreEmulator;
using TestSupport::run;

const std::string uid = "alice";
// A fresh ID token of the account, signed in at the Auth emulator.
inline std::string token()
{
    return TestSupport::FirebaseEmulators::shared().idToken(uid);
}

// Identifiers in ascending order, as the listing (in document-name order) returns them.
inline UUID numbered(int number)
{
    return UUID::parse("00000000-0000-4000-8000-0000000000" + std::to_string(10 + number)).value();
}

template <typename K>
VaultMasterKey masterKey()
{
    return VaultMasterKey::make(Bytes(32, K::masterKeyByte), 1).value();
}

// One computer: its own root, device identifier and store, bound and enrolled for the account.
template <typename K>
struct SyncComputer {
    using Store = typename K::Store;
    using Sync = typename K::Sync;
    using Value = typename K::Value;
    using Entry = typename K::Entry;
    using Failure = typename Sync::Failure;
    using Backend = SyncRecordBackend<typename Sync::Collection>;

    SyncComputer(const std::string& project, Backend& cloud) : project(project), scope(Sync::scope(project, uid)), backend(cloud)
    {
        deviceID = SyncDeviceIdentityStore{root.file("Sync/device-id")}.loadOrCreate().value();
        store = std::make_unique<Store>(path());
        K::bind(*store, scope);
        EXPECT_TRUE(store->prepareUnifiedSync(scope, true).ok());
    }

    std::string path() const { return root.file(std::string(K::folder) + "/" + K::file); }

    QCoro::Task<Result<typename Sync::Pass, Failure>> passTask()
    {
        const UUID generation = store->generation();
        std::function<Result<void, Failure>()> validate = [this, generation]() -> Result<void, Failure> {
            ++validateCalls;
            if (failValidateAt == validateCalls) return fail(Failure(TaskCancelled{}));
            auto valid = store->validateScope(scope, generation);
            if (!valid.ok()) return fail(Failure::carrying(valid.error().value()));
            return {};
        };
        return Sync::perform(*store, project, uid, token(), masterKey<K>(), deviceID, backend, validate,
                             CancellationToken());
    }

    Result<typename Sync::Pass, Failure> pass()
    {
        auto result = run(passTask());
        expectReloadsEqual();
        return result;
    }

    void expectReloadsEqual() const
    {
        Store reloaded(path());
        K::bind(reloaded, scope);
        EXPECT_FALSE(reloaded.loadError().has_value());
        EXPECT_EQ(reloaded.activeScope(), store->activeScope());
        EXPECT_EQ(reloaded.partition(), store->partition());
        EXPECT_EQ(K::published(reloaded), K::published(*store));
    }

    std::optional<Value> shown(const UUID& id) const
    {
        for (const auto& each : K::items(*store)) {
            if (each.id == id) return each;
        }
        return std::nullopt;
    }

    // As the editor saves it: against the item it showed.
    void save(const Value& value)
    {
        auto saved = store->saveEdited(value, shown(value.id), scope);
        ASSERT_TRUE(saved.ok()) << saved.error().description();
    }

    void remove(const UUID& id) { ASSERT_TRUE(K::remove(*store, *shown(id), scope).ok()); }

    const Entry* entry(const UUID& id) const { return store->partition().entry(id); }

    std::vector<Entry> copies() const
    {
        std::vector<Entry> found;
        for (const auto& each : store->partition().entries) {
            if (each.needsReview) found.push_back(each);
        }
        return found;
    }

    std::string project;
    std::string scope;
    Backend& backend;
    TestSupport::TemporaryDirectory root;
    UUID deviceID;
    std::unique_ptr<Store> store;
    int validateCalls = 0;
    int failValidateAt = 0;
};

template <typename K>
class PartitionSyncEngineTest : public ::testing::Test {
protected:
    using Sync = typename K::Sync;
    using CloudDocument = FirestoreCloudDocument<typename Sync::Collection>;
    using HookedBackend = HookedSyncBackend<typename Sync::Collection>;

    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        ASSERT_NO_FATAL_FAILURE(TestSupport::FirebaseEmulators::useProject(emulator, project));
        cloud = std::make_unique<typename Sync::Backend>(project, client, QUrl(QString::fromStdString(emulator->apiRoot())));
        a = std::make_unique<SyncComputer<K>>(project, *cloud);
        b = std::make_unique<SyncComputer<K>>(project, *cloud);
    }

    std::string collectionPath() const { return "users/" + uid + "/" + std::string(Sync::Collection::name); }

    std::vector<CloudDocument> listing()
    {
        auto listed = run(cloud->fetch(uid, token()));
        EXPECT_TRUE(listed.ok());
        return listed.ok() ? listed.value() : std::vector<CloudDocument>{};
    }

    std::optional<EncryptedSyncRecord> cloudRecord(const UUID& id)
    {
        for (const auto& document : listing()) {
            if (document.record.id == id) return document.record;
        }
        return std::nullopt;
    }

    // A sealed record of the plaintext as given, written through the backend as another computer would.
    void writeSealed(const std::string& plaintext, const UUID& id)
    {
        VaultRecordContext context;
        context.ownerUID = Sync::scope(project, uid);
        context.recordID = id;
        context.recordType = Sync::recordType;
        context.modifiedByDeviceID = UUID::random();
        auto record = VaultRecordCrypto::encrypt(byteView(plaintext), context, masterKey<K>());
        ASSERT_TRUE(record.ok());
        ASSERT_TRUE(run(cloud->write(record.value(), std::nullopt, uid, token())).ok());
    }

    // B's pass through `racing` while A's own pass runs between B's listing and B's writes: B's first write of an
    // item A wrote meanwhile is refused as written first. The computer that ran it holds B's store afterwards.
    std::unique_ptr<SyncComputer<K>> loseRaceToA(HookedBackend& racing)
    {
        racing.afterFetch = [this, &racing]() -> QCoro::Task<void> {
            // Read before the hook lets go of this closure.
            SyncComputer<K>& first = *a;
            racing.afterFetch = nullptr;
            auto result = co_await first.passTask();
            EXPECT_TRUE(result.ok());
        };
        auto late = std::make_unique<SyncComputer<K>>(project, racing);
        // The late computer is B: same root, so the same file, store and device.
        late->store = std::move(b->store);
        late->deviceID = b->deviceID;
        auto refused = run(late->passTask());
        EXPECT_FALSE(refused.ok());
        using BackendError = typename Sync::BackendError;
        const auto* error = refused.ok() ? nullptr : refused.error().template as<BackendError>();
        EXPECT_NE(error, nullptr);
        if (error != nullptr) {
            EXPECT_EQ(error->kind(), BackendError::Kind::documentAlreadyExists);
        }
        return late;
    }

    static void expectPass(const Result<typename Sync::Pass, typename Sync::Failure>& result, typename Sync::Pass expected)
    {
        ASSERT_TRUE(result.ok()) << "the pass failed, error alternative " << result.error().value().index();
        EXPECT_EQ(result.value(), expected);
    }

    FirestoreEmulator* emulator = nullptr;
    std::string project;
    HTTPClient client;
    std::unique_ptr<typename Sync::Backend> cloud;
    std::unique_ptr<SyncComputer<K>> a;
    std::unique_ptr<SyncComputer<K>> b;
};

} // namespace Kelvary::PartitionSyncTesting
