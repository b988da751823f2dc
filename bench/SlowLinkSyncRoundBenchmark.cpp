// The automatic host, group and saved-password round over a slow link: the real AutomaticMetadataSyncStore with
// the real host store, local secret vault and password sync, signed in at the Firebase Auth emulator, against the
// Cloud Firestore emulator, both reached through delay relays of this program's own (bench/Support/DelayRelay.h)
// that hold every byte back the chosen time each way (0 ms: loopback; 50 ms: a 100 ms round trip). Behind the
// Firestore delay relay the tests' Date relay counts the documents the emulator returned and took, as Cloud
// Firestore bills them.
//
// Three libraries: 7,800 hosts in 200 groups, 2,000 of them with a saved password (the largest library of 200
// groups and 2,000 passwords within a listing's bound of 10,000 documents); 2,000 hosts in 50 groups, 200 of
// them with a saved password (the library whose modelled day has a goal); and 500 hosts in 25 groups, 50 of
// them with a saved password.
//
// Cases, each one round (`synchronize`) timed on its own, in this order for each delay and library:
//   FirstSync       an empty cloud and an empty baseline: every group, host and password is written
//   NothingChanged  the same round again
//   OneRemoteEdit   another computer edited one host's notes before the round
//   OneHostEdited   one host's notes edited here before the round
//   Listing         one listing of the whole collection, for the share of the round trips it takes
// Reported besides the wall time: the requests sent to Firestore (exchanges through the relay) and to the Auth
// emulator, the connections, the documents read and written, the bytes written into files of the data folder
// (write(2) calls) and what the kernel counted as sent to storage, the two baseline files' final sizes, and the
// process's CPU time (relays and Qt's network thread included). NothingChanged also gives the reads of a
// modelled day of these passes: 8 hours of a round every 300 s and an activation every 2 minutes, each as the
// round with nothing changed, and one whole listing. The emulators' start (with a warm-up of the Firestore
// emulator, see warmUp) and the set-up of each computer are not timed.
//
// Run from a release build, e.g. build/release/bench/SlowLinkSyncRoundBenchmark --benchmark_filter=/0/ for
// loopback only. A first sync at 50 ms takes minutes.
#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Cloud/CloudSessionKeychainStore.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionMirror.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncService.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Support/Cloud/AccountStoreDependencies.h"
#include "Support/Cloud/CloudTesting.h"
#include "DelayRelay.h"
#include "Support/Cloud/EmulatorCloudConfiguration.h"
#include "Support/Cloud/EmulatorSignIn.h"
#include "Support/EventLoopWaiting.h"
#include "FileWriteTally.h"
#include "Support/Hosts/HostsTestRoot.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Sync/VaultEnvelopeSamples.h"
#include "peers/FirebaseAuthEmulator.h"
#include "peers/FirestoreDateRelay.h"
#include "peers/FirestoreEmulator.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Kelvary;
using namespace std::chrono_literals;
using BenchSupport::DelayRelay;

