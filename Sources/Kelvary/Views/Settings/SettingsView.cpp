/*
 * Runs the settings window from a few pieces of state, most with a presenter beside them: a setter
 * records what is wanted, and the presenter opens, replaces or dismisses the sheet to match. A
 * sheet's finished signal clears its state again, so the two end together. The pages reach these
 * setters through the actions handed to them at construction. File panels are opened from a
 * zero-delay timer, once the event that asked for them is done. Outcomes of import and export end
 * up in the data transfer page's status message or in the one error alert.
 */
#include "Kelvary/Views/Settings/SettingsView.h"

#include "Kelvary/Models/Transfer/HostTransferService.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Transfer/DataTransferCoordinator.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Settings/AccountSyncSettingsPage.h"
#include "Kelvary/Views/Settings/AppearanceSettingsPage.h"
#include "Kelvary/Views/Settings/DataTransferSettingsPage.h"
#include "Kelvary/Views/Settings/ImportPreviewView.h"
#include "Kelvary/Views/Settings/ShortcutRecorderView.h"
#include "Kelvary/Views/Settings/ShortcutsSettingsPage.h"
#include "Kelvary/Views/Settings/SyncDiagnosticsView.h"
#include "Kelvary/Views/Settings/UnifiedSyncActivationView.h"

#include <QEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace Kelvary {

using SheetStyle::text;

namespace {

// A tab's position here is its index in the tab widget, so dataTransfer is index 3. Adding,
// selecting, reading and drawing the tabs all rely on that match; a new tab also needs its case in
// page(), settingsTabLabel() and settingsTabSymbol().
constexpr SettingsTab tabOrder[] = {SettingsTab::accountAndSync, SettingsTab::appearance, SettingsTab::shortcuts,
                                    SettingsTab::dataTransfer};

// Only a value stored as a QString counts. A build number held as an integer gives nothing,
// although QVariant could convert it to text.
std::optional<QString> infoText(const AppInfoValues& info, const char* key)
{
    const auto found = info.find(key);
    if (found == info.end() || found->second.typeId() != QMetaType::QString) return std::nullopt;
    return found->second.toString();
}

} // namespace

QString settingsTabLabel(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::accountAndSync: return text("帳號與同步");
    case SettingsTab::appearance: return text("外觀");
    case SettingsTab::shortcuts: return text("快捷鍵");
    case SettingsTab::dataTransfer: return text("匯入與匯出");
    }
    return {};
}

const char* settingsTabSymbol(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::accountAndSync: return "icloud";
    case SettingsTab::appearance: return "paintbrush";
    case SettingsTab::shortcuts: return "keyboard";
    case SettingsTab::dataTransfer: return "arrow.left.arrow.right";
    }
    return "";
}

