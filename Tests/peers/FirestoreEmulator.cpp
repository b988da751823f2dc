/*
 * Runs a Cloud Firestore emulator for the tests, or attaches to the one the test run shares, and
 * talks to it over plain HTTP. An emulator of its own is a child process group with a private
 * folder for its log and Java's process id; `launch` polls it until it serves documents, and
 * `stop` ends the group and removes the folder. An attached one is reached through a forwarder, so
 * freezing cuts off this program alone, and stopping deletes just the projects this object handed
 * out. The document calls build a target and a JSON body and go through `request` and `roundTrip`
 * to `port_`.
 */
#include "peers/FirestoreEmulator.h"
#include "peers/NodePeer.h"
#include "peers/SharedCloudEmulators.h"
#include "Support/Cloud/LoopbackHTTPServer.h"
#include "Support/TemporaryDirectory.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/Bytes.h"

// POSIX leaves the declaration of this variable to the program; `launch` copies the child's
// environment from it.
extern char** environ;

namespace TestPeers {

namespace {

using namespace std::chrono_literals;

// Given both ends, std::equal finds texts of different length unequal and does not read past the
// shorter one.
bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Joins the data of a chunked body up to the chunk of size 0. For
// "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n" the positions are 0, 8 and 15, and the result is "abcde". A
// body cut short gives the part that came.
std::string dechunked(const std::string& body)
{
    std::string out;
    std::size_t position = 0;
    while (position < body.size()) {
        const std::size_t lineEnd = body.find("\r\n", position);
        if (lineEnd == std::string::npos) break;
        const std::size_t size = std::strtoul(body.substr(position, lineEnd - position).c_str(), nullptr, 16);
        if (size == 0) break;
        out += body.substr(lineEnd + 2, size);
        position = lineEnd + 2 + size + 2;
    }
    return out;
}

// One request on its own connection; the reply ends where its head says (the emulator keeps connections open).
FirestoreReply roundTrip(std::uint16_t port, const TestSupport::StandInRequest& request)
{
    FirestoreReply reply;
    const TestSupport::StandInReply raw =
        TestSupport::forwardRequest("http://127.0.0.1:" + std::to_string(port), request);
    // No reply at all becomes an empty text, which fails the check below: the caller gets a reply
    // whose status was not set, and compares it with 200.
    const std::string received = raw.raw.value_or(std::string());
    const std::size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos || received.rfind("HTTP/1.", 0) != 0) return reply;
    std::istringstream lines(received.substr(0, headEnd));
    std::string line;
    std::getline(lines, line);
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return reply;
    // In "HTTP/1.1 200 OK" the first space is at 8, and atoi reads from 9 up to the next character
    // that is no digit.
    reply.status = std::atoi(line.c_str() + space + 1);
    while (std::getline(lines, line)) {
        // std::getline splits at the line feed and leaves the carriage return, which would
        // otherwise end up in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // A value of nothing but blanks makes the search return npos, and the erase then empties
        // it.
        value.erase(0, value.find_first_not_of(" \t"));
        reply.headers.emplace_back(line.substr(0, colon), value);
    }
    reply.body = received.substr(headEnd + 4);
    const auto encoding = reply.header("Transfer-Encoding");
    if (encoding && sameIgnoringCase(*encoding, "chunked")) reply.body = dechunked(reply.body);
    return reply;
}

// The one-letter state in /proc/<pid>/stat, or 0 when the process is gone.
char processState(pid_t pid)
{
    const std::string text = TestSupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain spaces or a ')', so the last
    // one is searched. In "42 (java) S 1" it is at 8 and the state at 10.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return 0;
    return text[close + 2];
}

bool gone(pid_t pid)
{
    const char state = processState(pid);
    // A zombie ('Z') has ended and waits for its parent to collect it; it holds no port any more,
    // so it counts as gone.
    return state == 0 || state == 'Z' || state == 'X';
}

// Tests the predicate at least once, even with a limit of zero, and then every 20 ms. The limit is
// checked between the tests, so a slow predicate can overrun it. The steady clock keeps a change
// of the system time out of it.
template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool reaped(pid_t pid, std::chrono::milliseconds limit)
{
    return waitUntil(
        [pid] {
            int status = 0;
            const pid_t result = ::waitpid(pid, &status, WNOHANG);
            // waitpid gives 0 while the child still runs. ECHILD means there is no such child left
            // to collect, which is as good as collected here.
            return result == pid || (result < 0 && errno == ECHILD);
        },
        limit);
}

std::string base64URL(const std::string& text)
{
    return Kelvary::Base64::encodeURLSafeUnpadded(Kelvary::byteView(text));
}

// Keeps the end of a long text, since the last lines of a log are nearest to the failure.
std::string tail(const std::string& text, std::size_t size = 4000)
{
    return text.size() <= size ? text : text.substr(text.size() - size);
}

bool packaged()
{
    return ::access(FirestoreEmulator::launcherPath, X_OK) == 0;
}

// firebase-tools' own rule: FIREBASE_EMULATORS_PATH, or ~/.cache/firebase/emulators. The home is the user's
// own, from the passwd entry: the tests run with a HOME of their own, scripts/setup did not.
std::string firebaseEmulatorsFolder()
{
    // An empty variable counts as not set.
    const char* folder = std::getenv("FIREBASE_EMULATORS_PATH");
    if (folder != nullptr && *folder != '\0') return folder;
    const passwd* entry = ::getpwuid(::getuid());
    const std::string home = entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
    return home + "/.cache/firebase/emulators";
}

// The downloaded emulator, when it is there.
std::optional<std::string> downloadedJar()
{
    const std::optional<std::string> path = FirestoreEmulator::downloadedJarPath();
    if (!path || ::access(path->c_str(), R_OK) != 0) return std::nullopt;
    return path;
}

std::string missingEmulatorText()
{
    // The path is known whenever firebase-tools is installed, whether or not its emulator was
    // downloaded, so the text can name the place where it belongs.
    const std::optional<std::string> jar = FirestoreEmulator::downloadedJarPath();
    return std::string("the Cloud Firestore emulator is missing: install the package "
                       "google-cloud-cli-firestore-emulator from Google's Cloud SDK package source (")
        + FirestoreEmulator::launcherPath + "), or let firebase-tools download its emulator"
        + (jar ? " to " + *jar : std::string(" (npm firebase-tools is not installed in Tests/peers either)"))
        + ": scripts/setup runs `firebase setup:emulators:firestore` where the package is missing";
}

// The command that starts the emulator on `port`: the package's launcher, which runs Java through the JAVA
// variable, or the downloaded emulator run by `java` itself.
std::vector<std::string> launchCommand(const std::string& java, std::uint16_t port,
                                       const std::optional<std::string>& rulesPath)
{
    // setpriv replaces itself with the command and so keeps its process id; the kernel kills the
    // command when its parent dies, so a crashed test leaves no emulator behind.
    std::vector<std::string> arguments = {"setpriv", "--pdeathsig", "KILL", "--"};
    if (packaged()) {
        arguments.insert(arguments.end(), {FirestoreEmulator::launcherPath, "start",
                                           std::string("--host=") + FirestoreEmulator::address,
                                           "--port=" + std::to_string(port)});
        if (rulesPath) arguments.push_back("--rules=" + *rulesPath);
        return arguments;
    }
    // The downloaded emulator takes its options as separate words, the package's launcher as
    // "--name=value". English is set for Java because `saysRunningOn` looks for English lines in
    // the output. `start` has checked that the jar is there.
    arguments.insert(arguments.end(), {java, "-Duser.language=en", "-jar", downloadedJar().value_or(std::string()),
                                       "--host", FirestoreEmulator::address, "--port", std::to_string(port)});
    if (rulesPath) arguments.insert(arguments.end(), {"--rules", *rulesPath});
    return arguments;
}

} // namespace