constexpr std::size_t topLevelGroupCount = 20;
constexpr Date created = Date::fromTimeIntervalSince1970(1'700'000'000);
// Rounds of the modelled day: 8 hours of one every 300 s and an activation every 2 minutes.
constexpr double roundsADay = 8 * 3'600 / 300.0 + 8 * 3'600 / 120.0;

// The sizes a case runs at, by its second argument: the library's hosts.
struct Size {
    std::size_t hosts;
    std::size_t groups;
    std::size_t passwords;
};

Size sizeOf(std::int64_t hosts)
{
    if (hosts == 500) return {500, 25, 50};
    if (hosts == 2'000) return {2'000, 50, 200};
    return {7'800, 200, 2'000};
}

[[noreturn]] void giveUp(const std::string& why)
{
    std::fprintf(stderr, "SlowLinkSyncRoundBenchmark: %s\n", why.c_str());
    std::exit(1);
}

struct Library {
    std::vector<HostGroup> groups;
    std::vector<HostProfile> hosts;
};

Library library(const Size& size)
{
    Library value;
    for (std::size_t index = 0; index < size.groups; ++index) {
        HostGroup group;
        group.name = "Group " + std::to_string(index);
        if (index >= topLevelGroupCount) group.parentID = value.groups[index % topLevelGroupCount].id;
        group.createdAt = created;
        value.groups.push_back(group);
    }
    for (std::size_t index = 0; index < size.hosts; ++index) {
        HostProfile host;
        host.name = "server-" + std::to_string(index);
        host.hostname = host.name + ".internal.example.org";
        host.username = "deploy";
        host.groupID = value.groups[index % size.groups].id;
        host.notes = "Rack " + std::to_string(index % 40) + ", maintained by the platform team.";
        host.createdAt = created;
        host.updatedAt = created;
        value.hosts.push_back(host);
    }
    return value;
}

// The Firestore and Auth emulators, started once for the program.
struct Emulators {
    TestPeers::FirestoreEmulator* firestore = nullptr;
    std::unique_ptr<TestPeers::FirebaseAuthEmulator> auth;
};

std::unique_ptr<Emulators> runningEmulators;

// The Firestore emulator is a Java program that compiles its own code as it runs: on a fresh emulator the
// first commits take several times as long as the later ones (about 5 s instead of 1 s for the first of 500
// writes), which the service has no counterpart of. So that no case carries that start, whichever one the
// filter runs first, a project of its own takes commits of the application's form under the shipped rules
// (records of a collection and its change mark moved by one) and a few listings before anything is timed.
void warmUp(TestPeers::FirestoreEmulator& emulator)
{
    constexpr int commits = 12;
    constexpr int recordsACommit = 499;
    const std::string project = emulator.newProjectID();
    const std::string owner = "warm-up";
    const std::string token = TestPeers::FirestoreEmulator::unsignedIDToken(owner, project);
    const std::string documents = "projects/" + project + "/databases/(default)/documents";
    const std::string device = UUID::random().lowercaseString();
    const std::string ciphertext(800, 'A'); // 600 bytes in base64
    std::optional<std::string> markTime;
    for (int commit = 1; commit <= commits; ++commit) {
        const nlohmann::json count = {{"integerValue", std::to_string(commit)}};
        nlohmann::json writes = nlohmann::json::array();
        for (int index = 0; index < recordsACommit; ++index) {
            const nlohmann::json fields = {
                {"recordType", {{"stringValue", "host"}}},
                {"ciphertext", {{"bytesValue", ciphertext}}},
                {"nonce", {{"bytesValue", "AAECAwQFBgcICQoL"}}},
                {"authenticationTag", {{"bytesValue", "AAECAwQFBgcICQoLDA0ODw=="}}},
                {"keyVersion", {{"integerValue", "1"}}},
                {"formatVersion", {{"integerValue", "1"}}},
                {"revision", {{"integerValue", "1"}}},
                {"modifiedAt", {{"timestampValue", "2026-01-01T00:00:00.000001Z"}}},
                {"modifiedByDeviceID", {{"stringValue", device}}},
                {"deleted", {{"booleanValue", false}}},
                {"change", count},
            };
            writes.push_back({{"update", {{"name", documents + "/users/" + owner + "/vault/" + UUID::random().lowercaseString()},
                                          {"fields", fields}}},
                              {"currentDocument", {{"exists", false}}}});
        }
        nlohmann::json mark = {{"update", {{"name", documents + "/users/" + owner + "/changeMarks/vault"},
                                           {"fields", {{"changes", count}, {"deletions", {{"integerValue", "0"}}}}}}}};
        mark["currentDocument"] = markTime ? nlohmann::json{{"updateTime", *markTime}} : nlohmann::json{{"exists", false}};
        writes.push_back(std::move(mark));
        const TestPeers::FirestoreReply reply =
            emulator.request("POST", "/v1/" + documents + ":commit", nlohmann::json{{"writes", writes}}.dump(), token);
        const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
        if (reply.status != 200 || !body.contains("writeResults") || body["writeResults"].size() != writes.size()) {
            giveUp("the emulator refused a warm-up commit (" + std::to_string(reply.status) + "): " + reply.body.substr(0, 300));
        }
        markTime = body["writeResults"].back()["updateTime"].get<std::string>();
    }
    for (int listing = 0; listing < 4; ++listing) {
        const TestPeers::FirestoreReply reply =
            emulator.request("GET", "/v1/" + documents + "/users/" + owner + "/vault?pageSize=1000", {}, token);
        if (reply.status != 200) giveUp("the emulator refused a warm-up listing (" + std::to_string(reply.status) + ")");
    }
}

Emulators& emulators()
{
    if (runningEmulators) return *runningEmulators;
    runningEmulators = std::make_unique<Emulators>();
    std::string failure;
    runningEmulators->firestore = TestPeers::FirestoreEmulator::shared(&failure);
    if (runningEmulators->firestore == nullptr) giveUp(failure);
    warmUp(*runningEmulators->firestore);
    runningEmulators->auth = TestPeers::FirebaseAuthEmulator::start("demo-corvane-bench", &failure);
    if (!runningEmulators->auth) giveUp(failure);
    return *runningEmulators;
}

double processCPUSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double fileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0;
}

