/*
 * Saves made on a Computer go into its own store and file, and pass() then runs the sync engine
 * between that store and the backend. SetUp makes one backend on a fresh project and gives both
 * Computers a reference to it, so what one pass uploads is what the other computer's next pass
 * fetches. Account, master key and target host are the same for both, while device identifier,
 * directory and store belong to one Computer. The backend has to outlive the Computers that refer
 * to it.
 */
#pragma once

// Two computers for the bookmark sync tests: each with its own temporary root, device identifier and store, bound
// and enrolled for one account, passing through the real backend on the Firestore emulator (one project per
// test); a pass checks that the file reloads into an equal store.

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkSyncCodec.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkSyncEngine.h"
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"
#include "Support/CloudTesting.h"
#include "Support/FirebaseEmulators.h"
#include "Support/FirestoreDocumentSamples.h"
#include "Support/TemporaryDirectory.h"
#include "peers/FirestoreEmulator.h"
#include "Support/HookedSyncBackend.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Kelvary {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in Kelvary beside the entry
// type. A deletion at revision 2 without a baseline prints "value none, baseline none, revision
// 2".
inline void PrintTo(const BookmarkSyncEntry& entry, std::ostream* out)
{
    const auto side = [](const std::optional<RemoteDirectoryBookmark>& value) {
        return value ? "\"" + value->title + "\" " + value->path + ":" + std::to_string(value->target.port)
                     : std::string("none");
    };
    *out << "{" << entry.id.uuidString() << " value " << side(entry.value) << ", baseline " << side(entry.baseline)
         << ", revision " << entry.revision << (entry.needsReview ? ", review" : "") << "}";
}
} // namespace Kelvary

namespace Kelvary::BookmarkSyncTesting {

using TestPeers::FirestoreEmulator;
using TestSupport::run;

using HookedBackend = HookedSyncBackend<BookmarkSyncCollection>;

const std::string uid = "alice";
// A fresh ID token of the account, signed in at the Auth emulator.
inline std::string token()
{
    return TestSupport::FirebaseEmulators::shared().idToken(uid);
}
// One fixed host for every bookmark() call, so the targets of two bookmarks can differ only in
// their port.
const UUID host = UUID::parse("0B7F3C1E-5D1A-4C2B-9E8F-1A2B3C4D5E6F").value();

inline VaultMasterKey masterKey()
{
    // The same 32 bytes on each call, so a record sealed by one computer opens on the other.
    return VaultMasterKey::make(Bytes(32, 0x6B), 1).value();
}

inline UUID numbered(int number)
{
    // Ten zeros and two digits fill the twelve-digit last group, so number must lie in 0 to 89.
    // numbered(1) ends in 11 and numbered(2) in 12, which makes the first the smaller identifier.
    return UUID::parse("00000000-0000-4000-8000-0000000000" + std::to_string(10 + number)).value();
}

inline RemoteDirectoryBookmark bookmark(const std::string& title, const std::string& path = "/srv/www", std::int64_t port = 22)
{
    RemoteDirectoryBookmark value;
    value.title = title;
    value.path = path;
    value.target = {host, "web.example.com", port, "deploy"};
    return value;
}

struct Computer {
    Computer(const std::string& project, BookmarkSyncBackend& cloud)
        : project(project), scope(BookmarkSyncPolicy::scope(project, uid)), backend(cloud)
    {
        deviceID = SyncDeviceIdentityStore{root.file("Sync/device-id")}.loadOrCreate().value();
        store = std::make_unique<SFTPBookmarkStore>(path());
        store->bindScope(scope, false);
        // The scope has to be bound first, because preparing an account other than the bound one
        // is refused. EXPECT is used because a fatal assertion cannot return from a constructor.
        EXPECT_TRUE(store->prepareUnifiedSync(scope, true).ok());
    }

    std::string path() const { return root.file("SFTP Bookmarks/bookmarks.json"); }

    QCoro::Task<Result<BookmarkSyncPass, BookmarkSyncFailure>> passTask()
    {
        // Read when passTask() is called, since this function is no coroutine and only hands on
        // the task from perform. The validator thus holds the pass to the scope and generation it
        // started with.
        const UUID generation = store->generation();
        SFTPBookmarkSyncEngine::Validate validate = [this, generation]() -> Result<void, BookmarkSyncFailure> {
            auto valid = store->validateScope(scope, generation);
            if (!valid.ok()) return fail(BookmarkSyncFailure::carrying(valid.error().value()));
            return {};
        };
        return SFTPBookmarkSyncEngine::perform(*store, project, uid, token(), masterKey(), deviceID, backend, validate);
    }

