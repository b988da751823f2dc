/*
 * Lays out the local and remote file panes above the transfer queue bar and turns store state into
 * window-modal dialogs. The constructor prepares the local store and the opener, hands both to the
 * panes, then connects the stores' change signals. From there control runs from a store signal to
 * an update method, which opens, rewrites or withdraws a dialog, and the user's answer goes back
 * to the store. A dialog withdrawn by the code is disconnected before it closes, so that the
 * closing does not count as an answer.
 */
#include "Kelvary/Views/SFTP/Browser/SFTPWorkspaceView.h"

#include "Kelvary/Views/SFTP/SFTPOverwriteConfirmationSheet.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/SFTP/Browser/LocalSFTPFilePane.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditWorkActions.h"
#include "Kelvary/Views/SFTP/Browser/SFTPTransferQueueBar.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"

namespace Kelvary {

// The row of the two panes: placed on every resize, the divider between them.
class SFTPWorkspaceView::SplitArea : public QWidget {
public:
    explicit SplitArea(QWidget* parent) : QWidget(parent)
    {
        divider = new ThemeSurface(AppVisualTheme::separator, 0, this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    // Both panes stay null until the view's constructor has made them with this widget as parent,
    // so place() has to cope with a missing one.
    QWidget* local = nullptr;
    QWidget* remote = nullptr;
    QWidget* divider = nullptr;

    // Works by hand instead of through a layout. At width 1000 the local pane gets 500, the
    // divider sits at x = 500 and the remote pane starts at 501 with 499 left. At width 400 the
    // local minimum of 420 wins, and the clamp gives the remote pane 0 instead of -21.
    void place()
    {
        const int height = this->height();
        const int leading = local ? SFTPWorkspaceView::localWidth(width()) : 0;
        if (local) local->setGeometry(0, 0, leading, height);
        divider->setGeometry(leading, 0, 1, height);
        if (remote) remote->setGeometry(leading + 1, 0, std::max(0, width() - leading - 1), height);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place();
    }
};

SFTPWorkspaceView::SFTPWorkspaceView(SFTPRemoteBrowserStore& remoteStore, std::function<void()> onClose,
                                     SFTPWorkspaceEnvironment environment, QWidget* parent)
    : QWidget(parent), remoteStore_(remoteStore), onClose_(std::move(onClose)), environment_(std::move(environment))
{
    // Comes first because both panes take a reference to this store.
    localStore_ = environment_.makeLocalStore ? environment_.makeLocalStore() : std::make_unique<LocalFileBrowserStore>();
    // Both panes and the edit rows hand files to the desktop the same way.
    if (!environment_.pane.opener.open && environment_.pane.launcher)
        environment_.pane.opener = SFTPDesktopOpener::through(*environment_.pane.launcher);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* background = new ThemeSurface(AppVisualTheme::contentBackground, 0, this);
    root->addWidget(background);
    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* split = new SplitArea(background);
    if (environment_.localPane) {
        localPane_ = environment_.localPane(*localStore_, remoteStore_, onClose_, split);
    } else {
        LocalSFTPFilePaneServices services;
        services.bookmarks = environment_.pane.bookmarks;
        services.hosts = environment_.pane.hosts;
        services.launcher = environment_.pane.launcher;
        services.chooseApplication = environment_.pane.chooseApplication;
        localPane_ = new LocalSFTPFilePane(*localStore_, remoteStore_, onClose_, std::move(services), split);
    }
    split->local = localPane_;
    remotePane_ = new RemoteSFTPFilePane(remoteStore_, *localStore_, onClose_, environment_.pane, split);
    split->remote = remotePane_;
    // The stretch of 1 gives the panes all the height the queue bar leaves, including the bar's
    // share while it is hidden.
    column->addWidget(split, 1);
    queueBar_ = new SFTPTransferQueueBar(remoteStore_, remoteStore_.editStore(), background);
    if (queueBar_->editActions()) queueBar_->editActions()->setOpener(environment_.pane.opener);
    column->addWidget(queueBar_);

    connect(localStore_.get(), &LocalFileBrowserStore::errorMessageChanged, this, &SFTPWorkspaceView::updateLocalError);
    connect(&remoteStore_, &SFTPRemoteBrowserStore::errorMessageChanged, this, &SFTPWorkspaceView::updateRemoteError);
    connect(&remoteStore_, &SFTPRemoteBrowserStore::overwriteRequestChanged, this, &SFTPWorkspaceView::updateOverwrite);
    // The remote store existed before this view and may already hold an error or a request whose
    // signal went out before the connections were made, so the present state is read once here.
    updateLocalError();
    updateRemoteError();
    updateOverwrite();
}

SFTPWorkspaceView::~SFTPWorkspaceView()
{
    // The dialogs are parented to the window, not to this view, so they can outlive it.
    // Disconnecting first keeps a late finished signal from reaching the view while it is torn
    // down.
    for (QObject* presented : {static_cast<QObject*>(localAlert_.data()), static_cast<QObject*>(remoteAlert_.data()),
                               static_cast<QObject*>(overwriteSheet_.data())}) {
        if (presented) {
            presented->disconnect(this);
            presented->deleteLater();
        }
    }
}

// The minimum takes over below a width of 840: 1000 gives 500, 700 gives 420.
int SFTPWorkspaceView::localWidth(int width)
{
    return std::max(width / 2, minimumLocalWidth);
}

namespace {

// Shows `message` in `alert`, making it when needed; `acknowledged` clears the store's message.
void presentError(QWidget* owner, QPointer<QMessageBox>& alert, const QString& title,
                  const std::optional<std::string>& message, std::function<void()> acknowledged)
{
    if (!message) {
        // The message was cleared elsewhere, so the box goes without an acknowledgement. The
        // pointer is emptied and the signal cut before done(), which would otherwise run the
        // finished handler.
        if (alert) {
            QMessageBox* shown = alert;
            alert = nullptr;
            shown->disconnect(owner);
            shown->done(0);
            shown->deleteLater();
        }
        return;
    }
    const QString text = message->empty() ? QStringLiteral("未知錯誤") : QString::fromStdString(*message);
    // A newer message replaces the text of the open box, so errors of one store do not stack up.
    if (alert) {
        alert->setInformativeText(text);
        return;
    }
    auto* box = new QMessageBox(owner->window());
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Critical);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(text);
    QPushButton* ok = box->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    alert = box;
    // The handler holds `alert` by reference, so it must be a member of `owner`, whose destruction
    // also ends the connection. The pointer is emptied before `acknowledged` changes the store, so
    // an error raised from there gets a new box instead of rewriting the one being deleted.
    QObject::connect(box, &QMessageBox::finished, owner, [&alert, box, acknowledged = std::move(acknowledged)] {
        if (alert == box) alert = nullptr;
        box->deleteLater();
        acknowledged();
    });
    box->open();
}

} // namespace

void SFTPWorkspaceView::updateLocalError()
{
    presentError(this, localAlert_, QStringLiteral("本機檔案操作失敗"), localStore_->errorMessage(),
                 [this] { localStore_->setErrorMessage(std::nullopt); });
}

void SFTPWorkspaceView::updateRemoteError()
{
    presentError(this, remoteAlert_, QStringLiteral("SFTP 操作失敗"), remoteStore_.errorMessage(),
                 [this] { remoteStore_.setErrorMessage(std::nullopt); });
}

void SFTPWorkspaceView::cancelOverwrite()
{
    remoteStore_.cancelOverwrite();
}

void SFTPWorkspaceView::updateOverwrite()
{
    const std::optional<SFTPOverwriteRequest>& request = remoteStore_.overwriteRequest();
    // Requests are told apart by id. If A is on screen and the store now holds B, A's sheet is
    // closed here and B's is opened below; a repeated signal for A changes nothing.
    if (overwriteSheet_ && (!request || request->id != overwriteShown_)) {
        QDialog* sheet = overwriteSheet_;
        overwriteSheet_ = nullptr;
        overwriteShown_.reset();
        // Without this, done() would reach the finished handler below, which could cancel the
        // request that has just replaced the old one.
        sheet->disconnect(this);
        sheet->done(QDialog::Rejected);
        sheet->deleteLater();
    }
    if (!request || overwriteSheet_) return;
    // The sheet keeps these callbacks and belongs to the window, so they check that the view still
    // exists.
    QPointer<SFTPWorkspaceView> self(this);
    const auto onCancel = [self] {
        if (self) self->cancelOverwrite();
    };
    const auto onOverwrite = [self] {
        if (self) self->remoteStore_.confirmOverwrite();
    };
    QDialog* sheet = nullptr;
    if (environment_.overwriteSheet) {
        sheet = environment_.overwriteSheet(*request, onCancel, onOverwrite, window());
    } else {
        sheet = new SFTPOverwriteConfirmationSheet(*request, onCancel, onOverwrite, window());
    }
    // With no sheet from the factory nothing is recorded as shown, so the next change signal tries
    // again.
    if (sheet == nullptr) return;
    sheet->setWindowModality(Qt::WindowModal);
    overwriteSheet_ = sheet;
    overwriteShown_ = request->id;
    // Any other way of closing it gives the held-back operation up, as "取消" does.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (overwriteSheet_ != sheet) return;
        overwriteSheet_ = nullptr;
        overwriteShown_.reset();
        sheet->deleteLater();
        // An answer given through the callbacks may already have removed the request; only one
        // still pending is cancelled here.
        if (remoteStore_.overwriteRequest()) cancelOverwrite();
    });
    sheet->open();
}

} // namespace Kelvary