// One computer of one account on a cloud project of its own, behind relays with one delay: a fresh data folder
// holding the library and its passwords, the account signed in, the vault ready and an empty baseline, as a
// computer whose sync was just switched on over an empty cloud.
class SlowLinkComputer {
public:
    SlowLinkComputer(std::chrono::milliseconds oneWayDelay, Size librarySize)
        : delay(oneWayDelay), size(librarySize),
          countingRelay("http://127.0.0.1:" + std::to_string(emulators().firestore->port())),
          firestoreRelay(portOf(countingRelay.baseURL()), oneWayDelay), authRelay(emulators().auth->port(), oneWayDelay),
          project(emulators().firestore->newProjectID())
    {
        HostsTest::resetRoot();
        root = AppPaths::rootDirectory();
        std::filesystem::create_directories(syncDirectory());
        openVault();
        signIn();
        prepareVault();
        fillLibrary();
        store = makeStore();
    }

    ~SlowLinkComputer()
    {
        store.reset();
        hostStore.reset();
        AppPaths::releaseRoot();
    }

    struct Round {
        SyncAttemptOutcome outcome;
        double seconds = 0;
        double cpuSeconds = 0;
        DelayRelay::Counts firestore;
        DelayRelay::Counts auth;
        TestPeers::FirestoreDateRelay::Tally documents;
        std::int64_t bytesWritten = 0;
        std::int64_t storageBytes = 0;
    };

    Round round(AutomaticSyncTrigger trigger)
    {
        firestoreRelay.resetCounts();
        authRelay.resetCounts();
        countingRelay.resetTally();
        Round result;
        const std::int64_t storageBefore = BenchSupport::FileWriteTally::storageBytesWritten();
        const double cpuBefore = processCPUSeconds();
        BenchSupport::FileWriteTally::start(root);
        const auto started = std::chrono::steady_clock::now();
        result.outcome = TestSupport::run(
            store->synchronize(SyncRoundContext{UUID::random(), trigger, {}}, *hostStore, *settings, *account, *vaultSetup));
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        result.bytesWritten = BenchSupport::FileWriteTally::stop();
        result.cpuSeconds = processCPUSeconds() - cpuBefore;
        result.storageBytes = BenchSupport::FileWriteTally::storageBytesWritten() - storageBefore;
        result.firestore = firestoreRelay.counts();
        result.auth = authRelay.counts();
        result.documents = countingRelay.tally();
        return result;
    }

