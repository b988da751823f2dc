// One computer of the two-computer sync tests: the application's own stores (host store, saved passwords,
// cloud account, sync switch, vault and sync setup) over the data and config folders and the Secret Service
// this process was started with, talking to the cloud given on the command line. A computer is a process
// because the application-support root is fixed and claimed per process.
//
//     corvane-sync-computer --project ID --firestore-root URL --auth-base URL [--clock-offset SECONDS]
//
// `--auth-base` is where the Firebase Auth emulator answers (http://127.0.0.1:PORT). `--clock-offset` sets this
// computer's clock that many seconds off the real one (negative: behind): every date the passes, the stores and
// the edits below take from a clock is taken from it, as on a computer whose clock is wrong.
//
// It reads one JSON command per line on standard input and answers each, in order, with one JSON line on
// standard output; see `SyncComputer::handle` for the commands. It ends at the end of its input.

#include "Kelvary/Models/Hosts/HostCoding.h"
#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Platform/Threads/WorkerAwaiter.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Cloud/CloudSessionKeychainStore.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticBookmarkSync.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSnippetSync.h"
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditSyncStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncBaselineStore.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupService.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Support/Cloud/AccountStoreDependencies.h"
#include "Support/Cloud/EmulatorCloudConfiguration.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <QCoroTask>
#include <QCoroTimer>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

