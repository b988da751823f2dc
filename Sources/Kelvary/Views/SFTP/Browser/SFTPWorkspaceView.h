#pragma once

// The SFTP window's page: the local file pane and the remote file pane side by side (the local one half the
// width, never narrower than 420 pixels; the split cannot be dragged), the transfer queue bar below them, and
// the one place where both browser stores' errors and the queue's overwrite question are presented. It owns
// the local browser store, made once with the view; the remote store belongs to the main window. GUI thread
// only.

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "Kelvary/Models/SFTP/Browser/SFTPOverwriteRequest.h"
#include "Kelvary/Views/SFTP/Browser/RemoteSFTPFilePane.h"

namespace Kelvary {

class LocalFileBrowserStore;
class SFTPRemoteBrowserStore;
class SFTPTransferQueueBar;

struct SFTPWorkspaceEnvironment {
    // What the remote pane is given; the local pane gets the same stores and pieces.
    SFTPPaneEnvironment pane;
    // The local pane; the window's own local file pane when empty.
    std::function<QWidget*(LocalFileBrowserStore& local, SFTPRemoteBrowserStore& remote, std::function<void()> onClose,
                           QWidget* parent)>
        localPane;
    // The overwrite sheet for a request, with its two answers; it closes when the request goes away.
    // SFTPOverwriteConfirmationSheet when empty.
    std::function<QDialog*(const SFTPOverwriteRequest& request, std::function<void()> onCancel,
                           std::function<void()> onOverwrite, QWidget* parent)>
        overwriteSheet;
    // The local store; the user's home folder and the standard preferences when empty.
    std::function<std::unique_ptr<LocalFileBrowserStore>()> makeLocalStore;
};

class SFTPWorkspaceView : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumLocalWidth = 420;

    SFTPWorkspaceView(SFTPRemoteBrowserStore& remoteStore, std::function<void()> onClose,
                      SFTPWorkspaceEnvironment environment = {}, QWidget* parent = nullptr);
    ~SFTPWorkspaceView() override;

    // max(half the width, 420).
    static int localWidth(int width);

    LocalFileBrowserStore& localStore() const { return *localStore_; }
    SFTPRemoteBrowserStore& remoteStore() const { return remoteStore_; }
    QWidget* localPane() const { return localPane_; }
    RemoteSFTPFilePane* remotePane() const { return remotePane_; }
    SFTPTransferQueueBar* queueBar() const { return queueBar_; }
    QMessageBox* localErrorAlert() const { return localAlert_; }
    QMessageBox* remoteErrorAlert() const { return remoteAlert_; }
    QDialog* overwriteSheet() const { return overwriteSheet_; }

private:
    class SplitArea;

    void updateLocalError();
    void updateRemoteError();
    void updateOverwrite();
    // Pending operation and question dropped, then the queue goes on.
    void cancelOverwrite();

    SFTPRemoteBrowserStore& remoteStore_;
    std::function<void()> onClose_;
    SFTPWorkspaceEnvironment environment_;
    std::unique_ptr<LocalFileBrowserStore> localStore_;
    QWidget* localPane_ = nullptr;
    RemoteSFTPFilePane* remotePane_ = nullptr;
    SFTPTransferQueueBar* queueBar_ = nullptr;
    QPointer<QMessageBox> localAlert_;
    QPointer<QMessageBox> remoteAlert_;
    QPointer<QDialog> overwriteSheet_;
    std::optional<UUID> overwriteShown_;
};

} // namespace Kelvary
