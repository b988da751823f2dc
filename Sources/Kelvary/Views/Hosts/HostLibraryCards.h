#pragma once

// The cards of the host library grid: a group card (folder tile, name, host count) and a host card (platform
// badge, shown name, login and host), both plain-styled buttons on a shared surface that shows hover and
// selection; the look a group card takes while a dragged host is over it; the chip that follows the pointer
// during a host drag; and the page's "Terminal" button. A click selects, a double click also opens (group)
// or connects (host): what that does is the grid's. Colours come from the palette, resolved when painted.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QPushButton>
#include <QWidget>

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"

class QPainter;
class QVariantAnimation;

namespace Kelvary {

// The fonts of the library page, from the application's font.
struct HostLibraryFonts {
    explicit HostLibraryFonts(const QFont& base);
    QFont title2;   // page title and breadcrumb
    QFont headline; // card titles, section titles
    QFont callout;  // the drag ghost's name
    QFont caption;  // counts and detail lines
};

// The surface behind both card kinds: selected fill and 2-pixel accent outline, else the hover fill and a
// faint accent outline (`hover` from 0 to 1 while it fades in), else the raised surface and a quiet outline.
void paintCardBackground(QPainter& painter, const QRectF& rect, bool isSelected, qreal hover, const QWidget& widget);

class HostLibraryCard : public QPushButton {
    Q_OBJECT

public:
    explicit HostLibraryCard(QWidget* parent = nullptr);

    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    bool isHovered() const { return isHovered_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The one action assistive technology is offered: "開啟分類" or "連線". It does what a double click
    // does, without the selecting click.
    virtual QString accessibilityActionName() const = 0;
    void runAccessibilityAction() { emit doubleClicked(); }

signals:
    // The second click of a double click (the first has already selected), or the accessibility action.
    void doubleClicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The card's own row, over its surface; `content` is the rectangle inside the 14-pixel padding.
    virtual void paintContent(QPainter& painter, const QRectF& content) = 0;
    // Drawn over everything, after the surface and the row.
    virtual void paintOverlay(QPainter& painter) {}
    virtual qreal scale() const { return 1.0; }

private:
    void setHovered(bool hovered);

    bool isSelected_ = false;
    bool isHovered_ = false;
    qreal hover_ = 0;
    QVariantAnimation* hoverAnimation_;
};

class GroupCard : public HostLibraryCard {
    Q_OBJECT

public:
    GroupCard(HostGroup group, int hostCount, QWidget* parent = nullptr);

    const HostGroup& group() const { return group_; }
    int hostCount() const { return hostCount_; }
    // A dragged host over this card would move into its group.
    bool isTargeted() const { return isTargeted_; }
    void setTargeted(bool targeted);
    // "%lld 台主機"
    QString countText() const;
    QString accessibilityActionName() const override { return QStringLiteral("開啟分類"); }

protected:
    void paintContent(QPainter& painter, const QRectF& content) override;
    void paintOverlay(QPainter& painter) override;
    qreal scale() const override;

private:
    HostGroup group_;
    int hostCount_;
    bool isTargeted_ = false;
    qreal target_ = 0;
    QVariantAnimation* targetAnimation_;
};

class HostCard : public HostLibraryCard {
    Q_OBJECT

public:
    explicit HostCard(HostProfile host, QWidget* parent = nullptr);

    const HostProfile& host() const { return host_; }
    QString titleText() const;
    QString detailText() const;
    QString accessibilityActionName() const override { return QStringLiteral("連線"); }

protected:
    void paintContent(QPainter& painter, const QRectF& content) override;

private:
    HostProfile host_;
};

// The chip under the pointer while a host is dragged; never takes a click.
class HostLibraryDragGhost : public QWidget {
    Q_OBJECT

public:
    explicit HostLibraryDragGhost(QWidget* parent = nullptr);

    void setHost(const HostProfile& host);
    const HostProfile& host() const { return host_; }
    QString titleText() const;
    QSize sizeHint() const override;
    // Centred on `point` of the parent.
    void centreOn(const QPointF& point);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int shadowMargin = 12;
    HostProfile host_;
};

// The page's "Terminal" button: on the accent while enabled in the active window, else on the subtle surface
// with a separator border; its text dims while disabled.
class HostLibraryTerminalButton : public QPushButton {
    Q_OBJECT

public:
    explicit HostLibraryTerminalButton(QWidget* parent = nullptr);
    bool isProminent() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

} // namespace Kelvary
