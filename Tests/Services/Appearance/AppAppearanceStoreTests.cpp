// Test labels: app
// The appearance store over real preference files: what a stored choice reads as (and that an unknown one
// stays stored untouched), what selecting writes and announces, and how the automatic choice follows the
// desktop's reports while a fixed one ignores them. The desktop side here is a value the test sets; the
// real portal drives the store in the window tests.

#include "Kelvary/Services/Appearance/AppAppearanceStore.h"

#include "Support/FileEnvironment.h"
#include "Support/TemporaryDirectory.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

using namespace Kelvary;

namespace {

class CoreApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { application_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "appearance";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> application_;
};
const auto* const appAppearanceStoreCore = OndrelTest::addFileEnvironment(__FILE__, new CoreApplicationEnvironment);

class SetDesktop : public SystemAppearance {
public:
    ColorScheme colorScheme() const override { return scheme; }
    void report(ColorScheme next)
    {
        scheme = next;
        emit colorSchemeReported();
    }
    ColorScheme scheme = ColorScheme::light;
};

class AppAppearanceStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults = std::make_unique<UserDefaults>(QString::fromStdString(directory.file("defaults.json")));
    }

    std::unique_ptr<AppAppearanceStore> makeStore()
    {
        return std::make_unique<AppAppearanceStore>(*defaults, desktop);
    }

    std::optional<QString> stored() const { return defaults->stringValue(QStringLiteral("appearanceTheme")); }

    // Reports are handled on a later turn of the event loop.
    static void deliver() { QCoreApplication::processEvents(); }

    TestSupport::TemporaryDirectory directory;
    std::unique_ptr<UserDefaults> defaults;
    SetDesktop desktop;
};

} // namespace

TEST_F(AppAppearanceStoreTest, AStoredChoiceReadsAsItsThemeAndAnythingElseAsAutomaticLeftStored)
{
    struct Case {
        std::optional<QString> value;
        AppTheme theme;
        ColorScheme scheme;
    };
    // The desktop is dark throughout, so automatic shows as dark and light as light.
    const Case cases[] = {
        {std::nullopt, AppTheme::automatic, ColorScheme::dark},
        {QStringLiteral("automatic"), AppTheme::automatic, ColorScheme::dark},
        {QStringLiteral("light"), AppTheme::light, ColorScheme::light},
        {QStringLiteral("dark"), AppTheme::dark, ColorScheme::dark},
        {QStringLiteral("Dark"), AppTheme::automatic, ColorScheme::dark},
        {QStringLiteral("LIGHT"), AppTheme::automatic, ColorScheme::dark},
        {QStringLiteral(" light"), AppTheme::automatic, ColorScheme::dark},
        {QStringLiteral("sepia"), AppTheme::automatic, ColorScheme::dark},
        {QString(), AppTheme::automatic, ColorScheme::dark},
    };
    desktop.scheme = ColorScheme::dark;
    for (const Case& c : cases) {
        const QString shown = c.value ? *c.value : QStringLiteral("<none>");
        if (c.value)
            ASSERT_TRUE(defaults->set(QStringLiteral("appearanceTheme"), *c.value));
        else
            ASSERT_TRUE(defaults->remove(QStringLiteral("appearanceTheme")));
        const auto store = makeStore();
        EXPECT_EQ(store->selectedTheme(), c.theme) << shown.toStdString();
        EXPECT_EQ(store->effectiveColorScheme(), c.scheme) << shown.toStdString();
        EXPECT_EQ(stored(), c.value) << shown.toStdString();
    }

    // A value of another type is no theme either.
    ASSERT_TRUE(defaults->set(QStringLiteral("appearanceTheme"), qint64(2)));
    EXPECT_EQ(makeStore()->selectedTheme(), AppTheme::automatic);
}

