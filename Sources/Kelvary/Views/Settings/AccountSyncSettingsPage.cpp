/*
 * Builds the account and sync settings tab from the stores it is handed and keeps it in step with
 * them. The constructor lays out the sections, fills them once through three refresh methods, then
 * ties store signals to those same methods, so what is shown is read from a store and not
 * remembered here. Clicks travel the other way, to a store or to a callback in Actions, which is
 * tested first because it may be empty. Showing the page also starts a coroutine that restores the
 * sign-in and hands the account to the vault store; a counter shared with hideEvent stops an
 * outdated one.
 */
#include "Kelvary/Views/Settings/AccountSyncSettingsPage.h"

#include "Kelvary/Models/Common/AppLanguage.h"
#include "Kelvary/Models/Sync/Automatic/SyncAttemptOutcome.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncCoordinator.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Settings/CloudAccountView.h"

#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <memory>

namespace Kelvary {

using SheetStyle::text;

namespace {

// A text link in the accent colour at the caption size; the pointer turns into a hand over it.
class LinkButton : public QPushButton {
public:
    LinkButton(const QString& title, QWidget* parent) : QPushButton(title, parent)
    {
        setFlat(true);
        // A push button inside a QDialog is auto-default unless told otherwise, and Return could
        // then press the link.
        setAutoDefault(false);
        setCursor(Qt::PointingHandCursor);
        setFont(SheetStyle::scaledFont(font(), SheetStyle::captionScale));
        setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; text-align: left; }"));
        applyColour();
    }

protected:
    // Works the colour out again when the palette changes, as on a switch between light and dark.
    // The flag keeps out a palette change raised by applyColour itself, which would otherwise call
    // straight back into it.
    void changeEvent(QEvent* event) override
    {
        QPushButton::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !applying_) applyColour();
    }

private:
    void applyColour()
    {
        applying_ = true;
        // The link takes its shade from the palette of the widget around it; its own palette
        // serves only when it has no parent.
        const QPalette& surrounding = parentWidget() ? parentWidget()->palette() : palette();
        setThemeTextColour(*this, AppVisualTheme::accent.resolved(surrounding));
        applying_ = false;
    }

    bool applying_ = false;
};

// A symbol at the top of a row and a column of lines beside it, 3 points apart.
QVBoxLayout* symbolColumn(QVBoxLayout& section, SymbolLabel* symbol, QWidget* parent)
{
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    // The lines beside the symbol are separate labels in the column, so the symbol's own text
    // label would only take up room.
    symbol->textLabel()->hide();
    symbol->setParent(parent);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    row->addLayout(column, 1);
    // Adding the row makes the section its owner, and the column with it, so the caller fills the
    // returned layout but must not delete it.
    section.addLayout(row);
    return column;
}

// The window's language, not the session's: under C.UTF-8 the session's would write the date in English.
icu::Locale currentLocale()
{
    // ICU functions do nothing when the status passed in already holds a failure, so it has to
    // start out as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(appLanguageTag, status);
    return U_FAILURE(status) ? icu::Locale::getDefault() : locale;
}

} // namespace

QString lastSyncDescription(const std::optional<Date>& lastSuccess)
{
    if (!lastSuccess) return text("尚無同步成功紀錄");
    // The medium date ("2026年3月1日") and the medium time, with seconds ("下午3:04:05"), in the time zone of
    // this computer.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, currentLocale()));
    // ICU answers null when it cannot build the format. The prefix alone still says that a sync
    // has succeeded.
    if (!format) return text("上次同步成功：");
    icu::UnicodeString formatted;
    // UDate counts milliseconds since 1970 and the stored date counts seconds, so 1.5 becomes
    // 1500.0.
    format->format(static_cast<UDate>(lastSuccess->timeIntervalSince1970 * 1000.0), formatted);
    // Both string classes hold UTF-16, so the buffer can be read as QChar without conversion. It
    // need not end in a zero, hence the explicit length, and QString copies the characters before
    // the ICU string goes away.
    return text("上次同步成功：") +
           QString(reinterpret_cast<const QChar*>(formatted.getBuffer()), formatted.length());
}