    // One whole listing of the collection as a round makes it where its copy knows nothing; its wall time,
    // Firestore's counts and the documents it read.
    struct Listed {
        double seconds = 0;
        DelayRelay::Counts counts;
        std::size_t documentsRead = 0;
    };
    Listed listing()
    {
        firestoreRelay.resetCounts();
        countingRelay.resetTally();
        const std::string folder = root + "/Listing Copies/" + std::to_string(++listings);
        FirestoreMetadataBackend backend{project, &http, QUrl(QString::fromStdString(apiRoot()))};
        backend.mirror = FirestoreCollectionMirror::at(folder, project, uid, "vault");
        const auto started = std::chrono::steady_clock::now();
        auto listed = TestSupport::run(backend.fetchSnapshot(uid, idToken));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!listed) giveUp("the listing failed");
        return {seconds, firestoreRelay.counts(), countingRelay.tally().documentsRead};
    }

    // Another computer of the account edits one host: it lists the collection through a copy of its own (not
    // through the relays, untimed) and writes the host's next revision, sealed under its own device id.
    void editHostElsewhere(std::size_t index)
    {
        const HostProfile& local = hostStore->hosts().at(index % hostStore->hosts().size());
        FirestoreMetadataBackend backend{project, &http,
                                         QUrl(QString::fromStdString(emulators().firestore->apiRoot()))};
        backend.mirror = FirestoreCollectionMirror::at(root + "/Other Computer", project, uid, "vault");
        auto listed = TestSupport::run(backend.fetchSnapshot(uid, idToken));
        if (!listed) giveUp("the other computer's listing failed");
        std::uint64_t revision = 0;
        for (const EncryptedSyncRecord& record : listed->records) {
            if (record.id == local.id) revision = record.revision;
        }
        if (revision == 0 || listed->updateTimeTexts.count(local.id) == 0) giveUp("the host is not in the cloud");
        HostProfile edited = local;
        edited.notes = "Edited elsewhere " + std::to_string(++edits);
        edited.updatedAt = Date::now().truncatedToSeconds();
        auto sealed = MetadataSyncCodec::encrypt(
            edited, VaultRecordContext{uid, edited.id, SyncRecordType::host, key->version(), 1, revision + 1,
                                       edited.updatedAt, otherDevice, false},
            *key);
        if (!sealed.ok()) giveUp("the other computer could not seal the host");
        auto written = TestSupport::run(backend.upsert(*sealed, uid, idToken, listed->updateTimeTexts.at(local.id)));
        if (!written.ok()) giveUp("the other computer's write failed");
        remoteEdit = edited;
    }

    // Whether the last remote edit is what this computer now holds.
    bool holdsRemoteEdit() const
    {
        if (!remoteEdit) return true;
        const auto held = hostStore->profile(remoteEdit->id);
        return held && held->notes == remoteEdit->notes;
    }

    std::size_t vaultDocuments() const
    {
        return hostStore->hosts().size() + hostStore->groups().size() + size.passwords;
    }

    void editHost(std::size_t index)
    {
        HostProfile host = hostStore->hosts().at(index % hostStore->hosts().size());
        host.notes = "Edited " + std::to_string(++edits);
        host.updatedAt = Date::now().truncatedToSeconds();
        if (!hostStore->save(host).ok()) giveUp("the host could not be edited");
    }

    double baselineBytes() const { return fileSize(MetadataSyncBaselineStore{syncDirectory()}.fileURL(uid)); }
    double passwordBaselineBytes() const { return fileSize(PasswordSyncBaselineStore{syncDirectory()}.fileURL(uid)); }

    const std::chrono::milliseconds delay;
    const Size size;
    bool synchronizedOnce = false;

