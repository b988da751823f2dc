// Test labels: sync
// The sync switch over a real preferences file: each case runs its operations, then the file is reopened to
// see what persisted, key by key.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::TemporaryDirectory;

namespace {

// Replays scripted operations against SyncSettingsStore and compares its flags, its availability
// and the JSON left on disk with the expected row. A row seeds the file, a Process opens it, the
// steps change the account context, flip the switch or relaunch, and a last store reads the file
// back. The preferences file is the only state that survives a Relaunch, so the old Process has to
// be gone before the next one opens it. A second test listens to the store's signals and fixes
// their order.
constexpr auto notConfigured = SyncFeatureAvailability::notConfigured;
constexpr auto ready = SyncFeatureAvailability::ready;

using Seed = std::pair<const char*, std::variant<bool, const char*, int>>;

// Without a value ownerUID means signed out; an empty string is still an account, stored under the
// bare prefix "cloudSync.all.enabled.v2.".
struct SetContext {
    SyncFeatureAvailability availability;
    std::optional<std::string> ownerUID;
};
struct Enable {
    bool enabled;
    // When set, the call must fail with exactly this error and leave the switch as it was; when
    // absent, the call must succeed.
    std::optional<SyncSettingsError> error = std::nullopt;
};
// A new process: the store and its preferences are made again from the same file.
struct Relaunch {
    SyncFeatureAvailability availability;
};
using Step = std::variant<SetContext, Enable, Relaunch>;

// One table row: seed goes into the file first, steps run in order, and the remaining fields are
// what must hold at the end.
struct Case {
    const char* name;
    std::vector<Seed> seed;
    SyncFeatureAvailability initialAvailability;
    std::vector<Step> steps;
    bool enabled;
    SyncFeatureAvailability availability;
    // Recovery is answered from the file alone: a boolean lastContext wins, otherwise the metadata
    // mirror decides, and with neither it is off. A mirror of true with lastContext false gives
    // false, while the same mirror with lastContext 0 gives true, since 0 is not a boolean.
    bool sessionRecovery;
    // The whole preferences file afterwards.
    nlohmann::json persisted;
};

// One run of the application over the file. The member order matters: defaults is declared first,
// so it exists when store is built from it and is destroyed after store.
class Process {
public:
    Process(const std::string& path, SyncFeatureAvailability availability)
        : defaults(QString::fromStdString(path)), store(defaults, availability)
    {
    }
    UserDefaults defaults;
    SyncSettingsStore store;
};

// Empty text counts as an empty object, which matches rows that persist nothing. Text that does
// not parse becomes a JSON string, which equals no row's expected object, so damage shows up as a
// failed comparison.
nlohmann::json fileContents(const std::string& path)
{
    auto text = TestSupport::readFile(path);
    if (text.empty()) return nlohmann::json::object();
    return Json::parse(text).value_or(nlohmann::json("unreadable"));
}

} // namespace