std::string shippedFirestoreRulesPath()
{
    return std::string(CORVANE_SOURCE_DIR) + "/firestore.rules";
}

// HTTP header names ignore case; of several headers with the same name the first counts.
std::optional<std::string> FirestoreReply::header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (sameIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

// Takes the file's name from the installed firebase-tools, so it follows the version of that
// package. It says where the jar would be, not that it is there: `downloadedJar` checks that.
std::optional<std::string> FirestoreEmulator::downloadedJarPath()
{
    const std::string info =
        TestSupport::readFile(NodePeer::modulesFolder() + "/firebase-tools/lib/emulator/downloadableEmulatorInfo.json");
    // Text that is no JSON, such as that of a file not found, gives a discarded value instead of
    // an exception. Each key is checked before it is read, because operator[] on a const object
    // requires the key to exist.
    const nlohmann::json parsed = nlohmann::json::parse(info, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("firestore")) return std::nullopt;
    const nlohmann::json& firestore = parsed["firestore"];
    if (!firestore.is_object() || !firestore.contains("downloadPathRelativeToCacheDir")) return std::nullopt;
    const nlohmann::json& name = firestore["downloadPathRelativeToCacheDir"];
    if (!name.is_string()) return std::nullopt;
    return firebaseEmulatorsFolder() + "/" + name.get<std::string>();
}

std::optional<std::string> FirestoreEmulator::unavailableReason()
{
    if (!packaged() && !downloadedJar()) return missingEmulatorText();
    // Really runs Java, as a java command on the path can be there without a working runtime
    // behind it.
    const int java = std::system("java -version >/dev/null 2>&1");
    if (java != 0) return std::string("no Java runtime for the Firestore emulator: install openjdk-17-jre-headless");
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) {
        return std::string("setpriv is missing: install util-linux");
    }
    return std::nullopt;
}