std::optional<QString> nextRetryDescription(const std::optional<Date>& nextRetry)
{
    if (!nextRetry) return std::nullopt;
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, currentLocale()));
    // The words around the time would not read without it, so the fallback is a whole sentence of
    // its own.
    if (!format) return text("自動同步稍後會再試一次。");
    icu::UnicodeString formatted;
    format->format(static_cast<UDate>(nextRetry->timeIntervalSince1970 * 1000.0), formatted);
    return text("自動同步將於 ") + QString(reinterpret_cast<const QChar*>(formatted.getBuffer()), formatted.length()) +
           text(" 再試一次。");
}

// Turns an outcome into a row only when there is something to tell. Waiting, retryable and failed
// bring their own text, while completed and disabled give none, which makes refreshStatus hide the
// row.
std::optional<QString> syncOutcomeText(const std::optional<SyncAttemptOutcome>& outcome)
{
    if (!outcome) return std::nullopt;
    switch (outcome->kind) {
    case SyncAttemptOutcome::Kind::waiting:
    case SyncAttemptOutcome::Kind::retryable:
    case SyncAttemptOutcome::Kind::failed: return QString::fromStdString(outcome->text);
    case SyncAttemptOutcome::Kind::cancelled: return text("同步已取消");
    case SyncAttemptOutcome::Kind::completed:
    case SyncAttemptOutcome::Kind::disabled: return std::nullopt;
    }
    // The switch has no default label, so compilers can warn about a kind it does not handle; this
    // return covers such a value.
    return std::nullopt;
}

AccountSyncSettingsPage::AccountSyncSettingsPage(SettingsSyncStores stores, Environment environment, Actions actions,
                                                 QWidget* parent)
    : SettingsFormPage(parent), stores_(stores), environment_(std::move(environment)), actions_(std::move(actions))
{
    // The build calls set the order of the sections and create the widgets. They must run before
    // any refresh, because the refresh methods use the widget pointers without testing them.
    buildModeSection();
    buildAccountSection();
    buildSyncSection();
    buildDebuggingSection();
    addSection()->addWidget(SettingsForm::caption(
        text("登入不等於啟用同步。只有完成同步密語驗證、加密保管庫、首次合併與回讀驗證後，跨裝置同步開關才會正式打開。"),
        widget()));
    finish();

    // The signals connected below report later changes only, so the first values are read here.
    refreshMode();
    refreshSwitch();
    refreshStatus();
    SyncSettingsStore& settings = stores_.syncSettings;
    // This one setting decides both the mode section and the switch. Passing the page as context
    // ends the connection when the page is destroyed.
    connect(&settings, &SyncSettingsStore::metadataSyncEnabledChanged, this, [this] {
        refreshMode();
        refreshSwitch();
    });
    // Availability and the account's state decide whether the switch can be used, not which mode
    // is shown, so the mode section is left alone.
    connect(&settings, &SyncSettingsStore::availabilityChanged, this, &AccountSyncSettingsPage::refreshSwitch);
    connect(&stores_.cloudAccount, &CloudAccountStore::stateChanged, this, &AccountSyncSettingsPage::refreshSwitch);
    AutomaticSyncCoordinator& coordinator = stores_.automaticSyncCoordinator;
    // Whichever of these signals arrives, the whole status block is read anew, so its rows agree
    // with each other.
    connect(&coordinator, &AutomaticSyncCoordinator::messageChanged, this, &AccountSyncSettingsPage::refreshStatus);
    connect(&coordinator, &AutomaticSyncCoordinator::outcomesChanged, this, &AccountSyncSettingsPage::refreshStatus);
    connect(&coordinator, &AutomaticSyncCoordinator::lastSuccessfulSyncAtChanged, this,
            &AccountSyncSettingsPage::refreshStatus);
    connect(&coordinator, &AutomaticSyncCoordinator::nextRetryAtChanged, this, &AccountSyncSettingsPage::refreshStatus);
    connect(&stores_.automaticMetadataSync, &AutomaticMetadataSyncStore::statusChanged, this,
            &AccountSyncSettingsPage::refreshStatus);
    connect(&stores_.automaticConnectionAuditSync, &AutomaticConnectionAuditSyncStore::statusChanged, this,
            &AccountSyncSettingsPage::refreshStatus);
    // An activation taken up again at a start says how it goes; meanwhile the switch waits for it.
    connect(&stores_.unifiedSyncSetup, &UnifiedSyncSetupStore::stateChanged, this, [this] {
        refreshSwitch();
        refreshStatus();
    });
}

