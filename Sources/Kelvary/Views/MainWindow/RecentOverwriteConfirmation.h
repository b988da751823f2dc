#pragma once

// The question the main window asks before the automatic host sync overwrites cloud records that another
// computer changed in the last five minutes: a window-modal message box over the window, up exactly while the
// host sync store holds a pending confirmation. "更新並同步" asks for a round that overwrites them; "不更新",
// Escape and closing the box refuse, and the refusal is written where the sync status shows it. When the
// confirmation goes away by itself (sync switched off, signed out) the box closes without an answer; a new
// confirmation while it is up replaces its text. GUI thread only.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include "Kelvary/Models/Sync/Automatic/PendingRecentSyncConfirmation.h"

class QPushButton;
class QWidget;

namespace Kelvary {

class AutomaticMetadataSyncStore;
class AutomaticSyncCoordinator;

class RecentOverwriteConfirmation : public QObject {
    Q_OBJECT

public:
    static constexpr const char* titleText = "雲端資料剛在其他裝置更新";
    static constexpr const char* confirmTitle = "更新並同步";
    static constexpr const char* declineTitle = "不更新";
    // What the refusal leaves in the coordinator's status.
    static constexpr const char* declinedOutcomeText = "已選擇不更新；主機或密碼變更尚未同步。";
    static constexpr const char* declinedMessage = "同步尚未全部完成";

    // `window` is where the box opens; the stores must outlive this object.
    RecentOverwriteConfirmation(QWidget& window, AutomaticMetadataSyncStore& store,
                                AutomaticSyncCoordinator& coordinator, QObject* parent = nullptr);
    ~RecentOverwriteConfirmation() override;

    // The pending confirmation's title directly followed by the fixed sentence; "這筆資料" stands in when
    // none is pending.
    static QString message(const std::optional<PendingRecentSyncConfirmation>& confirmation);

    // The box while it is up, else none.
    QMessageBox* dialog() const { return box_; }

private:
    void follow();
    void present();
    void closeWithoutAnswer();
    void finished(QMessageBox* box);
    void confirm();
    void refuse();

    QWidget& window_;
    AutomaticMetadataSyncStore& store_;
    AutomaticSyncCoordinator& coordinator_;
    QPointer<QMessageBox> box_;
    QPushButton* confirmButton_ = nullptr;
};

} // namespace Kelvary