TEST(SyncSettingsStore, OperationsAndWhatPersists)
{
    const nlohmann::json none = nlohmann::json::object();
    // For example, in the relaunch row, enabling for A writes A's own key, both mirrors and
    // lastContext as true. The new process starts as notConfigured and off, and the second
    // SetContext{ready, "A"} finds A's key and turns the switch on again. Setting a signed-in
    // context writes lastContext only: false for B, which has no key, and false for A while not
    // configured, although A's key stays true. Signing out writes nothing, so lastContext keeps
    // the value of the account that was signed in.
    const std::vector<Case> cases = {
        {"fresh store", {}, notConfigured, {}, false, notConfigured, false, none},
        {"fresh store, configured", {}, ready, {}, false, ready, false, none},
        {"switch of an earlier process comes back",
         {},
         ready,
         {SetContext{ready, "A"}, Enable{true}, Relaunch{notConfigured}, SetContext{ready, "A"}},
         true,
         ready,
         true,
         {{"cloudSync.all.enabled.v2.A", true},
          {"cloudSync.metadata.enabled.v1", true},
          {"cloudSync.passwords.enabled.v1", true},
          {"cloudSync.lastContext.enabled.v1", true}}},
        {"a new account starts off and leaves the other's key",
         {{"cloudSync.all.enabled.v2.A", true}},
         ready,
         {SetContext{ready, "A"}, SetContext{ready, "B"}},
         false,
         ready,
         false,
         {{"cloudSync.all.enabled.v2.A", true}, {"cloudSync.lastContext.enabled.v1", false}}},
        {"not configured hides the account's switch without changing it",
         {{"cloudSync.all.enabled.v2.A", true}},
         ready,
         {SetContext{notConfigured, "A"}},
         false,
         notConfigured,
         false,
         {{"cloudSync.all.enabled.v2.A", true}, {"cloudSync.lastContext.enabled.v1", false}}},
        {"configured again, the account's switch shows again",
         {{"cloudSync.all.enabled.v2.A", true}},
         ready,
         {SetContext{notConfigured, "A"}, SetContext{ready, "A"}},
         true,
         ready,
         true,
         {{"cloudSync.all.enabled.v2.A", true}, {"cloudSync.lastContext.enabled.v1", true}}},
        {"signing out keeps the last signed-in context",
         {{"cloudSync.all.enabled.v2.A", true}},
         ready,
         {SetContext{ready, "A"}, SetContext{ready, std::nullopt}},
         false,
         ready,
         true,
         {{"cloudSync.all.enabled.v2.A", true}, {"cloudSync.lastContext.enabled.v1", true}}},
        {"turning on without a configured service",
         {},
         notConfigured,
         {SetContext{notConfigured, "A"}, Enable{true, SyncSettingsError::backendNotConfigured}},
         false,
         notConfigured,
         false,
         {{"cloudSync.lastContext.enabled.v1", false}}},
        {"turning on signed out",
         {},
         ready,
         {SetContext{ready, std::nullopt}, Enable{true, SyncSettingsError::signedOut}},
         false,
         ready,
         false,
         none},
        {"turning off signed out writes only the mirrors",
         {},
         ready,
         {Enable{false}},
         false,
         ready,
         false,
         {{"cloudSync.metadata.enabled.v1", false},
          {"cloudSync.passwords.enabled.v1", false},
          {"cloudSync.lastContext.enabled.v1", false}}},
        {"turning off an account's switch",
         {{"cloudSync.all.enabled.v2.A", true}},
         ready,
         {SetContext{ready, "A"}, Enable{false}},
         false,
         ready,
         false,
         {{"cloudSync.all.enabled.v2.A", false},
          {"cloudSync.metadata.enabled.v1", false},
          {"cloudSync.passwords.enabled.v1", false},
          {"cloudSync.lastContext.enabled.v1", false}}},
        {"an empty account identifier is a key of its own",
         {},
         ready,
         {SetContext{ready, ""}, Enable{true}},
         true,
         ready,
         true,
         {{"cloudSync.all.enabled.v2.", true},
          {"cloudSync.metadata.enabled.v1", true},
          {"cloudSync.passwords.enabled.v1", true},
          {"cloudSync.lastContext.enabled.v1", true}}},
        {"a switch that is not a boolean reads as off",
         {{"cloudSync.all.enabled.v2.A", "true"}},
         ready,
         {SetContext{ready, "A"}},
         false,
         ready,
         false,
         {{"cloudSync.all.enabled.v2.A", "true"}, {"cloudSync.lastContext.enabled.v1", false}}},
        {"recovery falls back to the mirror",
         {{"cloudSync.metadata.enabled.v1", true}},
         ready,
         {},
         false,
         ready,
         true,
         {{"cloudSync.metadata.enabled.v1", true}}},
        {"recovery follows the last context over the mirror",
         {{"cloudSync.metadata.enabled.v1", true}, {"cloudSync.lastContext.enabled.v1", false}},
         ready,
         {},
         false,
         ready,
         false,
         {{"cloudSync.metadata.enabled.v1", true}, {"cloudSync.lastContext.enabled.v1", false}}},
        {"a last context that is not a boolean is passed over",
         {{"cloudSync.metadata.enabled.v1", true}, {"cloudSync.lastContext.enabled.v1", 0}},
         ready,
         {},
         false,
         ready,
         true,
         {{"cloudSync.metadata.enabled.v1", true}, {"cloudSync.lastContext.enabled.v1", 0}}},
    };

    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        TemporaryDirectory dir;
        // A new folder for each row, so no key can leak from one case into the next.
        const std::string path = dir.file("config/user-defaults.json");
        {
            // Scoped so that the seeding object is gone before the process under test opens the
            // same file.
            UserDefaults seed(QString::fromStdString(path));
            for (const auto& [key, value] : entry.seed) {
                // The generic lambda stores each alternative with its own type, which lets rows
                // plant the text "true" or the number 0 where the store expects a boolean. The key
                // is captured by initializer because a structured binding cannot be captured
                // directly before C++20.
                std::visit([&seed, key = key](auto stored) { seed.set(QString::fromLatin1(key), stored); }, value);
            }
        }
        auto process = std::make_unique<Process>(path, entry.initialAvailability);
        for (const Step& step : entry.steps) {
            if (const auto* context = std::get_if<SetContext>(&step)) {
                process->store.setContext(context->availability, context->ownerUID);
            } else if (const auto* enable = std::get_if<Enable>(&step)) {
                // Remembered so that a refused change can be shown to have left the visible switch
                // alone.
                const bool before = process->store.metadataSyncEnabled();
                auto outcome = process->store.setMetadataSyncEnabled(enable->enabled);
                if (enable->error) {
                    ASSERT_FALSE(outcome.ok());
                    EXPECT_EQ(outcome.error(), *enable->error);
                    EXPECT_EQ(process->store.metadataSyncEnabled(), before);
                } else {
                    EXPECT_TRUE(outcome.ok());
                }
            } else {
                // Destroyed before the replacement is made: the assignment alone would build the
                // new Process while the old one was still open on the file.
                process.reset();
                process = std::make_unique<Process>(path, std::get<Relaunch>(step).availability);
                // Even with an account's key stored as true, the switch reads off until a
                // SetContext names that account.
                EXPECT_FALSE(process->store.metadataSyncEnabled());
            }
            // Both flags follow one switch, so they must agree after any step, including a refused
            // one.
            EXPECT_EQ(process->store.passwordSyncEnabled(), process->store.metadataSyncEnabled());
        }
        EXPECT_EQ(process->store.metadataSyncEnabled(), entry.enabled);
        EXPECT_EQ(process->store.passwordSyncEnabled(), entry.enabled);
        EXPECT_EQ(process->store.availability(), entry.availability);
        EXPECT_EQ(process->store.sessionRecoveryEnabled(), entry.sessionRecovery);
        // Closed first, so the checks below see what reached the file and not what this process
        // held in memory.
        process.reset();

        UserDefaults reopened(QString::fromStdString(path));
        // This store is given no context, so its answer comes from the persisted keys. It is also
        // built before the file is compared, so a constructor that wrote anything would fail the
        // next check.
        EXPECT_EQ(SyncSettingsStore(reopened, ready).sessionRecoveryEnabled(), entry.sessionRecovery);
        EXPECT_EQ(fileContents(path), entry.persisted);
    }
}

