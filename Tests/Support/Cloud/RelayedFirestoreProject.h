#pragma once

// A Cloud Firestore project of the test's own in the shared emulator (Support/FirebaseEmulators.h), which
// the code under test reaches through a Date relay of its own: the relay adds the Date header the emulator
// leaves out, and can hold or refuse one request. A fixture takes it as a further base, like InMemoryVault,
// and opens it in its set-up; the test sets the relay's server date when it needs one.

#include <gtest/gtest.h>

#include <QString>
#include <QUrl>

#include <memory>
#include <string>

#include "Support/Cloud/FirebaseEmulators.h"
#include "peers/FirestoreDateRelay.h"
#include "peers/FirestoreEmulator.h"

namespace TestSupport {

class RelayedFirestoreProject {
protected:
    // A new project and its relay, once the emulators are known to run.
    void openProject()
    {
        ASSERT_NO_FATAL_FAILURE(FirebaseEmulators::useProject(firestore, project));
        relay = std::make_unique<TestPeers::FirestoreDateRelay>(firestore->baseURL());
    }

    // The document database as the code under test reaches it.
    std::string apiRoot() const { return relay->baseURL() + "/v1"; }
    // The emulator itself, past the relay: where a test reads and writes the project as its administrator.
    QUrl emulatorAPIRoot() const { return QUrl(QString::fromStdString(firestore->apiRoot())); }

    TestPeers::FirestoreEmulator* firestore = nullptr;
    std::string project;
    std::unique_ptr<TestPeers::FirestoreDateRelay> relay;
};

} // namespace TestSupport
