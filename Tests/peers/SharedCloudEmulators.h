#pragma once

// The Cloud Firestore and Firebase Auth emulators that one test run shares among its test programs, as the
// run's fixture (Tests/peers/fixtures/CloudEmulatorsFixture.cpp, the CTest fixture CloudEmulators) published
// them: in `cloud-emulators-<run>.json` of the folder named by CORVANE_SHARED_PEERS, which CTest gives only to
// the tests that take part, <run> the process id of the CTest process that runs the test (its parent), so that
// two runs in one build tree keep to their own. A program that finds them attaches (FirestoreEmulator::shared(),
// FirebaseAuthEmulator::start() for the published Auth project); one started any other way, or by a run whose
// fixture could not start them, starts its own as before.
//
// Tests stay apart on shared emulators: each Firestore project id is used by one program only (see
// FirestoreEmulator::newProjectID), and Auth accounts are only ever made and signed in, never changed,
// disabled or wiped. A program that needs a frozen or paused emulator freezes its own way in to it (a
// PeerForwarder), never the shared process.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace TestPeers {

struct SharedCloudEmulators {
    // The fixture's process that keeps the emulators and stops them when the run ends.
    pid_t keeper = -1;
    // The CTest process of the run the keeper serves.
    pid_t run = -1;
    std::uint16_t firestorePort = 0;
    std::uint16_t authPort = 0;
    std::string authProjectID;
    // A file whose lock orders the Auth emulator's account changes among the programs: made by one and
    // signed in by another at once, an account would be made twice.
    std::string accountLock;

    // The Auth project the run's fixture starts its emulator for: the one of Support/Cloud/FirebaseEmulators.h.
    static constexpr const char* testsAuthProjectID = "demo-corvane-tests";

    // The variable that names the folder, and the file of a run in it.
    static constexpr const char* folderVariable = "CORVANE_SHARED_PEERS";
    static std::string stateFile(const std::string& folder, pid_t run);
    // Names the run whose emulators a program takes where that is not its parent's (the fixture's own tests).
    static constexpr const char* runVariable = "CORVANE_SHARED_PEERS_RUN";

    // What this program's run published, while its keeper is alive; nothing when this program takes no part or
    // the fixture published nothing for its run.
    static std::optional<SharedCloudEmulators> published();
    // Reads a state file, whether or not its keeper lives.
    static std::optional<SharedCloudEmulators> read(const std::string& file);
    // Writes the state file atomically (a temporary file renamed over it), readable by the owner only.
    bool write(const std::string& file) const;
};

} // namespace TestPeers
