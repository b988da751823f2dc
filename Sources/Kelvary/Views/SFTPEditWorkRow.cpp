/*
 * Fills the labels that describe one edit work and carries out the actions offered for it.
 * setWork() keeps a copy of the work and writes its texts, while colours are applied apart from
 * that, at construction and on each palette change. The action functions hold no state: where
 * something is to change, they pass the work's id to a store. The two that can ask first go
 * through confirmed(), and their explanations reuse the column's static text functions, so
 * question and row name the work alike.
 */
#include "Kelvary/Views/SFTPEditWorkRow.h"

#include <sys/stat.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "Kelvary/Platform/DesktopFileViewer.h"
#include "Kelvary/Services/SFTPBrowserStores/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTPExternalEditStore.h"
#include "Kelvary/Views/AppVisualTheme.h"
#include "Kelvary/Views/SheetStyle.h"

namespace Kelvary {

namespace {

// Plain text format matters here: QLabel would otherwise detect a message or remote path that
// looks like HTML and render it as rich text. The size is scaled from the parent's font.
QLabel* captionLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(SheetStyle::scaledFont(parent->font(), SheetStyle::captionScale));
    return label;
}

// Whether an alert with `first` as the default button and `second` after it was answered with `second`.
bool confirmed(QWidget* parent, const QString& question, const QString& explanation, const QString& first,
               const QString& second)
{
    QMessageBox alert(parent);
    alert.setWindowModality(Qt::ApplicationModal);
    alert.setIcon(QMessageBox::Warning);
    alert.setTextFormat(Qt::PlainText);
    alert.setText(question);
    alert.setInformativeText(explanation);
    // The first button is both the default and the escape button, so Enter, Esc and closing the
    // window all count as not confirmed.
    QPushButton* back = alert.addButton(first, QMessageBox::RejectRole);
    QPushButton* go = alert.addButton(second, QMessageBox::AcceptRole);
    alert.setDefaultButton(back);
    alert.setEscapeButton(back);
    alert.exec();
    // With buttons added by hand the return value of exec() says nothing useful, so the answer is
    // read by comparing the clicked button's pointer.
    return alert.clickedButton() == go;
}

} // namespace