// Checks what another attempt could not mend, the programs and the rules file, before the first
// launch. After that the reason of the last attempt is the one reported.
std::unique_ptr<FirestoreEmulator> FirestoreEmulator::start(Options options, std::string* failure)
{
    std::string reason;
    if (auto unavailable = unavailableReason()) {
        if (failure) *failure = *unavailable;
        return nullptr;
    }
    if (options.rulesPath && ::access(options.rulesPath->c_str(), R_OK) != 0) {
        if (failure) *failure = "the access rules " + *options.rulesPath + " cannot be read";
        return nullptr;
    }
    // A port found free can be taken by someone else before the emulator binds it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A new object for each attempt: a failed one is destroyed at the end of the round, which
        // removes its folder and what it started.
        std::unique_ptr<FirestoreEmulator> emulator(new FirestoreEmulator());
        if (emulator->launch(options, reason)) return emulator;
    }
    if (failure) *failure = reason;
    return nullptr;
}

FirestoreEmulator* FirestoreEmulator::shared(std::string* failure)
{
    static std::string sharedFailure;
    // Made by the first call, while other threads that call meanwhile wait. A failure is kept as
    // well: later calls get null and the same text without another start. The object stays owned
    // here, so callers must not delete the pointer.
    static std::unique_ptr<FirestoreEmulator> emulator = [] {
        std::string reason;
        // The run's emulator is under the shipped rules too. Should it not answer, this program still runs
        // on one of its own.
        if (const auto published = SharedCloudEmulators::published(); published && published->firestorePort != 0) {
            if (auto attached = attach(published->firestorePort, &reason)) return attached;
        }
        auto started = start({}, &reason);
        if (!started) sharedFailure = "the Firestore emulator did not start: " + reason;
        return started;
    }();
    if (!emulator && failure) *failure = sharedFailure;
    return emulator.get();
}

