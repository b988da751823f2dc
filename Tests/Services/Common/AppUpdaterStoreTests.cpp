// Test labels: app
// The update command's store: which build-time configurations would be complete enough to start an
// updater (scheme, lab-mode loopback hosts spelled exactly, blank keys, values of the wrong type), and that in
// every mode the command stays enabled and asks for the not-connected notice without starting anything.

#include <gtest/gtest.h>

#include <QVariant>

#include <string>
#include <vector>

#include "Kelvary/Services/Common/AppUpdaterStore.h"

using namespace Kelvary;

namespace {

// Feeds hand-made value maps to AppUpdateConfiguration and checks what it reads from them and
// whether the result counts as ready, then drives AppUpdaterStore with the build's own values and
// with a ready set. The store's outcome is observed through its noticeRequested signal. Readiness
// and the command are separate matters: a ready configuration changes what isReady() reports, but
// checkForUpdates() still ends in the notice.
constexpr const char* feedKey = AppUpdateConfiguration::feedURLKey;
constexpr const char* publicKey = AppUpdateConfiguration::publicKeyKey;
constexpr const char* labKey = AppUpdateConfiguration::labModeKey;
const QString key = QStringLiteral("MCowBQYDK2VwAyEAexample");

// One row of the table: the values handed to the configuration and the verdict expected. The name
// is printed on failure, since a loop gives every row the same source line.
struct ReadinessCase {
    std::string name;
    AppInfoValues info;
    bool ready;
};

TEST(AppUpdateConfigurationTest, ReadinessFollowsSchemeLoopbackHostAndKey)
{
    const QString localFeed = QStringLiteral("http://localhost:8080/appcast.xml");
    const std::vector<ReadinessCase> cases = {
        {"no values at all", {}, false},
        {"https in capitals, no lab mode", {{feedKey, QStringLiteral("HTTPS://updates.example.org/feed")}, {publicKey, key}}, true},
        {"https without a key", {{feedKey, QStringLiteral("https://updates.example.org/feed")}}, false},
        {"https with a blank key", {{feedKey, QStringLiteral("https://u.example/f")}, {publicKey, QStringLiteral(" \t\r\n ")}}, false},
        {"https with a key that is not text", {{feedKey, QStringLiteral("https://u.example/f")}, {publicKey, QVariant(42)}}, false},
        {"http localhost, lab mode true", {{feedKey, localFeed}, {publicKey, key}, {labKey, true}}, true},
        {"http 127.0.0.1 with user and port, lab mode true",
         {{feedKey, QStringLiteral("http://me@127.0.0.1:9/f")}, {publicKey, key}, {labKey, true}}, true},
        {"http localhost, lab mode false", {{feedKey, localFeed}, {publicKey, key}, {labKey, false}}, false},
        {"http localhost, lab mode missing", {{feedKey, localFeed}, {publicKey, key}}, false},
        {"http localhost, lab mode a text", {{feedKey, localFeed}, {publicKey, key}, {labKey, QStringLiteral("YES")}}, false},
        {"http 127.0.0.2, lab mode true", {{feedKey, QStringLiteral("http://127.0.0.2/f")}, {publicKey, key}, {labKey, true}}, false},
        {"http LOCALHOST, lab mode true", {{feedKey, QStringLiteral("http://LOCALHOST/f")}, {publicKey, key}, {labKey, true}}, false},
        {"http other host, lab mode true", {{feedKey, QStringLiteral("http://example.org/f")}, {publicKey, key}, {labKey, true}}, false},
        {"http without a host, lab mode true", {{feedKey, QStringLiteral("http:localhost")}, {publicKey, key}, {labKey, true}}, false},
        {"ftp, lab mode true", {{feedKey, QStringLiteral("ftp://localhost/f")}, {publicKey, key}, {labKey, true}}, false},
        {"file, lab mode true", {{feedKey, QStringLiteral("file:///tmp/feed")}, {publicKey, key}, {labKey, true}}, false},
        {"feed that does not parse", {{feedKey, QStringLiteral("https://exa mple.org/")}, {publicKey, key}}, false},
        {"feed that is not text", {{feedKey, QVariant(true)}, {publicKey, key}}, false},
        {"feed without a scheme", {{feedKey, QStringLiteral("updates.example.org/feed")}, {publicKey, key}}, false},
    };
    for (const auto& testCase : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
        EXPECT_EQ(AppUpdateConfiguration(testCase.info).isReady(), testCase.ready) << testCase.name;
    }
}

TEST(AppUpdateConfigurationTest, ValuesOfTheWrongTypeReadAsAbsent)
{
    // QVariant would gladly convert these: 7 to the text "7", false to "false", and the text
    // "true" to a boolean true. Reading must therefore test the stored type before taking the
    // value, or all three fields would be filled.
    const AppUpdateConfiguration configuration(
        {{feedKey, QVariant(7)}, {publicKey, QVariant(false)}, {labKey, QStringLiteral("true")}});
    EXPECT_FALSE(configuration.feedURL);
    EXPECT_FALSE(configuration.publicKey);
    EXPECT_FALSE(configuration.allowsLoopbackHTTP);
    // Wrongly typed values leave no trace: the result equals a configuration built from nothing.
    EXPECT_EQ(configuration, AppUpdateConfiguration());

    // The counterpart with correct types shows that the fields are filled when they should be, so
    // the absences above are not just a reader that never reads.
    const AppUpdateConfiguration read({{feedKey, QStringLiteral("https://u.example/f")}, {publicKey, key}, {labKey, true}});
    ASSERT_TRUE(read.feedURL);
    EXPECT_EQ(read.feedURL->host(), QStringLiteral("u.example"));
    EXPECT_EQ(read.publicKey, key.toStdString());
    EXPECT_TRUE(read.allowsLoopbackHTTP);
}

TEST(AppUpdaterStoreTest, DefaultBuildCarriesNoConfigurationAndTheCommandShowsTheNotice)
{
    // The version is always there; nothing of the update configuration is.
    const AppInfoValues info = AppUpdaterStore::buildInfo();
    EXPECT_EQ(info.count(AppUpdateConfiguration::feedURLKey), 0u);
    EXPECT_EQ(info.count(AppUpdateConfiguration::publicKeyKey), 0u);
    EXPECT_EQ(info.count(AppUpdateConfiguration::labModeKey), 0u);
    // ASSERT is needed because at() throws when the entry is missing.
    ASSERT_EQ(info.count("CFBundleShortVersionString"), 1u);
    EXPECT_EQ(info.at("CFBundleShortVersionString").typeId(), QMetaType::QString);
    EXPECT_FALSE(info.at("CFBundleShortVersionString").toString().isEmpty());
    AppUpdaterStore store;
    EXPECT_FALSE(store.configuration().isReady());
    // The command is offered although the configuration is not ready, so the user gets an
    // explanation instead of a disabled item.
    EXPECT_TRUE(store.canCheckForUpdates());

    std::vector<AppUpdateNotice> shown;
    // A lambda connected without a context object is called directly during the emit, so the
    // notice must have arrived by the time checkForUpdates() returns; no event loop runs here.
    QObject::connect(&store, &AppUpdaterStore::noticeRequested, [&](const AppUpdateNotice& notice) { shown.push_back(notice); });
    store.checkForUpdates();
    ASSERT_EQ(shown.size(), 1u);
    // The texts are compared in full, so any change of wording in the store has to be repeated
    // here.
    EXPECT_EQ(shown[0].message, "更新功能尚未連接正式來源");
    EXPECT_EQ(shown[0].informativeText,
              "Corvane 更新框架已經整合完成，但這個測試版本尚未放入正式更新網址與公開驗證金鑰，因此不會連線或下載任何檔案。");
    EXPECT_EQ(shown[0].buttonTitle, "好");
}

// Even with an https feed and a key, the command leads to the notice.
TEST(AppUpdaterStoreTest, ReadyConfigurationStillKeepsTheCommandOnTheNotice)
{
    AppUpdaterStore store({{feedKey, QStringLiteral("https://updates.example.org/feed")}, {publicKey, key}});
    EXPECT_TRUE(store.configuration().isReady());
    EXPECT_TRUE(store.canCheckForUpdates());
    int shown = 0;
    QObject::connect(&store, &AppUpdaterStore::noticeRequested, [&](const AppUpdateNotice&) { ++shown; });
    store.checkForUpdates();
    store.checkForUpdates();
    // Each call asks for its own notice: two calls give two, with no merging and no memory of one
    // already shown.
    EXPECT_EQ(shown, 2);
}

} // namespace
