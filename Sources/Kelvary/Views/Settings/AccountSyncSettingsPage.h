#pragma once

// The settings window's "帳號與同步" tab: whether this computer works alone or syncs end-to-end encrypted,
// the Google account block, the one sync switch (turning it on opens the activation sheet; it shows on only
// once the activation has switched sync on in the settings store), the live status of automatic sync, and
// two debugging tools: copying the sync journal and opening the self-test sheet. A thin view: every decision
// lives in the stores it observes. The status names each part that did not sync and why (hosts and passwords,
// connection logs, snippets, bookmarks), and when automatic sync tries again. Each time the page comes on screen it restores a saved sign-in (once per
// launch, by the account store's own rule) and then lets the vault store follow the account.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include "Kelvary/Views/Settings/SettingsForm.h"

#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Desktop/DesktopLauncher.h"
#include "Kelvary/Views/Settings/SettingsSyncStores.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QPushButton;
class QToolButton;

namespace Kelvary {

class CloudAccountView;
struct SyncAttemptOutcome;

// "上次同步成功：" and the date in the current locale's abbreviated date and standard time, or
// "尚無同步成功紀錄".
QString lastSyncDescription(const std::optional<Date>& lastSuccess);
// "自動同步將於 <time> 再試一次。" with the current locale's standard time, or none without a retry.
std::optional<QString> nextRetryDescription(const std::optional<Date>& nextRetry);
// The line a pass's outcome adds to the status: its text, "同步已取消", or none.
std::optional<QString> syncOutcomeText(const std::optional<SyncAttemptOutcome>& outcome);

class AccountSyncSettingsPage : public SettingsFormPage {
    Q_OBJECT

public:
    // What the page asks of its window.
    struct Actions {
        // The sync switch turned on by a signed-in user: the store is reset, then this, then the check.
        std::function<void()> showActivation;
        std::function<void()> showDiagnostics;
        std::function<void(bool)> setDetailsExpanded;
        std::function<void(const QString&)> showError;
    };

    struct Environment {
        // The window's build line.
        QString buildLine;
        // The self-hosting guide's address, from the build; the link is left out without one.
        std::optional<std::string> guideURL;
        DesktopLauncher launcher;
    };

    AccountSyncSettingsPage(SettingsSyncStores stores, Environment environment, Actions actions,
                            QWidget* parent = nullptr);

    // The debugging group's expansion, as the window keeps it.
    void setDetailsExpanded(bool expanded);

    CloudAccountView* accountView() const { return accountView_; }
    QCheckBox* syncSwitch() const { return syncSwitch_; }
    QPushButton* syncNowButton() const { return syncNow_; }
    QPushButton* guideLink() const { return guideLink_; }
    QToolButton* detailsToggle() const { return detailsToggle_; }
    QWidget* details() const { return details_; }
    QPushButton* copyJournalButton() const { return copyJournal_; }
    QPushButton* diagnosticsButton() const { return diagnostics_; }
    SymbolLabel* modeSymbol() const { return modeSymbol_; }
    QLabel* modeTitle() const { return modeTitle_; }
    QLabel* modeDetail() const { return modeDetail_; }
    SymbolLabel* statusSymbol() const { return statusSymbol_; }
    // The status column's lines as shown, in order.
    QStringList statusLines() const;

    // The switch as the user turns it.
    void turnSync(bool on);
    void copyJournal();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildModeSection();
    void buildAccountSection();
    void buildSyncSection();
    void buildDebuggingSection();
    void refreshMode();
    void refreshSwitch();
    void refreshStatus();
    QCoro::Task<void> followAccountOnAppearance(std::uint64_t appearance);

    SettingsSyncStores stores_;
    Environment environment_;
    Actions actions_;
    // Counts appearances and disappearances: the appearance task of an earlier showing stops.
    std::uint64_t appearance_ = 0;

    SymbolLabel* modeSymbol_ = nullptr;
    QLabel* modeTitle_ = nullptr;
    QLabel* modeDetail_ = nullptr;
    CloudAccountView* accountView_ = nullptr;
    QPushButton* guideLink_ = nullptr;
    QCheckBox* syncSwitch_ = nullptr;
    SymbolLabel* statusSymbol_ = nullptr;
    QLabel* statusMessage_ = nullptr;
    ToneLabel* metadataLine_ = nullptr;
    ToneLabel* logsLine_ = nullptr;
    ToneLabel* snippetsLine_ = nullptr;
    ToneLabel* bookmarksLine_ = nullptr;
    ToneLabel* retryLine_ = nullptr;
    ToneLabel* lastSyncLine_ = nullptr;
    QPushButton* syncNow_ = nullptr;
    QToolButton* detailsToggle_ = nullptr;
    QWidget* details_ = nullptr;
    QPushButton* copyJournal_ = nullptr;
    QPushButton* diagnostics_ = nullptr;
};

} // namespace Kelvary
