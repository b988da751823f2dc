/*
 * Runs whole sync passes for simulated computers that exchange snippets through one account's
 * collection on the emulator. A Computer gets its device identifier, opens its store, binds the
 * scope and enrols it on construction; only then can it pass. pass() gives the engine a check tied
 * to the store's current generation, runs the task to its end and compares the store with a reload
 * of its file. The fixture builds a new project, one backend and two computers for each test, and
 * the backend must outlive the computers, which hold only a reference to it.
 */
#pragma once

// Two computers for the snippet sync tests: each with its own temporary root, device identifier and store, bound
// and enrolled for one account, passing through the real backend on the Firestore emulator (one project per
// test); a pass checks that the file reloads into an equal store.

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/Snippets/CommandSnippetSyncCodec.h"
#include "Kelvary/Services/Snippets/SnippetSyncEngine.h"
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"
#include "Support/CloudTesting.h"
#include "Support/FirebaseEmulators.h"
#include "Support/FirestoreDocumentSamples.h"
#include "Support/TemporaryDirectory.h"
#include "peers/FirestoreEmulator.h"
#include "Support/HookedSyncBackend.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <functional>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kelvary {
// Readable failures: the fields a scenario looks at.
inline void PrintTo(const SnippetSyncEntry& entry, std::ostream* out)
{
    // An empty optional stands for a deletion or a missing baseline and prints as none. GoogleTest
    // finds PrintTo through the namespace of its argument, so it has to stay in Kelvary.
    const auto side = [](const std::optional<CommandSnippet>& value) {
        return value ? "\"" + value->title + "\" " + value->command : std::string("none");
    };
    *out << "{" << entry.id.uuidString() << " value " << side(entry.value) << ", baseline " << side(entry.baseline)
         << ", revision " << entry.revision << (entry.needsReview ? ", review" : "") << "}";
}
} // namespace Kelvary

namespace Kelvary::SnippetSyncTesting {

using TestPeers::FirestoreEmulator;
using TestSupport::run;

const std::string uid = "alice";
// A fresh ID token of the account, signed in at the Auth emulator.
inline std::string token()
{
    return TestSupport::FirebaseEmulators::shared().idToken(uid);
}

inline VaultMasterKey masterKey()
{
    // Both computers seal with the same bytes, so each can open the other's records.
    return VaultMasterKey::make(Bytes(32, 0x5C), 1).value();
}

inline CommandSnippet snippet(const std::string& title, const std::string& command = "uptime")
{
    // The id is left to CommandSnippet's default. Tests that save several snippets rely on those
    // ids being distinct.
    CommandSnippet value;
    value.title = title;
    value.command = command;
    return value;
}

using HookedBackend = HookedSyncBackend<SnippetSyncCollection>;

// One computer: its own root, device identifier and snippet store, bound and enrolled for the account.
struct Computer {
    Computer(const std::string& project, SnippetSyncBackend& cloud)
        : project(project), scope(SnippetSyncPolicy::scope(project, uid)), backend(cloud)
    {
        // root is already constructed here, so path() is usable. Binding comes before enrolment,
        // and EXPECT is used because GoogleTest's fatal assertions cannot appear in a constructor.
        deviceID = SyncDeviceIdentityStore{root.file("Sync/device-id")}.loadOrCreate().value();
        store = std::make_unique<CommandSnippetStore>(path());
        store->bindScope(scope);
        EXPECT_TRUE(store->prepareUnifiedSync(scope, true).ok());
    }

    std::string path() const { return root.file("Command Snippets/snippets.json"); }

    QCoro::Task<Result<SnippetSyncPass, SnippetSyncFailure>> passTask()
    {
        // Read when the task is created, not at each check, so a generation that changes during
        // the pass no longer matches. The callback captures this, so the Computer must outlive the
        // task.
        const UUID generation = store->generation();
        SnippetSyncEngine::Validate validate = [this, generation]() -> Result<void, SnippetSyncFailure> {
            // The count runs over the Computer's whole life and is not reset by a pass. It is at
            // least 1 when compared, so a failValidateAt of 0 never triggers; 2 fails the second
            // check only.
            ++validateCalls;
            if (failValidateAt == validateCalls) return fail(SnippetSyncFailure(TaskCancelled{}));
            auto valid = store->validateScope(scope, generation);
            if (!valid.ok()) return fail(SnippetSyncFailure::carrying(valid.error().value()));
            return {};
        };
        return SnippetSyncEngine::perform(*store, project, uid, token(), masterKey(), deviceID, backend, validate);
    }

