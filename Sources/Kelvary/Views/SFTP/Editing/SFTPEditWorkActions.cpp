/*
 * Carries out the actions offered for an edit work by passing its id to one of two stores.
 * Resuming goes through the browser store, the other actions through the edit store. Overwriting a
 * remote change, and stopping with unsaved changes, first pass through one shared question; a
 * refusal returns before either store is called.
 */
#include "Kelvary/Views/SFTP/Editing/SFTPEditWorkActions.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <sys/stat.h>

#include "Kelvary/Platform/Desktop/FileManagerItems.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditWorkInformation.h"

namespace Kelvary {

SFTPEditWorkActions::SFTPEditWorkActions(SFTPRemoteBrowserStore& store, SFTPExternalEditStore& edits, QWidget* window,
                                         QObject* parent)
    : QObject(parent), store_(store), edits_(edits), window_(window)
{
}

void SFTPEditWorkActions::revealLocalCopy(const SFTPEditWork& work)
{
    const std::filesystem::path copy = edits_.localURL(work);
    struct stat status {};
    // lstat does not follow links, so a dangling symbolic link still counts as present. Any
    // failure, not just a missing file, falls back to the work's folder.
    const bool present = ::lstat(copy.c_str(), &status) == 0;
    const std::filesystem::path item = present ? copy : std::filesystem::path(edits_.workFolder(work.id));
    const std::filesystem::path folder = present ? copy.parent_path() : item;
    // The callbacks may run after this object is gone, so each checks the guarded pointer before
    // touching a member.
    QPointer<SFTPEditWorkActions> self(this);
    FileManagerItems::show(item, this, [self, folder](std::optional<FileManagerItems::Failure> failure) {
        if (!self || !failure) return;
        // Reached only when the file manager reported a failure; the user sees an error only if
        // this second attempt also returns a message.
        self->opener_(folder, std::nullopt, [self](std::optional<std::string> message) {
            if (self && message) self->store_.setErrorMessage(*message);
        });
    }, fileManagerBus_);
}

void SFTPEditWorkActions::retryCleanup(const SFTPEditWork& work)
{
    edits_.retryCleanup(work.id);
}

void SFTPEditWorkActions::confirmConflict(const SFTPEditWork& work)
{
    const QString informative = SFTPEditWorkInformation::connectionText(work) + u'\n'
                              + QString::fromStdString(work.remotePath)
                              + QStringLiteral("\n\n遠端內容已改變。覆蓋後將使用本機已儲存的內容；取消會保留本機副本並暫停回存。");
    if (ask(QStringLiteral("以本機副本覆蓋遠端變更？"), informative, QStringLiteral("取消"), QStringLiteral("覆蓋遠端變更")))
        edits_.acceptConflict(work.id);
}

void SFTPEditWorkActions::resume(const SFTPEditWork& work)
{
    store_.resumeEdit(work.id);
}

void SFTPEditWorkActions::stop(const SFTPEditWork& work)
{
    // Without unsaved changes there is nothing to warn about, so the work stops at once.
    if (work.hasUnsavedChanges()) {
        const QString informative = SFTPEditWorkInformation::fileName(work)
                                  + QStringLiteral(" 尚有未確認回存的變更。停止後不再傳送後續儲存，已開始的最後替換可能完成。");
        if (!ask(QStringLiteral("停止回存並保留本機副本？"), informative, QStringLiteral("返回"), QStringLiteral("停止回存")))
            return;
    }
    edits_.stop(work.id);
}

bool SFTPEditWorkActions::ask(const QString& text, const QString& informative, const QString& first,
                              const QString& second)
{
    // A replacement question answers in place of the alert, so no modal loop starts.
    if (question_) return question_(text, informative, first, second);
    QMessageBox box(window_);
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(informative);
    QPushButton* firstButton = box.addButton(first, QMessageBox::RejectRole);
    QPushButton* secondButton = box.addButton(second, QMessageBox::AcceptRole);
    box.setDefaultButton(firstButton);
    // Default and Escape both map to the first button, so Enter or Escape never confirms the risky
    // choice.
    box.setEscapeButton(firstButton);
    box.exec();
    return box.clickedButton() == secondButton;
}

} // namespace Kelvary