void AccountSyncSettingsPage::buildModeSection()
{
    QVBoxLayout* section = addSection(text("目前狀態"));
    // This symbol is only a starting value; refreshMode sets the symbol and both texts before the
    // page is used.
    modeSymbol_ = new SymbolLabel("externaldrive.fill.badge.checkmark", {}, SettingsTone::success);
    QVBoxLayout* column = symbolColumn(*section, modeSymbol_, widget());
    modeTitle_ = SheetStyle::plainLabel({}, widget());
    column->addWidget(modeTitle_);
    modeDetail_ = SettingsForm::caption({}, widget());
    column->addWidget(modeDetail_);
    // The build line stays the same for the life of the page, so no member keeps the label.
    auto* build = new ToneLabel(environment_.buildLine, SettingsTone::tertiary, widget());
    build->setObjectName(QStringLiteral("buildLine"));
    build->setFont(SheetStyle::scaledFont(build->font(), SheetStyle::captionScale));
    build->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(build);
}

void AccountSyncSettingsPage::buildAccountSection()
{
    QVBoxLayout* section = addSection(text("Google 帳號"));
    // The notice is read once, while the page is built, and none of the refresh methods touches
    // it.
    if (const auto& notice = stores_.cloudAccount.cloudSyncServiceNotice()) {
        auto* label = new ToneLabel(QString::fromStdString(*notice), SettingsTone::secondary, widget());
        label->setObjectName(QStringLiteral("serviceNotice"));
        label->setFont(SheetStyle::scaledFont(label->font(), SheetStyle::calloutScale));
        section->addWidget(label);
    }
    accountView_ = new CloudAccountView(stores_.cloudAccount, stores_.syncSettings, widget());
    section->addWidget(accountView_);
    // Without an address guideLink_ stays null, so users of guideLink() must expect that. The
    // click handler below may dereference guideURL because it is connected only past this point.
    if (!environment_.guideURL) return;
    guideLink_ = new LinkButton(text("自行架設雲端同步指南"), widget());
    section->addWidget(guideLink_, 0, Qt::AlignLeft);
    connect(guideLink_, &QPushButton::clicked, this, [this] {
        // The launcher's answer may come after the page is gone. The QPointer turns null then,
        // where a captured this would dangle.
        QPointer<AccountSyncSettingsPage> self(this);
        environment_.launcher.openURL(*environment_.guideURL, [self](Result<void, std::string> opened) {
            if (!self || opened.ok() || !self->actions_.showError) return;
            self->actions_.showError(QString::fromStdString(opened.error()));
        });
    });
}

