#pragma once

// The cloud configuration a test's account store runs on: the tests' own desktop client, secret and API key
// (values only the emulators and stand-ins accept), a Firebase project, and the Firebase Auth and Cloud
// Firestore requests sent to peers on 127.0.0.1. Header only: the test drivers, which are not linked with
// the test support library, build theirs with it too.

#include <QString>
#include <QUrl>

#include <string>

#include "Kelvary/Models/Cloud/CloudConfiguration.h"

namespace TestSupport {

// `authBase` is where the Auth emulator, or a stand-in in front of it, answers both its services
// ("http://127.0.0.1:PORT", under /identitytoolkit.googleapis.com and /securetoken.googleapis.com);
// `firestoreAPIRoot` the document database's root (".../v1"). Google's own sign-in pages stay the real
// ones unless `useGoogleProvider` names another.
inline Kelvary::CloudConfiguration emulatorCloudConfiguration(const std::string& projectID, const std::string& authBase,
                                                              const std::string& firestoreAPIRoot)
{
    Kelvary::CloudConfiguration configuration;
    configuration.googleDesktopClientID = "corvane-tests.apps.googleusercontent.com";
    configuration.googleDesktopClientSecret = "GOCSPX-test-secret";
    configuration.firebaseAPIKey = "AIzaTestKey";
    configuration.firebaseProjectID = projectID;
    const auto url = [](const std::string& text) { return QUrl(QString::fromStdString(text)); };
    configuration.endpoints.identityToolkitBase = url(authBase + "/identitytoolkit.googleapis.com");
    configuration.endpoints.secureTokenBase = url(authBase + "/securetoken.googleapis.com");
    configuration.endpoints.firestoreAPIRoot = url(firestoreAPIRoot);
    return configuration;
}

// Google's authorization page and code exchange both at `base`, as the OAuth provider peer serves them.
inline void useGoogleProvider(Kelvary::CloudConfiguration& configuration, const std::string& base)
{
    configuration.endpoints.googleAuthorizationBase = QUrl(QString::fromStdString(base));
    configuration.endpoints.googleTokenBase = configuration.endpoints.googleAuthorizationBase;
}

} // namespace TestSupport