private:
    static std::uint16_t portOf(const std::string& baseURL)
    {
        return static_cast<std::uint16_t>(std::stoi(baseURL.substr(baseURL.rfind(':') + 1)));
    }

    std::string syncDirectory() const { return root + "/Sync"; }
    std::string apiRoot() const { return firestoreRelay.baseURL() + "/v1"; }

    void openVault()
    {
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = keychain;
        configuration.folder = root + "/Secret Vault";
        vault = std::make_unique<LocalSecretVaultStore>(std::move(configuration));
        passwords = std::make_unique<KeychainStore>(*vault, keychain);
        keys = std::make_unique<VaultMasterKeyStore>(*vault, keychain);
        defaults = std::make_unique<UserDefaults>(QString::fromStdString(root + "/user-defaults.json"));
        journal = std::make_unique<SyncDiagnosticsJournal>(root + "/Sync Diagnostics/events.json");
    }

    void signIn()
    {
        account = std::make_unique<CloudAccountStore>(TestSupport::accountStoreDependencies(
            TestSupport::emulatorCloudConfiguration(project, authRelay.baseURL(), apiRoot()), http, *vault, keychain,
            *defaults, worker));
        const auto refreshToken = TestSupport::emulatorRefreshToken(*emulators().auth, "bench-" + project);
        if (!refreshToken) giveUp("the Auth emulator refused the sign-in");
        if (!CloudSessionKeychainStore::save(*vault, project, SecretBytes::fromString(*refreshToken)).ok()) {
            giveUp("the session could not be stored");
        }
        TestSupport::waitForTask(account->restoreIfPossible(false));
        if (!account->state().isSignedIn()) giveUp("not signed in: " + account->state().message);
        uid = account->state().account.uid;
        auto token = TestSupport::waitForTask(account->validIDToken());
        if (!token.ok()) giveUp("no ID token");
        idToken = *token;
        settings = std::make_unique<SyncSettingsStore>(*defaults, SyncFeatureAvailability::ready);
        settings->setContext(SyncFeatureAvailability::ready, uid);
        if (!settings->setMetadataSyncEnabled(true).ok()) giveUp("sync could not be switched on");
    }

    void prepareVault()
    {
        auto generated = VaultMasterKey::generate(1);
        if (!generated.ok()) giveUp("no master key");
        if (!keys->save(*generated, uid).ok()) giveUp("the master key could not be saved");
        key.emplace(std::move(*generated));
        LocalVaultEnvelopeDocument document = TestSupport::sampleVaultDocument(uid);
        document.recoveryConfirmedAt = Date::fromMillisecondsSince1970(1714566900000);
        const VaultEnvelopeStore envelopes{syncDirectory()};
        if (!envelopes.save(document).ok()) giveUp("the envelope could not be saved");
        vaultSetup = std::make_unique<VaultSetupStore>(
            VaultSetupStore::Dependencies{envelopes, keys.get(), &http, QUrl(QString::fromStdString(apiRoot()))});
        vaultSetup->refresh(account->state().account);
        if (!TestSupport::waitUntil([&] { return vaultSetup->isReadyForSync(); })) giveUp("the vault is not ready");
    }

    void fillLibrary()
    {
        hostPasswords = std::make_unique<KeychainHostPasswords>(*passwords);
        hostStore = std::make_unique<HostStore>(*hostPasswords);
        const Library values = library(size);
        auto restored = hostStore->restoreEmptyInventoryFromCloud(
            InventoryDocument{InventoryDocument::currentSchemaVersion, values.groups, values.hosts});
        if (!restored.ok()) giveUp("the library could not be stored: " + restored.error().localizedDescription());

        std::vector<SecretBytes> secrets;
        secrets.reserve(size.passwords);
        std::vector<KeychainStore::PasswordChange> saves;
        for (std::size_t index = 0; index < size.passwords; ++index) {
            secrets.push_back(SecretBytes::fromString("password-" + std::to_string(index) + "-of-this-computer"));
            saves.push_back({values.hosts[index].id, &secrets.back()});
        }
        if (!passwords->applyPasswordChanges(saves, {}).ok()) giveUp("the passwords could not be saved");

        MetadataSyncBaseline baseline;
        baseline.ownerUIDDigest = MetadataSyncBaselineStore::ownerDigest(uid);
        baseline.createdAt = created;
        baseline.deviceID = device;
        if (!MetadataSyncBaselineStore{syncDirectory()}.save(baseline, uid).ok()) giveUp("no baseline");
    }

    std::unique_ptr<AutomaticMetadataSyncStore> makeStore()
    {
        AutomaticMetadataSyncStore::Dependencies dependencies(AutomaticSyncPassDependencies{
            &http, keys.get(), &worker, journal.get(), syncDirectory() + "/device-id", {}});
        dependencies.syncDirectory = syncDirectory();
        PasswordSyncService::Environment environment;
        environment.keychain = passwords.get();
        environment.vault = vault.get();
        environment.baselineStore = PasswordSyncBaselineStore{syncDirectory()};
        environment.secretWorker = &worker;
        environment.computeWorker = &computeWorker;
        dependencies.passwordSync = PasswordSyncService(std::move(environment));
        return std::make_unique<AutomaticMetadataSyncStore>(*defaults, std::move(dependencies));
    }

    TestPeers::FirestoreDateRelay countingRelay;
    DelayRelay firestoreRelay;
    DelayRelay authRelay;
    std::string project;
    std::string root;
    std::string uid;
    std::string idToken;
    UUID device = UUID::random();
    UUID otherDevice = UUID::random();
    std::optional<VaultMasterKey> key;
    std::optional<HostProfile> remoteEdit;
    std::size_t edits = 0;
    std::size_t listings = 0;
    SerialWorker worker{"slow-link-bench"};
    SerialWorker computeWorker{"slow-link-bench-compute"};
    HTTPClient http{HTTPClient::Options{60'000ms}};
    std::shared_ptr<TestSupport::InMemoryKeychainBackend> keychain = std::make_shared<TestSupport::InMemoryKeychainBackend>();
    std::unique_ptr<LocalSecretVaultStore> vault;
    std::unique_ptr<KeychainStore> passwords;
    std::unique_ptr<VaultMasterKeyStore> keys;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SyncDiagnosticsJournal> journal;
    std::unique_ptr<CloudAccountStore> account;
    std::unique_ptr<SyncSettingsStore> settings;
    std::unique_ptr<VaultSetupStore> vaultSetup;
    std::unique_ptr<KeychainHostPasswords> hostPasswords;
    std::unique_ptr<HostStore> hostStore;
    std::unique_ptr<AutomaticMetadataSyncStore> store;
};

// The computer of the cases running now; ended before the program returns, while Qt still runs.
std::unique_ptr<SlowLinkComputer> current;

// The computer of the delay and library asked for, set up on first use; the cases of one delay and library
// share it in their order, and a case run alone finds the first round done for it.
SlowLinkComputer& computerFor(const benchmark::State& state, bool firstRound)
{
    TestSupport::ensureCoreApplication();
    const std::chrono::milliseconds delay(state.range(0));
    const Size size = sizeOf(state.range(1));
    if (!current || current->delay != delay || current->size.hosts != size.hosts
        || (firstRound && current->synchronizedOnce)) {
        current.reset();
        current = std::make_unique<SlowLinkComputer>(delay, size);
    }
    if (!firstRound && !current->synchronizedOnce) {
        const auto first = current->round(AutomaticSyncTrigger::periodic);
        if (first.outcome.kind != SyncAttemptOutcome::Kind::completed) giveUp("the first round failed: " + first.outcome.text);
        current->synchronizedOnce = true;
    }
    return *current;
}

void report(benchmark::State& state, const SlowLinkComputer& computer, const SlowLinkComputer::Round& round)
{
    state.SetIterationTime(round.seconds);
    state.counters["requests"] = static_cast<double>(round.firestore.exchanges);
    state.counters["connections"] = static_cast<double>(round.firestore.connections);
    state.counters["authRequests"] = static_cast<double>(round.auth.exchanges);
    state.counters["cpuSeconds"] = round.cpuSeconds;
    state.counters["bytesWritten"] = static_cast<double>(round.bytesWritten);
    state.counters["storageBytes"] = static_cast<double>(round.storageBytes);
    state.counters["bytesToCloud"] = static_cast<double>(round.firestore.bytesToPeer);
    state.counters["documentsRead"] = static_cast<double>(round.documents.documentsRead);
    state.counters["documentsWritten"] = static_cast<double>(round.documents.documentsWritten);
    state.counters["baselineBytes"] = computer.baselineBytes();
    state.counters["passwordBaselineBytes"] = computer.passwordBaselineBytes();
    const double baselines = computer.baselineBytes() + computer.passwordBaselineBytes();
    state.counters["writtenPerBaselines"] = baselines > 0 ? static_cast<double>(round.bytesWritten) / baselines : 0;
}

bool completed(benchmark::State& state, const SlowLinkComputer::Round& round)
{
    if (round.outcome.kind == SyncAttemptOutcome::Kind::completed) return true;
    state.SkipWithError(("the round did not complete: " + round.outcome.text).c_str());
    return false;
}

void FirstSync(benchmark::State& state)
{
    for (auto _ : state) {
        SlowLinkComputer& computer = computerFor(state, true);
        const auto round = computer.round(AutomaticSyncTrigger::periodic);
        if (!completed(state, round)) return;
        computer.synchronizedOnce = true;
        report(state, computer, round);
    }
}

void NothingChanged(benchmark::State& state)
{
    for (auto _ : state) {
        SlowLinkComputer& computer = computerFor(state, false);
        const auto round = computer.round(AutomaticSyncTrigger::periodic);
        if (!completed(state, round)) return;
        report(state, computer, round);
        state.counters["dayReads"] = roundsADay * static_cast<double>(round.documents.documentsRead)
            + static_cast<double>(computer.vaultDocuments());
    }
}

void OneRemoteEdit(benchmark::State& state)
{
    std::size_t next = 0;
    for (auto _ : state) {
        SlowLinkComputer& computer = computerFor(state, false);
        computer.editHostElsewhere(next++ * 89 + 5);
        const auto round = computer.round(AutomaticSyncTrigger::periodic);
        if (!completed(state, round)) return;
        if (!computer.holdsRemoteEdit()) {
            state.SkipWithError("the other computer's edit did not arrive");
            return;
        }
        report(state, computer, round);
    }
}

void OneHostEdited(benchmark::State& state)
{
    std::size_t next = 0;
    for (auto _ : state) {
        SlowLinkComputer& computer = computerFor(state, false);
        computer.editHost(next++ * 97);
        const auto round = computer.round(AutomaticSyncTrigger::localChange);
        if (!completed(state, round)) return;
        report(state, computer, round);
    }
}

void Listing(benchmark::State& state)
{
    for (auto _ : state) {
        SlowLinkComputer& computer = computerFor(state, false);
        const auto listed = computer.listing();
        state.SetIterationTime(listed.seconds);
        state.counters["requests"] = static_cast<double>(listed.counts.exchanges);
        state.counters["documentsRead"] = static_cast<double>(listed.documentsRead);
    }
}

void registerCases(std::int64_t delay, std::int64_t hosts, std::int64_t repeats)
{
    const auto timed = [](benchmark::internal::Benchmark* benchmark) {
        benchmark->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("FirstSync", FirstSync)->Args({delay, hosts})->Iterations(1));
    timed(benchmark::RegisterBenchmark("NothingChanged", NothingChanged)->Args({delay, hosts})->Iterations(repeats));
    timed(benchmark::RegisterBenchmark("OneRemoteEdit", OneRemoteEdit)->Args({delay, hosts})->Iterations(repeats));
    timed(benchmark::RegisterBenchmark("OneHostEdited", OneHostEdited)->Args({delay, hosts})->Iterations(repeats));
    timed(benchmark::RegisterBenchmark("Listing", Listing)->Args({delay, hosts})->Iterations(repeats));
}

} // namespace

int main(int argc, char** argv)
{
    // The data folder is a private temporary folder, set before anything asks for it.
    HostsTest::dataHome();
    registerCases(0, 7'800, 3);
    registerCases(50, 7'800, 1);
    registerCases(0, 2'000, 3);
    registerCases(50, 2'000, 1);
    registerCases(0, 500, 3);
    registerCases(50, 500, 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    current.reset();
    runningEmulators.reset();
    benchmark::Shutdown();
    return 0;
}
