// Test labels: ui
// The terminals' history setting: its preference (10,000 lines when nothing is stored, a number of lines kept
// as given within 0 ... 1,000,000, unlimited capped by the computer's memory, kept in the preferences file
// across restarts, announced only when it changes) and its rows on the appearance page, which write through the
// preference and follow it.

#include "Kelvary/Platform/Desktop/SystemAppearance.h"
#include "Kelvary/Services/Appearance/AppAppearanceStore.h"
#include "Kelvary/Services/Appearance/TerminalMessageHighlightPreference.h"
#include "Kelvary/Services/Appearance/TerminalScrollbackPreference.h"
#include "Kelvary/Views/Settings/AppearanceSettingsPage.h"

#include "Support/FileEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include <QCheckBox>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace Kelvary;

namespace {

// Tests the history preference alone and then behind the appearance page, each time from a fresh
// fixture over a preferences file in a temporary directory. The first test drives the setters,
// counts change signals, then rebuilds the objects over the same file. The second changes widgets
// and preference in turn and expects each to follow the other. Both also look at the stored key
// directly, so a getter cannot hide what was written.
const auto* const views = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class LightDesktop : public SystemAppearance {
public:
    ColorScheme colorScheme() const override { return ColorScheme::light; }
};

class TerminalScrollbackSetting : public ::testing::Test {
protected:
    QString file() const { return QString::fromStdString(directory.file("defaults.json")); }

    // Declaration order matters: the defaults need the directory's path and the preference needs
    // the defaults, and destruction runs the other way round.
    TestSupport::TemporaryDirectory directory;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(file());
    std::unique_ptr<TerminalScrollbackPreference> preference = std::make_unique<TerminalScrollbackPreference>(*defaults);
};

} // namespace

TEST_F(TerminalScrollbackSetting, LinesAreKeptAsGivenAndUnlimitedIsTheMemoryCap)
{
    EXPECT_FALSE(preference->unlimited());
    EXPECT_EQ(preference->historyLines(), 10'000);
    int announced = 0;
    QObject::connect(preference.get(), &TerminalScrollbackPreference::changed, [&] { ++announced; });

    struct Case {
        std::int64_t asked;
        std::int64_t kept;
    };
    // The order decides the count below: 10,000 to 200,000, to 0, to 1,000,000 and to 50 are four
    // changes, while -5 is clamped to the 0 already held.
    for (const Case& c : {Case{200'000, 200'000}, Case{0, 0}, Case{-5, 0}, Case{2'000'000, 1'000'000}, Case{50, 50}}) {
        preference->setLines(c.asked);
        EXPECT_EQ(preference->historyLines(), c.kept) << c.asked;
        EXPECT_EQ(defaults->integerValue(QString::fromLatin1(TerminalScrollbackPreference::key)), c.kept);
    }
    EXPECT_EQ(announced, 4) << "-5 after 0 changes nothing";
    preference->setLines(50);
    EXPECT_EQ(announced, 4);

    preference->setUnlimited(true);
    EXPECT_TRUE(preference->unlimited());
    EXPECT_EQ(announced, 5);
    // Only a lower bound, since the exact cap depends on the memory of the machine running the
    // test.
    EXPECT_GE(preference->historyLines(), TerminalScrollbackPreference::defaultLines);
    // A quarter of the memory in 200-column lines, never below the default.
    EXPECT_EQ(TerminalScrollbackPreference::unlimitedLineCap(24ull << 30), (24ll << 30) / 4 / 5'000);
    // 64 MiB / 4 / 5,000 is 3,355 lines, so the default wins. The 24 GiB case gives 1,288,490,
    // which shows that the 1,000,000 limit of setLines does not apply here.
    EXPECT_EQ(TerminalScrollbackPreference::unlimitedLineCap(64ull << 20), 10'000);
    EXPECT_EQ(TerminalScrollbackPreference::unlimitedLineCap(0), 10'000);

    // Kept across a restart, as the preferences file holds it.
    preference.reset();
    defaults = std::make_unique<UserDefaults>(file());
    preference = std::make_unique<TerminalScrollbackPreference>(*defaults);
    EXPECT_TRUE(preference->unlimited());
    // The 50 lines set before unlimited are not remembered: switching it off gives the default.
    preference->setUnlimited(false);
    EXPECT_EQ(preference->historyLines(), 10'000);
    defaults->set(QString::fromLatin1(TerminalScrollbackPreference::key), QStringLiteral("many"));
    EXPECT_EQ(preference->historyLines(), 10'000) << "a value that is no number reads as the default";
}

TEST_F(TerminalScrollbackSetting, TheAppearancePageWritesThroughThePreferenceAndFollowsIt)
{
    LightDesktop desktop;
    AppAppearanceStore appearance(*defaults, desktop);
    TerminalMessageHighlightPreference highlight(*defaults);
    // Declared after the stores it is given, so the page is destroyed before them.
    AppearanceSettingsPage page(appearance, highlight, nullptr, preference.get());
    QSpinBox* lines = page.scrollbackLines();
    QCheckBox* unlimited = page.unlimitedScrollback();
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->value(), 10'000);
    EXPECT_FALSE(unlimited->isChecked());
    // Filling the widgets while the page is built must not store a value.
    EXPECT_FALSE(defaults->contains(QString::fromLatin1(TerminalScrollbackPreference::key)));

    lines->setValue(250'000);
    EXPECT_EQ(preference->historyLines(), 250'000);
    // click() acts as the user would, toggling the box and emitting clicked, which setChecked()
    // would not.
    unlimited->click();
    EXPECT_TRUE(preference->unlimited());
    EXPECT_FALSE(lines->isEnabled());
    unlimited->click();
    EXPECT_FALSE(preference->unlimited());
    EXPECT_TRUE(lines->isEnabled());
    // The 250,000 entered earlier is gone here too.
    EXPECT_EQ(lines->value(), 10'000);

    preference->setLines(3'000);
    EXPECT_EQ(lines->value(), 3'000) << "the page shows what the preference holds";
    page.grab().save(QString::fromStdString((std::filesystem::current_path() / "terminal-scrollback-setting.png").string()));
}
