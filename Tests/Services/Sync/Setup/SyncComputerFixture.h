#pragma once

// What the tests that drive processes of the sync computer driver (SyncComputerProcess) start from: a project of
// their own in the shared Cloud Firestore emulator, reached through the Date relay, whose server date starts at
// the real clock; one account of the Firebase Auth emulator that every computer signs in as, with an ID token of
// its own for the test's reads of the cloud; the computers, each started with its own folders and keyring,
// signed in, and checked at the end to have ended cleanly; and the commands such tests send them.
// `EmulatedCloudTest` is the cloud part alone, with the test's own client of it, for a fixture that runs the
// stores in its own process.

#include "Services/Sync/Setup/SyncComputerProcess.h"
#include "Support/Cloud/EmulatorSignIn.h"
#include "Support/Cloud/RelayedFirestoreProject.h"
#include "Support/Sync/AutomaticSyncPassTesting.h"

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class EmulatedCloudTest : public ::testing::Test, protected TestSupport::RelayedFirestoreProject {
protected:
    explicit EmulatedCloudTest(Kelvary::HTTPClient::Options options = {}) : http(options) {}

    // Before any fixture exists: its HTTP client needs the application object.
    static void SetUpTestSuite()
    {
        TestSupport::ensureCoreApplication();
        TestSupport::FirebaseEmulators::shared();
    }

    // The test's project and its relay, the relay's server date at the real clock.
    void openDatedProject()
    {
        TestSupport::ensureCoreApplication();
        ASSERT_NO_FATAL_FAILURE(openProject());
        setServerDate();
    }

    // The relay's server date, this far after the real clock (in whole seconds, as the service gives it).
    void setServerDate(std::chrono::seconds ahead = std::chrono::seconds(0))
    {
        relay->setServerDate(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) + ahead);
    }

    // The cloud, read and written past the relay as the account `uid` with its `idToken`.
    Kelvary::FirestoreVaultBackend cloudVault() const { return {project, &http, emulatorAPIRoot()}; }
    Kelvary::FirestoreMetadataBackend cloudRecords() const { return {project, &http, emulatorAPIRoot()}; }
    std::optional<Kelvary::FirestoreVaultEnvelope> cloudEnvelope() const
    {
        auto fetched = TestSupport::run(cloudVault().fetchEnvelope(uid, idToken));
        EXPECT_TRUE(fetched.ok());
        return fetched.ok() ? *fetched : std::nullopt;
    }
    // The account's hosts, groups and passwords as the cloud holds them.
    Kelvary::FirestoreMetadataSnapshot cloud() const
    {
        auto listed = TestSupport::run(cloudRecords().fetchSnapshot(uid, idToken));
        EXPECT_TRUE(listed.ok());
        return listed.ok() ? *listed : Kelvary::FirestoreMetadataSnapshot{};
    }

    // The test's own client of the cloud.
    mutable Kelvary::HTTPClient http;
    std::string uid;
    // The account's own session, for the test's reads and writes of the cloud.
    std::string idToken;
};

} // namespace TestSupport

namespace TwoComputerTesting {

class SyncComputerTest : public TestSupport::EmulatedCloudTest {
protected:
    using json = nlohmann::json;

    explicit SyncComputerTest(Kelvary::HTTPClient::Options options = {}) : EmulatedCloudTest(options) {}

    // The cloud and the account "<subjectPrefix><project>", whose ID token the test reads the cloud with.
    void openAccount(const std::string& subjectPrefix)
    {
        ASSERT_NO_FATAL_FAILURE(openDatedProject());
        subject = subjectPrefix + project;
        const auto token = TestSupport::emulatorIDToken(*TestSupport::FirebaseEmulators::shared().auth, subject);
        ASSERT_TRUE(token) << "the Auth emulator refused the sign-in of " << subject;
        idToken = *token;
    }

    void TearDown() override
    {
        if (relay) relay->release();
        for (std::unique_ptr<SyncComputerProcess>* computer : started_) {
            if (*computer) {
                EXPECT_EQ((*computer)->finish(), 0) << (*computer)->name() << " did not end cleanly";
            }
            computer->reset();
        }
    }