void AccountSyncSettingsPage::buildSyncSection()
{
    QVBoxLayout* section = addSection(text("跨裝置同步"));
    syncSwitch_ = new QCheckBox(text("同步主機、群組、密碼、連線紀錄、常用指令與遠端書籤"), widget());
    syncSwitch_->setObjectName(QStringLiteral("syncSwitch"));
    section->addWidget(syncSwitch_);
    // The clicked signal comes from the user's click and not from setChecked, so refreshSwitch can
    // set the box without landing in turnSync again.
    connect(syncSwitch_, &QCheckBox::clicked, this, &AccountSyncSettingsPage::turnSync);

    statusSymbol_ = new SymbolLabel("arrow.triangle.2.circlepath.icloud", {}, SettingsTone::secondary);
    QVBoxLayout* column = symbolColumn(*section, statusSymbol_, widget());
    statusMessage_ = SheetStyle::plainLabel({}, widget());
    column->addWidget(statusMessage_);
    // The caption rows start out empty and refreshStatus fills them. Keep the order in which they
    // are added in line with the list in statusLines.
    metadataLine_ = SettingsForm::caption({}, widget());
    column->addWidget(metadataLine_);
    logsLine_ = SettingsForm::caption({}, widget());
    column->addWidget(logsLine_);
    snippetsLine_ = SettingsForm::caption({}, widget());
    column->addWidget(snippetsLine_);
    bookmarksLine_ = SettingsForm::caption({}, widget());
    column->addWidget(bookmarksLine_);
    retryLine_ = SettingsForm::caption({}, widget());
    column->addWidget(retryLine_);
    lastSyncLine_ = SettingsForm::caption({}, widget());
    column->addWidget(lastSyncLine_);

    syncNow_ = new QPushButton(text("立即同步"), widget());
    syncNow_->setAutoDefault(false);
    // The click only asks the coordinator for a pass; what comes of it reaches the page through
    // the coordinator's signals.
    connect(syncNow_, &QPushButton::clicked, this,
            [this] { stores_.automaticSyncCoordinator.request(AutomaticSyncTrigger::manual); });
    section->addWidget(syncNow_, 0, Qt::AlignLeft);

    auto* privacy = new SymbolLabel(
        "lock.shield",
        text("同步採端對端加密；雲端同步服務無法看到主機名稱、IP、帳號、裝置名稱、連線紀錄、常用指令、遠端目錄書籤、備註或密碼。"
             "本機目錄書籤、私鑰檔案與 known_hosts 不會同步。"),
        SettingsTone::secondary, widget());
    privacy->textLabel()->setFont(SheetStyle::scaledFont(privacy->textLabel()->font(), SheetStyle::captionScale));
    section->addWidget(privacy);
}

void AccountSyncSettingsPage::buildDebuggingSection()
{
    QVBoxLayout* section = addSection(text("同步功能除錯"));
    detailsToggle_ = new QToolButton(widget());
    detailsToggle_->setText(text("診斷資訊"));
    detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    detailsToggle_->setAutoRaise(true);
    detailsToggle_->setArrowType(Qt::RightArrow);
    section->addWidget(detailsToggle_, 0, Qt::AlignLeft);
    connect(detailsToggle_, &QToolButton::clicked, this, [this] {
        // Asks the window for the opposite state and changes nothing here; the group opens when
        // setDetailsExpanded is called. isVisibleTo leaves the page's own visibility out of the
        // answer, where isVisible would be false for any hidden page.
        if (actions_.setDetailsExpanded) actions_.setDetailsExpanded(!details_->isVisibleTo(this));
    });

    details_ = new QWidget(widget());
    auto* content = new QVBoxLayout(details_);
    content->setContentsMargins(18, 0, 0, 0);
    content->setSpacing(6);
    copyJournal_ = new QPushButton(text("複製同步執行記錄"), details_);
    copyJournal_->setAutoDefault(false);
    connect(copyJournal_, &QPushButton::clicked, this, &AccountSyncSettingsPage::copyJournal);
    content->addWidget(copyJournal_, 0, Qt::AlignLeft);
    content->addWidget(SettingsForm::caption(
        text("執行記錄只保留本機 7 天的同步階段與錯誤代碼，不包含主機、帳號、密碼或終端內容。"), details_));
    diagnostics_ = new SymbolButton(text("執行同步功能檢測…"), "stethoscope", details_);
    diagnostics_->setAutoDefault(false);
    connect(diagnostics_, &QPushButton::clicked, this, [this] {
        if (actions_.showDiagnostics) actions_.showDiagnostics();
    });
    content->addWidget(diagnostics_, 0, Qt::AlignLeft);
    content->addWidget(SettingsForm::caption(
        text("此檢測檢查登入、保管庫、主機／密碼及連線紀錄同步；常用指令、遠端書籤與自動排程問題請參考同步執行記錄。"),
        details_));
    section->addWidget(details_);
    // Starts folded, matching the right-pointing arrow set on the toggle above.
    details_->setVisible(false);
}