std::unique_ptr<FirestoreEmulator> FirestoreEmulator::attach(std::uint16_t port, std::string* failure)
{
    // Asks the shared emulator directly, before a forwarder is made for it.
    if (roundTrip(port, {"GET", "/", "HTTP/1.1", {}, {}}).status != 200) {
        if (failure) *failure = "the shared Firestore emulator does not answer on port " + std::to_string(port);
        return nullptr;
    }
    std::unique_ptr<FirestoreEmulator> emulator(new FirestoreEmulator());
    emulator->forwarder_ = PeerForwarder::start(port, failure);
    if (!emulator->forwarder_) return nullptr;
    emulator->attached_ = true;
    // Everything that uses `port_` now goes through the forwarder, the test's clients by `baseURL`
    // as well as the calls of this class, so `freeze` holds up both.
    emulator->port_ = emulator->forwarder_->port();
    return emulator;
}

bool FirestoreEmulator::launch(const Options& options, std::string& failure)
{
    // mkdtemp writes the folder's name over the X's, so this must be a writable array, and gives
    // access to the user alone.
    char pattern[] = "/tmp/corvane-firestore-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        failure = "cannot make a private folder: " + std::string(std::strerror(errno));
        return false;
    }
    // Set as soon as the folder exists, so that `stop` removes it on whichever path the launch
    // fails.
    directory_ = pattern;
    port_ = freeLoopbackPort();
    if (port_ == 0) {
        failure = "no free loopback port";
        return false;
    }

    // The package's launcher runs "$JAVA ... CloudFirestore start ...": this stand-in for java records the
    // Java process's id and makes it die with the launcher, which itself dies with the test program.
    const std::string javaWrapper = directory_ + "/java";
    {
        // The shell writes its own id and then replaces itself, by way of setpriv, with Java, so
        // the id in the file is Java's. The quoted "$@" passes the arguments on unchanged. The
        // block closes the file before anything runs it.
        std::ofstream out(javaWrapper);
        out << "#!/bin/sh\necho $$ > '" << directory_ << "/java.pid'\nexec setpriv --pdeathsig KILL -- java \"$@\"\n";
    }
    ::chmod(javaWrapper.c_str(), 0700);

    std::vector<std::string> arguments = launchCommand(javaWrapper, port_, options.rulesPath);
    // These pointers lead into `arguments`, which must not change until the spawn; the list ends
    // with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // An inherited JAVA is left out so that the wrapper's entry is the only one. The
        // comparison includes the '=', so JAVA_HOME stays.
        if (std::strncmp(*entry, "JAVA=", 5) != 0) environment.emplace_back(*entry);
    }
    environment.push_back("JAVA=" + javaWrapper);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string logFile = directory_ + "/emulator.log";
    // Input comes from /dev/null. The actions run in the order they are added: the log is opened
    // as output first, then error output is joined to it, so both are in the text that `log`
    // reads.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // A child inherits ignored and blocked signals. All are set back to their defaults and
    // unblocked, or the SIGTERM of `stop` might have no effect.
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    // A group of its own: launcher and Java are signalled together.
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    // Searches the path for setpriv and returns the error number itself instead of setting errno.
    const int spawned = ::posix_spawnp(&launcherPID_, argv[0], &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        // After a failed spawn the id's value is unspecified, and `stop` must not signal it.
        launcherPID_ = -1;
        failure = "cannot start the emulator: " + std::string(std::strerror(spawned));
        return false;
    }

    const std::string pidFile = directory_ + "/java.pid";
    bool exited = false;
    // Stops waiting either when the emulator serves documents or when the launcher has exited;
    // `exited` tells the two apart afterwards.
    const bool answered = waitUntil(
        [&] {
            int status = 0;
            if (::waitpid(launcherPID_, &status, WNOHANG) == launcherPID_) {
                exited = true;
                return true;
            }
            // Read again in each round until the wrapper has written the file; an empty text gives
            // 0.
            if (javaPID_ <= 0) javaPID_ = std::atoi(TestSupport::readFile(pidFile).c_str());
            // Another program may hold the port until this emulator fails to bind it and exits: only an emulator
            // that says it serves this port is ours.
            return javaPID_ > 0 && saysRunningOn(port_)
                && roundTrip(port_, {"GET", "/", "HTTP/1.1", {}, {}}).status == 200 && servesDocuments();
        },
        options.startTimeout);
    if (answered && !exited) return true;

    // The waitpid above has already collected the launcher, and its id may be given to another
    // process, so `stop` must not signal it.
    if (exited) launcherPID_ = -1;
    // The log is read before `stop`, which deletes the folder it is in.
    failure = std::string(exited ? "the emulator exited before it answered" : "the emulator did not answer in time")
        + "; its output:\n" + tail(log());
    stop();
    return false;
}

