#pragma once

// What the buttons of an edit-work row do: reveal the local copy in the file manager, retry an unfinished
// clean-up, confirm a remote conflict, resume save-back on the window's connection, and stop save-back. The
// two questions are application-modal alerts with the buttons in the order given; tests replace them.
// GUI thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <string>

#include "Kelvary/Models/SFTP/Editing/SFTPEditWork.h"
#include "Kelvary/Views/SFTP/Browser/SFTPDesktopOpener.h"

class QWidget;

namespace Kelvary {

class SFTPExternalEditStore;
class SFTPRemoteBrowserStore;

class SFTPEditWorkActions : public QObject {
    Q_OBJECT

public:
    // A two-button alert; true when the second button was chosen.
    using Question = std::function<bool(const QString& text, const QString& informative, const QString& first,
                                        const QString& second)>;

    // Failures of revealing land in the store's error message; `window` parents the alerts.
    SFTPEditWorkActions(SFTPRemoteBrowserStore& store, SFTPExternalEditStore& edits, QWidget* window,
                        QObject* parent = nullptr);

    void setOpener(SFTPDesktopOpener opener) { opener_ = std::move(opener); }
    void setQuestion(Question question) { question_ = std::move(question); }
    // The bus the file manager is asked on; empty: the session bus.
    void setFileManagerBus(std::string address) { fileManagerBus_ = std::move(address); }

    // The file manager shows the copy selected, or the work's folder when the copy is gone. Without a file
    // manager on the bus the folder opens in the default application for folders.
    void revealLocalCopy(const SFTPEditWork& work);
    void retryCleanup(const SFTPEditWork& work);
    void confirmConflict(const SFTPEditWork& work);
    void resume(const SFTPEditWork& work);
    void stop(const SFTPEditWork& work);

private:
    bool ask(const QString& text, const QString& informative, const QString& first, const QString& second);

    SFTPRemoteBrowserStore& store_;
    SFTPExternalEditStore& edits_;
    QWidget* window_;
    SFTPDesktopOpener opener_;
    Question question_;
    std::string fileManagerBus_;
};

} // namespace Kelvary
