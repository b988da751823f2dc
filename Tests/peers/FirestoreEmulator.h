#pragma once

// The real Cloud Firestore emulator for tests, on Java 17 from openjdk-17-jre-headless: the launcher of the
// package google-cloud-cli-firestore-emulator (`cloud_firestore_emulator start --host=127.0.0.1 --port=PORT`)
// where that is installed, otherwise the emulator that firebase-tools downloads (`firebase
// setup:emulators:firestore`, run by scripts/setup) as firebase-tools itself runs it (`java -jar JAR --host
// 127.0.0.1 --port PORT`); on a free loopback port, its output in a private folder. `shared()` is the one a
// test program uses: the emulator the test run shares where the run's fixture published one
// (peers/SharedCloudEmulators.h), reached through a forwarder of the program's own, else one the program
// starts for itself. Give every test a project id of its own: projects share nothing, so tests stay apart
// without a restart.
//
// Typical use:
//
//     std::string failure;
//     TestPeers::FirestoreEmulator* emulator = TestPeers::FirestoreEmulator::shared(&failure);
//     ASSERT_NE(emulator, nullptr) << failure;        // names the missing package, never skips
//     const std::string project = emulator->newProjectID();
//     // point the client at emulator->apiRoot() ("http://127.0.0.1:PORT/v1") with that project
//     emulator->writeDocument(project, "users/alice/vault/<id>", R"({"a":{"stringValue":"x"}})");
//
// Access. Every project starts under the application's own access rules (`shippedRulesPath`, the
// firestore.rules at the top of the tree), so a write the rules refuse fails the test that makes it:
// clients sign in at the Auth emulator, or, in tests of the wire layer, send `unsignedIDToken(uid, project)`,
// a token the emulator reads as that signed-in user (it checks no signature). `ownerToken` ("owner") is the
// emulator's administrator credential and passes every rule: the tests' own raw reads and writes below use
// it. `setRules(project, text)` loads other rules for one project (the emulator's own rules endpoint).
//
// Raw access, written against the wire independently of the application's HTTP client: `request()` sends
// one HTTP/1.1 request on a fresh loopback connection and returns status, headers and body;
// `writeDocument()` creates or replaces one document; `commitDocuments()` writes many documents in batch
// commits (500 a commit); `getDocument()`, `deleteDocument()` and `clear()` (every document of a project).
// Document paths are below ".../documents/", for example "users/alice/sftpBookmarks/<id>".
//
// Control: `freeze()` stops the Java process with SIGSTOP and returns once it is stopped (connections are
// accepted by the kernel but never answered), `thaw()` continues it, `stop()` ends it (also when frozen) and
// waits for it; the destructor stops it. `javaPID()` is the Java process itself. If the test program dies
// without stopping it, the emulator is killed with it (parent-death signals on the launcher and on Java).
// The emulator must be started from a thread that lives as long as it does (the main thread).
// On a shared emulator the same calls act on the program's own forwarder alone: `freeze()` holds every byte
// of this program's connections (the others' go on), `stop()` closes them and clears this program's
// projects, and `javaPID()` is -1.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peers/PeerForwarder.h"

namespace TestPeers {

// The access rules the application ships: firestore.rules at the top of the source tree.
std::string shippedFirestoreRulesPath();

struct FirestoreReply {
    // 0 when no reply arrived (connection refused or closed without a status line).
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
};

struct FirestoreEmulatorOptions {
    // The rules file of every project (the emulator's --rules); none leaves projects open.
    std::optional<std::string> rulesPath = shippedFirestoreRulesPath();
    // How long the JVM may take to answer its first request; a loaded CI machine needs a while.
    std::chrono::seconds startTimeout{180};
};

class FirestoreEmulator {
public:
    using Options = FirestoreEmulatorOptions;

    static constexpr const char* launcherPath =
        "/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud_firestore_emulator";
    static constexpr const char* address = "127.0.0.1";
    static constexpr const char* ownerToken = "owner";

    // The emulator firebase-tools downloads: the file firebase-tools names for it, in FIREBASE_EMULATORS_PATH
    // or else the user's ~/.cache/firebase/emulators; nothing when firebase-tools is not installed in
    // Tests/peers.
    static std::optional<std::string> downloadedJarPath();

    // Why the emulator cannot run here, naming both ways to install it; nothing when it can.
    static std::optional<std::string> unavailableReason();