// The emulator answers its root long before it has set up its document store, which it does on the first
// document read and again on the first write: each of those takes many times longer than any later one, and on
// a loaded machine more than a client's time-out. Both are made here, within the start's own limit, in a
// project of their own, so that no test pays for them.
bool FirestoreEmulator::servesDocuments() const
{
    // `newProjectID` puts a process id after "demo-corvane-", so it cannot hand out this name.
    const std::string project = "demo-corvane-start";
    return writeDocument(project, "emulator/started", "{}").status == 200
        && getDocument(project, "emulator/started").status == 200;
}

FirestoreEmulator::~FirestoreEmulator()
{
    stop();
}

std::string FirestoreEmulator::baseURL() const
{
    return std::string("http://") + address + ":" + std::to_string(port_);
}

std::string FirestoreEmulator::apiRoot() const
{
    return baseURL() + "/v1";
}

std::string FirestoreEmulator::newProjectID()
{
    if (projectPrefix_.empty()) {
        std::random_device random;
        // Eight hexadecimal digits and the closing zero. Process id and salt keep programs on one
        // shared emulator apart, also when an id is used again: process 4711 might get
        // "demo-corvane-4711-0badcafe-1", then the same with 2.
        char salt[9];
        std::snprintf(salt, sizeof salt, "%08x", static_cast<unsigned>(random()));
        projectPrefix_ = "demo-corvane-" + std::to_string(::getpid()) + "-" + salt + "-";
    }
    std::string project = projectPrefix_ + std::to_string(++nextProject_);
    // Remembered for `stop`, which deletes these projects' documents from a shared emulator.
    projects_.push_back(project);
    return project;
}

// The path goes in as it is, without escaping: "emulator/started" in project "p" gives
// "projects/p/databases/(default)/documents/emulator/started".
std::string FirestoreEmulator::documentName(const std::string& projectID, const std::string& documentPath)
{
    return "projects/" + projectID + "/databases/(default)/documents/" + documentPath;
}

std::string FirestoreEmulator::documentTarget(const std::string& projectID, const std::string& documentPath)
{
    return "/v1/" + documentName(projectID, documentPath);
}

std::string FirestoreEmulator::unsignedIDToken(const std::string& uid, const std::string& projectID)
{
    return idTokenIssuedAt(uid, projectID, static_cast<std::int64_t>(std::time(nullptr)));
}

std::string FirestoreEmulator::expiredIDToken(const std::string& uid, const std::string& projectID)
{
    // Issued two hours ago and valid for one, the token ran out an hour ago: with the time at
    // 100000, iat is 92800 and exp 96400.
    return idTokenIssuedAt(uid, projectID, static_cast<std::int64_t>(std::time(nullptr)) - 2 * 3600);
}

std::string FirestoreEmulator::idTokenIssuedAt(const std::string& uid, const std::string& projectID, std::int64_t now)
{
    const nlohmann::json header = {{"alg", "none"}, {"typ", "JWT"}};
    const nlohmann::json payload = {
        {"iss", "https://securetoken.google.com/" + projectID},
        {"aud", projectID},
        {"sub", uid},
        {"user_id", uid},
        {"iat", now},
        {"auth_time", now},
        {"exp", now + 3600},
        {"firebase", {{"sign_in_provider", "google.com"}, {"identities", nlohmann::json::object()}}},
    };
    // A JWT has three parts joined by dots. With the algorithm "none" the signature is empty, but
    // its dot must stay.
    return base64URL(header.dump()) + "." + base64URL(payload.dump()) + ".";
}

