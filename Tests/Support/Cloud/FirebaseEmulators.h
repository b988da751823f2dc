#pragma once

// The real Cloud Firestore emulator and one Firebase Auth emulator for the tests of the account and of sync,
// started together on the first call (or, where the test run shares them, attached to) and kept for the rest
// of the test program: every fixture that signs an account in shares them, each test in a Firestore project
// and under an account subject of its own. Ask for them in a suite's set-up, so that the start does not count
// towards a test's time, and check `failure` in each test's.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "peers/FirebaseAuthEmulator.h"
#include "peers/FirestoreEmulator.h"
#include "peers/SharedCloudEmulators.h"

namespace TestSupport {

class FirebaseEmulators {
public:
    static FirebaseEmulators& shared()
    {
        static FirebaseEmulators emulators;
        return emulators;
    }

    bool running() const { return firestore != nullptr && auth != nullptr; }

    // A fresh ID token of the account `uid`, signed in with Google at the Auth emulator (the account is made
    // there first when new): the Firestore emulator's rules read it as that user. Empty when either emulator
    // is not running or the sign-in was refused.
    std::string idToken(const std::string& uid)
    {
        if (!running()) return {};
        const auto reply = auth->signInAs(uid);
        return reply ? reply->value("idToken", std::string()) : std::string();
    }

    // For a test's set-up: the shared Firestore emulator and a project of the test's own, or a fatal failure
    // that says why the emulators did not start.
    //     ASSERT_NO_FATAL_FAILURE(TestSupport::FirebaseEmulators::useProject(emulator, project));
    static void useProject(TestPeers::FirestoreEmulator*& emulator, std::string& project)
    {
        FirebaseEmulators& emulators = shared();
        ASSERT_TRUE(emulators.running()) << emulators.failure;
        emulator = emulators.firestore;
        project = emulator->newProjectID();
    }

    // Why either did not start.
    std::string failure;
    TestPeers::FirestoreEmulator* firestore = nullptr;
    std::unique_ptr<TestPeers::FirebaseAuthEmulator> auth;

private:
    FirebaseEmulators()
    {
        firestore = TestPeers::FirestoreEmulator::shared(&failure);
        if (firestore) auth = TestPeers::FirebaseAuthEmulator::start(TestPeers::SharedCloudEmulators::testsAuthProjectID, &failure);
    }
};

} // namespace TestSupport