using namespace Kelvary;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::string secretText(const SecretBytes& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

json stateJSON(const UnifiedSyncSetupState& state)
{
    static const char* const kinds[] = {"awaitingPassphrase", "working", "completed", "failed",
                                        "idle",               "checking", "needsCloudAdoption"};
    json value = {{"kind", kinds[state.index()]}, {"message", nullptr}, {"recoveryKey", nullptr}, {"mode", nullptr},
                  {"notice", nullptr}};
    std::visit(
        [&value](const auto& held) {
            if constexpr (requires { held.message; }) value["message"] = held.message;
            if constexpr (requires { held.notice; }) {
                if (held.notice) value["notice"] = *held.notice;
            }
            if constexpr (requires { held.recoveryKey; }) {
                if (held.recoveryKey) value["recoveryKey"] = secretText(*held.recoveryKey);
            }
            if constexpr (requires { held.mode; }) {
                value["mode"] = held.mode == UnifiedSyncSetupMode::create ? "create" : "restore";
            }
        },
        state);
    return value;
}

struct Options {
    std::string projectID;
    QUrl firestoreRoot;
    QUrl authBase;
    double clockOffset = 0;
};

std::optional<Options> parse(const QStringList& arguments)
{
    std::map<QString, QString> named;
    for (qsizetype index = 1; index + 1 < arguments.size(); index += 2) named[arguments[index]] = arguments[index + 1];
    Options options;
    options.projectID = named["--project"].toStdString();
    options.firestoreRoot = QUrl(named["--firestore-root"]);
    options.authBase = QUrl(named["--auth-base"]);
    if (named.contains("--clock-offset")) {
        bool number = false;
        options.clockOffset = named["--clock-offset"].toDouble(&number);
        if (!number) return std::nullopt;
    }
    if (options.projectID.empty() || !options.firestoreRoot.isValid() || !options.authBase.isValid()) {
        return std::nullopt;
    }
    return options;
}

class SyncComputer {
public:
    explicit SyncComputer(Options options)
        : options_(std::move(options)),
          hostPasswords_(KeychainStore::shared()),
          hostStore_(hostPasswords_),
          accounts_(accountDependencies()),
          settings_(UserDefaults::standard(), SyncFeatureAvailability::ready),
          vaultSetup_(VaultSetupStore::Dependencies{VaultEnvelopeStore::inApplicationSupport(),
                                                    &VaultMasterKeyStore::shared(), &HTTPClient::shared(),
                                                    options_.firestoreRoot}),
          metadata_(UserDefaults::standard(), metadataDependencies()),
          snippets_(AppPaths::commandSnippetsFile()),
          bookmarks_(AppPaths::sftpBookmarksFile()),
          audit_(AppPaths::pathInRoot(AppPaths::connectionAuditLogFileName), ConnectionAuditStore::applicationCapacity,
                 clock()),
          auditSync_(UserDefaults::standard(), passDependencies())
    {
        QObject::connect(&setup_, &UnifiedSyncSetupStore::stateChanged, [this] {
            if (const auto* working = std::get_if<UnifiedSyncSetupStates::Working>(&setup_.state())) {
                progress_.push_back(working->message);
            }
        });
        QObject::connect(&setup_, &UnifiedSyncSetupStore::recoveryKeyAwaitsConfirmation, [this] { ++keysPutUp_; });
    }

    // Commands, by their "op":
    //   signIn {refreshToken}         stores the session and restores it; the account's uid
    //   prepare                       the cloud check, awaited
    //   activate {passphrase | recoveryKey}, adopt  started; the state at once
    //   wait                          until no check or flow runs
    //   state, reset, confirmRecoveryKey
    //   saveHost {host, password?}, deleteHost {id}, inventory, password {id}
    //   newHost {name}                a host made as the host editor makes one, dated by this computer's clock; its id
    //   importHosts {groups, hosts}   an empty library filled at once with that many generated values
    //   files                         what this computer holds of sync: envelope, key, kept recovery key,
    //                                 baselines, backups, switch
    //   round {trigger?}              one automatic host, group and password pass of a round of that trigger
    //                                 (`manual` unless named); its outcome (kind, text)
    //   now                           this computer's clock, seconds since 1970
    //   editHost {id, notes}          the host's notes changed as the editor changes them, dated by this clock
    //   setPassword {id, password}    the host's saved password set or changed
    //   deletePassword {id}           the host's saved password removed, as the password viewer removes it
    //   newGroup {name}, renameGroup {id, name}, deleteGroup {id}   as the library's group menu does; newGroup: its id
    //   saveSnippet {id?, title, command}, deleteSnippet {id}      in the bound account's snippets; saveSnippet: its id
    //   saveBookmark {id?, title, path}, deleteBookmark {id}       likewise for remote-folder bookmarks
    //   keepCopies                    every conflict copy of snippets and bookmarks kept as the user's own
    //   partitions                    the live snippets and bookmarks of the bound account: copies under review,
    //                                 and changes sync has yet to upload, marked
    //   logConnection {host}          a session to that host opened, connected and ended; the record's id
    //   connectionLog                 the finished connection records, by id
    //   roundAll {trigger?}           a whole round: the host, group and password pass, then snippets, bookmarks and
    //                                 connection logs, one after another; each pass's outcome, and the
    //                                 confirmation the host pass waits for, if any
    //   resume                        what the application does at a start: an activation this computer began
    //                                 and did not see through goes on; with none, a recovery key still kept
    //                                 unconfirmed is shown; answered once that has ended. "keysPutUp": how many
    //                                 times a recovery key was put in front of the user for it
    // Every answer carries "state" (kind, message, recoveryKey, mode, notice), "progress" (the working lines
    // since the last activate, adopt or resume) and "resumeNotice" (what the sync status says of a resumed
    // activation, or null); a refused command also "error".
    QCoro::Task<json> handle(json command)
    {
        const std::string op = command.value("op", "");
        json reply = json::object();
        if (op == "signIn") {
            reply = co_await signIn(command.at("refreshToken").get<std::string>());
        } else if (op == "prepare") {
            setup_.prepare(&accounts_);
            co_await until([this] { return !setup_.isPreparing(); });
        } else if (op == "activate") {
            progress_.clear();
            using Credential = VaultSetupStore::RestoreCredential;
            const bool recoveryKey = command.contains("recoveryKey");
            setup_.activate(Credential{recoveryKey ? Credential::Kind::recoveryKey : Credential::Kind::passphrase,
                                       SecretBytes::fromString(
                                           command.at(recoveryKey ? "recoveryKey" : "passphrase").get<std::string>())},
                            &hostStore_, &settings_, &accounts_, &vaultSetup_);
        } else if (op == "adopt") {
            progress_.clear();
            setup_.adoptCloudData(&hostStore_, &settings_, &accounts_, &vaultSetup_);
        } else if (op == "wait") {
            co_await until([this] { return !setup_.isPreparing() && !setup_.isActivating(); });
        } else if (op == "reset") {
            setup_.reset();
        } else if (op == "confirmRecoveryKey") {
            setup_.confirmRecoveryKeySaved();
        } else if (op == "saveHost") {
            reply = saveHost(command);
        } else if (op == "newHost") {
            reply = newHost(command);
        } else if (op == "deleteHost") {
            reply = deleteHost(command);
        } else if (op == "importHosts") {
            reply = importHosts(command);
        } else if (op == "inventory") {
            reply = inventory();
        } else if (op == "password") {
            reply = co_await password(command.at("id").get<std::string>());
        } else if (op == "files") {
            reply = co_await files();
        } else if (op == "round") {
            reply = co_await round(command.value("trigger", std::string("manual")));
        } else if (op == "now") {
            reply = json{{"now", clock()().timeIntervalSince1970}};
        } else if (op == "editHost") {
            reply = editHost(command);
        } else if (op == "setPassword") {
            reply = setPassword(command);
        } else if (op == "deletePassword") {
            reply = co_await deletePassword(command.at("id").get<std::string>());
        } else if (op == "newGroup" || op == "renameGroup" || op == "deleteGroup") {
            reply = changeGroup(op, command);
        } else if (op == "saveSnippet" || op == "deleteSnippet" || op == "saveBookmark" || op == "deleteBookmark") {
            reply = changePartitioned(op, command);
        } else if (op == "keepCopies") {
            reply = keepCopies();
        } else if (op == "partitions") {
            reply = partitions();
        } else if (op == "logConnection") {
            reply = logConnection(command);
        } else if (op == "connectionLog") {
            reply = connectionLog();
        } else if (op == "roundAll") {
            reply = co_await roundAll(command.value("trigger", std::string("manual")));
        } else if (op == "resume") {
            progress_.clear();
            keysPutUp_ = 0;
            setup_.resumeInterruptedActivation(&hostStore_, &settings_, &accounts_, &vaultSetup_);
            reply["resumed"] = setup_.isResuming();
            reply["noticeWhileResuming"] = setup_.resumeNotice() ? json(*setup_.resumeNotice()) : json();
            co_await until([this] { return !setup_.isActivating(); });
            if (!reply["resumed"].get<bool>()) {
                setup_.showUnconfirmedRecoveryKey(&settings_, &accounts_);
                co_await until([this] { return !setup_.isLookingForRecoveryKey(); });
            }
            reply["keysPutUp"] = keysPutUp_;
        } else if (op != "state") {
            reply["error"] = "unknown command " + op;
        }
        reply["state"] = stateJSON(setup_.state());
        reply["progress"] = progress_;
        reply["resumeNotice"] = setup_.resumeNotice() ? json(*setup_.resumeNotice()) : json();
        co_return reply;
    }

private:
    CloudAccountStore::Dependencies accountDependencies() const
    {
        return TestSupport::accountStoreDependencies(
            TestSupport::emulatorCloudConfiguration(options_.projectID, options_.authBase.toString().toStdString(),
                                                    options_.firestoreRoot.toString().toStdString()),
            HTTPClient::shared(), LocalSecretVaultStore::shared(),
            std::shared_ptr<KeychainBackend>(makeSecretServiceKeychainBackend()), UserDefaults::standard(),
            keychainWorker());
    }

    // This computer's clock: the real one moved by `--clock-offset`.
    std::function<Date()> clock() const
    {
        const double offset = options_.clockOffset;
        return [offset] { return Date::now().addingSeconds(offset); };
    }

    AutomaticSyncPassDependencies passDependencies() const
    {
        AutomaticSyncPassDependencies dependencies;
        dependencies.now = clock();
        return dependencies;
    }

    AutomaticMetadataSyncStore::Dependencies metadataDependencies() const
    {
        AutomaticMetadataSyncStore::Dependencies dependencies(passDependencies());
        dependencies.clock = clock();
        // As the process's own password sync, with this computer's clock.
        static SerialWorker* worker = new SerialWorker("Corvane.password-sync");
        PasswordSyncService::Environment environment;
        environment.keychain = &KeychainStore::shared();
        environment.vault = &LocalSecretVaultStore::shared();
        environment.baselineStore = PasswordSyncBaselineStore::standard();
        environment.secretWorker = &keychainWorker();
        environment.computeWorker = worker;
        environment.clock = clock();
        dependencies.passwordSync.emplace(std::move(environment));
        return dependencies;
    }

    static QCoro::Task<void> until(std::function<bool()> done)
    {
        while (!done()) co_await QCoro::sleepFor(20ms);
    }

    QCoro::Task<json> signIn(std::string refreshToken)
    {
        OnSerialWorker<std::shared_ptr<std::string>> saving(keychainWorker(), [this, refreshToken] {
            auto saved = CloudSessionKeychainStore::save(LocalSecretVaultStore::shared(), options_.projectID, SecretBytes::fromString(refreshToken));
            return std::make_shared<std::string>(saved ? std::string() : saved.error().description());
        });
        const std::shared_ptr<std::string> failure = co_await saving;
        if (!failure->empty()) co_return json{{"error", *failure}};
        co_await accounts_.restoreIfPossible(false);
        if (!accounts_.state().isSignedIn()) co_return json{{"error", accounts_.state().message}};
        uid_ = accounts_.state().account.uid;
        settings_.setContext(SyncFeatureAvailability::ready, uid_);
        vaultSetup_.refresh(accounts_.state().account);
        // The vault's state is read from the keyring on its worker: a round asked for before that read returned
        // would find no vault yet.
        co_await vaultSetup_.untilStateKnown({});
        co_return json{{"uid", uid_}};
    }

    json saveHost(const json& command)
    {
        auto decoded = decodeHostProfile(command.at("host"), inventoryDateCoding());
        if (!decoded) return {{"error", "undecodable host"}};
        std::optional<SecretBytes> password;
        if (command.contains("password")) password = SecretBytes::fromString(command["password"].get<std::string>());
        auto saved = hostStore_.save(*decoded, password ? &*password : nullptr);
        if (!saved) return {{"error", saved.error().localizedDescription()}};
        return json::object();
    }

    // The editor's own dates come from the system clock, fractions of a second and all.
    json newHost(const json& command)
    {
        HostProfile host;
        host.name = command.value("name", std::string("new"));
        host.hostname = "new-host.example.org";
        host.username = "deploy";
        host.createdAt = clock()();
        host.updatedAt = host.createdAt;
        auto saved = hostStore_.save(host);
        if (!saved) return {{"error", saved.error().localizedDescription()}};
        return {{"id", host.id.uuidString()}};
    }

    // An empty library filled at once with `hosts` hosts spread over `groups` groups, as an import would.
    json importHosts(const json& command)
    {
        const auto groupCount = command.value("groups", std::size_t{0});
        const auto hostCount = command.value("hosts", std::size_t{0});
        const Date created = Date::fromTimeIntervalSince1970(1'700'000'000);
        InventoryDocument document{InventoryDocument::currentSchemaVersion, {}, {}};
        for (std::size_t index = 0; index < groupCount; ++index) {
            HostGroup group;
            group.id = UUID::random();
            group.name = "group-" + std::to_string(index);
            group.createdAt = created;
            document.groups.push_back(std::move(group));
        }
        for (std::size_t index = 0; index < hostCount; ++index) {
            HostProfile host;
            host.id = UUID::random();
            host.name = "host-" + std::to_string(index);
            host.hostname = host.name + ".example.org";
            host.username = "deploy";
            if (groupCount > 0) host.groupID = document.groups[index % groupCount].id;
            host.createdAt = created;
            host.updatedAt = created;
            document.hosts.push_back(std::move(host));
        }
        auto restored = hostStore_.restoreEmptyInventoryFromCloud(document);
        if (!restored) return {{"error", restored.error().localizedDescription()}};
        return json::object();
    }

    json deleteHost(const json& command)
    {
        const std::optional<UUID> id = UUID::parse(command.at("id").get<std::string>());
        const std::optional<HostProfile> profile = hostStore_.profile(id);
        if (!profile) return {{"error", "no such host"}};
        auto deleted = hostStore_.deleteHost(*profile);
        if (!deleted) return {{"error", deleted.error().localizedDescription()}};
        return json::object();
    }

    json inventory() const
    {
        json hosts = json::array();
        for (const HostProfile& host : hostStore_.hosts()) hosts.push_back(encodeJSON(host, inventoryDateCoding()));
        json groups = json::array();
        for (const HostGroup& group : hostStore_.groups()) groups.push_back(encodeJSON(group, inventoryDateCoding()));
        return {{"hosts", hosts}, {"groups", groups}, {"notice", hostStore_.lastNotice() ? json(*hostStore_.lastNotice()) : json()}};
    }

    QCoro::Task<json> password(std::string text)
    {
        const std::optional<UUID> id = UUID::parse(text);
        if (!id) co_return json{{"error", "not an identifier"}};
        OnSerialWorker<std::shared_ptr<json>> reading(keychainWorker(), [account = id->uuidString()] {
            auto stored = LocalSecretVaultStore::shared().data(KeychainStore::service, account);
            if (!stored) return std::make_shared<json>(json{{"error", stored.error().description()}});
            if (!stored->has_value()) return std::make_shared<json>(json{{"password", nullptr}});
            return std::make_shared<json>(json{{"password", secretText(**stored)}});
        });
        const std::shared_ptr<json> read = co_await reading;
        co_return *read;
    }

    QCoro::Task<json> files()
    {
        const std::string owner = uid_;
        OnSerialWorker<std::shared_ptr<json>> reading(keychainWorker(), [owner] {
            auto key = VaultMasterKeyStore::shared().load(owner, VaultMasterKey::currentVersion);
            return std::make_shared<json>(key ? json(key->has_value()) : json(key.error().description()));
        });
        const std::shared_ptr<json> key = co_await reading;
        OnSerialWorker<std::shared_ptr<json>> lookingUp(keychainWorker(), [owner] {
            auto kept = LocalSecretVaultStore::shared().contains(
                VaultSetupService::unconfirmedRecoveryKeyService, VaultMasterKeyStore::account(owner, VaultMasterKey::currentVersion));
            return std::make_shared<json>(kept ? json(*kept) : json(kept.error().description()));
        });
        const std::shared_ptr<json> keptRecoveryKey = co_await lookingUp;
        std::size_t backups = 0;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(AppPaths::pathInRoot(AppPaths::syncBackupsFolderName), ignored)) {
            (void)entry;
            ++backups;
        }
        const auto envelope = VaultEnvelopeStore::inApplicationSupport().documentURL(owner);
        co_return json{
            {"envelope", envelope && PrivateFile::exists(*envelope)},
            {"masterKey", *key},
            // The keyring's entry of a recovery key not yet confirmed as saved.
            {"keptRecoveryKey", *keptRecoveryKey},
            {"baseline", PrivateFile::exists(MetadataSyncBaselineStore::standard().fileURL(owner))},
            {"baselineJournal", PrivateFile::exists(MetadataSyncBaselineStore::standard().journalURL(owner))},
            {"passwordBaseline", PrivateFile::exists(PasswordSyncBaselineStore::standard().fileURL(owner))},
            {"backups", backups},
            {"syncOn", settings_.metadataSyncEnabled()},
        };
    }

    json editHost(const json& command)
    {
        std::optional<HostProfile> profile = hostStore_.profile(UUID::parse(command.at("id").get<std::string>()));
        if (!profile) return {{"error", "no such host"}};
        profile->notes = command.at("notes").get<std::string>();
        profile->updatedAt = clock()().truncatedToSeconds();
        auto saved = hostStore_.save(*profile);
        if (!saved) return {{"error", saved.error().localizedDescription()}};
        return json::object();
    }

    json setPassword(const json& command)
    {
        std::optional<HostProfile> profile = hostStore_.profile(UUID::parse(command.at("id").get<std::string>()));
        if (!profile) return {{"error", "no such host"}};
        profile->authenticationMethod = AuthenticationMethod::password;
        const SecretBytes password = SecretBytes::fromString(command.at("password").get<std::string>());
        auto saved = hostStore_.save(*profile, &password);
        if (!saved) return {{"error", saved.error().localizedDescription()}};
        return json::object();
    }

    QCoro::Task<json> deletePassword(std::string text)
    {
        const std::optional<UUID> id = UUID::parse(text);
        if (!id) co_return json{{"error", "not an identifier"}};
        OnSerialWorker<std::shared_ptr<json>> deleting(keychainWorker(), [id = *id] {
            auto deleted = KeychainStore::shared().deletePassword(id);
            if (!deleted) return std::make_shared<json>(json{{"error", deleted.error().description()}});
            return std::make_shared<json>(json{{"deleted", *deleted == KeychainStore::DeletionResult::deleted}});
        });
        const std::shared_ptr<json> deleted = co_await deleting;
        co_return *deleted;
    }

    json changeGroup(const std::string& op, const json& command)
    {
        if (op == "newGroup") {
            auto made = hostStore_.createGroup(command.at("name").get<std::string>(), std::nullopt);
            if (!made) return {{"error", made.error().localizedDescription()}};
            return {{"id", made->id.uuidString()}};
        }
        const std::optional<HostGroup> group = hostStore_.group(UUID::parse(command.at("id").get<std::string>()));
        if (!group) return {{"error", "no such group"}};
        auto changed = op == "renameGroup"
                           ? hostStore_.updateGroup(*group, command.at("name").get<std::string>(), group->parentID)
                           : hostStore_.deleteGroup(*group);
        if (!changed) return {{"error", changed.error().localizedDescription()}};
        return json::object();
    }

    template <typename Value>
    static std::optional<Value> shown(const std::vector<Value>& values, const std::optional<UUID>& id)
    {
        for (const Value& value : values) {
            if (id && value.id == *id) return value;
        }
        return std::nullopt;
    }

    json changePartitioned(const std::string& op, const json& command)
    {
        const std::optional<UUID> id =
            command.contains("id") ? UUID::parse(command["id"].get<std::string>()) : std::optional<UUID>();
        if (command.contains("id") && !id) return {{"error", "not an identifier"}};
        if (op == "saveSnippet" || op == "deleteSnippet") {
            const std::optional<CommandSnippet> original = shown(snippets_.snippets(), id);
            if (id && !original) return {{"error", "no such snippet"}};
            if (op == "deleteSnippet") {
                auto deleted = snippets_.deleteSnippet(*id);
                if (!deleted) return {{"error", deleted.error().description()}};
                return json::object();
            }
            CommandSnippet snippet = original.value_or(CommandSnippet{});
            snippet.title = command.at("title").get<std::string>();
            snippet.command = command.at("command").get<std::string>();
            auto saved = snippets_.saveEdited(snippet, original, snippets_.activeScope());
            if (!saved) return {{"error", saved.error().description()}};
            return {{"id", snippet.id.uuidString()}};
        }
        const std::optional<RemoteDirectoryBookmark> original = shown(bookmarks_.bookmarks(), id);
        if (id && !original) return {{"error", "no such bookmark"}};
        if (op == "deleteBookmark") {
            auto deleted = bookmarks_.deleteRemote(*original, bookmarks_.activeScope());
            if (!deleted) return {{"error", deleted.error().description()}};
            return json::object();
        }
        RemoteDirectoryBookmark bookmark = original.value_or(RemoteDirectoryBookmark{});
        bookmark.title = command.at("title").get<std::string>();
        bookmark.path = command.at("path").get<std::string>();
        if (!original) bookmark.target = {UUID::random(), "files.example.org", 22, "deploy"};
        auto saved = bookmarks_.saveEdited(bookmark, original, bookmarks_.activeScope());
        if (!saved) return {{"error", saved.error().description()}};
        return {{"id", bookmark.id.uuidString()}};
    }

    // As the user keeping each copy from the snippet library and the bookmark manager.
    json keepCopies()
    {
        std::vector<UUID> snippetCopies;
        for (const auto& entry : snippets_.partition().entries) {
            if (entry.needsReview) snippetCopies.push_back(entry.id);
        }
        for (const UUID& id : snippetCopies) {
            auto kept = snippets_.approveConflict(id);
            if (!kept) return {{"error", kept.error().description()}};
        }
        std::vector<RemoteDirectoryBookmark> bookmarkCopies;
        for (const auto& entry : bookmarks_.partition().entries) {
            if (entry.needsReview && entry.value) bookmarkCopies.push_back(*entry.value);
        }
        for (const RemoteDirectoryBookmark& copy : bookmarkCopies) {
            auto kept = bookmarks_.resolve(copy, bookmarks_.activeScope());
            if (!kept) return {{"error", kept.error().description()}};
        }
        return {{"kept", snippetCopies.size() + bookmarkCopies.size()}};
    }

    json partitions() const
    {
        json snippets = json::array();
        for (const auto& entry : snippets_.partition().entries) {
            if (!entry.value) continue;
            snippets.push_back({{"id", entry.id.uuidString()}, {"title", entry.value->title},
                                {"command", entry.value->command}, {"review", entry.needsReview},
                                {"pending", !entry.needsReview && entry.value != entry.baseline}});
        }
        json bookmarks = json::array();
        for (const auto& entry : bookmarks_.partition().entries) {
            if (!entry.value) continue;
            bookmarks.push_back({{"id", entry.id.uuidString()}, {"title", entry.value->title},
                                 {"path", entry.value->path}, {"review", entry.needsReview},
                                 {"pending", !entry.needsReview && entry.value != entry.baseline}});
        }
        return {{"snippets", snippets}, {"bookmarks", bookmarks}, {"scope", snippets_.activeScope()}};
    }

    // A session as the session manager tells the log of one: begun, connected, ended with exit code 0.
    json logConnection(const json& command)
    {
        HostProfile host;
        host.name = command.value("host", std::string("logged"));
        host.hostname = "logged.example.org";
        host.username = "deploy";
        const UUID session = UUID::random();
        audit_.begin(session, host, host.username);
        audit_.markConnected(session, std::nullopt);
        audit_.finishCompleted(session, 0);
        for (const ConnectionAuditRecord& record : audit_.records()) {
            if (record.sessionID == session) return {{"id", record.id.uuidString()}};
        }
        return {{"error", "no record of the session"}};
    }

    json connectionLog() const
    {
        json ids = json::array();
        for (const ConnectionAuditRecord& record : audit_.records()) {
            if (!isOngoing(record.status)) ids.push_back(record.id.uuidString());
        }
        return {{"records", ids}};
    }

    static std::string kindName(const SyncAttemptOutcome& outcome)
    {
        static const char* const kinds[] = {"waiting", "retryable", "failed", "completed", "disabled", "cancelled"};
        return kinds[static_cast<int>(outcome.kind)];
    }

    // The four passes of a round, one after another as the coordinator's deadline would also allow.
    QCoro::Task<json> roundAll(std::string triggerName)
    {
        const std::optional<AutomaticSyncTrigger> trigger = automaticSyncTriggerFromRawValue(triggerName);
        if (!trigger) co_return json{{"error", "no such trigger"}};
        metadata_.updateAvailability(settings_, accounts_);
        auditSync_.updateAvailability(settings_, accounts_);
        const SyncRoundContext context{UUID::random(), *trigger, {}};
        json outcomes = json::object();
        const auto put = [&outcomes](const char* pass, const SyncAttemptOutcome& outcome) {
            outcomes[pass] = {{"outcome", kindName(outcome)}, {"text", outcome.text}};
        };
        put("metadata", co_await metadata_.synchronize(context, hostStore_, settings_, accounts_, vaultSetup_));
        // The confirmation it waits for: the token of each record (identifier, cloud revision, this computer's
        // content digest) and the names the user would be shown.
        if (const auto& pending = metadata_.pendingConfirmation()) {
            outcomes["metadata"]["confirmation"] = {{"id", pending->id}, {"names", pending->recordNames}};
        }
        put("snippets", co_await AutomaticSnippetSync::synchronize(context, snippets_, settings_, accounts_, vaultSetup_,
                                                                   passDependencies()));
        put("bookmarks", co_await AutomaticBookmarkSync::synchronize(context, bookmarks_, settings_, accounts_,
                                                                     vaultSetup_, passDependencies()));
        put("logs", co_await auditSync_.synchronize(context, audit_, settings_, accounts_, vaultSetup_));
        co_return json{{"passes", outcomes}};
    }

    QCoro::Task<json> round(std::string triggerName)
    {
        const std::optional<AutomaticSyncTrigger> trigger = automaticSyncTriggerFromRawValue(triggerName);
        if (!trigger) co_return json{{"error", "no such trigger"}};
        metadata_.updateAvailability(settings_, accounts_);
        const SyncRoundContext context{UUID::random(), *trigger, {}};
        const SyncAttemptOutcome outcome =
            co_await metadata_.synchronize(context, hostStore_, settings_, accounts_, vaultSetup_);
        static const char* const kinds[] = {"waiting", "retryable", "failed", "completed", "disabled", "cancelled"};
        co_return json{{"outcome", kinds[static_cast<int>(outcome.kind)]}, {"text", outcome.text}};
    }

    Options options_;
    KeychainHostPasswords hostPasswords_;
    HostStore hostStore_;
    CloudAccountStore accounts_;
    SyncSettingsStore settings_;
    VaultSetupStore vaultSetup_;
    UnifiedSyncSetupStore setup_;
    AutomaticMetadataSyncStore metadata_;
    CommandSnippetStore snippets_;
    SFTPBookmarkStore bookmarks_;
    ConnectionAuditStore audit_;
    AutomaticConnectionAuditSyncStore auditSync_;
    std::string uid_;
    std::vector<std::string> progress_;
    int keysPutUp_ = 0;
};

// Reads commands line by line and answers them one after another.
class CommandLoop {
public:
    explicit CommandLoop(SyncComputer& computer) : computer_(computer), notifier_(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { readInput(); });
    }

private:
    void readInput()
    {
        char buffer[65536];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            notifier_.setEnabled(false);
            ended_ = true;
            if (!running_) QCoreApplication::quit();
            return;
        }
        pending_.append(buffer, static_cast<std::size_t>(count));
        for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
            lines_.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        if (!running_) run();
    }

    QCoro::Task<void> run()
    {
        running_ = true;
        while (!lines_.empty()) {
            const std::string line = std::move(lines_.front());
            lines_.pop_front();
            json reply;
            const json command = json::parse(line, nullptr, false);
            if (command.is_discarded() || !command.is_object()) {
                reply = {{"error", "not a JSON object"}};
            } else {
                reply = co_await computer_.handle(command);
            }
            const std::string out = reply.dump() + "\n";
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
        }
        running_ = false;
        if (ended_) QCoreApplication::quit();
    }

    SyncComputer& computer_;
    QSocketNotifier notifier_;
    std::string pending_;
    std::deque<std::string> lines_;
    bool running_ = false;
    bool ended_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const std::optional<Options> options = parse(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr, "usage: corvane-sync-computer --project ID --firestore-root URL --auth-base URL\n");
        return 2;
    }
    if (auto claimed = AppPaths::claimRoot(); !claimed) {
        std::fprintf(stderr, "%s\n", claimed.error().description().c_str());
        return 1;
    }
    SyncComputer computer(*options);
    CommandLoop loop(computer);
    return application.exec();
}
