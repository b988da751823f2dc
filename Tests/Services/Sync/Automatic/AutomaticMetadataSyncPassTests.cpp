// One automatic host and group pass from listing to apply, against the real Firestore emulator behind the
// Date relay, a real host store and the real codec, planner, baseline and password sync: what is written and
// in which order, what the host store and the baseline receive, the payload limits, the stops before any
// write, a local edit while a write is on its way, a read-back that does not agree, and a pass after a
// completed one with nothing moved, and with one change after another.
// Test labels: sync cloud peer

#include "Services/Sync/Automatic/AutomaticMetadataSyncTesting.h"

#include "Support/Sync/MetadataPayloadSizes.h"

#include <functional>

using namespace AutomaticMetadataSyncTesting;
using TestSupport::groupOfPayloadSize;
using TestSupport::hostOfPayloadSize;

namespace {

// The fixture below this class supplies the emulator, relay, host store, password store and pass
// runner. This class adds shorthand for reading the local and cloud copies of a record, and one
// driver that the change-after-change tests feed with a table of steps.
class AutomaticMetadataSyncPassTest : public AutomaticMetadataSyncTest {
protected:
    std::optional<HostProfile> localHost(const UUID& id) const { return hostStore->profile(id); }
    // Zero stands for a record the cloud does not hold, so `revisionOf(id) + 1` gives 1 for a new
    // record and the following revision for an existing one.
    std::uint64_t revisionOf(const UUID& id) { return cloudRecord(id) ? cloudRecord(id)->revision : 0; }