FirestoreReply FirestoreEmulator::request(const std::string& method, const std::string& target,
                                          const std::string& body, const std::string& token) const
{
    // Without a token no Authorization header is sent, and the access rules see a caller who is
    // not signed in.
    TestSupport::StandInRequest request{method, target, "HTTP/1.1", {}, body};
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
    return roundTrip(port_, request);
}

bool FirestoreEmulator::setRules(const std::string& projectID, const std::string& rulesText,
                                 std::string* failure) const
{
    // The array is named explicitly, since nested braces alone could be read as an object. The
    // rules' text is escaped by the JSON library and needs no preparation.
    const nlohmann::json body = {
        {"rules", {{"files", nlohmann::json::array({{{"name", "firestore.rules"}, {"content", rulesText}}})}}}};
    const FirestoreReply reply =
        request("PUT", "/emulator/v1/projects/" + projectID + ":securityRules", body.dump(), std::string());
    if (reply.status == 200) return true;
    if (failure) *failure = "rules refused (" + std::to_string(reply.status) + "): " + reply.body;
    return false;
}

FirestoreReply FirestoreEmulator::writeDocument(const std::string& projectID, const std::string& documentPath,
                                                const std::string& fieldsJSON) const
{
    // A PATCH without a field mask creates the document or replaces all its fields. `fieldsJSON`
    // goes in as it is and must be an object of Firestore's typed values, such as
    // {"name":{"stringValue":"a"}}.
    return request("PATCH", documentTarget(projectID, documentPath), "{\"fields\":" + fieldsJSON + "}");
}

bool FirestoreEmulator::commitDocuments(const std::string& projectID,
                                        const std::vector<std::pair<std::string, std::string>>& documents,
                                        std::string* failure) const
{
    // A commit holds at most 500 writes and, in the emulator, 4 MiB.
    constexpr std::size_t batchWrites = 500;
    // Below the 4 MiB, because the check in the loop counts the next document's fields but not its
    // name and the JSON around them.
    constexpr std::size_t batchBytes = 3u << 20;
    std::size_t index = 0;
    while (index < documents.size()) {
        std::string writes;
        std::size_t count = 0;
        // 1200 small documents go out as 500, 500 and 200. The first document of a commit is taken
        // whatever its size: otherwise one over the limit would leave the batch empty and the
        // outer loop would not end.
        while (index < documents.size() && count < batchWrites
               && (count == 0 || writes.size() + documents[index].second.size() < batchBytes)) {
            if (!writes.empty()) writes += ",";
            writes += "{\"update\":{\"name\":" + nlohmann::json(documentName(projectID, documents[index].first)).dump()
                + ",\"fields\":" + documents[index].second + "}}";
            ++index;
            ++count;
        }
        const FirestoreReply reply = request(
            "POST", "/v1/projects/" + projectID + "/databases/(default)/documents:commit", "{\"writes\":[" + writes + "]}");
        if (reply.status != 200) {
            // The commits before this one stay in the emulator: each is atomic by itself, not the
            // whole list.
            if (failure) *failure = "commit refused (" + std::to_string(reply.status) + "): " + tail(reply.body, 500);
            return false;
        }
    }
    return true;
}

FirestoreReply FirestoreEmulator::getDocument(const std::string& projectID, const std::string& documentPath) const
{
    return request("GET", documentTarget(projectID, documentPath));
}

FirestoreReply FirestoreEmulator::deleteDocument(const std::string& projectID, const std::string& documentPath) const
{
    return request("DELETE", documentTarget(projectID, documentPath));
}

// Uses an address the emulator has for tests, which removes all the project's documents in one
// request.
bool FirestoreEmulator::clear(const std::string& projectID) const
{
    return request("DELETE", "/emulator/v1/projects/" + projectID + "/databases/(default)/documents").status == 200;
}

