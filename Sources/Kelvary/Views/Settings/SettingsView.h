#pragma once

// The settings window: its pages as the tabs of one fixed-size window (content 720 by 590), and the one place
// that presents what the pages ask for: the file importer and exporter, the import preview, the shortcut
// recorder, the sync activation and the sync self-test, and the single alert "無法完成操作". It carries out
// the import and export requests the "資料" menu relays, when it comes on screen and whenever a new request
// arrives, and consumes each once handled. Built when the window opens and destroyed when it closes, so each
// opening starts on "外觀" with nothing pending; the sync self-test store it owns lives exactly as long.

#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/Common/AppUpdaterStore.h"
#include "Kelvary/Services/Shortcuts/AppShortcutAction.h"
#include "Kelvary/Views/Settings/SettingsFilePanels.h"
#include "Kelvary/Views/Settings/SettingsSyncStores.h"
#include "Kelvary/Views/Settings/TransferJSONFile.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMessageBox;
class QTabWidget;

namespace Kelvary {

class AccountSyncSettingsPage;
class AppAppearanceStore;
class AppShortcutStore;
class AppearanceSettingsPage;
class DataTransferCoordinator;
class DataTransferSettingsPage;
class HostStore;
class ImportPreviewView;
class ShortcutRecorderView;
class ShortcutsSettingsPage;
class SyncDiagnosticsView;
class TerminalMessageHighlightPreference;
class UnifiedSyncActivationView;

enum class SettingsTab { accountAndSync, appearance, shortcuts, dataTransfer };

QString settingsTabLabel(SettingsTab tab);
const char* settingsTabSymbol(SettingsTab tab);

class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentWidth = 720;
    static constexpr int contentHeight = 590;
    static constexpr int tabPadding = 14;

    struct Stores {
        HostStore& hostStore;
        DataTransferCoordinator& dataTransferCoordinator;
        AppShortcutStore& shortcutStore;
        AppAppearanceStore& appearanceStore;
        TerminalMessageHighlightPreference& messageHighlight;
    };

    SettingsView(Stores stores, SettingsSyncStores sync, SettingsFilePanels panels, QWidget* parent = nullptr);
    ~SettingsView() override;

    // "Corvane <version> · Build <build>", with " · <build date>" when the build has one.
    static QString appBuildDescription(const AppInfoValues& info = AppUpdaterStore::buildInfo());

    SettingsTab selectedTab() const;
    void setSelectedTab(SettingsTab tab);

    // A pending menu request: the data transfer tab, then the export or the importer; the request consumed.
    void handleRequestedAction();

    // The data transfer page's actions.
    void showImporter();
    void beginExport();
    void handleSelectedImportFile(const Result<std::vector<std::string>, std::string>& result);

    const std::optional<QString>& statusMessage() const { return statusMessage_; }
    void setStatusMessage(std::optional<QString> message);
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // A text raises the alert (or shows in the one up); none leaves it to close.
    void setErrorMessage(std::optional<QString> message);
    const std::optional<TransferJSONFile>& exportFile() const { return exportFile_; }
    const QString& exportFilename() const { return exportFilename_; }
    const std::optional<PendingHostImport>& pendingImport() const { return pendingImport_; }
    const std::optional<AppShortcutAction>& shortcutEditorAction() const { return shortcutEditorAction_; }
    void setShortcutEditorAction(std::optional<AppShortcutAction> action);
    // True presents the activation sheet; it turns false when the sheet closes.
    bool showingUnifiedSyncSetup() const { return showingUnifiedSyncSetup_; }
    void setShowingUnifiedSyncSetup(bool showing);
    // The expansion of the account page's debugging group, kept while the window lives.
    bool showingSyncDiagnosticsDetails() const { return showingSyncDiagnosticsDetails_; }
    void setShowingSyncDiagnosticsDetails(bool showing);
    // True presents the self-test sheet; it turns false when the sheet closes.
    bool showingSyncDiagnostics() const { return showingSyncDiagnostics_; }
    void setShowingSyncDiagnostics(bool showing);
    // The window's self-test, kept across presentations of its sheet.
    SyncDiagnosticsStore* syncDiagnosticsStore() const { return syncDiagnosticsStore_.get(); }

    // What is presented, while it is.
    ImportPreviewView* importPreview() const;
    ShortcutRecorderView* shortcutRecorder() const;
    UnifiedSyncActivationView* unifiedSyncActivation() const;
    SyncDiagnosticsView* syncDiagnostics() const;
    QMessageBox* errorAlert() const;

    QTabWidget* tabs() const { return tabs_; }
    AccountSyncSettingsPage* accountPage() const { return accountPage_; }
    AppearanceSettingsPage* appearancePage() const { return appearancePage_; }
    ShortcutsSettingsPage* shortcutsPage() const { return shortcutsPage_; }
    DataTransferSettingsPage* dataTransferPage() const { return dataTransferPage_; }

    // The local time the export's file name is dated by; the clock by default.
    void setNow(std::function<QDateTime()> now) { now_ = std::move(now); }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void presentImporter();
    void presentExporter();
    void presentImportPreview();
    void presentShortcutRecorder();
    void presentUnifiedSyncSetup();
    void presentSyncDiagnostics();
    void presentErrorAlert();
    void refreshTabIcons();
    QWidget* page(SettingsTab tab) const;

    Stores stores_;
    SettingsSyncStores sync_;
    SettingsFilePanels panels_;
    std::function<QDateTime()> now_;
    bool handledFirstShow_ = false;

    bool showingImporter_ = false;
    bool showingExporter_ = false;
    std::optional<TransferJSONFile> exportFile_;
    QString exportFilename_;
    std::optional<PendingHostImport> pendingImport_;
    std::optional<QString> statusMessage_;
    std::optional<QString> errorMessage_;
    std::optional<AppShortcutAction> shortcutEditorAction_;
    bool showingUnifiedSyncSetup_ = false;
    bool showingSyncDiagnostics_ = false;
    bool showingSyncDiagnosticsDetails_ = false;
    std::unique_ptr<SyncDiagnosticsStore> syncDiagnosticsStore_;

    QTabWidget* tabs_ = nullptr;
    AccountSyncSettingsPage* accountPage_ = nullptr;
    AppearanceSettingsPage* appearancePage_ = nullptr;
    ShortcutsSettingsPage* shortcutsPage_ = nullptr;
    DataTransferSettingsPage* dataTransferPage_ = nullptr;
    QPointer<ImportPreviewView> importPreview_;
    QPointer<ShortcutRecorderView> shortcutRecorder_;
    QPointer<UnifiedSyncActivationView> unifiedSyncActivation_;
    QPointer<SyncDiagnosticsView> syncDiagnostics_;
    QPointer<QMessageBox> errorAlert_;
};

} // namespace Kelvary