// The stores are held by reference, so each must outlive the window. The self-test store is made
// from the sync_ member, which therefore has to stay declared before it: members are initialised
// in order of declaration.
SettingsView::SettingsView(Stores stores, SettingsSyncStores sync, SettingsFilePanels panels, QWidget* parent)
    : QWidget(parent), stores_(stores), sync_(sync), panels_(std::move(panels)),
      now_([] { return QDateTime::currentDateTime(); }), exportFilename_(QStringLiteral("Corvane-Hosts")),
      syncDiagnosticsStore_(std::make_unique<SyncDiagnosticsStore>(sync_.diagnostics))
{
    setWindowTitle(text("設定"));
    setFixedSize(contentWidth, contentHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(tabPadding, tabPadding, tabPadding, tabPadding);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    layout->addWidget(tabs_);

    AccountSyncSettingsPage::Actions accountActions;
    accountActions.showActivation = [this] { setShowingUnifiedSyncSetup(true); };
    accountActions.showDiagnostics = [this] { setShowingSyncDiagnostics(true); };
    // The window records the value and hands it straight back to the page without comparing, so
    // the page must not report again when it is set, or the two would call each other without end.
    accountActions.setDetailsExpanded = [this](bool expanded) { setShowingSyncDiagnosticsDetails(expanded); };
    accountActions.showError = [this](const QString& message) { setErrorMessage(message); };
    AccountSyncSettingsPage::Environment environment;
    environment.buildLine = appBuildDescription();
    environment.guideURL = appInfoText(AppUpdaterStore::buildInfo(), AppInfoKeys::cloudSyncGuideURL);
    accountPage_ = new AccountSyncSettingsPage(sync_, std::move(environment), std::move(accountActions), tabs_);
    appearancePage_ = new AppearanceSettingsPage(stores_.appearanceStore, stores_.messageHighlight, tabs_);
    ShortcutsSettingsPage::Actions shortcutActions;
    shortcutActions.record = [this](AppShortcutAction action) { setShortcutEditorAction(action); };
    shortcutActions.showError = [this](const QString& message) { setErrorMessage(message); };
    shortcutsPage_ = new ShortcutsSettingsPage(stores_.shortcutStore, std::move(shortcutActions), tabs_);
    DataTransferSettingsPage::Actions transferActions;
    transferActions.chooseImportFile = [this] { showImporter(); };
    transferActions.beginExport = [this] { beginExport(); };
    dataTransferPage_ = new DataTransferSettingsPage(std::move(transferActions), tabs_);

    // page() returns the member pointers, so every page must have been built by now. The icons are
    // set by index and can only follow once the tabs exist.
    for (const SettingsTab tab : tabOrder) tabs_->addTab(page(tab), settingsTabLabel(tab));
    refreshTabIcons();
    // A tab widget starts on its first tab, which here is the account page, so the appearance tab
    // has to be chosen explicitly.
    setSelectedTab(SettingsTab::appearance);

    // Requests that arrive while the window is open; the one pending at opening is handled when it shows.
    connect(&stores_.dataTransferCoordinator, &DataTransferCoordinator::requestedActionChanged, this,
            &SettingsView::handleRequestedAction);
}

QWidget* SettingsView::page(SettingsTab tab) const
{
    switch (tab) {
    case SettingsTab::accountAndSync: return accountPage_;
    case SettingsTab::appearance: return appearancePage_;
    case SettingsTab::shortcuts: return shortcutsPage_;
    case SettingsTab::dataTransfer: return dataTransferPage_;
    }
    return nullptr;
}

SettingsView::~SettingsView()
{
    // The self-test sheet talks to the window's own store, which goes before the window's children do.
    delete syncDiagnostics_.data();
    // The sheets are children; they go with the window, without reporting back into it.
    for (QWidget* sheet : {static_cast<QWidget*>(importPreview_.data()), static_cast<QWidget*>(shortcutRecorder_.data()),
                           static_cast<QWidget*>(unifiedSyncActivation_.data()), static_cast<QWidget*>(errorAlert_.data())}) {
        // The children are deleted by the base destructor, after this class's members are gone; a
        // finished handler running then would write to destroyed state. A null pointer means that
        // sheet is not there.
        if (sheet) sheet->disconnect(this);
    }
}

ImportPreviewView* SettingsView::importPreview() const
{
    // The pointer turns null when the sheet is deleted. With WA_DeleteOnClose that happens from
    // the event loop, so a sheet that has just closed can still be returned for a moment. The same
    // holds for the other sheet accessors.
    return importPreview_;
}

ShortcutRecorderView* SettingsView::shortcutRecorder() const
{
    return shortcutRecorder_;
}

UnifiedSyncActivationView* SettingsView::unifiedSyncActivation() const
{
    return unifiedSyncActivation_;
}

SyncDiagnosticsView* SettingsView::syncDiagnostics() const
{
    return syncDiagnostics_;
}

QMessageBox* SettingsView::errorAlert() const
{
    return errorAlert_;
}

QString SettingsView::appBuildDescription(const AppInfoValues& info)
{
    // A missing version or build number is replaced by a fixed word, while a missing date drops
    // its whole part, separator included.
    QString description = QStringLiteral("Corvane ") + infoText(info, AppInfoKeys::shortVersion).value_or(text("開發版")) +
                          text(" · Build ") + infoText(info, AppInfoKeys::buildVersion).value_or(text("未知"));
    if (const auto date = infoText(info, AppInfoKeys::buildDate)) description += text(" · ") + *date;
    return description;
}

SettingsTab SettingsView::selectedTab() const
{
    // The index is -1 when the tab widget has no current tab; the clamp keeps the array read in
    // range and answers with the first tab.
    return tabOrder[std::max(0, tabs_->currentIndex())];
}

void SettingsView::setSelectedTab(SettingsTab tab)
{
    for (int index = 0; index < static_cast<int>(std::size(tabOrder)); ++index) {
        // A tab that is not in tabOrder matches nothing and leaves the current one selected.
        if (tabOrder[index] == tab) tabs_->setCurrentIndex(index);
    }
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the window is hidden and shown, but the request pending at
    // opening is looked up once; later ones arrive through the coordinator's signal.
    if (handledFirstShow_) return;
    handledFirstShow_ = true;
    // A request the menu made while it opened the window is handled once the window is up.
    QTimer::singleShot(0, this, &SettingsView::handleRequestedAction);
}

void SettingsView::handleRequestedAction()
{
    const std::optional<DataTransferAction> action = stores_.dataTransferCoordinator.requestedAction();
    // The first show asks whether or not a request is pending, so finding none is normal.
    if (!action) return;
    setSelectedTab(SettingsTab::dataTransfer);
    if (*action == DataTransferAction::exportHosts) {
        beginExport();
    } else {
        showImporter();
    }
    // Runs before any file panel opens, as both branches only queue theirs, and also after an
    // export that failed with an alert. The action is a local copy, so it stays valid when the
    // coordinator drops its own.
    stores_.dataTransferCoordinator.consume(*action);
}

void SettingsView::showImporter()
{
    // Stays set from the request until the panel returns, so repeated requests in between do not
    // stack up panels.
    if (showingImporter_) return;
    showingImporter_ = true;
    // The panel function returns only with the user's answer. Starting it from the event loop lets
    // the click finish first, and lets handleRequestedAction() consume its request before the
    // panel is up.
    QTimer::singleShot(0, this, &SettingsView::presentImporter);
}

void SettingsView::presentImporter()
{
    if (!showingImporter_) return;
    // Without a panel function the result is a successful empty list, which is treated like a
    // cancelled choice.
    auto result = panels_.chooseImportFile ? panels_.chooseImportFile(this)
                                           : Result<std::vector<std::string>, std::string>(std::vector<std::string>{});
    showingImporter_ = false;
    handleSelectedImportFile(result);
}

void SettingsView::handleSelectedImportFile(const Result<std::vector<std::string>, std::string>& result)
{
    if (!result.ok()) {
        setErrorMessage(QString::fromStdString(result.error()));
        return;
    }
    // An empty list is a cancelled panel: no alert, and the earlier status message stays.
    if (result.value().empty()) return;
    // Only the first file is read, even if the panel returned several.
    auto file = TransferJSONFile::read(result.value().front());
    if (!file.ok()) {
        setErrorMessage(QString::fromStdString(file.error().localizedDescription()));
        return;
    }
    auto payload = HostTransferService::decodeImport(ByteView(file.value().data));
    if (!payload.ok()) {
        setErrorMessage(QString::fromStdString(localizedDescription(payload.error())));
        return;
    }
    // Set only after the file was read and decoded, so a bad file leaves an earlier pending import
    // and its preview untouched. The fresh id tells this import from the ones before it.
    pendingImport_ = PendingHostImport{UUID::random(), std::move(payload.value())};
    presentImportPreview();
}

void SettingsView::beginExport()
{
    auto data = stores_.hostStore.exportTransferData();
    if (!data.ok()) {
        setErrorMessage(QString::fromStdString(data.error().localizedDescription()));
        return;
    }
    // Data and name are replaced before the check below, so a repeated request while the panel is
    // open changes what will be written without opening a second panel.
    exportFile_ = TransferJSONFile{std::move(data.value())};
    // Year first with padded month and day makes the names sort by date. No extension is added
    // here.
    exportFilename_ = QStringLiteral("Corvane-Hosts-") + now_().date().toString(QStringLiteral("yyyy-MM-dd"));
    if (showingExporter_) return;
    showingExporter_ = true;
    QTimer::singleShot(0, this, &SettingsView::presentExporter);
}

void SettingsView::presentExporter()
{
    if (!showingExporter_) return;
    const std::optional<std::string> location =
        panels_.chooseExportLocation ? panels_.chooseExportLocation(this, exportFilename_) : std::nullopt;
    showingExporter_ = false;
    // Taken after the panel returns, so it is the latest data, and emptied on every path, so a
    // cancelled or failed export does not keep the host data in the window.
    std::optional<TransferJSONFile> file = std::exchange(exportFile_, std::nullopt);
    // A cancelled save is neither a success nor a failure.
    if (!location || !file) return;
    if (auto written = file->write(*location); !written) {
        setErrorMessage(QString::fromStdString(written.error().description()));
        return;
    }
    setStatusMessage(text("主機資料已匯出。檔案不含密碼、私鑰內容或私鑰路徑。"));
}

void SettingsView::presentImportPreview()
{
    if (!pendingImport_) return;
    if (importPreview_) {
        // Cut off first, so that closing the replaced preview does not run its finished handler
        // here.
        importPreview_->disconnect(this);
        importPreview_->close();
    }
    const UUID id = pendingImport_->id;
    auto* sheet = new ImportPreviewView(pendingImport_->payload, stores_.hostStore,
                                        [this](const QString& message) { setStatusMessage(message); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The handler clears only the import it was made for: if import A has given way to B, a late
    // signal from A's sheet finds B's id and leaves B pending.
    connect(sheet, &QDialog::finished, this, [this, id] {
        if (pendingImport_ && pendingImport_->id == id) pendingImport_.reset();
    });
    importPreview_ = sheet;
    // open() returns at once; the end of the preview is reported through the finished handler, so
    // the connection and the pointer are set before it.
    sheet->open();
}

void SettingsView::setShortcutEditorAction(std::optional<AppShortcutAction> action)
{
    shortcutEditorAction_ = action;
    presentShortcutRecorder();
}

void SettingsView::presentShortcutRecorder()
{
    if (shortcutRecorder_) {
        // Needed before close(): the old recorder's finished handler would reset
        // shortcutEditorAction_, which already holds the new action, and the check below would
        // then return without opening a recorder.
        shortcutRecorder_->disconnect(this);
        shortcutRecorder_->close();
    }
    // No action means the call was only meant to close the recorder.
    if (!shortcutEditorAction_) return;
    auto* sheet = new ShortcutRecorderView(*shortcutEditorAction_, stores_.shortcutStore, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { shortcutEditorAction_.reset(); });
    shortcutRecorder_ = sheet;
    sheet->open();
}

void SettingsView::setShowingUnifiedSyncSetup(bool showing)
{
    showingUnifiedSyncSetup_ = showing;
    presentUnifiedSyncSetup();
}

void SettingsView::presentUnifiedSyncSetup()
{
    if (!showingUnifiedSyncSetup_) {
        // The flag is already false here; the finished handler sets it to false once more, which
        // changes nothing.
        if (unifiedSyncActivation_) unifiedSyncActivation_->dismiss();
        return;
    }
    // The sheet on screen follows the store, which the page has just reset and prepared.
    if (unifiedSyncActivation_) return;
    // A fresh sheet each time: empty fields, the saved-key checkbox off.
    auto* sheet = new UnifiedSyncActivationView(sync_.unifiedSyncSetup,
                                                UnifiedSyncActivationView::Stores{stores_.hostStore, sync_.syncSettings,
                                                                                  sync_.cloudAccount, sync_.vaultSetup},
                                                this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Covers the sheet closed by the user, where no setter was called. If the flag stayed true, it
    // would claim a sheet that is gone.
    connect(sheet, &QDialog::finished, this, [this] { showingUnifiedSyncSetup_ = false; });
    unifiedSyncActivation_ = sheet;
    sheet->open();
}

void SettingsView::setShowingSyncDiagnostics(bool showing)
{
    showingSyncDiagnostics_ = showing;
    presentSyncDiagnostics();
}

void SettingsView::presentSyncDiagnostics()
{
    if (!showingSyncDiagnostics_) {
        if (syncDiagnostics_) syncDiagnostics_->dismiss();
        return;
    }
    // Asking again while the sheet is up keeps it and the run it shows.
    if (syncDiagnostics_) return;
    // The sheet starts a run each time it is shown, and cancels it when it goes.
    auto* sheet = new SyncDiagnosticsView(*syncDiagnosticsStore_,
                                          SyncDiagnosticsView::Stores{stores_.hostStore, sync_.syncSettings,
                                                                      sync_.cloudAccount, sync_.automaticMetadataSync,
                                                                      &sync_.automaticConnectionAuditSync},
                                          this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { showingSyncDiagnostics_ = false; });
    syncDiagnostics_ = sheet;
    sheet->open();
}

void SettingsView::setShowingSyncDiagnosticsDetails(bool showing)
{
    showingSyncDiagnosticsDetails_ = showing;
    if (accountPage_) accountPage_->setDetailsExpanded(showing);
}

void SettingsView::setStatusMessage(std::optional<QString> message)
{
    statusMessage_ = std::move(message);
    // An absent message is passed on as well, so clearing it here reaches the page too.
    dataTransferPage_->setStatusMessage(statusMessage_);
}

void SettingsView::setErrorMessage(std::optional<QString> message)
{
    errorMessage_ = std::move(message);
    // Clearing the message does not close an alert that is already up.
    if (errorMessage_) presentErrorAlert();
}

void SettingsView::presentErrorAlert()
{
    // One alert serves all errors. If a second error arrives while the first is on screen, its
    // text takes the first one's place, so only the latest can be read.
    if (!errorAlert_) {
        auto* alert = new QMessageBox(QMessageBox::Warning, text("無法完成操作"), text("無法完成操作"), QMessageBox::NoButton, this);
        alert->setObjectName(QStringLiteral("errorAlert"));
        alert->setWindowModality(Qt::WindowModal);
        alert->setTextFormat(Qt::PlainText);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* ok = alert->addButton(text("好"), QMessageBox::RejectRole);
        alert->setDefaultButton(ok);
        // The one button is both default and escape button, so Return, Escape and a click all end
        // the alert the same way.
        alert->setEscapeButton(ok);
        // However the alert goes, the message goes with it, so the next error raises it again.
        connect(alert, &QDialog::finished, this, [this] { errorMessage_.reset(); });
        errorAlert_ = alert;
        alert->setInformativeText(errorMessage_.value_or(text("未知錯誤")));
        alert->open();
        return;
    }
    errorAlert_->setInformativeText(errorMessage_.value_or(text("未知錯誤")));
}

void SettingsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Resolved at each paint, so a theme change needs only the repaint that the base class
    // requests on a palette change.
    painter.fillRect(rect(), AppVisualTheme::contentBackground.resolved(*this));
}

void SettingsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The icons are pixmaps with the colour drawn in, so they do not follow the palette by
    // themselves.
    if (event->type() == QEvent::PaletteChange) refreshTabIcons();
}

void SettingsView::refreshTabIcons()
{
    // Goes by position in tabOrder, so the tabs must already have been added in that order.
    for (int index = 0; index < static_cast<int>(std::size(tabOrder)); ++index) {
        tabs_->setTabIcon(index, QIcon(SystemSymbol::pixmap(settingsTabSymbol(tabOrder[index]),
                                                            palette().color(QPalette::ButtonText), 16, devicePixelRatioF())));
    }
}

} // namespace Kelvary