void FirestoreEmulator::freeze()
{
    if (forwarder_) {
        forwarder_->freeze();
        frozen_ = true;
        return;
    }
    if (launcherPID_ <= 0 || frozen_) return;
    // A negative id signals the whole process group, whose id is the launcher's because `launch`
    // started it in a group of its own.
    if (::kill(-launcherPID_, SIGSTOP) != 0) return;
    frozen_ = true;
    // A signal arrives some time after kill() returns.
    waitUntil([this] { return javaPID_ <= 0 || processState(javaPID_) == 'T' || gone(javaPID_); }, 10s);
}

// Undoes `freeze` and, for an emulator of its own, waits until Java has left the stopped state, so
// that requests sent after the return are not met by a process still standing.
void FirestoreEmulator::thaw()
{
    if (forwarder_) {
        forwarder_->thaw();
        frozen_ = false;
        return;
    }
    if (launcherPID_ <= 0 || !frozen_) return;
    if (::kill(-launcherPID_, SIGCONT) != 0) return;
    frozen_ = false;
    waitUntil([this] { return javaPID_ <= 0 || processState(javaPID_) != 'T'; }, 10s);
}

// Can be called again, and is by the destructor: each part resets its field once it is done, and a
// second call finds nothing left to do.
void FirestoreEmulator::stop()
{
    if (forwarder_) {
        // Straight to the shared emulator: the forwarder is gone.
        const std::uint16_t shared = forwarder_->upstreamPort();
        forwarder_.reset();
        frozen_ = false;
        // The shared emulator runs on for other programs, so just this object's projects are
        // emptied. The results are ignored, as the emulator may already be gone.
        for (const std::string& project : projects_) {
            (void)roundTrip(shared, {"DELETE", "/emulator/v1/projects/" + project + "/databases/(default)/documents",
                                     "HTTP/1.1", {{"Authorization", std::string("Bearer ") + ownerToken}}, {}});
        }
        projects_.clear();
        return;
    }
    // The downloaded emulator is Java itself, reaped here with the launcher's id.
    if (javaPID_ == launcherPID_) javaPID_ = -1;
    if (launcherPID_ > 0) {
        // A stopped process does not act on SIGTERM until it is continued.
        if (frozen_) (void)::kill(-launcherPID_, SIGCONT);
        frozen_ = false;
        (void)::kill(-launcherPID_, SIGTERM);
        // SIGTERM gives the group 15 seconds to end by itself. After SIGKILL the launcher is
        // collected once more, or it would stay a zombie.
        if (!reaped(launcherPID_, 15s)) {
            (void)::kill(-launcherPID_, SIGKILL);
            reaped(launcherPID_, 5s);
        }
        launcherPID_ = -1;
    }
    // The package's Java is the launcher's child, not ours: it is gone once init has reaped it.
    if (javaPID_ > 0) {
        // waitpid works on children only, so Java's end is read from /proc instead.
        if (!waitUntil([this] { return gone(javaPID_); }, 15s)) (void)::kill(javaPID_, SIGKILL);
        javaPID_ = -1;
    }
    if (!directory_.empty()) {
        // With an error code the removal does not throw, which matters because the destructor
        // calls this.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        directory_.clear();
    }
}

// Wants both lines, the address with this port and the message that the server runs, from this
// emulator's own log: a reply on the port alone could come from another program.
bool FirestoreEmulator::saysRunningOn(std::uint16_t port) const
{
    const std::string output = log();
    return output.find("API endpoint: http://" + std::string(address) + ":" + std::to_string(port)) != std::string::npos
        && output.find("Dev App Server is now running") != std::string::npos;
}

std::string FirestoreEmulator::log() const
{
    // An attached emulator has no folder here, so its log is empty, as it is after `stop`.
    return directory_.empty() ? std::string() : TestSupport::readFile(directory_ + "/emulator.log");
}

} // namespace TestPeers