    // One change after a settled pass, and what the next pass must then have taken in.
    struct Change {
        // Shown through SCOPED_TRACE, so a failure inside a shared check names the step it belongs
        // to.
        const char* what;
        // Makes the change without running a pass. When a step touches both sides, both are in
        // place before the same pass starts.
        std::function<void()> make;
        // Runs after that pass has completed, and reads the result from whichever side had to
        // receive the change.
        std::function<void()> check;
    };
    // Each change in turn, after `settle` (a pass whose own checks it makes), then a pass that must take it in;
    // at the end one more pass, which has nothing left to write.
    void takesInEach(const std::vector<Change>& changes, const std::function<void()>& settle)
    {
        // The steps run in table order on the same stores and cloud, so each one builds on what
        // the earlier ones left. Reordering a table can take away a record that a later step
        // dereferences.
        for (const Change& change : changes) {
            SCOPED_TRACE(change.what);
            ASSERT_NO_FATAL_FAILURE(settle());
            // An ASSERT inside a step's lambda returns from that lambda alone. The pass below
            // still runs, and the failure is reported under the step's trace.
            change.make();
            ASSERT_EQ(pass(), SyncAttemptOutcome::completed());
            change.check();
        }
        // And the cloud, the baseline and this computer agree after all of it.
        const std::size_t writes = writesSent().size();
        // The last change has no `settle` after it, so this extra pass is what shows that it too
        // left nothing to write.
        ASSERT_EQ(pass(), SyncAttemptOutcome::completed());
        EXPECT_EQ(writesSent().size(), writes);
    }
};

// Mixes three local changes with three remote ones on different records, so no conflict arises and
// each side's work can be checked apart. The chosen identifier digits fix the expected order: beta
// ('b') must be written before gamma ('c'), and delta ('5') and keyed ('7') must not be written.
TEST_F(AutomaticMetadataSyncPassTest, ChangesOnBothSidesAreWrittenInQueueOrderVerifiedAndApplied)
{
    const HostGroup servers = group("Servers", identifier('a'));
    HostProfile keyed = host("keyed", identifier('7'), servers.id);
    keyed.authenticationMethod = AuthenticationMethod::privateKey;
    const HostProfile beta = host("beta", identifier('b'));
    const HostProfile gamma = host("gamma", identifier('c'));
    const HostProfile omega = host("omega", identifier('d'));
    ASSERT_NO_FATAL_FAILURE(holdLocally({servers}, {keyed, beta, gamma, omega}));
    // The key file is this computer's own: set here, never in the cloud.
    keyed.privateKeyPath = "/home/me/.ssh/id_ed25519";
    // The path is set before the agreement below, so it belongs to the agreed state and does not
    // count as a local change in the pass under test.
    edit(keyed);
    ASSERT_NO_FATAL_FAILURE(agreeOnLocal());
    // Read back from the store, so the remote edit built from it below starts from the host as the
    // inventory holds it.
    keyed = *localHost(keyed.id);

    // Here: a new group, beta edited, gamma deleted.
    auto fresh = hostStore->createGroup("New", std::nullopt);
    // Must stop here on failure, because `fresh->id` is used in the expectations below.
    ASSERT_TRUE(fresh.ok());
    edit(changed(beta, "edited here"));
    ASSERT_TRUE(hostStore->deleteHost(gamma).ok());
    // There: keyed edited, a new host, omega deleted.
    HostProfile theirsKeyed = changed(keyed, "edited there");
    // The remote copy carries an empty path. Taking it over as it stands would wipe the local one,
    // which the check after the pass would catch.
    theirsKeyed.privateKeyPath.clear();
    const HostProfile delta = host("delta", identifier('5'));
    // The agreed records stand at revision 1, so the edit and the deletion from the other computer
    // come in at 2, while delta, new to the cloud, starts at 1.
    putInCloud({seal(theirsKeyed, 2), seal(delta, 1), tombstone(omega.id, SyncRecordType::host, 2)});

    std::vector<bool> applyingWhenHostsChanged;
    // Connected after the setup edits, so it records just what the pass causes. It samples the
    // flag at the moment of the signal, since by the time the pass returns the flag is down again.
    QObject::connect(hostStore.get(), &HostStore::hostsChanged, store.get(),
                     [&] { applyingWhenHostsChanged.push_back(store->isApplyingRemoteChanges()); });
    const std::size_t backups = syncBackups();
    EXPECT_EQ(pass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(store->status(), Status::idle());

    // The group first, then the hosts by identifier text.
    EXPECT_EQ(writesSent(), (std::vector<std::string>{fresh->id.lowercaseString(), beta.id.lowercaseString(),
                                                      gamma.id.lowercaseString()}));
    EXPECT_EQ(cloudRecord(fresh->id)->revision, 1u);
    EXPECT_EQ(cloudRecord(beta.id)->revision, 2u);
    EXPECT_EQ(cloudRecord(beta.id)->modifiedByDeviceID, thisDevice);
    EXPECT_EQ(notesInCloud(beta.id), "edited here");
    // A deletion travels as a record of its own: same identifier, revision raised from 1 to 2,
    // stamped with the test clock and with no ciphertext left in it.
    const EncryptedSyncRecord marker = *cloudRecord(gamma.id);
    EXPECT_TRUE(marker.deleted);
    EXPECT_EQ(marker.revision, 2u);
    EXPECT_EQ(marker.modifiedAt, clock);
    EXPECT_TRUE(marker.ciphertext.empty());

    ASSERT_TRUE(localHost(keyed.id));
    EXPECT_EQ(localHost(keyed.id)->notes, "edited there");
    EXPECT_EQ(localHost(keyed.id)->privateKeyPath, "/home/me/.ssh/id_ed25519") << "this computer keeps its key path";
    EXPECT_TRUE(localHost(delta.id));
    EXPECT_FALSE(localHost(omega.id));
    EXPECT_FALSE(localHost(gamma.id));
    // The edit, the new host and the deletion from the cloud are merged in one step: one backup,
    // and one hostsChanged signal raised while the store reports that it is applying.
    EXPECT_EQ(syncBackups(), backups + 1);
    EXPECT_EQ(applyingWhenHostsChanged, (std::vector<bool>{true}));
    EXPECT_FALSE(store->isApplyingRemoteChanges());

    const MetadataSyncBaseline saved = *savedBaseline();
    // A map keyed by identifier makes the comparison independent of the order in which the
    // baseline stores its entries.
    std::map<UUID, std::uint64_t> entries;
    for (const auto& entry : saved.entries) entries.emplace(entry.recordID, entry.remoteRevision);
    // Five entries remain. Gamma, deleted here, and omega, deleted there, have none, while keyed
    // and beta moved from 1 to 2 and the two new records are registered at 1.
    EXPECT_EQ(entries, (std::map<UUID, std::uint64_t>{
                           {delta.id, 1}, {keyed.id, 2}, {servers.id, 1}, {beta.id, 2}, {fresh->id, 1}}));

    // The time of success is held in the store and also saved under a key made from the account's
    // uid, so both places are checked.
    EXPECT_EQ(store->lastSuccessfulSyncAt(), clock);
    EXPECT_EQ(defaults.dateValue(AutomaticMetadataSyncStore::lastSuccessKey(uid)), clock);
    EXPECT_EQ(metadataEvents(), (std::vector<Event>{Event::started, Event::downloading, Event::readWhole, Event::completed}));

    // Everything agrees now: the next pass writes nothing.
    const std::size_t written = writesSent().size();
    EXPECT_EQ(pass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(writesSent().size(), written);
    // The count is still one above the start: a pass that takes nothing in makes no further
    // backup.
    EXPECT_EQ(syncBackups(), backups + 1);
}

// Hosts are agreed beforehand and one password is saved afterwards, so the password record is the
// sole write. Its identifier is derived from the host's through PasswordSyncCodec, which is how
// the test can name it in advance.
TEST_F(AutomaticMetadataSyncPassTest, NothingToWriteListsOnceAndSynchronisesPasswords)
{
    const HostProfile db = host("db");
    ASSERT_NO_FATAL_FAILURE(agree({}, {db}));
    ASSERT_TRUE(passwords->save(SecretBytes(byteView("s3cret")), db.id).ok());
    const std::size_t backups = syncBackups();
    EXPECT_EQ(pass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(markReadsSent(), 1u);
    EXPECT_EQ(listingsSent(), 1u) << "one listing, which the password step and the checks after the writes share";
    EXPECT_EQ(writesSent(), (std::vector<std::string>{PasswordSyncCodec::recordID(db.id).lowercaseString()}));
    EXPECT_EQ(syncBackups(), backups) << "nothing changed locally, so no merge and no backup";
    EXPECT_TRUE(cloudRecord(PasswordSyncCodec::recordID(db.id)));
}

// A pass over a vault, an inventory and saved passwords that have not moved since the last completed pass
// asks for the vault's mark alone and writes nothing; whatever moves after it, here or in the cloud, is taken
// in by the next pass as ever, also a password saved in the vault past the password store's change count.
TEST_F(AutomaticMetadataSyncPassTest, APassAfterACompletedOneTakesInEveryChangeMadeSince)
{
    const HostProfile db = host("db");
    const UUID dbPassword = PasswordSyncCodec::recordID(db.id);
    ASSERT_NO_FATAL_FAILURE(agree({}, {db, host("web")}));
    ASSERT_TRUE(passwords->save(SecretBytes(byteView("s3cret")), db.id).ok());
    // This pass uploads the password, so the first `settle` below already starts from a completed
    // pass with nothing outstanding.
    ASSERT_EQ(pass(), SyncAttemptOutcome::completed());

    // The steps read the current profile from the store instead of reusing `db`, which still holds
    // the content from before the first edit. The revisions grow along the table: db is agreed at
    // 1, the local edit writes 2, and the other computer's edit then goes in as 3. The deletion
    // comes last because the earlier steps need the password.
    const std::vector<Change> changes = {
        {"a host edited here", [&] { edit(changed(*hostStore->profile(db.id), "edited here")); },
         [&] { EXPECT_EQ(notesInCloud(db.id), "edited here"); }},
        {"a password saved in the vault past the password store",
         [&] { ASSERT_TRUE(vault->save(SecretBytes(byteView("changed")), KeychainStore::service, db.id.uuidString()).ok()); },
         [&] {
             // The cloud holds the password encrypted, so the record has to be opened with the
             // account's uid and key before its content can be compared.
             auto opened = PasswordSyncCodec::decrypt(*cloudRecord(dbPassword), uid, *key);
             ASSERT_TRUE(opened.ok());
             EXPECT_EQ(stringOf(opened->passwordData.view()), "changed");
         }},
        {"a host edited on another computer",
         [&] { putInCloud({seal(changed(*hostStore->profile(db.id), "edited there"), revisionOf(db.id) + 1, otherDevice)}); },
         [&] { EXPECT_EQ(hostStore->profile(db.id)->notes, "edited there"); }},
        {"a password changed on another computer",
         [&] { putInCloud({passwordRecord(db.id, "theirs", revisionOf(dbPassword) + 1)}); },
         [&] {
             // There are two layers to check: the read can fail, and a successful read can still
             // hold no password. Both must be ruled out before the value is dereferenced.
             auto held = passwords->passwordData(db.id);
             ASSERT_TRUE(held.ok() && held->has_value());
             EXPECT_EQ(stringOf((*held)->view()), "theirs");
         }},
        {"a password deleted here",
         [&] { ASSERT_TRUE(passwords->deletePassword(db.id).ok()); },
         [&] { EXPECT_TRUE(cloudRecord(dbPassword) && cloudRecord(dbPassword)->deleted); }},
    };

    // From the second step on, this also proves that the previous change was fully absorbed: a
    // leftover would cost a listing or a write here.
    takesInEach(changes, [&] {
        // Settled: the mark alone, no listing, no write, no file of the inventory.
        const std::size_t marks = markReadsSent();
        const std::size_t listings = listingsSent();
        const std::size_t writes = writesSent().size();
        const std::size_t backups = syncBackups();
        ASSERT_EQ(pass(), SyncAttemptOutcome::completed());
        EXPECT_EQ(markReadsSent(), marks + 1);
        EXPECT_EQ(listingsSent(), listings);
        EXPECT_EQ(writesSent().size(), writes);
        EXPECT_EQ(syncBackups(), backups);
    });
}

// A round that takes in a host another computer edited, with no password record moved, leaves the password
// step settled on its own records; every password change made after or along with such an edit, there or
// here, is still taken in by the next pass.
TEST_F(AutomaticMetadataSyncPassTest, AfterAnotherComputersHostEditEveryPasswordChangeIsStillTakenIn)
{
    const HostProfile db = host("db");
    const HostProfile web = host("web");
    const UUID dbPassword = PasswordSyncCodec::recordID(db.id);
    ASSERT_NO_FATAL_FAILURE(agree({}, {db, web}));
    ASSERT_TRUE(passwords->save(SecretBytes(byteView("s3cret")), db.id).ok());
    ASSERT_EQ(pass(), SyncAttemptOutcome::completed());
    // Builds the other computer's edit on the profile held here, so the host must exist locally.
    // The revision is read from the cloud at the call, which keeps it one above whatever earlier
    // steps wrote.
    const auto editedThere = [&](const UUID& id, const std::string& notes) {
        return seal(changed(*hostStore->profile(id), notes), revisionOf(id) + 1, otherDevice);
    };
    // Turns the local password into plain text for comparison. A failed read and a missing
    // password both give "(none)".
    const auto passwordHere = [&](const UUID& hostID) {
        auto held = passwords->passwordData(hostID);
        return held.ok() && held->has_value() ? stringOf((*held)->view()) : std::string("(none)");
    };
    // Keeps three cases apart from a real password: no record, a deletion marker, and a record
    // that does not open with this key. A mismatch then says which one was found.
    const auto passwordInCloud = [&](const UUID& hostID) {
        const auto record = cloudRecord(PasswordSyncCodec::recordID(hostID));
        if (!record) return std::string("(none)");
        if (record->deleted) return std::string("(deleted)");
        auto opened = PasswordSyncCodec::decrypt(*record, uid, *key);
        return opened.ok() ? stringOf(opened->passwordData.view()) : std::string("(unreadable)");
    };
    // Declared outside the table because one step creates this host and the last one deletes it.
    // The lambdas capture it by reference, so it must outlive the call to takesInEach.
    HostProfile fresh = host("fresh");

    const std::vector<Change> changes = {
        {"a password changed there along with its host",
         [&] { putInCloud({editedThere(db.id, "with theirs"), passwordRecord(db.id, "theirs", revisionOf(dbPassword) + 1)}); },
         [&] { EXPECT_EQ(passwordHere(db.id), "theirs"); }},
        {"a password deleted there along with another host's edit",
         [&] {
             // The host edit and the password's deletion concern different hosts, so taking in web
             // must not hide the marker that belongs to db.
             putInCloud({editedThere(web.id, "beside a deletion"),
                         tombstone(dbPassword, SyncRecordType::password, revisionOf(dbPassword) + 1)});
         },
         [&] { EXPECT_EQ(passwordHere(db.id), "(none)"); }},
        {"a host with a password created there",
         [&] {
             fresh.updatedAt = clock;
             putInCloud({seal(fresh, 1, otherDevice), passwordRecord(fresh.id, "fresh secret")});
         },
         [&] { EXPECT_EQ(passwordHere(fresh.id), "fresh secret"); }},
        {"a password saved here after a host edit there",
         [&] {
             // Work in both directions for one pass: web's edit has to come down while web's
             // password goes up.
             putInCloud({editedThere(web.id, "before a save here")});
             ASSERT_TRUE(passwords->save(SecretBytes(byteView("saved here")), web.id).ok());
         },
         [&] { EXPECT_EQ(passwordInCloud(web.id), "saved here"); }},
        {"a password saved in the vault past the password store, after a host edit there",
         [&] {
             putInCloud({editedThere(db.id, "before the vault")});
             // Written under the service and host identifier of the saved password, so it replaces
             // "saved here" from the step before without a call to `passwords`.
             ASSERT_TRUE(vault->save(SecretBytes(byteView("vault only")), KeychainStore::service, web.id.uuidString()).ok());
         },
         [&] { EXPECT_EQ(passwordInCloud(web.id), "vault only"); }},
        {"a password host deleted there with its password",
         [&] {
             putInCloud({tombstone(fresh.id, SyncRecordType::host, revisionOf(fresh.id) + 1),
                         tombstone(PasswordSyncCodec::recordID(fresh.id), SyncRecordType::password,
                                   revisionOf(PasswordSyncCodec::recordID(fresh.id)) + 1)});
         },
         [&] {
             EXPECT_FALSE(hostStore->profile(fresh.id));
             // The cloud still shows the marker after the pass, so this computer did not send its
             // copy of the password back up.
             EXPECT_EQ(passwordInCloud(fresh.id), "(deleted)");
         }},
    };

    // Numbers the notes "host edit 1" to "host edit 6", one for each step. With a repeated text
    // the edit would bring no new content, and the check on the notes would prove nothing.
    int round = 0;
    takesInEach(changes, [&] {
        // Another computer's edit of a host alone: taken in, the passwords as they were, nothing written.
        const std::string notes = "host edit " + std::to_string(++round);
        // Taken before the cloud is touched, so the comparison at the end covers the whole pass.
        const std::map<UUID, std::string> before{{db.id, passwordHere(db.id)}, {web.id, passwordHere(web.id)}};
        ASSERT_NO_FATAL_FAILURE(putInCloud({editedThere(web.id, notes)}));
        const std::size_t writes = writesSent().size();
        ASSERT_EQ(pass(), SyncAttemptOutcome::completed());
        EXPECT_EQ(hostStore->profile(web.id)->notes, notes);
        EXPECT_EQ(writesSent().size(), writes);
        EXPECT_EQ((std::map<UUID, std::string>{{db.id, passwordHere(db.id)}, {web.id, passwordHere(web.id)}}), before);
    });
}

// A pass after a completed one plans only the records that moved since, here or in the cloud; every change of
// either side made after a pass that took in another computer's host edit is still taken in, and the records
// around it stay as they were agreed.
TEST_F(AutomaticMetadataSyncPassTest, AfterAnotherComputersHostEditEveryHostAndGroupChangeIsStillTakenIn)
{
    // Two hosts belong to this group and two do not, so the group's rename and the deletion of one
    // member are tried with other hosts around them.
    const HostGroup ops = group("Ops", identifier('a'));
    const HostProfile db = host("db", identifier('1'), ops.id);
    const HostProfile web = host("web", identifier('2'));
    const HostProfile cache = host("cache", identifier('3'), ops.id);
    const HostProfile quiet = host("quiet", identifier('4'));
    ASSERT_NO_FATAL_FAILURE(agree({ops}, {db, web, cache, quiet}));
    ASSERT_EQ(pass(), SyncAttemptOutcome::completed());
    const auto editedThere = [&](const UUID& id, const std::string& notes) {
        return seal(changed(*hostStore->profile(id), notes), revisionOf(id) + 1, otherDevice);
    };
    // Returns a copy, so the rename step can alter it and seal it as the other computer's version
    // without touching the group held here.
    const auto groupHere = [&](const UUID& id) -> std::optional<HostGroup> {
        for (const HostGroup& value : hostStore->groups()) {
            if (value.id == id) return value;
        }
        return std::nullopt;
    };
    // Gives 0 when there is no baseline or no entry for the record. The empty vector lets the loop
    // run over nothing when no baseline is saved.
    const auto baselineRevision = [&](const UUID& id) -> std::uint64_t {
        const std::optional<MetadataSyncBaseline> saved = savedBaseline();
        for (const MetadataSyncBaselineEntry& entry : saved ? saved->entries : std::vector<MetadataSyncBaselineEntry>{}) {
            if (entry.recordID == id) return entry.remoteRevision;
        }
        return 0;
    };
    HostProfile fresh = host("fresh", identifier('5'));
    fresh.updatedAt = clock;

    const std::vector<Change> changes = {
        {"a host deleted there",
         [&] { putInCloud({tombstone(cache.id, SyncRecordType::host, revisionOf(cache.id) + 1)}); },
         [&] { EXPECT_FALSE(hostStore->profile(cache.id)); }},
        {"a group renamed there",
         [&] {
             HostGroup renamed = *groupHere(ops.id);
             renamed.name = "Operations";
             putInCloud({seal(renamed, revisionOf(ops.id) + 1, otherDevice)});
         },
         [&] {
             ASSERT_TRUE(groupHere(ops.id));
             EXPECT_EQ(groupHere(ops.id)->name, "Operations");
         }},
        {"a host created there", [&] { putInCloud({seal(fresh, 1, otherDevice)}); },
         [&] { EXPECT_TRUE(hostStore->profile(fresh.id)); }},
        {"a host edited here and otherwise there",
         [&] {
             // Sealed before the local edit, so it derives from the agreed host. Both versions
             // then start from the same point and differ in content, which makes this a true
             // conflict.
             const EncryptedSyncRecord theirs = editedThere(db.id, "theirs");
             edit(changed(*hostStore->profile(db.id), "mine"));
             putInCloud({theirs});
         },
         [&] {
             // The conflict is settled with this computer's content, and both sides must end up
             // with it.
             EXPECT_EQ(hostStore->profile(db.id)->notes, "mine");
             EXPECT_EQ(notesInCloud(db.id), "mine");
         }},
        {"a host edited here and there alike",
         [&] {
             // The order matters: the host is edited first and then sealed from the store's own
             // copy, so both sides carry the same profile.
             edit(changed(*hostStore->profile(db.id), "alike"));
             putInCloud({seal(*hostStore->profile(db.id), revisionOf(db.id) + 1, otherDevice)});
         },
         [&] {
             EXPECT_EQ(hostStore->profile(db.id)->notes, "alike");
             EXPECT_EQ(cloudRecord(db.id)->modifiedByDeviceID, otherDevice) << "the cloud already held it";
             // The baseline has to follow the cloud to its new revision even though this computer
             // wrote nothing.
             EXPECT_EQ(baselineRevision(db.id), revisionOf(db.id));
         }},
        {"a host deleted here", [&] { ASSERT_TRUE(hostStore->deleteHost(*hostStore->profile(fresh.id)).ok()); },
         [&] { EXPECT_TRUE(cloudRecord(fresh.id) && cloudRecord(fresh.id)->deleted); }},
        {"a host edited here", [&] { edit(changed(*hostStore->profile(quiet.id), "edited here")); },
         [&] { EXPECT_EQ(notesInCloud(quiet.id), "edited here"); }},
    };

    int round = 0;
    takesInEach(changes, [&] {
        // Another computer's edit of one host alone: taken in, nothing written, nothing else moved here.
        const std::string notes = "host edit " + std::to_string(++round);
        // Copies the profiles before the pass, leaving out web as the one host meant to move.
        // Calling the lambda on the spot lets the list be const.
        const std::vector<HostProfile> others = [&] {
            std::vector<HostProfile> values;
            for (const HostProfile& value : hostStore->hosts()) {
                if (value.id != web.id) values.push_back(value);
            }
            return values;
        }();
        ASSERT_NO_FATAL_FAILURE(putInCloud({editedThere(web.id, notes)}));
        const std::size_t writes = writesSent().size();
        ASSERT_EQ(pass(), SyncAttemptOutcome::completed());
        EXPECT_EQ(hostStore->profile(web.id)->notes, notes);
        EXPECT_EQ(writesSent().size(), writes);
        // Compares whole profiles, so a change in any compared field shows. A host that vanished
        // also fails, because an empty optional never equals a value.
        for (const HostProfile& value : others) EXPECT_TRUE(hostStore->profile(value.id) == value) << value.name;
    });
}

// Another computer deleted a host, and with it tombstoned its password; this computer edited the host
// meanwhile and so writes it back. The password it kept goes back up with it, and stays here.
TEST_F(AutomaticMetadataSyncPassTest, AHostWrittenBackOverAnotherComputersDeletionKeepsItsPassword)
{
    const HostProfile kept = host("kept");
    const UUID passwordID = PasswordSyncCodec::recordID(kept.id);
    ASSERT_NO_FATAL_FAILURE(agree({}, {kept}));
    ASSERT_TRUE(passwords->save(SecretBytes(byteView("kept secret")), kept.id).ok());
    ASSERT_EQ(pass(), SyncAttemptOutcome::completed());
    const auto agreedHost = cloudRecord(kept.id);
    const auto agreedPassword = cloudRecord(passwordID);
    // Both records are dereferenced for their revisions below, so the first pass must have put the
    // password in the cloud as well.
    ASSERT_TRUE(agreedHost && agreedPassword);

    ASSERT_NO_FATAL_FAILURE(putInCloud({tombstone(kept.id, SyncRecordType::host, agreedHost->revision + 1),
                                        tombstone(passwordID, SyncRecordType::password, agreedPassword->revision + 1)}));
    // Edited after the markers were placed but before a pass saw them, so the pass meets a local
    // edit and a remote deletion of the same host. The edit wins.
    ASSERT_TRUE(hostStore->save(changed(*localHost(kept.id), "edited here")).ok());
    EXPECT_EQ(pass(), SyncAttemptOutcome::completed());

    EXPECT_EQ(notesInCloud(kept.id), "edited here");
    const auto password = cloudRecord(passwordID);
    ASSERT_TRUE(password);
    EXPECT_FALSE(password->deleted) << "the password went up again over the tombstone";
    auto held = passwords->passwordData(kept.id);
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(held->has_value()) << "the password stayed here";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*held)->data()), (*held)->size()), "kept secret");
    // A second pass is needed because the older deletion must not take effect late and remove the
    // password from this computer.
    EXPECT_EQ(pass(), SyncAttemptOutcome::completed()) << "and the next pass agrees";
    EXPECT_TRUE(passwords->passwordData(kept.id).ok() && passwords->passwordData(kept.id)->has_value());
}

