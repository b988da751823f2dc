#pragma once

// The column header above an SFTP file list: one clickable cell per column, the sorted one with its
// direction's chevron. A click applies the sort's own rule (the sorted column turns round; another column
// starts ascending for names and kinds, descending for dates and sizes) and reports the new sorting; the
// pane's store re-sorts and keeps it.

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <array>

#include "Kelvary/Models/SFTP/Browser/SFTPListSort.h"

namespace Kelvary {

namespace SFTPFileListHeaderText {
// "依<title>排序；再次點擊反轉順序".
QString helpText(SFTPListColumn column);
// "依<title>排序".
QString accessibilityLabel(SFTPListColumn column);
// "遞增" or "遞減" for the sorted column, "未選取" for the others.
QString accessibilityValue(const SFTPListSort& sorting, SFTPListColumn column);
} // namespace SFTPFileListHeaderText

class SFTPFileListHeaderCell : public QAbstractButton {
    Q_OBJECT
public:
    SFTPFileListHeaderCell(SFTPListColumn column, Qt::Alignment alignment, QWidget* parent);

    SFTPListColumn column() const { return column_; }
    // Shows the indicator when `sorting` is by this column.
    void setSorting(const SFTPListSort& sorting);
    bool showsIndicator() const { return sorting_.column == column_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SFTPListColumn column_;
    Qt::Alignment alignment_;
    SFTPListSort sorting_;
};

class SFTPFileListHeader : public QWidget {
    Q_OBJECT
public:
    explicit SFTPFileListHeader(QWidget* parent = nullptr);

    SFTPListSort sorting() const { return sorting_; }
    // From the store; emits nothing.
    void setSorting(const SFTPListSort& sorting);

    SFTPFileListHeaderCell* cell(SFTPListColumn column) const;

signals:
    // After a click, with the sorting it chose.
    void sortingChanged(const Kelvary::SFTPListSort& sorting);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SFTPListSort sorting_;
    std::array<SFTPFileListHeaderCell*, 4> cells_{};
};

} // namespace Kelvary