SFTPEditWorkInfoColumn::SFTPEditWorkInfoColumn(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    name_ = new QLabel(this);
    name_->setTextFormat(Qt::PlainText);
    name_->setObjectName(QStringLiteral("fileName"));
    // Starts from the widget's own font, so only the weight differs and family and size stay as
    // they are.
    QFont semibold = font();
    semibold.setWeight(QFont::DemiBold);
    name_->setFont(semibold);
    state_ = new QLabel(this);
    state_->setTextFormat(Qt::PlainText);
    state_->setObjectName(QStringLiteral("state"));
    first->addWidget(name_, 0, Qt::AlignVCenter);
    first->addWidget(state_, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the state right beside the name instead of
    // spreading the two apart.
    first->addStretch();
    column->addLayout(first);
    connection_ = captionLabel(this, "connection");
    path_ = captionLabel(this, "remotePath");
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message_ = captionLabel(this, "message");
    // A long message grows downwards in several lines instead of forcing the row wider.
    message_->setWordWrap(true);
    column->addWidget(connection_);
    column->addWidget(path_);
    column->addWidget(message_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Must come after the labels exist, since it dereferences them.
    applyColours();
}

// The switch has no default, so a compiler with switch warnings points out a state added without a
// title; a value outside the enumeration gives an empty string.
QString SFTPEditWorkInfoColumn::stateLabel(SFTPEditWork::State state)
{
    using State = SFTPEditWork::State;
    switch (state) {
    case State::paused: return QStringLiteral("已暫停");
    case State::watching: return QStringLiteral("監看中");
    case State::waiting: return QStringLiteral("等待回存");
    case State::uploading: return QStringLiteral("回存中");
    case State::failed: return QStringLiteral("回存失敗");
    case State::conflict: return QStringLiteral("需確認");
    case State::unknown: return QStringLiteral("結果待確認");
    case State::stopped: return QStringLiteral("已停止回存");
    case State::cleanup: return QStringLiteral("清理待完成");
    }
    return {};
}

// The port is written even when it is the usual 22. The conflict question shows this same text.
QString SFTPEditWorkInfoColumn::connectionText(const SFTPEditWork& work)
{
    return SheetStyle::text(work.hostName) + QStringLiteral(" · ") + SheetStyle::text(work.target.username) +
           u'@' + SheetStyle::text(work.target.hostname) + u':' + QString::number(work.target.port);
}

// Takes what follows the last slash: in "/srv/www/a.txt" that slash is at index 8, so the result
// is "a.txt". A path without a slash is returned whole, and one that ends in a slash gives an
// empty name.
QString SFTPEditWorkInfoColumn::fileName(const SFTPEditWork& work)
{
    const std::size_t slash = work.remotePath.find_last_of('/');
    return SheetStyle::text(slash == std::string::npos ? work.remotePath : work.remotePath.substr(slash + 1));
}

void SFTPEditWorkInfoColumn::setWork(const SFTPEditWork& work)
{
    work_ = work;
    name_->setText(fileName(work));
    state_->setText(stateLabel(work.state));
    connection_->setText(connectionText(work));
    path_->setText(SheetStyle::text(work.remotePath));
    message_->setText(work.message ? SheetStyle::text(*work.message) : QString());
    // Hiding the label, rather than leaving it empty, also removes its line and spacing from the
    // layout.
    message_->setVisible(work.message.has_value());
}

void SFTPEditWorkInfoColumn::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColours();
}

// The name and the path are left out, so they keep the normal text colour and stand out from the
// other three.
void SFTPEditWorkInfoColumn::applyColours()
{
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    for (QLabel* label : {state_, connection_, message_}) SheetStyle::setTextColor(*label, secondary);
}

namespace SFTPEditWorkActions {

// Only the success of stat() counts, not what it reports. It follows symbolic links, so a dangling
// link, like a missing or unreachable copy, leads to the work's folder.
std::string revealedItem(const SFTPExternalEditStore& store, const SFTPEditWork& work)
{
    const std::string copy = store.localURL(work);
    struct stat info{};
    if (::stat(copy.c_str(), &info) == 0) return copy;
    return store.workFolder(work.id);
}

void revealLocalCopy(const SFTPExternalEditStore& store, const SFTPEditWork& work, const DesktopLauncher& launcher)
{
    DesktopFileViewer::showItem(revealedItem(store, work), launcher);
}

void retryCleanup(SFTPExternalEditStore& store, const SFTPEditWork& work)
{
    store.retryCleanup(work.id);
}

// The explanation puts the connection and the full remote path above the warning, so the user sees
// exactly which file would be overwritten. Any answer but the second button leaves the store
// untouched.
void confirmConflict(SFTPExternalEditStore& store, const SFTPEditWork& work, QWidget* parent)
{
    const QString explanation = SFTPEditWorkInfoColumn::connectionText(work) + u'\n' +
                                SheetStyle::text(work.remotePath) + QStringLiteral("\n\n") +
                                QString::fromUtf8(conflictExplanation);
    if (confirmed(parent, QString::fromUtf8(conflictQuestion), explanation, QStringLiteral("取消"),
                  QStringLiteral("覆蓋遠端變更"))) {
        store.acceptConflict(work.id);
    }
}

// Unlike the other actions, this one goes to the remote browser store rather than to the external
// edit store.
void resume(SFTPRemoteBrowserStore& store, const SFTPEditWork& work)
{
    store.resumeEdit(work.id);
}

void stop(SFTPExternalEditStore& store, const SFTPEditWork& work, QWidget* parent)
{
    if (work.hasUnsavedChanges()) {
        // stopExplanation begins with a space because the file name is put directly in front of
        // it.
        const QString explanation = SFTPEditWorkInfoColumn::fileName(work) + QString::fromUtf8(stopExplanation);
        if (!confirmed(parent, QString::fromUtf8(stopQuestion), explanation, QStringLiteral("返回"),
                       QStringLiteral("停止回存"))) {
            // Returning here leaves the work as it was; without unsaved changes the question is
            // skipped and the stop is immediate.
            return;
        }
    }
    store.stop(work.id);
}

} // namespace SFTPEditWorkActions

} // namespace Kelvary
