#pragma once

// The list of the known-hosts page: a model of the store's records that the search text filters (rows
// refer to the store's records, in its order), the delegate that draws one record as a row (hashed or
// shield symbol, red for a revoked key, the display host with the marker badge, the key type and
// fingerprint), and the fonts the page shares with it. Nothing here reads a file.

#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"

#include <QAbstractListModel>
#include <QFont>
#include <QStyledItemDelegate>

#include <cstddef>
#include <string>
#include <vector>

namespace Kelvary {

// The page's text styles, derived from the widget's own font so that they follow the desktop's size.
struct KnownHostsFonts {
    explicit KnownHostsFonts(const QFont& base);
    QFont title;     // "Known Hosts": large, semibold
    QFont headline;  // a row's host: semibold
    QFont caption;   // the summary
    QFont caption2;  // the marker badge
    QFont monospacedCaption; // a row's key line
};

class KnownHostsListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        KeyLineRole = Qt::UserRole + 1, // key type, "  ·  ", fingerprint
        MarkerRole,                     // the marker text, or no value
        HashedRole,                     // bool
        RevokedRole,                    // bool: the marker is exactly "@revoked"
    };

    explicit KnownHostsListModel(const KnownHostsStore& store, QObject* parent = nullptr);

    void setSearchText(const QString& text);
    // The store published new records.
    void reload();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const KnownHostRecord* record(int row) const;

private:
    const KnownHostsStore& store_;
    std::string searchText_;
    std::vector<std::size_t> rows_;
};

// Colours are resolved at paint time through `themeSource`, the page, whose palette says light or dark.
class KnownHostsRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    KnownHostsRowDelegate(const QWidget& themeSource, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The list is inset from the page's edges by this much on the left and right.
    static constexpr int horizontalInset = 20;

private:
    const QWidget& themeSource_;
};

// The platform's red, for a revoked key's symbol.
QColor revokedColor(bool dark);

} // namespace Kelvary
