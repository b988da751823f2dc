// One computer of the two-computer sync tests: the application's own stores (host store, saved passwords,
// cloud account, sync switch, vault and sync setup) over the data and config folders and the Secret Service
// this process was started with, talking to the cloud given on the command line. A computer is a process
// because the application-support root is fixed and claimed per process.
//
//     corvane-sync-computer --project ID --firestore-root URL --auth-base URL
//
// `--auth-base` is where the Firebase Auth emulator answers (http://127.0.0.1:PORT).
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
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncBaselineStore.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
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
};

std::optional<Options> parse(const QStringList& arguments)
{
    std::map<QString, QString> named;
    for (qsizetype index = 1; index + 1 < arguments.size(); index += 2) named[arguments[index]] = arguments[index + 1];
    Options options;
    options.projectID = named["--project"].toStdString();
    options.firestoreRoot = QUrl(named["--firestore-root"]);
    options.authBase = QUrl(named["--auth-base"]);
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
                                                    options_.firestoreRoot})
    {
        QObject::connect(&setup_, &UnifiedSyncSetupStore::stateChanged, [this] {
            if (const auto* working = std::get_if<UnifiedSyncSetupStates::Working>(&setup_.state())) {
                progress_.push_back(working->message);
            }
        });
    }

    // Commands, by their "op":
    //   signIn {refreshToken}         stores the session and restores it; the account's uid
    //   prepare                       the cloud check, awaited
    //   activate {passphrase | recoveryKey}, adopt  started; the state at once
    //   wait                          until no check or flow runs
    //   state, reset, confirmRecoveryKey
    //   saveHost {host, password?}, deleteHost {id}, inventory, password {id}
    //   newHost {name}                a host made as the host editor makes one, dated by the system clock; its id
    //   importHosts {groups, hosts}   an empty library filled at once with that many generated values
    //   files                         what this computer holds of sync: envelope, key, baselines, backups, switch
    //   round {trigger?}              one automatic host, group and password pass of a round of that trigger
    //                                 (`manual` unless named); its outcome (kind, text)
    //   resume                        what the application does at a start: an activation this computer began
    //                                 and did not see through goes on; answered once it ends (or at once when
    //                                 there is none)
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
        } else if (op == "resume") {
            progress_.clear();
            setup_.resumeInterruptedActivation(&hostStore_, &settings_, &accounts_, &vaultSetup_);
            reply["resumed"] = setup_.isResuming();
            reply["noticeWhileResuming"] = setup_.resumeNotice() ? json(*setup_.resumeNotice()) : json();
            co_await until([this] { return !setup_.isActivating(); });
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
        host.createdAt = Date::now();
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
            {"baseline", PrivateFile::exists(MetadataSyncBaselineStore::standard().fileURL(owner))},
            {"baselineJournal", PrivateFile::exists(MetadataSyncBaselineStore::standard().journalURL(owner))},
            {"passwordBaseline", PrivateFile::exists(PasswordSyncBaselineStore::standard().fileURL(owner))},
            {"backups", backups},
            {"syncOn", settings_.metadataSyncEnabled()},
        };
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
    AutomaticMetadataSyncStore metadata_{UserDefaults::standard()};
    std::string uid_;
    std::vector<std::string> progress_;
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
