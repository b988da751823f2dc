#pragma once

// The settings window over real stores on a fresh application-support root: the host store of the sheet
// tests, the shortcut table, the appearance choice and the highlight switch in a preferences file of the
// test's own, a desktop whose scheme the test sets, the data transfer relay, file panels that answer as the
// test tells them and count how often they were opened, and the sync stores of the account tab
// (SettingsSyncTestStores). The cloud is not configured unless a test makes the stores over a configuration
// (sign-in `unavailable`); the account tests configure it against real peers.

#include "Support/Hosts/HostSheetFixture.h"
#include "Views/Settings/SettingsSyncTestStores.h"

#include "Support/TemporaryDirectory.h"

#include "Kelvary/Platform/Desktop/SystemAppearance.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Appearance/AppAppearanceStore.h"
#include "Kelvary/Services/Appearance/TerminalMessageHighlightPreference.h"
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Services/Transfer/DataTransferCoordinator.h"
#include "Kelvary/Views/Settings/SettingsView.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace UITest {

class FixedDesktopAppearance : public Kelvary::SystemAppearance {
public:
    Kelvary::ColorScheme colorScheme() const override { return scheme; }
    Kelvary::ColorScheme scheme = Kelvary::ColorScheme::light;
};

// The person at the file panels: each importer opening takes the next answer (none left: cancel), each
// exporter opening answers `exportLocation` (none: cancel).
struct RecordedFilePanels {
    std::deque<Kelvary::Result<std::vector<std::string>, std::string>> importAnswers;
    std::optional<std::string> exportLocation;
    int importOpenings = 0;
    int exportOpenings = 0;
    std::vector<QString> suggestedNames;

    Kelvary::SettingsFilePanels panels()
    {
        Kelvary::SettingsFilePanels result;
        result.chooseImportFile = [this](QWidget*) -> Kelvary::Result<std::vector<std::string>, std::string> {
            ++importOpenings;
            if (importAnswers.empty()) return std::vector<std::string>{};
            auto answer = importAnswers.front();
            importAnswers.pop_front();
            return answer;
        };
        result.chooseExportLocation = [this](QWidget*, const QString& suggested) {
            ++exportOpenings;
            suggestedNames.push_back(suggested);
            return exportLocation;
        };
        return result;
    }

    void chooseFile(const std::string& path) { importAnswers.push_back(std::vector<std::string>{path}); }
};

class SettingsWindowTest : public HostSheetTest, protected SettingsSyncTestStores {
protected:
    void SetUp() override
    {
        HostSheetTest::SetUp();
        if (HasFatalFailure()) return;
        defaults = std::make_unique<Kelvary::UserDefaults>(QString::fromStdString(directory.file("defaults.json")));
        shortcuts = std::make_unique<Kelvary::AppShortcutStore>(*defaults);
        appearance = std::make_unique<Kelvary::AppAppearanceStore>(*defaults, desktop);
        highlight = std::make_unique<Kelvary::TerminalMessageHighlightPreference>(*defaults);
        coordinator = std::make_unique<Kelvary::DataTransferCoordinator>();
        placeSyncStores(*defaults, *vault, keychain, *passwords, directory.path());
    }

    void TearDown() override
    {
        window.reset();
        releaseSyncStores();
        coordinator.reset();
        highlight.reset();
        appearance.reset();
        shortcuts.reset();
        defaults.reset();
        HostSheetTest::TearDown();
    }

    Kelvary::SettingsView& openSettings()
    {
        window = std::make_unique<Kelvary::SettingsView>(
            Kelvary::SettingsView::Stores{*store, *coordinator, *shortcuts, *appearance, *highlight}, syncStores(),
            files.panels());
        window->show();
        QApplication::processEvents();
        return *window;
    }

    // The alert's message once it is up, after the queued presentations have run.
    QString alertMessage()
    {
        waitUntil([&] { return window->errorAlert() != nullptr; });
        return window->errorAlert() ? window->errorAlert()->informativeText() : QString();
    }

    void dismissAlert()
    {
        ASSERT_NE(window->errorAlert(), nullptr);
        for (QAbstractButton* button : window->errorAlert()->buttons()) {
            if (button->text() == text("好")) button->click();
        }
        QApplication::processEvents();
    }

    TestSupport::TemporaryDirectory directory;
    FixedDesktopAppearance desktop;
    std::unique_ptr<Kelvary::UserDefaults> defaults;
    std::unique_ptr<Kelvary::AppShortcutStore> shortcuts;
    std::unique_ptr<Kelvary::AppAppearanceStore> appearance;
    std::unique_ptr<Kelvary::TerminalMessageHighlightPreference> highlight;
    std::unique_ptr<Kelvary::DataTransferCoordinator> coordinator;
    RecordedFilePanels files;
    std::unique_ptr<Kelvary::SettingsView> window;
};

} // namespace UITest
