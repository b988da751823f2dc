/*
 * Gives tests a Firebase Auth emulator, either the run's shared one reached through a forwarder or
 * one started for the caller as a Node process. Starting tries the shared one first and falls back
 * to its own on fresh ports. Requests go through one HTTP helper that turns refusals into an empty
 * result, and the account methods build on it. What would disturb other users of a shared emulator
 * is refused when attached, and making a linked account there is serialised by a file lock.
 */
#include "peers/FirebaseAuthEmulator.h"
#include "peers/SharedCloudEmulators.h"

#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Support/Cloud/PlainHTTP.h"
#include "Support/TemporaryDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace TestPeers {

namespace {

// The form a JWT needs for its parts: URL-safe Base64 without trailing "=" signs.
std::string unpaddedBase64URL(const std::string& text)
{
    return Kelvary::Base64::encodeURLSafeUnpadded(Kelvary::byteView(text));
}

// Printed once every emulator of the start is listening on its own port.
bool saysReady(const NodePeer& peer)
{
    return peer.log().find("All emulators ready!") != std::string::npos;
}

bool answersReady(std::uint16_t port)
{
    const auto reply = TestSupport::plainHTTP(port, "GET", "/", {}, {}, 2'000);
    return reply && reply->status == 200 && reply->body.find("\"ready\"") != std::string::npos;
}

// An exclusive lock on a file, held while the value lives; none when the file is empty or cannot be opened.
class FileLock {
public:
    // Blocks until the lock is free. The lock belongs to this opening of the file, so two values
    // in one process exclude each other as well. O_CLOEXEC keeps programs started meanwhile from
    // inheriting the descriptor and holding the lock on.
    explicit FileLock(const std::string& path)
    {
        if (path.empty()) return;
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) {
            // A signal can interrupt the wait, in which case it is simply taken up again; other
            // errors end the loop.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock()
    {
        // Closing the descriptor releases the lock. The file itself stays, so that later users
        // lock the same one.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice, and the first close would release the lock
    // early.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// The run's shared Auth emulator, when it was published for this project and answers.
std::unique_ptr<PeerForwarder> attachedForwarder(const std::string& projectID, std::string& accountLock)
{
    const auto published = SharedCloudEmulators::published();
    // A null result is no error: it sends the caller on to start an emulator of its own. The
    // project must match because account paths contain its id.
    if (!published || published->authPort == 0 || published->authProjectID != projectID) return nullptr;
    if (!answersReady(published->authPort)) return nullptr;
    auto forwarder = PeerForwarder::start(published->authPort);
    if (!forwarder) return nullptr;
    // Written on success alone, so the caller's text stays empty when nothing was attached.
    accountLock = published->accountLock;
    return forwarder;
}

} // namespace

std::unique_ptr<FirebaseAuthEmulator> FirebaseAuthEmulator::start(const std::string& projectID, std::string* failure)
{
    {
        std::string accountLock;
        if (auto forwarder = attachedForwarder(projectID, accountLock)) {
            auto emulator = std::make_unique<FirebaseAuthEmulator>();
            emulator->projectID_ = projectID;
            // Requests go to the forwarder's port and not to the emulator's own, which is what
            // lets pause() hold them up at the forwarder.
            emulator->port_ = forwarder->port();
            emulator->forwarder_ = std::move(forwarder);
            emulator->accountLock_ = accountLock;
            return emulator;
        }
    }
    if (const std::string why = NodePeer::missing("firebase-tools"); !why.empty()) {
        if (failure) *failure = why;
        return nullptr;
    }
    auto emulator = std::make_unique<FirebaseAuthEmulator>();
    emulator->projectID_ = projectID;
    // Up to three tries, each with new ports and up to 120 seconds to come up. A port is merely
    // free when asked for and can be taken before the emulator binds it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint16_t auth = freeLoopbackPort();
        const std::uint16_t hub = freeLoopbackPort();
        const std::uint16_t logging = freeLoopbackPort();
        const nlohmann::json configuration = {
            {"emulators",
             {{"auth", {{"host", "127.0.0.1"}, {"port", auth}}},
              {"hub", {{"host", "127.0.0.1"}, {"port", hub}}},
              {"logging", {{"host", "127.0.0.1"}, {"port", logging}}},
              {"ui", {{"enabled", false}}},
              {"singleProjectMode", true}}}};
        emulator->peer_ = NodePeer::start(NodePeer::modulesFolder() + "/firebase-tools/lib/bin/firebase.js",
                                          {"emulators:start", "--only", "auth", "--project", projectID,
                                           "--config", "firebase.json"},
                                          {}, failure, {{"firebase.json", configuration.dump()}});
        // A process that cannot be started at all is not tried again; NodePeer::start was given
        // the failure text to fill.
        if (!emulator->peer_) return nullptr;
        // A port taken meanwhile by another program ends the emulator at start: tried again on others. Until it
        // ends, that program may answer on the port, so ours counts as started only once it says so itself.
        emulator->port_ = auth;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // The loop also ends when the process does, so a port conflict costs a moment and not the
        // full 120 seconds.
        while (std::chrono::steady_clock::now() < deadline && emulator->peer_->isRunning()) {
            if (saysReady(*emulator->peer_) && answersReady(auth)) return emulator;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // The log is read before the process is stopped. A later try may still succeed with this
        // text left in place, so the returned pointer, not the text, tells the outcome.
        if (failure) *failure = "the Firebase Auth emulator (npm firebase-tools) did not start:\n" + emulator->peer_->log();
        emulator->peer_->stop();
    }
    return nullptr;
}

void FirebaseAuthEmulator::pause()
{
    // An attached emulator is held up at the forwarder, since its process serves others too; one
    // of our own is paused itself. resume() must make the same choice.
    if (forwarder_) {
        forwarder_->freeze();
    } else if (peer_) {
        peer_->pause();
    }
}

void FirebaseAuthEmulator::resume()
{
    if (forwarder_) {
        forwarder_->thaw();
    } else if (peer_) {
        peer_->resume();
    }
}

std::string FirebaseAuthEmulator::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string FirebaseAuthEmulator::identityToolkitBase() const
{
    return baseURL() + "/identitytoolkit.googleapis.com";
}

std::string FirebaseAuthEmulator::secureTokenBase() const
{
    return baseURL() + "/securetoken.googleapis.com";
}

std::string FirebaseAuthEmulator::googleIDToken(const std::string& subject, const std::string& email, bool emailVerified)
{
    const nlohmann::json header = {{"alg", "none"}, {"typ", "JWT"}};
    const nlohmann::json payload = {{"iss", "https://accounts.google.com"}, {"sub", subject}, {"email", email},
                                    {"email_verified", emailVerified}, {"aud", "corvane-tests"}};
    // The algorithm is "none" and the signature is empty, so the token is header, dot, payload and
    // a final dot. The emulator accepts such unsigned tokens; the real service does not.
    return unpaddedBase64URL(header.dump()) + "." + unpaddedBase64URL(payload.dump()) + ".";
}

std::optional<nlohmann::json> FirebaseAuthEmulator::call(const std::string& method, const std::string& target,
                                                         const nlohmann::json& body, bool asOwner)
{
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    // "owner" is the emulator's fixed administrator token, needed for the calls on project
    // accounts that an ordinary client may not make.
    if (asOwner) headers.emplace_back("Authorization", "Bearer owner");
    auto reply = TestSupport::plainHTTP(port_, method, target, headers, body.is_null() ? "" : body.dump());
    // No reply and a status outside 200 to 299 look the same to callers: an empty result.
    if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
    auto parsed = nlohmann::json::parse(reply->body, nullptr, false);
    // A success whose body is not JSON gives an empty object, so having a value still means that
    // the request succeeded.
    if (parsed.is_discarded()) return nlohmann::json::object();
    return parsed;
}

bool FirebaseAuthEmulator::wipeAccounts()
{
    // Other programs may be using accounts on a shared emulator, so wiping is refused and the
    // caller gets false without a request being sent.
    if (attached()) return false;
    // The nullptr becomes a JSON null, which call() sends as an empty body.
    return call("DELETE", "/emulator/v1/projects/" + projectID_ + "/accounts", nullptr, false).has_value();
}

bool FirebaseAuthEmulator::disableUser(const std::string& localID)
{
    if (attached()) return false;
    return call("POST", "/identitytoolkit.googleapis.com/v1/projects/" + projectID_ + "/accounts:update",
                {{"localId", localID}, {"disableUser", true}}, true)
        .has_value();
}

std::optional<std::string> FirebaseAuthEmulator::createEmailAccount(const std::string& email, const std::string& password)
{
    auto reply = call("POST", "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=fake-api-key",
                      {{"email", email}, {"password", password}, {"returnSecureToken", true}}, false);
    // A success without an id is treated as a failure, because the id is the result.
    if (!reply || !reply->contains("localId")) return std::nullopt;
    return (*reply)["localId"].get<std::string>();
}

bool FirebaseAuthEmulator::enrollPhoneFactor(const std::string& localID, const std::string& phoneNumber)
{
    if (attached()) return false;
    // The enrollment id derives from the account: "u1" gets "phone-u1". Repeating the call for one
    // account therefore names the same factor again.
    const nlohmann::json enrollment = {{"mfaEnrollmentId", "phone-" + localID}, {"phoneInfo", phoneNumber},
                                       {"displayName", "phone"}};
    return call("POST", "/identitytoolkit.googleapis.com/v1/projects/" + projectID_ + "/accounts:update",
                {{"localId", localID}, {"mfa", {{"enrollments", nlohmann::json::array({enrollment})}}}}, true)
        .has_value();
}

std::optional<nlohmann::json> FirebaseAuthEmulator::signInWithGoogle(const std::string& googleIDToken)
{
    // The post body is itself form-encoded text inside the JSON. URL-safe Base64 and dots need no
    // escaping there, so a token from googleIDToken() can be inserted as it is.
    return call("POST", "/identitytoolkit.googleapis.com/v1/accounts:signInWithIdp?key=fake-api-key",
                {{"postBody", "id_token=" + googleIDToken + "&providerId=google.com"},
                 {"requestUri", "http://127.0.0.1/oauth2/callback"},
                 {"returnIdpCredential", true},
                 {"returnSecureToken", true}},
                false);
}
std::optional<nlohmann::json> FirebaseAuthEmulator::signInAs(const std::string& localID)
{
    const std::string subject = "google-" + localID;
    const std::string email = subject + "@example.com";
    const std::string accounts = "/identitytoolkit.googleapis.com/v1/projects/" + projectID_ + "/accounts";
    // Made only once: a second sign-up of the same id is refused, and the account is there already. Another
    // program on a shared emulator may be making the same one: made and linked under the lock, it is whole
    // when anyone signs in to it.
    const FileLock making(accountLock_);
    // An empty result can mean that the account exists or that the request failed. Both go on to
    // the sign-in, where the id check decides.
    if (call("POST", accounts, {{"localId", localID}}, true)) {
        const nlohmann::json google = {{"providerId", "google.com"}, {"rawId", subject}, {"email", email}};
        // An account left without its Google link could not be reached by the sign-in below, so
        // the method gives up here.
        if (!call("POST", accounts + ":update", {{"localId", localID}, {"linkProviderUserInfo", google}}, true)) {
            return std::nullopt;
        }
    }
    auto reply = signInWithGoogle(googleIDToken(subject, email));
    // Google sign-in creates an account with an id of its own when no link matches, so a
    // successful reply alone is not enough: the id must be the one asked for.
    if (!reply || reply->value("localId", std::string()) != localID) return std::nullopt;
    return reply;
}

} // namespace TestPeers