TEST(SyncSettingsStore, NotifiesEachRealChangeInTheOrderOfTheOperation)
{
    TemporaryDirectory dir;
    UserDefaults defaults(QString::fromStdString(dir.file("defaults.json")));
    // Stored before the store exists, so the first SetContext for A has an enabled switch to
    // reveal.
    defaults.set(QStringLiteral("cloudSync.all.enabled.v2.A"), true);
    // Starting as notConfigured makes the later move to ready a real availability change.
    SyncSettingsStore store(defaults, notConfigured);

    std::vector<std::string> order;
    QObject::connect(&store, &SyncSettingsStore::availabilityChanged, [&] {
        // Published before the flags: the account's switch is not shown yet.
        EXPECT_FALSE(store.metadataSyncEnabled());
        order.push_back("availability");
    });
    QObject::connect(&store, &SyncSettingsStore::metadataSyncEnabledChanged, [&] {
        // to_string promotes the boolean to an integer, hence "metadata=1" and "metadata=0".
        order.push_back("metadata=" + std::to_string(store.metadataSyncEnabled()));
    });
    QObject::connect(&store, &SyncSettingsStore::passwordSyncEnabledChanged, [&] {
        order.push_back("passwords=" + std::to_string(store.passwordSyncEnabled()));
    });

    // One call moves three values: availability from notConfigured to ready, then both flags from
    // off to on, with one signal apiece.
    store.setContext(ready, std::string("A"));
    EXPECT_EQ(order, (std::vector<std::string>{"availability", "metadata=1", "passwords=1"}));

    order.clear();
    // The same context and an already enabled switch change no value, so both calls succeed
    // silently. The streamed order.front() is evaluated only if the expectation fails, when the
    // vector has an element.
    store.setContext(ready, std::string("A"));
    ASSERT_TRUE(store.setMetadataSyncEnabled(true).ok());
    EXPECT_TRUE(order.empty()) << order.front();

    // Availability stays ready here, so only the two flags are announced, metadata first.
    ASSERT_TRUE(store.setMetadataSyncEnabled(false).ok());
    EXPECT_EQ(order, (std::vector<std::string>{"metadata=0", "passwords=0"}));
}
