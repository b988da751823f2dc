#pragma once

// One line of the SFTP transfer queue: direction, name and state, where the transfer goes, bytes moved with
// a bar and a percentage, speed, time left and time taken, and a cancel button while it can still be
// stopped; a retry button for a failed transfer the store can queue again, and a dismiss button for an
// upload an earlier run left unfinished. The queue bar hands it the item, the uptime and the actions at
// every redraw; the row keeps nothing else.

#include <QProgressBar>
#include <QWidget>

#include <functional>
#include <optional>

#include "Kelvary/Models/SFTP/Browser/SFTPTransferItem.h"
#include "Kelvary/Views/SFTP/SFTPTransferRowText.h"

class QLabel;
class QToolButton;

namespace Kelvary {

class SFTPTransferProgressLine;

// The row's bar: a 6-pixel capsule track in the secondary colour at 0.2 opacity, filled from the leading
// edge in the accent colour.
class SFTPDeterminateProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit SFTPDeterminateProgressBar(QWidget* parent = nullptr);

    // A fraction from 0 to 1.
    void setFraction(double fraction);
    double fraction() const { return fraction_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

class SFTPTransferRow : public QWidget {
    Q_OBJECT
public:
    explicit SFTPTransferRow(QWidget* parent = nullptr);

    // Redraws every text from the item at uptime `now`; `clock` gives "today" and how end times are written.
    void setItem(const SFTPTransferItem& item, double now,
                 const SFTPTransferRowText::WallClock& clock = SFTPTransferRowText::WallClock());
    // At the uptime of the clock that filled the item's samples, now.
    void setItem(const SFTPTransferItem& item);

    // Run by the cancel button.
    void setCancel(std::function<void()> cancel);
    // Shown only while set: the retry and the dismiss buttons.
    void setRetry(std::function<void()> retry);
    void setDismiss(std::function<void()> dismiss);

    // The parts, for the queue bar's tests.
    const std::optional<SFTPTransferItem>& item() const { return item_; }
    QToolButton* cancelButton() const { return cancelButton_; }
    QToolButton* retryButton() const { return retryButton_; }
    QToolButton* dismissButton() const { return dismissButton_; }
    SFTPDeterminateProgressBar* progressBar() const { return bar_; }
    // Whether the progress line needed its second line at the current width.
    bool progressUsesTwoLines() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    std::optional<SFTPTransferItem> item_;
    std::function<void()> cancel_;
    std::function<void()> retry_;
    std::function<void()> dismiss_;
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* direction_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* target_ = nullptr;
    SFTPTransferProgressLine* progress_ = nullptr;
    SFTPDeterminateProgressBar* bar_ = nullptr;
    QToolButton* cancelButton_ = nullptr;
    QToolButton* retryButton_ = nullptr;
    QToolButton* dismissButton_ = nullptr;
};

} // namespace Kelvary
