#pragma once

// The strip along the bottom of the SFTP window: one list of the external-edit works and the transfer rows
// of the window's remote store, under a summary line that folds the list away, cancels every running
// transfer, disconnects after a confirmation and clears finished rows. Hidden entirely while there is
// neither a transfer nor an edit work. While expanded the list is drawn again every half second against the
// store's uptime clock; a new preparation reveal token from the store unfolds it. The list keeps one height
// however many rows it holds; it brings a transfer into view as it starts and keeps it there while it runs,
// unless the user scrolls the list. It also shows the edit store's error messages. Everything it shows comes
// from the two stores. GUI thread only.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

#include "Kelvary/Models/SFTP/Editing/SFTPEditWork.h"
#include "Kelvary/Platform/Formats/UUID.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace Kelvary {

class SFTPEditWorkActions;
class SFTPEditWorkInformation;
class SFTPExternalEditStore;
class SFTPRemoteBrowserStore;
class SFTPTransferRow;

// One edit work in the list: the symbol, the information column and the buttons its state calls for.
class SFTPEditWorkRow : public QWidget {
    Q_OBJECT

public:
    SFTPEditWorkRow(SFTPEditWorkActions& actions, QWidget* parent = nullptr);

    // `canConfirmConflict` and `canResume` are the edit store's and the window's answers for this work now.
    void setWork(const SFTPEditWork& work, bool canConfirmConflict, bool canResume);
    const SFTPEditWork& work() const { return work_; }
    // Draws the symbol again in the palette's tint.
    void refreshSymbol();

    SFTPEditWorkInformation* information() const { return information_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* retryCleanupButton() const { return retryCleanup_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* resumeButton() const { return resume_; }
    QPushButton* stopButton() const { return stop_; }

private:
    SFTPEditWorkActions& actions_;
    SFTPEditWork work_;
    SFTPEditWorkInformation* information_ = nullptr;
    QLabel* icon_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QPushButton* retryCleanup_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* resume_ = nullptr;
    QPushButton* stop_ = nullptr;
};

class SFTPTransferQueueBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumListHeight = 210;

    // `edits` may be null: the bar then lists transfers only.
    SFTPTransferQueueBar(SFTPRemoteBrowserStore& store, SFTPExternalEditStore* edits, QWidget* parent = nullptr);
    ~SFTPTransferQueueBar() override;

    bool collapsed() const { return collapsed_; }
    void setCollapsed(bool collapsed);
    bool confirmingStop() const { return stopConfirmation_ != nullptr; }

    // The edit rows' actions, shared by every row; replaceable parts (opener, questions) live there.
    SFTPEditWorkActions* editActions() const { return actions_; }

    // "傳輸（T）" or "傳輸與編輯（T+W）".
    QString summaryText() const;
    QToolButton* disclosureButton() const { return disclosure_; }
    QPushButton* cancelAllButton() const { return cancelAll_; }
    QPushButton* disconnectButton() const { return disconnect_; }
    QPushButton* clearFinishedButton() const { return clearFinished_; }
    QScrollArea* list() const { return scroll_; }
    // The height the list is given while expanded, the same for any number of rows.
    int listHeight() const;
    const std::vector<SFTPEditWorkRow*>& editRows() const { return editRows_; }
    const std::vector<SFTPTransferRow*>& transferRows() const { return transferRows_; }
    QMessageBox* stopConfirmation() const { return stopConfirmation_; }
    QMessageBox* editErrorAlert() const { return editErrorAlert_; }
    // Whether the half-second redraw is running.
    bool isTicking() const;

    // "中斷 SFTP…": asks before disconnecting.
    void confirmStop();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void rebuildRows();
    void updateRows();
    // Brings the running transfer's row into view when it starts and keeps it there while it runs, unless
    // the user scrolled the list meanwhile. `rowsRebuilt`: the rows were made anew in this turn.
    void revealRunningTransfer(bool rowsRebuilt);
    void scrollRowIntoView(QWidget* row);
    void updateTimer();
    void revealTokenChanged();
    void updateEditError();

    SFTPRemoteBrowserStore& store_;
    QPointer<SFTPExternalEditStore> edits_;
    SFTPEditWorkActions* actions_ = nullptr;
    bool collapsed_ = false;
    UUID lastRevealToken_;

    QToolButton* disclosure_ = nullptr;
    QPushButton* cancelAll_ = nullptr;
    QPushButton* disconnect_ = nullptr;
    QPushButton* clearFinished_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QTimer* tick_ = nullptr;
    std::vector<SFTPEditWorkRow*> editRows_;
    std::vector<SFTPTransferRow*> transferRows_;
    std::vector<UUID> shownIDs_;
    // The running transfer the list follows, and whether the user has scrolled since it started.
    std::optional<UUID> revealedTransfer_;
    bool userScrolled_ = false;
    QPointer<QMessageBox> stopConfirmation_;
    QPointer<QMessageBox> editErrorAlert_;
};

} // namespace Kelvary