    Result<BookmarkSyncPass, BookmarkSyncFailure> pass()
    {
        auto result = run(passTask());
        // Checked after a failed pass too: a refused pass must also leave file and memory in
        // agreement.
        expectReloadsEqual();
        return result;
    }

    void expectReloadsEqual() const
    {
        SFTPBookmarkStore reloaded(path());
        // The reloaded store needs the same binding, or it would show another partition than the
        // one compared.
        reloaded.bindScope(scope, false);
        EXPECT_FALSE(reloaded.loadError().has_value());
        EXPECT_EQ(reloaded.partition(), store->partition());
        EXPECT_EQ(reloaded.bookmarks(), store->bookmarks());
        EXPECT_EQ(reloaded.localBookmarks(), store->localBookmarks());
    }

    std::optional<RemoteDirectoryBookmark> shown(const UUID& id) const
    {
        for (const auto& each : store->bookmarks()) {
            if (each.id == id) return each;
        }
        return std::nullopt;
    }

    void save(const RemoteDirectoryBookmark& value)
    {
        // shown() supplies the original the editor would have started from: nothing for an unknown
        // identifier, which creates a bookmark, or the listed value, which makes this an edit.
        auto saved = store->saveEdited(value, shown(value.id), scope);
        ASSERT_TRUE(saved.ok()) << saved.error().description();
    }

    // The identifier must belong to a listed bookmark, because the result of shown() is
    // dereferenced directly.
    void remove(const UUID& id) { ASSERT_TRUE(store->deleteRemote(*shown(id), scope).ok()); }

    // Null if the partition has no such entry. A deleted bookmark still has one, with an empty
    // value.
    const BookmarkSyncEntry* entry(const UUID& id) const { return store->partition().entry(id); }

    std::vector<BookmarkSyncEntry> copies() const
    {
        std::vector<BookmarkSyncEntry> found;
        for (const auto& each : store->partition().entries) {
            if (each.needsReview) found.push_back(each);
        }
        return found;
    }

    std::string project;
    std::string scope;
    BookmarkSyncBackend& backend;
    // Declared before store, so the directory object is destroyed only after the store that uses a
    // file in it.
    TestSupport::TemporaryDirectory root;
    UUID deviceID;
    std::unique_ptr<SFTPBookmarkStore> store;
};

class BookmarkSyncEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        TestSupport::FirebaseEmulators& emulators = TestSupport::FirebaseEmulators::shared();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, which would
        // otherwise use a null emulator pointer.
        ASSERT_TRUE(emulators.running()) << emulators.failure;
        emulator = emulators.firestore;
        project = emulator->newProjectID();
        cloud = std::make_unique<FirestoreBookmarkBackend>(project, client,
                                                           QUrl(QString::fromStdString(emulator->apiRoot())));
        a = std::make_unique<Computer>(project, *cloud);
        b = std::make_unique<Computer>(project, *cloud);
    }

    std::vector<BookmarkCloudDocument> listing()
    {
        auto listed = run(cloud->fetch(uid, token()));
        // A function that returns a value cannot use ASSERT, so a failed fetch is recorded as a
        // failure and yields an empty list.
        EXPECT_TRUE(listed.ok());
        return listed.ok() ? listed.value() : std::vector<BookmarkCloudDocument>{};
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
        // The sealing context names the owner by the scope of project and account, while the write
        // below takes the plain uid. The plaintext is sealed unchecked, which lets a test store
        // content that breaks a bookmark rule.
        context.ownerUID = BookmarkSyncPolicy::scope(project, uid);
        context.recordID = id;
        context.recordType = SyncRecordType::sftpBookmark;
        context.modifiedByDeviceID = UUID::random();
        auto record = VaultRecordCrypto::encrypt(byteView(plaintext), context, masterKey());
        ASSERT_TRUE(record.ok());
        ASSERT_TRUE(run(cloud->write(record.value(), std::nullopt, uid, token())).ok());
    }

    static void expectPass(const Result<BookmarkSyncPass, BookmarkSyncFailure>& result, BookmarkSyncPass expected)
    {
        // Stops this helper before it reads the value of a failed result. The calling test itself
        // carries on.
        ASSERT_TRUE(result.ok()) << "the pass failed, error alternative " << result.error().value().index();
        EXPECT_EQ(result.value(), expected);
    }

    FirestoreEmulator* emulator = nullptr;
    std::string project;
    HTTPClient client;
    // Declared between client and the computers, so destruction runs from the computers to the
    // backend and then to the client it was given.
    std::unique_ptr<FirestoreBookmarkBackend> cloud;
    std::unique_ptr<Computer> a;
    std::unique_ptr<Computer> b;
};

} // namespace Kelvary::BookmarkSyncTesting