// Moves the group and its arrow together and does not call the action, so the window can apply its
// kept state without setting off a loop.
void AccountSyncSettingsPage::setDetailsExpanded(bool expanded)
{
    details_->setVisible(expanded);
    detailsToggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
}

QStringList AccountSyncSettingsPage::statusLines() const
{
    QStringList lines;
    // The casts give the braced list a single element type; mixed QLabel and ToneLabel pointers
    // would not compile in a range-based for.
    for (const QLabel* label :
         {static_cast<QLabel*>(statusMessage_), static_cast<QLabel*>(metadataLine_), static_cast<QLabel*>(logsLine_),
          static_cast<QLabel*>(snippetsLine_), static_cast<QLabel*>(bookmarksLine_), static_cast<QLabel*>(retryLine_),
          static_cast<QLabel*>(lastSyncLine_)}) {
        // Tests only hiding below the page, so the answer holds even while the page is off screen.
        // If metadata alone has a text and no retry is due, the result is three lines: message,
        // metadata and last sync.
        if (label->isVisibleTo(this)) lines.append(label->text());
    }
    return lines;
}

void AccountSyncSettingsPage::refreshMode()
{
    const bool enabled = stores_.syncSettings.metadataSyncEnabled();
    // Both modes use the success tone, so working locally is not marked as a problem.
    modeSymbol_->setSymbol(enabled ? "checkmark.icloud.fill" : "externaldrive.fill.badge.checkmark", SettingsTone::success);
    modeTitle_->setText(enabled ? text("跨裝置同步已啟用") : text("純本機模式"));
    modeDetail_->setText(enabled ? text("主機、群組與已儲存密碼會先在這台電腦加密，再同步至雲端。")
                                 : text("不需要帳號；主機資料與加密保管庫密碼都不會離開這台電腦。"));
}

void AccountSyncSettingsPage::refreshSwitch()
{
    const SyncSettingsStore& settings = stores_.syncSettings;
    syncSwitch_->setChecked(settings.metadataSyncEnabled());
    // All three conditions must hold. A signed-in user with sync ready still finds the switch
    // disabled while an activation is being resumed.
    syncSwitch_->setEnabled(settings.availability() == SyncFeatureAvailability::ready &&
                            stores_.cloudAccount.state().isSignedIn() && !stores_.unifiedSyncSetup.isResuming());
    syncNow_->setEnabled(settings.metadataSyncEnabled());
}

void AccountSyncSettingsPage::refreshStatus()
{
    const AutomaticSyncCoordinator& coordinator = stores_.automaticSyncCoordinator;
    const std::optional<std::string>& resumed = stores_.unifiedSyncSetup.resumeNotice();
    // A notice from a resumed activation takes the place of the coordinator's own message for as
    // long as there is one.
    statusMessage_->setText(QString::fromStdString(resumed ? *resumed : coordinator.message()));
    // A row without a line is emptied and hidden, so neither old text nor a blank gap stays
    // behind.
    const auto showLine = [](ToneLabel& label, const QString& prefix, const std::optional<QString>& line) {
        label.setText(line ? prefix + *line : QString());
        label.setVisible(line.has_value());
    };
    showLine(*metadataLine_, text("主機與密碼："), syncOutcomeText(coordinator.metadataOutcome()));
    // A pass that cannot take part (its log file is of a newer format) reports `disabled`; its status says why.
    std::optional<QString> logs = syncOutcomeText(coordinator.logsOutcome());
    const AutomaticConnectionAuditSyncStatus& logsStatus = stores_.automaticConnectionAuditSync.status();
    // The status message steps in only when the outcome exists but gives no text. A retryable
    // outcome keeps its own words, and before any outcome the row stays hidden even if the status
    // is failed.
    if (!logs && coordinator.logsOutcome() && logsStatus.kind == AutomaticConnectionAuditSyncStatus::Kind::failed) {
        logs = QString::fromStdString(logsStatus.message);
    }
    showLine(*logsLine_, text("連線紀錄："), logs);
    showLine(*snippetsLine_, text("常用指令："), syncOutcomeText(coordinator.snippetsOutcome()));
    showLine(*bookmarksLine_, text("遠端書籤："), syncOutcomeText(coordinator.bookmarksOutcome()));
    // The prefix is empty because nextRetryDescription already returns a whole sentence.
    showLine(*retryLine_, {}, nextRetryDescription(coordinator.nextRetryAt()));
    lastSyncLine_->setText(lastSyncDescription(coordinator.lastSuccessfulSyncAt()));

    // The symbol goes by the status of these two stores, not by the rows above; one failure is
    // enough for the warning.
    const bool passFailed =
        stores_.automaticMetadataSync.status().kind == AutomaticMetadataSyncStatus::Kind::failed ||
        stores_.automaticConnectionAuditSync.status().kind == AutomaticConnectionAuditSyncStatus::Kind::failed;
    statusSymbol_->setSymbol(passFailed ? "exclamationmark.icloud" : "arrow.triangle.2.circlepath.icloud",
                             passFailed ? SettingsTone::warning : SettingsTone::secondary);
}