TEST_F(AutomaticMetadataSyncPassTest, AHostStampedBetweenSecondsIsWrittenAndRegisteredAsTheInventoryKeepsIt)
{
    ASSERT_NO_FATAL_FAILURE(agreeOnNothing());
    // An imported host comes with a time between seconds; the inventory keeps whole seconds.
    HostProfile imported = host("imported");
    // The fraction .123456 must be gone from the cloud record, which is expected at exactly
    // 1'700'000'000.
    imported.updatedAt = Date::fromTimeIntervalSince1970(1'700'000'000.123456);
    ASSERT_NO_FATAL_FAILURE(holdLocally({}, {imported}));
    EXPECT_EQ(pass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(cloudRecord(imported.id)->modifiedAt, Date::fromTimeIntervalSince1970(1'700'000'000));
    ASSERT_TRUE(entryOf(*savedBaseline(), imported.id));

    // Had the pass registered the time with its fraction, the inventory's whole-second copy would
    // look changed and be written again.
    const std::size_t written = writesSent().size();
    EXPECT_EQ(pass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(writesSent().size(), written) << "nothing left to write";
}

// Both limits are inclusive: 16,384 bytes for a group and 65,536 for a host still go through, and
// one byte more is refused.
TEST_F(AutomaticMetadataSyncPassTest, PayloadsAreWrittenUpToTheirLimits)
{
    struct Case {
        std::string name;
        std::vector<HostGroup> groups;
        std::vector<HostProfile> hosts;
        bool written;
    };
    // Each refused case holds a single record that is one byte too long, so the refusal can be
    // traced to one limit.
    const std::vector<Case> cases = {
        {"a group of 16,384 bytes and a host of 65,536", {groupOfPayloadSize(group("e"), 16'384, *key)},
         {hostOfPayloadSize(host("wide"), 65'536, *key)}, true},
        {"a group of 16,385 bytes", {groupOfPayloadSize(group("e"), 16'385, *key)}, {}, false},
        {"a host of 65,537 bytes", {}, {hostOfPayloadSize(host("wide"), 65'537, *key)}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts from an empty computer and cloud. The sync store goes before the host
        // store it works on, and both go before their folder is reset; they are rebuilt in the
        // opposite order.
        store.reset();
        hostStore.reset();
        HostsTest::resetRoot();
        ASSERT_TRUE(firestore->clear(project));
        hostStore = std::make_unique<HostStore>(*hostPasswords);
        store = makeStore();
        ASSERT_NO_FATAL_FAILURE(agreeOnNothing());
        ASSERT_TRUE(hostStore->restoreEmptyInventoryFromCloud(InventoryDocument{3, test.groups, test.hosts}).ok());

        const SyncAttemptOutcome outcome = pass();
        // Calling front() on both lists is valid in this branch alone, since each refused case
        // leaves one of them empty.
        if (test.written) {
            EXPECT_EQ(outcome, SyncAttemptOutcome::completed());
            ASSERT_TRUE(cloudRecord(test.groups.front().id));
            EXPECT_EQ(cloudRecord(test.groups.front().id)->ciphertext.size(), 16'384u);
            EXPECT_EQ(cloudRecord(test.hosts.front().id)->ciphertext.size(), 65'536u);
        } else {
            EXPECT_EQ(outcome, SyncAttemptOutcome::failed(genericText));
            // The refusal comes before the upload: neither the cloud nor the baseline holds
            // anything afterwards.
            EXPECT_TRUE(cloudSnapshot().records.empty());
            EXPECT_TRUE(savedBaseline()->entries.empty());
        }
    }
}

TEST_F(AutomaticMetadataSyncPassTest, ARevisionThatCannotGrowIsNeverWritten)
{
    const HostProfile db = host("db");
    // The agreed revision is already the largest signed 64-bit value, 9,223,372,036,854,775,807,
    // so the edit below would need a revision that cannot be represented.
    ASSERT_NO_FATAL_FAILURE(agree({}, {db}, std::numeric_limits<std::int64_t>::max()));
    edit(changed(db, "edited here"));
    EXPECT_EQ(pass(), SyncAttemptOutcome::failed(genericText));
    EXPECT_EQ(store->status(), Status::failed(genericText));
    EXPECT_TRUE(writesSent().empty());
    EXPECT_EQ(cloudRecord(db.id)->revision, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

TEST_F(AutomaticMetadataSyncPassTest, AConflictOfAnotherTypeIsRefusedBeforeAnyQuestion)
{
    const HostGroup shared = group("shared");
    ASSERT_NO_FATAL_FAILURE(agree({shared}, {}));
    // The host takes the agreed group's identifier, so the cloud now answers with a host where the
    // baseline and this computer know a group.
    HostProfile impostor = host("impostor", shared.id);
    putInCloud({seal(impostor, 2)});
    setServerDate(Date::now());
    // The trigger already carries a confirmation to overwrite, and still the pass fails, asks
    // nothing and leaves the other record in place.
    EXPECT_EQ(pass(AutomaticSyncTrigger::confirmedRecentOverwrite), SyncAttemptOutcome::failed(genericText));
    EXPECT_FALSE(store->pendingConfirmation());
    EXPECT_TRUE(writesSent().empty());
    EXPECT_EQ(cloudRecord(shared.id)->recordType, SyncRecordType::host);
}

TEST_F(AutomaticMetadataSyncPassTest, AHostStoreThatRefusesWritesStopsThePassBeforeAnyRequest)
{
    ASSERT_NO_FATAL_FAILURE(agreeOnNothing());
    // The inventory file has to be in place before the host store is built again, because the
    // store must find it when it loads. Schema version 4 is one it refuses, whereas the
    // inventories made elsewhere in these tests use 3.
    store.reset();
    hostStore.reset();
    HostsTest::resetRoot();
    std::filesystem::create_directories(AppPaths::rootDirectory());
    HostsTest::writeFile(HostsTest::rootFile("hosts.json"), R"({"groups":[],"hosts":[],"schemaVersion":4})");
    hostStore = std::make_unique<HostStore>(*hostPasswords);
    store = makeStore();
    // Confirms the setup took hold, and that there is an error text to dereference in the
    // expectations below.
    ASSERT_TRUE(hostStore->writeRefusal());
    ASSERT_TRUE(hostStore->lastError());
    // Gives the password step something to upload, so the absence of writes shows that the stop
    // covers passwords as well as hosts.
    ASSERT_TRUE(passwords->save(SecretBytes(byteView("s3cret")), UUID::random()).ok());

    EXPECT_EQ(pass(), SyncAttemptOutcome::failed(*hostStore->lastError()));
    EXPECT_EQ(store->status(), Status::failed(*hostStore->lastError()));
    EXPECT_EQ(listingsSent(), 0u);
    EXPECT_TRUE(writesSent().empty());
    EXPECT_EQ(journal.entries().back().event, Event::failed);
}

TEST_F(AutomaticMetadataSyncPassTest, AHostEditedWhileTheFirstCommitIsOnItsWayStopsBeforeTheNext)
{
    ASSERT_NO_FATAL_FAILURE(agreeOnNothing());
    // Two hosts more than one commit can take, so the upload needs a second commit, and the pass
    // has a point between the two at which it can stop.
    const std::vector<HostProfile> hosts = hostsInQueueOrder(FirestoreBatchCommit::maximumWrites + 2);
    ASSERT_TRUE(hostStore->restoreEmptyInventoryFromCloud(InventoryDocument{3, {}, hosts}).ok());

    auto running = passHeldAt(writeOf(hosts[0].id));
    // This host is in the held commit, which was already built with the old notes. The edit must
    // come before the release, so the pass finds the inventory changed when the answer arrives.
    edit(changed(*localHost(hosts[3].id), "edited meanwhile"));
    relay->release();
    EXPECT_EQ(TestSupport::run(std::move(running)), SyncAttemptOutcome::retryable("同步期間資料變更，將再次同步。"));
    EXPECT_EQ(store->status(), Status::scheduled());
    EXPECT_EQ(commitsSent(), 1u);
    std::vector<std::string> first;
    for (std::size_t index = 0; index < FirestoreBatchCommit::maximumWrites; ++index) {
        first.push_back(hosts[index].id.lowercaseString());
    }
    EXPECT_EQ(writesSent(), first);
    // The written commit is registered, through the journal, and the rest is neither written nor registered.
    EXPECT_TRUE(std::filesystem::exists(baselines().journalURL(uid)));
    const MetadataSyncBaseline saved = *savedBaseline();
    // The first and last entries are compared as well as the count, which ties the registered
    // records to the commit that was written.
    ASSERT_EQ(saved.entries.size(), FirestoreBatchCommit::maximumWrites);
    EXPECT_EQ(saved.entries.front().recordID, hosts.front().id);
    EXPECT_EQ(saved.entries.back().recordID, hosts[FirestoreBatchCommit::maximumWrites - 1].id);
    EXPECT_EQ(cloudSnapshot().records.size(), FirestoreBatchCommit::maximumWrites);
    // The events end without a completed or a failed one: the pass is put off, matching the
    // scheduled status above.
    EXPECT_EQ(metadataEvents(), (std::vector<Event>{Event::started, Event::downloading, Event::readWhole}));

    // This pass has three hosts left to send: the two from the unsent commit, and the edited one,
    // which goes up a second time with its new notes.
    EXPECT_EQ(pass(AutomaticSyncTrigger::localChange), SyncAttemptOutcome::completed());
    EXPECT_EQ(notesInCloud(hosts[3].id), "edited meanwhile");
    EXPECT_EQ(cloudSnapshot().records.size(), hosts.size());
    EXPECT_EQ(savedBaseline()->entries.size(), hosts.size());
    EXPECT_FALSE(std::filesystem::exists(baselines().journalURL(uid))) << "folded into the baseline";
}

TEST_F(AutomaticMetadataSyncPassTest, AReadBackWithARecordMoreFailsVerificationAndAppliesNothing)
{
    const HostProfile db = host("db");
    ASSERT_NO_FATAL_FAILURE(agree({}, {db}));
    edit(changed(db, "edited here"));
    const HostProfile web = host("web");
    auto running = passHeldAt(writeOf(db.id));
    // Reaches the cloud after the pass has taken its listing and before its own write is let
    // through, so the plan knows nothing of this record.
    putInCloud({seal(web, 1)});
    relay->release();
    const std::size_t backups = syncBackups();
    EXPECT_EQ(TestSupport::run(std::move(running)), SyncAttemptOutcome::failed(genericText));
    EXPECT_EQ(store->status(), Status::failed(genericText));
    EXPECT_FALSE(localHost(web.id));
    EXPECT_EQ(syncBackups(), backups);
    EXPECT_EQ(entryOf(*savedBaseline(), db.id)->remoteRevision, 2u) << "the write itself was registered";
    // An entry for a host that was never received here would make it look deleted on this
    // computer, so it must stay out of the baseline until it is applied.
    EXPECT_FALSE(entryOf(*savedBaseline(), web.id));
}

} // namespace
