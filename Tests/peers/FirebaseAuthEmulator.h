#pragma once

// The Firebase Auth emulator of npm firebase-tools (`firebase emulators:start --only auth --project demo-…`)
// on free ports of 127.0.0.1, the UI off, in a private folder. Start it once per test program: it takes a
// while. Where the test run's fixture published a shared Auth emulator for the same project
// (peers/SharedCloudEmulators.h), `start` attaches to that one through a forwarder of the program's own
// instead. It answers the Identity Toolkit and secure-token requests under the bases `identityToolkitBase()`
// and `secureTokenBase()`, accepts an unsigned Google ID token (see `googleIDToken`) in signInWithIdp, and has
// admin calls for the tests: wipe every account, disable one, make an e-mail account, enrol a phone factor.
// Those that change or remove accounts (wipe, disable, enrol) refuse on a shared emulator, where the other
// programs of the run keep their accounts: a test that needs them starts the emulator for a project of its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "peers/NodePeer.h"
#include "peers/PeerForwarder.h"

namespace TestPeers {

class FirebaseAuthEmulator {
public:
    // `projectID` must start with "demo-" (a project the emulator serves without credentials).
    static std::unique_ptr<FirebaseAuthEmulator> start(const std::string& projectID, std::string* failure);

    const std::string& projectID() const { return projectID_; }
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>", under which both services answer.
    std::string baseURL() const;
    // "<baseURL>/identitytoolkit.googleapis.com" and "<baseURL>/securetoken.googleapis.com"
    std::string identityToolkitBase() const;
    std::string secureTokenBase() const;
    // Whether this is the run's shared emulator, reached through a forwarder.
    bool attached() const { return forwarder_ != nullptr; }
    // Stops answering this program, as SIGSTOP on an emulator of its own does (which is what it does then),
    // until `resume`; returns once nothing moves.
    void pause();
    void resume();

    // A Google ID token as the emulator reads it (unsigned), for the subject and e-mail given.
    static std::string googleIDToken(const std::string& subject, const std::string& email, bool emailVerified = true);

    // The admin calls; each answers whether the emulator accepted it.
    bool wipeAccounts();
    bool disableUser(const std::string& localID);
    // A new e-mail and password account; its localId.
    std::optional<std::string> createEmailAccount(const std::string& email, const std::string& password);
    bool enrollPhoneFactor(const std::string& localID, const std::string& phoneNumber);
    // signInWithIdp with a Google ID token, as a client would send it; the reply's JSON.
    std::optional<nlohmann::json> signInWithGoogle(const std::string& googleIDToken);
    // signInWithIdp for the Google account of the user `localID`, which is made first when the emulator has no
    // such user: a session of an account whose uid the test chose. The reply's JSON (idToken, refreshToken).
    std::optional<nlohmann::json> signInAs(const std::string& localID);

private:
    std::optional<nlohmann::json> call(const std::string& method, const std::string& target, const nlohmann::json& body,
                                       bool asOwner);

    std::unique_ptr<NodePeer> peer_;
    std::unique_ptr<PeerForwarder> forwarder_;
    std::string projectID_;
    std::uint16_t port_ = 0;
    // Held while an account is made on a shared emulator (see SharedCloudEmulators::accountLock).
    std::string accountLock_;
};

} // namespace TestPeers
