// Test labels: sync cloud peer
// The one-time recovery key of a vault this computer created, until the user has said they saved it: a first
// upload killed with SIGKILL once the vault's envelope is in the cloud (the relay holding the first of the
// library's commits) leaves the key in the keyring beside the master key, and the next start, which finishes the
// activation by itself, shows that very key, once, as the interrupted run would have. It opens the vault: another
// computer restores the whole library with it. Confirmed, it is gone from the keyring and no later start shows
// it. A creation that runs to its end shows its key and, once it is confirmed, keeps nothing; left unconfirmed,
// the next start shows it again.

#include "Services/Sync/Setup/InterruptedFirstUploadFixture.h"

using namespace InterruptedFirstUploadTesting;

namespace {

class UnsavedRecoveryKeyTest : public InterruptedFirstUploadTest {
protected:
    bool keyKept() { return call(*first, {{"op", "files"}})["keptRecoveryKey"] == true; }

    // What a start of the first computer shows: it starts again over its folders and keyring, signs in and does
    // what the application does at a start.
    json restartFirst()
    {
        std::string failure;
        EXPECT_TRUE(first->restart(failure)) << failure;
        signIn(*first);
        return call(*first, {{"op", "resume"}});
    }

    // The key opens the account's vault: a second computer switches sync on with it in place of the passphrase
    // and takes in the first computer's whole library.
    void opensTheVault(const std::string& key)
    {
        ASSERT_NO_FATAL_FAILURE(startComputer(second, "second"));
        call(*second, {{"op", "reset"}});
        ASSERT_EQ(call(*second, {{"op", "prepare"}})["state"]["mode"], "restore");
        call(*second, {{"op", "activate"}, {"recoveryKey", key}});
        const json restored = call(*second, {{"op", "wait"}});
        ASSERT_EQ(kind(restored), "completed") << restored.dump();
        EXPECT_TRUE(restored["state"]["recoveryKey"].is_null()) << "that computer created nothing";
        EXPECT_EQ(libraryOf(*second), libraryOf(*first));
    }
};

} // namespace

TEST_F(UnsavedRecoveryKeyTest, KilledAfterTheEnvelopeWentUpTheNextStartShowsTheKeyThatOpensTheVault)
{
    ASSERT_NO_FATAL_FAILURE(fillLibrary());
    ASSERT_NO_FATAL_FAILURE(killDuringTheActivation({recordsCommit}));
    EXPECT_TRUE(keyKept()) << "the run that made the vault never showed its key";

    const json resumed = call(*first, {{"op", "resume"}});
    ASSERT_EQ(resumed["resumed"], true);
    ASSERT_EQ(kind(resumed), "completed") << resumed.dump();
    ASSERT_TRUE(resumed["state"]["recoveryKey"].is_string()) << resumed.dump();
    const std::string key = resumed["state"]["recoveryKey"].get<std::string>();
    EXPECT_EQ(resumed["keysPutUp"], 1) << "shown once";
    EXPECT_EQ(call(*first, {{"op", "files"}})["syncOn"], true);
    ASSERT_NO_FATAL_FAILURE(opensTheVault(key));

    // Until the user says it is saved, the key stays; confirmed, it goes from the state and the keyring.
    EXPECT_TRUE(keyKept());
    const json confirmed = call(*first, {{"op", "confirmRecoveryKey"}});
    EXPECT_TRUE(confirmed["state"]["recoveryKey"].is_null());
    EXPECT_FALSE(keyKept());

    const json later = restartFirst();
    EXPECT_EQ(later["resumed"], false);
    EXPECT_EQ(later["keysPutUp"], 0);
    EXPECT_EQ(kind(later), "idle") << later.dump();
    EXPECT_FALSE(keyKept());
}

TEST_F(UnsavedRecoveryKeyTest, ACreationSeenThroughShowsItsKeyAndKeepsNothingOnceItIsConfirmed)
{
    call(*first, {{"op", "importHosts"}, {"groups", 2}, {"hosts", 5}});
    call(*first, {{"op", "reset"}});
    ASSERT_EQ(call(*first, {{"op", "prepare"}})["state"]["mode"], "create");
    call(*first, {{"op", "activate"}, {"passphrase", passphrase}});
    const json created = call(*first, {{"op", "wait"}});
    ASSERT_EQ(kind(created), "completed") << created.dump();
    ASSERT_TRUE(created["state"]["recoveryKey"].is_string()) << created.dump();
    const std::string key = created["state"]["recoveryKey"].get<std::string>();
    EXPECT_TRUE(keyKept()) << "kept while the user has not said it is saved";

    // The application ended before the user ticked the key off: the next start shows it again, once.
    const json unconfirmed = restartFirst();
    EXPECT_EQ(unconfirmed["resumed"], false);
    ASSERT_EQ(kind(unconfirmed), "completed") << unconfirmed.dump();
    EXPECT_EQ(unconfirmed["state"]["recoveryKey"], key);
    EXPECT_EQ(unconfirmed["keysPutUp"], 1);
    ASSERT_NO_FATAL_FAILURE(opensTheVault(key));

    EXPECT_TRUE(call(*first, {{"op", "confirmRecoveryKey"}})["state"]["recoveryKey"].is_null());
    EXPECT_FALSE(keyKept());
    const json later = restartFirst();
    EXPECT_EQ(later["keysPutUp"], 0);
    EXPECT_EQ(kind(later), "idle") << later.dump();
}