    // A computer with folders and a keyring of its own, signed in as the account. `extraArguments` go to the
    // driver.
    void startComputer(std::unique_ptr<SyncComputerProcess>& computer, const std::string& name,
                       const QStringList& extraArguments = {})
    {
        const CloudEndpoints cloud{project, apiRoot(), TestSupport::FirebaseEmulators::shared().auth->baseURL()};
        computer = std::make_unique<SyncComputerProcess>();
        if (std::find(started_.begin(), started_.end(), &computer) == started_.end()) started_.push_back(&computer);
        std::string failure;
        ASSERT_TRUE(computer->start(name, cloud, failure, extraArguments)) << failure;
        ASSERT_NO_FATAL_FAILURE(signIn(*computer));
    }

    // A new session of the account, stored and restored by the computer; `uid` is the account's.
    void signIn(SyncComputerProcess& computer)
    {
        const auto refreshToken = TestSupport::emulatorRefreshToken(*TestSupport::FirebaseEmulators::shared().auth, subject);
        ASSERT_TRUE(refreshToken) << "the Auth emulator refused the sign-in of " << subject;
        const json signedIn = call(computer, {{"op", "signIn"}, {"refreshToken", *refreshToken}});
        ASSERT_TRUE(signedIn.contains("uid")) << signedIn.dump();
        uid = signedIn["uid"].get<std::string>();
    }

    // One command's answer, which must not be a refusal.
    static json call(SyncComputerProcess& computer, const json& command)
    {
        json answer = computer.call(command);
        EXPECT_FALSE(answer.contains("error")) << computer.name() << ": " << answer.dump();
        return answer;
    }

    // The kind of the setup state an answer carries, or what stood in its place.
    static std::string kind(const json& answer)
    {
        return answer.contains("state") ? answer["state"].value("kind", "") : "(" + answer.value("error", "no state") + ")";
    }

    // The cloud check from a reset, which must end awaiting the passphrase, in `mode` unless that is empty.
    static void prepare(SyncComputerProcess& computer, const std::string& mode)
    {
        call(computer, {{"op", "reset"}});
        const json answer = call(computer, {{"op", "prepare"}});
        ASSERT_EQ(kind(answer), "awaitingPassphrase") << computer.name() << ": " << answer.dump();
        if (!mode.empty()) {
            ASSERT_EQ(answer["state"]["mode"], mode) << computer.name() << ": " << answer.dump();
        }
    }

    // Starts the activation with the passphrase and answers once it has ended.
    static json activate(SyncComputerProcess& computer, const std::string& passphrase)
    {
        call(computer, {{"op", "activate"}, {"passphrase", passphrase}});
        return call(computer, {{"op", "wait"}});
    }

    // Sync switched on from a reset, in `mode` unless that is empty: the activation must complete.
    static void switchOn(SyncComputerProcess& computer, const std::string& mode, const std::string& passphrase)
    {
        ASSERT_NO_FATAL_FAILURE(prepare(computer, mode));
        const json activated = activate(computer, passphrase);
        ASSERT_EQ(kind(activated), "completed") << computer.name() << ": " << activated.dump();
    }

    // A round's answer, asked for again while the vault is still opening after a start.
    static json roundOnceReady(SyncComputerProcess& computer)
    {
        json answer = call(computer, {{"op", "round"}});
        for (int attempt = 0; attempt < 100 && answer["outcome"] == "waiting"; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            answer = call(computer, {{"op", "round"}});
        }
        return answer;
    }

    // The identifiers of the computer's hosts and groups.
    static std::set<std::string> libraryOf(SyncComputerProcess& computer)
    {
        const json inventory = call(computer, {{"op", "inventory"}});
        std::set<std::string> ids;
        for (const json& value : inventory["hosts"]) ids.insert(value["id"].get<std::string>());
        for (const json& value : inventory["groups"]) ids.insert(value["id"].get<std::string>());
        return ids;
    }

    // Whom every computer signs in as.
    std::string subject;

private:
    std::vector<std::unique_ptr<SyncComputerProcess>*> started_;
};

} // namespace TwoComputerTesting
