#pragma once

// The file list of an SFTP pane: a list view whose rows are painted by one delegate from precomputed row
// contents, so a folder of tens of thousands of entries costs one small value per row and nothing per
// widget. Rows are 54 pixels high with the header's insets and column widths; selection comes from the
// view's selection model, hover from its mouse tracking with a 0.1 s ease-out fade.

#include <QAbstractListModel>
#include <QHash>
#include <QPixmap>
#include <QListView>
#include <QStyledItemDelegate>
#include <QVariantAnimation>

#include <functional>
#include <vector>

#include "Kelvary/Views/SFTP/SFTPFileRowText.h"

namespace Kelvary {

// Row geometry shared with SFTPFileListHeader, so header cells and row cells line up.
namespace SFTPFileColumns {
inline constexpr int sideInset = 12;
inline constexpr int spacing = 8;
inline constexpr int modifiedWidth = 132;
inline constexpr int sizeWidth = 78;
inline constexpr int kindWidth = 62;
inline constexpr int rowHeight = 54;
} // namespace SFTPFileColumns

class SFTPFileRowModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(std::vector<SFTPFileRowContent> rows);
    const SFTPFileRowContent& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }

    // The pane's search text, highlighted in every name.
    void setQuery(const QString& query);
    const QString& query() const { return query_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The name as display text, the permissions as tooltip, the spoken summary as accessible text.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<SFTPFileRowContent> rows_;
    QString query_;
};

class SFTPFileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // How far each row has faded towards its hover colour, 0 to 1; set by the view.
    std::function<qreal(int row)> hoverAmount;

private:
    // Rendering a theme icon reads and rasterises its SVG; a few symbols in a few tints serve every row.
    QPixmap symbol(const char* name, const QColor& tint, qreal ratio) const;
    mutable QHash<QString, QPixmap> symbols_;
};

class SFTPFileListView : public QListView {
    Q_OBJECT
public:
    explicit SFTPFileListView(QWidget* parent = nullptr);

    SFTPFileRowModel& rows() { return model_; }
    // The row under the pointer, or -1.
    int hoveredRow() const { return hovered_; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Rows move under a pointer that stays put.
    void scrollContentsBy(int dx, int dy) override;

private:
    void setHovered(int row);
    qreal hoverAmount(int row) const;

    SFTPFileRowModel model_;
    SFTPFileRowDelegate delegate_;
    int hovered_ = -1;
    int previous_ = -1;
    QVariantAnimation fade_;
};

} // namespace Kelvary