    Result<SnippetSyncPass, SnippetSyncFailure> pass()
    {
        auto result = run(passTask());
        // Runs after failed passes too: a refusal must also leave file and store in agreement.
        // Callers of passTask() skip this check.
        expectReloadsEqual();
        return result;
    }

    void expectReloadsEqual() const
    {
        CommandSnippetStore reloaded(path());
        reloaded.bindScope(scope);
        EXPECT_FALSE(reloaded.loadError().has_value());
        EXPECT_EQ(reloaded.activeScope(), store->activeScope());
        EXPECT_EQ(reloaded.partition(), store->partition());
        EXPECT_EQ(reloaded.snippets(), store->snippets());
    }

    // A failed ASSERT leaves only this function; the test itself goes on.
    void save(const CommandSnippet& value) { ASSERT_TRUE(store->save(value).ok()); }

    // Points into the store's partition and is null for an unknown id.
    const SnippetSyncEntry* entry(const UUID& id) const { return store->partition().entry(id); }

    std::vector<SnippetSyncEntry> copies() const
    {
        std::vector<SnippetSyncEntry> found;
        for (const auto& each : store->partition().entries) {
            if (each.needsReview) found.push_back(each);
        }
        return found;
    }

    std::string project;
    std::string scope;
    SnippetSyncBackend& backend;
    // Declared before store, so at destruction the store goes first and its directory after it.
    TestSupport::TemporaryDirectory root;
    UUID deviceID;
    std::unique_ptr<CommandSnippetStore> store;
    int validateCalls = 0;
    int failValidateAt = 0;
};

class SnippetSyncEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        TestSupport::FirebaseEmulators& emulators = TestSupport::FirebaseEmulators::shared();
        // A fatal failure in SetUp keeps the test body from running, so tests may use the members
        // below without checking them.
        ASSERT_TRUE(emulators.running()) << emulators.failure;
        emulator = emulators.firestore;
        project = emulator->newProjectID();
        cloud = std::make_unique<FirestoreSnippetBackend>(project, client, QUrl(QString::fromStdString(emulator->apiRoot())));
        a = std::make_unique<Computer>(project, *cloud);
        b = std::make_unique<Computer>(project, *cloud);
    }

    std::vector<SnippetCloudDocument> listing()
    {
        auto listed = run(cloud->fetch(uid, token()));
        EXPECT_TRUE(listed.ok());
        return listed.ok() ? listed.value() : std::vector<SnippetCloudDocument>{};
    }

    const SnippetCloudDocument* cloudDocument(const UUID& id)
    {
        // Kept in the fixture so that the returned pointer outlives this call. The next call
        // replaces the list, and pointers from earlier calls must not be used after it.
        documents = listing();
        for (const auto& document : documents) {
            if (document.record.id == id) return &document;
        }
        return nullptr;
    }

    static void expectPass(const Result<SnippetSyncPass, SnippetSyncFailure>& result, SnippetSyncPass expected)
    {
        // Stops before value() is read from a failed result, but the calling test continues.
        ASSERT_TRUE(result.ok()) << "the pass failed, error alternative " << result.error().value().index();
        EXPECT_EQ(result.value(), expected);
    }

    FirestoreEmulator* emulator = nullptr;
    std::string project;
    // Members are destroyed in reverse order: the computers first, then the backend they refer to,
    // then this client.
    HTTPClient client;
    std::unique_ptr<FirestoreSnippetBackend> cloud;
    std::unique_ptr<Computer> a;
    std::unique_ptr<Computer> b;
    std::vector<SnippetCloudDocument> documents;
};

} // namespace Kelvary::SnippetSyncTesting