    // Starts an emulator and waits until it answers. Nothing, with the reason in `failure` (the emulator's
    // output included), when it could not be started.
    static std::unique_ptr<FirestoreEmulator> start(Options options = {}, std::string* failure = nullptr);

    // The test program's one emulator under the shipped rules: the run's shared one when it was published,
    // else one started on first use and stopped when the program ends.
    // Nothing, with the same reason on every call, when it could not be started.
    static FirestoreEmulator* shared(std::string* failure = nullptr);
    // The run's shared emulator on `port`, through a forwarder of this program's own; nothing when it does
    // not answer there.
    static std::unique_ptr<FirestoreEmulator> attach(std::uint16_t port, std::string* failure = nullptr);

    ~FirestoreEmulator();
    FirestoreEmulator(const FirestoreEmulator&) = delete;
    FirestoreEmulator& operator=(const FirestoreEmulator&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string baseURL() const;
    // "http://127.0.0.1:PORT/v1", the REST root the clients take.
    std::string apiRoot() const;
    // A project id no other call returned, in this program or in any other that shares the emulator
    // ("demo-corvane-<pid>-<random>-<n>": process ids come round again within one test run).
    std::string newProjectID();

    // "projects/<project>/databases/(default)/documents/<documentPath>"
    static std::string documentName(const std::string& projectID, const std::string& documentPath);
    // The request target of a document (or collection) path: "/v1/" + its name.
    static std::string documentTarget(const std::string& projectID, const std::string& documentPath);
    // A token that the emulator takes as the signed-in user `uid` of `projectID`, unsigned, valid for an hour.
    static std::string unsignedIDToken(const std::string& uid, const std::string& projectID);
    // The same token as issued two hours ago: it expired an hour ago.
    static std::string expiredIDToken(const std::string& uid, const std::string& projectID);

    // One request; `target` is path and query below the base URL. "Authorization: Bearer <token>" unless the
    // token is empty; "Content-Type: application/json" when there is a body.
    FirestoreReply request(const std::string& method, const std::string& target, const std::string& body = {},
                           const std::string& token = ownerToken) const;

    bool setRules(const std::string& projectID, const std::string& rulesText, std::string* failure = nullptr) const;
    // `fieldsJSON` is the JSON object of the document's "fields".
    FirestoreReply writeDocument(const std::string& projectID, const std::string& documentPath,
                                 const std::string& fieldsJSON) const;
    // (document path, fields JSON) pairs; false, with the emulator's answer in `failure`, when a commit failed.
    bool commitDocuments(const std::string& projectID,
                         const std::vector<std::pair<std::string, std::string>>& documents,
                         std::string* failure = nullptr) const;
    FirestoreReply getDocument(const std::string& projectID, const std::string& documentPath) const;
    FirestoreReply deleteDocument(const std::string& projectID, const std::string& documentPath) const;
    bool clear(const std::string& projectID) const;

    void freeze();
    void thaw();
    bool frozen() const { return frozen_; }
    // Ends the emulator and waits for it; safe to call twice.
    void stop();
    bool running() const { return launcherPID_ > 0 || forwarder_ != nullptr; }
    // Whether this is the run's shared emulator, reached through a forwarder.
    bool attached() const { return attached_; }
    pid_t javaPID() const { return javaPID_; }

    const std::string& directory() const { return directory_; }
    // What the emulator wrote so far (standard output and standard error).
    std::string log() const;

private:
    FirestoreEmulator() = default;
    // Issued at `now` (seconds since 1970), expiring an hour later.
    static std::string idTokenIssuedAt(const std::string& uid, const std::string& projectID, std::int64_t now);
    bool launch(const Options& options, std::string& failure);
    bool servesDocuments() const;
    bool saysRunningOn(std::uint16_t port) const;

    std::string directory_;
    std::uint16_t port_ = 0;
    pid_t launcherPID_ = -1;
    pid_t javaPID_ = -1;
    bool frozen_ = false;
    bool attached_ = false;
    std::unique_ptr<PeerForwarder> forwarder_;
    std::string projectPrefix_;
    unsigned nextProject_ = 0;
    // The projects this program used, cleared when it lets go of a shared emulator: the emulator holds every
    // document in memory for the rest of the run.
    std::vector<std::string> projects_;
};

} // namespace TestPeers