TEST_F(AppAppearanceStoreTest, SelectingStoresTheChoiceSurvivingARestartAndAnUnknownOneChangesNothing)
{
    auto store = makeStore();
    QSignalSpy themes(store.get(), &AppAppearanceStore::selectedThemeChanged);
    QSignalSpy schemes(store.get(), &AppAppearanceStore::effectiveColorSchemeChanged);

    store->selectTheme(QStringLiteral("dark"));
    EXPECT_EQ(store->selectedTheme(), AppTheme::dark);
    EXPECT_EQ(store->effectiveColorScheme(), ColorScheme::dark);
    EXPECT_EQ(stored(), QStringLiteral("dark"));
    EXPECT_EQ(themes.count(), 1);
    EXPECT_EQ(schemes.count(), 1);

    // Picking the same theme again writes it and announces the scheme again, unchanged as it is.
    ASSERT_TRUE(defaults->remove(QStringLiteral("appearanceTheme")));
    store->selectTheme(QStringLiteral("dark"));
    EXPECT_EQ(stored(), QStringLiteral("dark"));
    EXPECT_EQ(themes.count(), 1);
    EXPECT_EQ(schemes.count(), 2);

    for (const char* unknown : {"Dark", "system", "", "light "}) {
        store->selectTheme(QString::fromUtf8(unknown));
        EXPECT_EQ(store->selectedTheme(), AppTheme::dark) << unknown;
        EXPECT_EQ(stored(), QStringLiteral("dark")) << unknown;
    }
    EXPECT_EQ(themes.count(), 1);
    EXPECT_EQ(schemes.count(), 2);

    // The choice is read back from the file by the next start; the scheme is worked out anew.
    store.reset();
    defaults = std::make_unique<UserDefaults>(QString::fromStdString(directory.file("defaults.json")));
    EXPECT_EQ(makeStore()->selectedTheme(), AppTheme::dark);
    defaults->set(QStringLiteral("appearanceTheme"), QStringLiteral("automatic"));
    desktop.scheme = ColorScheme::dark;
    EXPECT_EQ(makeStore()->effectiveColorScheme(), ColorScheme::dark);
}

TEST_F(AppAppearanceStoreTest, AutomaticFollowsEachDesktopSwitchAndAnUnchangedReportPublishesNothing)
{
    const auto store = makeStore();
    ASSERT_EQ(store->selectedTheme(), AppTheme::automatic);
    ASSERT_EQ(store->effectiveColorScheme(), ColorScheme::light);
    QSignalSpy schemes(store.get(), &AppAppearanceStore::effectiveColorSchemeChanged);

    desktop.report(ColorScheme::dark);
    // Handled on the next turn of the loop, not inside the report.
    EXPECT_EQ(store->effectiveColorScheme(), ColorScheme::light);
    deliver();
    EXPECT_EQ(store->effectiveColorScheme(), ColorScheme::dark);
    EXPECT_EQ(schemes.count(), 1);

    desktop.report(ColorScheme::dark);
    deliver();
    EXPECT_EQ(schemes.count(), 1);

    desktop.report(ColorScheme::light);
    deliver();
    EXPECT_EQ(store->effectiveColorScheme(), ColorScheme::light);
    EXPECT_EQ(schemes.count(), 2);
}

TEST_F(AppAppearanceStoreTest, AFixedThemeIgnoresTheDesktopUntilAutomaticIsPickedAgain)
{
    const auto store = makeStore();
    store->selectTheme(QStringLiteral("light"));
    QSignalSpy schemes(store.get(), &AppAppearanceStore::effectiveColorSchemeChanged);

    desktop.report(ColorScheme::dark);
    deliver();
    EXPECT_EQ(store->effectiveColorScheme(), ColorScheme::light);
    EXPECT_EQ(schemes.count(), 0);

    // The desktop's scheme at once, without waiting for its next report.
    store->selectTheme(QStringLiteral("automatic"));
    EXPECT_EQ(store->effectiveColorScheme(), ColorScheme::dark);
    EXPECT_EQ(schemes.count(), 1);

    store->selectTheme(QStringLiteral("dark"));
    desktop.report(ColorScheme::light);
    deliver();
    EXPECT_EQ(store->effectiveColorScheme(), ColorScheme::dark);
}

TEST_F(AppAppearanceStoreTest, AReportQueuedBeforeTheStoreIsGoneReachesNothing)
{
    auto store = makeStore();
    desktop.report(ColorScheme::dark);
    store.reset();
    deliver();
    SUCCEED();
}
