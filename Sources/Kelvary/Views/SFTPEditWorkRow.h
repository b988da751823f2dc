#pragma once

// What the transfer queue bar's row of one external edit work says and does. The information column shows
// the file name and its state, the connection, the remote path (selectable) and the work's message; the
// actions reveal the local copy, retry the clean-up, confirm a conflict, resume, and stop. Each action works
// on the copy of the work the row was last drawn with; the two that ask first block on a QMessageBox.

#include <QString>
#include <QWidget>

#include "Kelvary/Models/SFTPEditWork.h"
#include "Kelvary/Platform/DesktopLauncher.h"

class QLabel;

namespace Kelvary {

class SFTPExternalEditStore;
class SFTPRemoteBrowserStore;

class SFTPEditWorkInfoColumn : public QWidget {
    Q_OBJECT
public:
    explicit SFTPEditWorkInfoColumn(QWidget* parent = nullptr);

    void setWork(const SFTPEditWork& work);
    const SFTPEditWork& work() const { return work_; }

    static QString stateLabel(SFTPEditWork::State state);
    // "主機 · alice@example.com:2222"
    static QString connectionText(const SFTPEditWork& work);
    static QString fileName(const SFTPEditWork& work);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    SFTPEditWork work_;
    QLabel* name_;
    QLabel* state_;
    QLabel* connection_;
    QLabel* path_;
    QLabel* message_;
};

namespace SFTPEditWorkActions {

inline constexpr const char* conflictQuestion = "以本機副本覆蓋遠端變更？";
inline constexpr const char* conflictExplanation =
    "遠端內容已改變。覆蓋後將使用本機已儲存的內容；取消會保留本機副本並暫停回存。";
inline constexpr const char* stopQuestion = "停止回存並保留本機副本？";
inline constexpr const char* stopExplanation = " 尚有未確認回存的變更。停止後不再傳送後續儲存，已開始的最後替換可能完成。";

// "本機副本": the working copy selected in the file manager, or the work's folder once the copy is gone.
// `launcher` opens the folder when no file manager answers.
void revealLocalCopy(const SFTPExternalEditStore& store, const SFTPEditWork& work,
                     const DesktopLauncher& launcher = DesktopLauncher());
// What "本機副本" shows.
std::string revealedItem(const SFTPExternalEditStore& store, const SFTPEditWork& work);
// "重試清理".
void retryCleanup(SFTPExternalEditStore& store, const SFTPEditWork& work);
// "確認變更…": accepts the conflict only when the user chooses "覆蓋遠端變更".
void confirmConflict(SFTPExternalEditStore& store, const SFTPEditWork& work, QWidget* parent);
// "恢復／重試".
void resume(SFTPRemoteBrowserStore& store, const SFTPEditWork& work);
// "停止回存": asks first when the work has unsent changes.
void stop(SFTPExternalEditStore& store, const SFTPEditWork& work, QWidget* parent);

} // namespace SFTPEditWorkActions

} // namespace Kelvary