// Turning on enables nothing here: it only starts the activation. Turning off writes to the
// settings store at once and reports a refusal.
void AccountSyncSettingsPage::turnSync(bool on)
{
    if (on) {
        if (stores_.cloudAccount.state().isSignedIn()) {
            // A previous failed or completed activation is never shown again.
            stores_.unifiedSyncSetup.reset();
            // The sheet is asked for before prepare begins, so it can follow the check from its
            // start. The check runs even when no callback is set.
            if (actions_.showActivation) actions_.showActivation();
            stores_.unifiedSyncSetup.prepare(&stores_.cloudAccount);
        } else if (actions_.showError) {
            actions_.showError(text("請先登入要用來同步的 Google 帳戶。"));
        }
    } else if (auto switched = stores_.syncSettings.setMetadataSyncEnabled(false); !switched && actions_.showError) {
        actions_.showError(QString::fromStdString(localizedDescription(switched.error())));
    }
    // The switch shows the store's value: it turns on only when an activation has switched sync on.
    refreshSwitch();
}

void AccountSyncSettingsPage::copyJournal()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->clear(QClipboard::Clipboard);
    // Naming the mode limits the change to the ordinary clipboard and leaves the X11 mouse
    // selection alone.
    clipboard->setText(QString::fromStdString(stores_.journal.copyableSummary()), QClipboard::Clipboard);
}

void AccountSyncSettingsPage::showEvent(QShowEvent* event)
{
    SettingsFormPage::showEvent(event);
    // The counter moves first, so this showing has a number of its own. The returned task can be
    // dropped, since a QCoro coroutine starts at once and runs on without it.
    followAccountOnAppearance(++appearance_);
}

void AccountSyncSettingsPage::hideEvent(QHideEvent* event)
{
    SettingsFormPage::hideEvent(event);
    // Makes a restore still waiting from the last showing fail its comparison, so it ends without
    // touching the vault store.
    ++appearance_;
}

// Takes the number by value because it must outlive the suspension. If showing sets 1, hiding 2
// and showing again 3, the first task wakes to find 3 and stops, and only the last goes on.
QCoro::Task<void> AccountSyncSettingsPage::followAccountOnAppearance(std::uint64_t appearance)
{
    QPointer<AccountSyncSettingsPage> self(this);
    co_await stores_.cloudAccount.restoreIfPossible(false);
    // The pointer is tested first, since reading appearance_ goes through a page that may have
    // been destroyed during the wait.
    if (!self || appearance_ != appearance) co_return;
    // Read after the wait, so that it reflects the restored sign-in. Without one the vault store
    // is given no account.
    const CloudAccountState& state = stores_.cloudAccount.state();
    stores_.vaultSetup.prepareForAutomaticSync(state.isSignedIn() ? std::optional(state.account) : std::nullopt);
}

} // namespace Kelvary
