/*
 * Keeps one message box in step with the store's pending confirmation: each change signal leads to
 * follow, which opens the box, renews its text or closes it. The user's answer comes back through
 * finished, which either accepts the update and requests a sync round or declines it and writes
 * the status. box_ marks the box whose answer still counts, so it is cleared before anything that
 * could signal back into this object.
 */
#include "Kelvary/Views/MainWindow/RecentOverwriteConfirmation.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "Kelvary/Models/Sync/Automatic/AutomaticSyncTrigger.h"
#include "Kelvary/Models/Sync/Automatic/SyncAttemptOutcome.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncCoordinator.h"

namespace Kelvary {

namespace {

constexpr const char* fallbackSubject = "這筆資料";
constexpr const char* sentence =
    "在最近五分鐘內已由另一台電腦更新。若選擇「更新並同步」，將以這台電腦目前的內容建立下一個版本並同步到雲端。";

} // namespace

RecentOverwriteConfirmation::RecentOverwriteConfirmation(QWidget& window, AutomaticMetadataSyncStore& store,
                                                         AutomaticSyncCoordinator& coordinator, QObject* parent)
    : QObject(parent), window_(window), store_(store), coordinator_(coordinator)
{
    // Connected before the first look, and that look shows a confirmation that was already pending
    // when this object was made.
    connect(&store_, &AutomaticMetadataSyncStore::pendingConfirmationChanged, this,
            &RecentOverwriteConfirmation::follow);
    follow();
}

RecentOverwriteConfirmation::~RecentOverwriteConfirmation()
{
    // Going away with the window is no answer.
    closeWithoutAnswer();
}

QString RecentOverwriteConfirmation::message(const std::optional<PendingRecentSyncConfirmation>& confirmation)
{
    const std::string subject = confirmation ? confirmation->title() : std::string(fallbackSubject);
    return QString::fromStdString(subject) + QString::fromUtf8(sentence);
}

void RecentOverwriteConfirmation::follow()
{
    if (!store_.pendingConfirmation()) {
        closeWithoutAnswer();
        return;
    }
    // A box already up is kept, so a new confirmation only changes its text.
    if (!box_) present();
    box_->setInformativeText(message(store_.pendingConfirmation()));
    // Record names are the user's own text: never read as markup.
    if (auto* label = box_->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

void RecentOverwriteConfirmation::present()
{
    auto* box = new QMessageBox(&window_);
    box->setObjectName(QStringLiteral("recentOverwriteConfirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QString::fromUtf8(titleText));
    box->setText(QString::fromUtf8(titleText));
    box->setTextFormat(Qt::PlainText);
    confirmButton_ = box->addButton(QString::fromUtf8(confirmTitle), QMessageBox::AcceptRole);
    confirmButton_->setObjectName(QStringLiteral("confirm"));
    QPushButton* decline = box->addButton(QString::fromUtf8(declineTitle), QMessageBox::RejectRole);
    decline->setObjectName(QStringLiteral("decline"));
    box->setDefaultButton(confirmButton_);
    // Escape and the window's close button both answer as "不更新".
    box->setEscapeButton(decline);
    // Set before the box opens, since finished accepts only the box stored here.
    box_ = box;
    connect(box, &QMessageBox::finished, this, [this, box] { finished(box); });
    box->open();
}

void RecentOverwriteConfirmation::closeWithoutAnswer()
{
    // The local pointer keeps the box reachable after the member is cleared.
    QMessageBox* box = box_;
    if (!box) return;
    // Forgotten first, so that its own finishing is not taken for an answer.
    box_ = nullptr;
    confirmButton_ = nullptr;
    // This emits finished at once; the handler sees that box_ no longer matches and returns.
    box->done(QMessageBox::Cancel);
    box->deleteLater();
}

void RecentOverwriteConfirmation::finished(QMessageBox* box)
{
    if (box_ != box) return;
    // A box that ended without any button pressed counts as not confirmed.
    const bool confirmed = box->clickedButton() != nullptr && box->clickedButton() == confirmButton_;
    // Cleared before the answer is passed on: the store may signal its change at once, and follow
    // must not find the answered box still in place.
    box_ = nullptr;
    confirmButton_ = nullptr;
    box->deleteLater();
    if (confirmed) {
        confirm();
        return;
    }
    // However else it went away, it refuses what is still pending.
    if (store_.pendingConfirmation()) refuse();
}

void RecentOverwriteConfirmation::confirm()
{
    // Accepted before the round is requested, so that the round finds the consent already
    // recorded.
    store_.acceptRecentUpdate();
    coordinator_.request(AutomaticSyncTrigger::confirmedRecentOverwrite);
}

void RecentOverwriteConfirmation::refuse()
{
    // Declined first, so the two status texts are written after whatever the store's change sets
    // off.
    store_.declineRecentUpdate();
    coordinator_.setMetadataOutcome(SyncAttemptOutcome::waiting(declinedOutcomeText));
    coordinator_.setMessage(declinedMessage);
}

} // namespace Kelvary
