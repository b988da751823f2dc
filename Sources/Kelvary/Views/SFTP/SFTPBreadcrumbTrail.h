#pragma once

// The path bar of an SFTP pane: the steps of the current folder's path as buttons between chevrons. When
// the whole path does not fit, the middle steps fold into one "…" menu that still reaches each of them:
// of the four candidate rows (all steps, then 3+2, 2+1 and 1+1 steps kept) the first whose natural width
// fits is shown, chosen again on every resize; in the last, titles lose their middle when space is short.
// The trail only reports the chosen destination; the pane decides what opening it means.

#include <QWidget>

#include <vector>

#include "Kelvary/Views/SFTP/SFTPBreadcrumbItems.h"

class QToolButton;

namespace Kelvary {

class SFTPBreadcrumbTrail : public QWidget {
    Q_OBJECT
public:
    explicit SFTPBreadcrumbTrail(QWidget* parent = nullptr);

    void setComponents(std::vector<SFTPBreadcrumbComponent> components);
    const std::vector<SFTPBreadcrumbComponent>& components() const { return components_; }

    // Which of the four candidates is shown (0 to 3), and what it shows.
    int shownCandidate() const { return shown_; }
    const std::vector<SFTPBreadcrumbItem>& shownItems() const;
    // The natural width of a candidate row.
    int idealWidth(int candidate) const;
    // The step buttons and the "…" button of the shown row, in order; for tests and accessibility.
    std::vector<QWidget*> stepButtons() const;
    // The title a step button draws: whole, or shortened in the middle to the button's width.
    static QString shownTitle(const QWidget& step);
    QToolButton* omittedButton() const { return omitted_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void navigate(const QString& destination);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int chooseCandidate(int width) const;
    // The "…" menu button's width.
    int omittedWidth() const;
    void rebuild();
    void placeRow();

    std::vector<SFTPBreadcrumbComponent> components_;
    std::vector<std::vector<SFTPBreadcrumbItem>> candidates_;
    int shown_ = -1;
    std::vector<QWidget*> elements_;
    QToolButton* omitted_ = nullptr;
};

} // namespace Kelvary
