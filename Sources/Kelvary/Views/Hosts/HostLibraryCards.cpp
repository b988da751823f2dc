/*
 * Paints the library's cards, drag chip and Terminal button by hand, while clicks, keys and focus
 * stay with QPushButton. The base card's paintEvent applies the scale, then draws the shared
 * surface, the subclass's row and its overlay, in that order. Hover and drag-over each keep a flag
 * that flips at once and a number that follows it between 0 and 1; an animation step stores the
 * number and asks for a repaint. Assistive technology reaches a card through an interface made by
 * a factory, and its named action ends in the same signal as a double click.
 */
#include "Kelvary/Views/Hosts/HostLibraryCards.h"

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Hosts/HostLibraryFiltering.h"
#include "Kelvary/Views/Hosts/HostPlatformBadge.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace Kelvary {

namespace {

constexpr int cardPadding = 14;
constexpr int cardMinimumHeight = 76;
constexpr int cardRadius = 11;
constexpr int animationMilliseconds = 120;

// A font set in pixels reports a point size of -1, so the factor then goes to the pixel size, kept
// at 1 or more because Qt rejects 0.
QFont scaled(const QFont& base, qreal factor, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * factor);
    else font.setPixelSize(std::max(1, qRound(font.pixelSize() * factor)));
    font.setWeight(weight);
    return font;
}

// Multiplies the colour's own alpha instead of replacing it, so a palette colour that is already
// half transparent comes out at 0.25 for a factor of 0.5.
QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return colour;
}

// The parent owns the animation and is also the connection's context, so a callback that captures
// the parent is not run once the parent is gone.
QVariantAnimation* easeOutAnimation(QObject* parent, const std::function<void(qreal)>& apply)
{
    auto* animation = new QVariantAnimation(parent);
    animation->setDuration(animationMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    QObject::connect(animation, &QVariantAnimation::valueChanged, parent,
                     [apply](const QVariant& value) { apply(value.toReal()); });
    return animation;
}

// Callers pass the value now shown as `from`, so a fade reversed halfway turns back without a
// jump. The way back takes the full duration even when the distance is short.
void animateTo(QVariantAnimation& animation, qreal from, qreal to)
{
    animation.stop();
    animation.setStartValue(from);
    animation.setEndValue(to);
    animation.start();
}

// One line of text, elided at the right when it does not fit.
void drawLine(QPainter& painter, const QRectF& rect, const QFont& font, const QColor& colour, const QString& text)
{
    painter.setFont(font);
    painter.setPen(colour);
    const QFontMetricsF metrics(font);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text, Qt::ElideRight, rect.width()));
}

// Two lines (title and caption) spaced 3 apart, centred vertically in `rect`.
void drawTitleAndCaption(QPainter& painter, const QRectF& rect, const QFont& titleFont, const QColor& titleColour,
                         const QString& title, const QFont& captionFont, const QColor& captionColour,
                         const QString& caption)
{
    const qreal titleHeight = QFontMetricsF(titleFont).height();
    const qreal captionHeight = QFontMetricsF(captionFont).height();
    // With a 46-high rectangle and line heights of 16 and 12, the block is 31 high: the title
    // starts 7.5 down and the caption 26.5 down.
    const qreal top = rect.top() + (rect.height() - titleHeight - 3 - captionHeight) / 2;
    drawLine(painter, QRectF(rect.left(), top, rect.width(), titleHeight), titleFont, titleColour, title);
    drawLine(painter, QRectF(rect.left(), top + titleHeight + 3, rect.width(), captionHeight), captionFont,
             captionColour, caption);
}

// A card offers its open or connect action by name, beside the button's own press.
class CardAccessible : public QAccessibleWidget {
public:
    explicit CardAccessible(HostLibraryCard* card) : QAccessibleWidget(card, QAccessible::Button) {}

    // The card's own action comes first in the list, ahead of those QAccessibleWidget supplies.
    QStringList actionNames() const override
    {
        return QStringList{card()->accessibilityActionName()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override
    {
        // The comparison uses the same virtual name that actionNames() lists, so the two must stay
        // in step; other names go on to the base class.
        if (actionName == card()->accessibilityActionName()) card()->runAccessibilityAction();
        else QAccessibleWidget::doAction(actionName);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name) return card()->accessibleName();
        if (kind == QAccessible::Description) return card()->accessibleDescription();
        return QAccessibleWidget::text(kind);
    }

private:
    // The cast holds because the constructor takes nothing but a HostLibraryCard.
    HostLibraryCard* card() const { return static_cast<HostLibraryCard*>(widget()); }
};

// Qt asks with a class name, which is ignored here: the cast accepts subclasses of the card too.
// Null tells Qt to go on looking for another factory.
QAccessibleInterface* cardAccessibleFactory(const QString&, QObject* object)
{
    if (auto* card = qobject_cast<HostLibraryCard*>(object)) return new CardAccessible(card);
    return nullptr;
}

} // namespace

// The factors are written against a 13-point base, which gives sizes 17, 13, 12 and 10; another
// base keeps the same proportions.
HostLibraryFonts::HostLibraryFonts(const QFont& base)
    : title2(scaled(base, 17.0 / 13.0, QFont::DemiBold)),
      headline(scaled(base, 1.0, QFont::DemiBold)),
      callout(scaled(base, 12.0 / 13.0, QFont::DemiBold)),
      caption(scaled(base, 10.0 / 13.0))
{
}

void paintCardBackground(QPainter& painter, const QRectF& rect, bool isSelected, qreal hover, const QWidget& widget)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, a 1-pixel pen centred on the path fills whole pixels inside `rect`. The
    // 2-pixel selected outline reaches half a pixel beyond `rect`, so callers need to leave a
    // margin there.
    const QRectF shape = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, cardRadius, cardRadius);
    const QColor accent = AppVisualTheme::accent.resolved(widget);
    if (isSelected) {
        painter.fillPath(path, AppVisualTheme::selectedSurface.resolved(widget));
        painter.setPen(QPen(accent, 2));
        painter.drawPath(path);
    } else {
        // The hover look fades in over the resting one.
        painter.fillPath(path, AppVisualTheme::raisedSurface.resolved(widget));
        painter.setPen(QPen(AppVisualTheme::inactiveOutline.resolved(widget), 1));
        painter.drawPath(path);
        // Both layers scale with `hover`: at 0.5 the accent outline has 0.24 of its alpha, so the
        // resting look still shows through during the fade.
        if (hover > 0) {
            painter.fillPath(path, withAlpha(AppVisualTheme::hoverSurface.resolved(widget), hover));
            painter.setPen(QPen(withAlpha(accent, 0.48 * hover), 1));
            painter.drawPath(path);
        }
    }
    painter.restore();
}

HostLibraryCard::HostLibraryCard(QWidget* parent) : QPushButton(parent)
{
    // The static initialiser runs once per process, when the first card is built, so later cards
    // do not install the factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(cardAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setFlat(true);
    setCursor(Qt::ArrowCursor);
    // Focus comes by Tab and not by click, so clicking a card leaves the keyboard focus where it
    // was.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The animation is a child of the card, so the card's destruction takes it along; update()
    // only schedules a paint, which then reads `hover_`.
    hoverAnimation_ = easeOutAnimation(this, [this](qreal value) {
        hover_ = value;
        update();
    });
}

QSize HostLibraryCard::sizeHint() const
{
    // Width 245 is a wish and the minimum is 0, so a layout may squeeze a card and its text
    // elides; the height is the same in both hints.
    return QSize(245, cardMinimumHeight);
}

QSize HostLibraryCard::minimumSizeHint() const
{
    return QSize(0, cardMinimumHeight);
}

void HostLibraryCard::setSelected(bool selected)
{
    if (selected == isSelected_) return;
    isSelected_ = selected;
    update();
}

void HostLibraryCard::setHovered(bool hovered)
{
    // Without this check a repeated call would restart the fade. A pointer that leaves when
    // `hover_` is 0.6 fades from 0.6 to 0.
    if (hovered == isHovered_) return;
    isHovered_ = hovered;
    animateTo(*hoverAnimation_, hover_, hovered ? 1.0 : 0.0);
}

void HostLibraryCard::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    setHovered(true);
}

void HostLibraryCard::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    setHovered(false);
}

void HostLibraryCard::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The button takes the second press as a press of its own, so a double click also runs its action.
    QPushButton::mouseDoubleClickEvent(event);
    // Emitted last, so this method touches nothing of the card once the slots have run.
    if (event->button() == Qt::LeftButton) emit doubleClicked();
}

void HostLibraryCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal factor = scale();
    if (factor != 1.0) {
        // Moving the centre to the origin, scaling and moving back makes the card grow evenly on
        // both sides; scaling alone would push it right and down.
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(factor, factor);
        painter.translate(-centre);
    }
    // Room for the scaled card, so that the outline is not cut at the widget's edge.
    const QRectF surface = QRectF(rect()).adjusted(1, 1, -1, -1);
    // A selected card passes 0 but keeps `hover_`, so one deselected under the pointer shows its
    // hover look at once.
    paintCardBackground(painter, surface, isSelected_, isSelected_ ? 0.0 : hover_, *this);
    // A card 76 high leaves a surface of 74 and a row of 46, enough for the 42-pixel tile or
    // badge.
    paintContent(painter, surface.adjusted(cardPadding, cardPadding, -cardPadding, -cardPadding));
    paintOverlay(painter);
}

// The body reads `group_` and not `group`, which has been moved from by then. Name and description
// are set here once, as the card has no setter for either the group or the count.
GroupCard::GroupCard(HostGroup group, int hostCount, QWidget* parent)
    : HostLibraryCard(parent), group_(std::move(group)), hostCount_(hostCount)
{
    setAccessibleName(QString::fromStdString(group_.name));
    setAccessibleDescription(countText());
    targetAnimation_ = easeOutAnimation(this, [this](qreal value) {
        target_ = value;
        update();
    });
}

QString GroupCard::countText() const
{
    return QStringLiteral("%1 台主機").arg(hostCount_);
}

void GroupCard::setTargeted(bool targeted)
{
    // The flag changes at once while `target_` follows over the animation; paintOverlay() uses
    // both, the flag for the label and the number for the tint.
    if (targeted == isTargeted_) return;
    isTargeted_ = targeted;
    animateTo(*targetAnimation_, target_, targeted ? 1.0 : 0.0);
}

qreal GroupCard::scale() const
{
    // Ranges from 1 to 1.008. On a card 245 wide the 243-pixel surface grows by about 0.97 on each
    // side, just within the 1-pixel margin paintEvent() leaves.
    return 1.0 + 0.008 * target_;
}

void GroupCard::paintContent(QPainter& painter, const QRectF& content)
{
    // Built on each paint from the widget's current font, so a font change needs no cache to be
    // refreshed.
    const HostLibraryFonts fonts(font());
    // Half of 42 is 21, which centres the tile vertically in the row.
    const QRectF tile(content.left(), content.center().y() - 21, 42, 42);
    QPainterPath tileShape;
    tileShape.addRoundedRect(tile, 9, 9);
    painter.fillPath(tileShape, AppVisualTheme::selectedSurface.resolved(*this));
    const int folderSide = 22;
    painter.drawPixmap(QPointF(tile.center().x() - folderSide / 2.0, tile.center().y() - folderSide / 2.0),
                       SystemSymbol::pixmap("folder.fill", AppVisualTheme::accent.resolved(*this), folderSide,
                                            devicePixelRatioF()));

    const int chevronSide = 12;
    const QRectF chevron(content.right() - chevronSide, content.center().y() - chevronSide / 2.0, chevronSide,
                         chevronSide);
    QColor tertiary = AppVisualTheme::secondaryText.resolved(*this);
    // Sets the alpha outright, unlike withAlpha(), which multiplies.
    tertiary.setAlphaF(0.6f);
    painter.drawPixmap(chevron.topLeft(), SystemSymbol::pixmap("chevron.right", tertiary, chevronSide, devicePixelRatioF()));

    // The name takes what lies between tile and chevron, with 14 free on both sides. In a card 245
    // wide the tile ends at 57 and the chevron starts at 218, so the text runs from 71 to 204.
    const QRectF text(tile.right() + 14, content.top(), chevron.left() - 14 - (tile.right() + 14), content.height());
    drawTitleAndCaption(painter, text, fonts.headline, AppVisualTheme::primaryText.resolved(*this),
                        QString::fromStdString(group_.name), fonts.caption, AppVisualTheme::secondaryText.resolved(*this),
                        countText());
}

void GroupCard::paintOverlay(QPainter& painter)
{
    // Nothing is drawn at rest. This tests the number and not the flag, so the tint still fades
    // out after the drag has left.
    if (target_ <= 0) return;
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath tint;
    // The inset of 0.75 is half the 1.5-pixel pen, which keeps the outline inside the card's
    // surface.
    tint.addRoundedRect(card.adjusted(0.75, 0.75, -0.75, -0.75), 9, 9);
    painter.fillPath(tint, withAlpha(AppVisualTheme::selectedSurface.resolved(*this), 0.82 * target_));
    painter.setPen(QPen(withAlpha(AppVisualTheme::accent.resolved(*this), 0.68 * target_), 1.5));
    painter.drawPath(tint);
    // The label goes as soon as the drag leaves, while the tint above is still fading.
    if (!isTargeted_) return;

    // The capsule in the bottom-right corner, inset by 8.
    const HostLibraryFonts fonts(font());
    QFont label = fonts.caption;
    label.setWeight(QFont::DemiBold);
    const QString text = QStringLiteral("放到此分類");
    const QFontMetricsF metrics(label);
    // Rounded up to whole pixels, so the cast to int further down loses nothing. A text height of
    // 14 gives a symbol of 13 and a capsule 24 high.
    const qreal symbol = std::ceil(metrics.height() * 0.9);
    const qreal width = 9 + symbol + 4 + metrics.horizontalAdvance(text) + 9;
    const qreal height = std::max(metrics.height(), symbol) + 10;
    const QRectF capsule(card.right() - 8 - width, card.bottom() - 8 - height, width, height);
    painter.setOpacity(target_);
    QPainterPath shape;
    // A radius of half the height makes the capsule's ends full half circles.
    shape.addRoundedRect(capsule, height / 2, height / 2);
    painter.fillPath(shape, AppVisualTheme::raisedSurface.resolved(*this));
    painter.setPen(QPen(AppVisualTheme::separator.resolved(*this), 1));
    painter.drawPath(shape);
    const QColor ink = AppVisualTheme::primaryText.resolved(*this);
    painter.drawPixmap(QPointF(capsule.left() + 9, capsule.center().y() - symbol / 2),
                       SystemSymbol::pixmap("tray.and.arrow.down.fill", ink, static_cast<int>(symbol), devicePixelRatioF()));
    painter.setFont(label);
    painter.setPen(ink);
    painter.drawText(QRectF(capsule.left() + 9 + symbol + 4, capsule.top(), metrics.horizontalAdvance(text) + 1, height),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    // The opacity belongs to the painter, which paintEvent() owns, so it is put back for whatever
    // is drawn next.
    painter.setOpacity(1);
}

// The accessible texts are computed from `host_`, since `host` has been moved from.
HostCard::HostCard(HostProfile host, QWidget* parent) : HostLibraryCard(parent), host_(std::move(host))
{
    setAccessibleName(titleText());
    setAccessibleDescription(detailText());
}

QString HostCard::titleText() const
{
    return QString::fromStdString(HostLibraryFiltering::shownName(host_));
}

QString HostCard::detailText() const
{
    return QString::fromStdString(HostLibraryFiltering::detailLine(host_));
}

void HostCard::paintContent(QPainter& painter, const QRectF& content)
{
    const HostLibraryFonts fonts(font());
    const QRectF badge(content.left(), content.center().y() - 21, 42, 42);
    HostPlatformBadgeStyle::paint(painter, badge, host_.detectedPlatform, isSelected(), *this);
    // With no chevron the text runs to the row's right edge: 159 pixels in a card 245 wide,
    // against 133 for a group.
    const QRectF text(badge.right() + 14, content.top(), content.right() - (badge.right() + 14), content.height());
    drawTitleAndCaption(painter, text, fonts.headline, AppVisualTheme::primaryText.resolved(*this), titleText(),
                        fonts.caption, AppVisualTheme::secondaryText.resolved(*this), detailText());
}

HostLibraryDragGhost::HostLibraryDragGhost(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt then does not fill the background, so the margin around the chip shows what lies beneath,
    // with only the shadow over it.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void HostLibraryDragGhost::setHost(const HostProfile& host)
{
    // An equal host skips both the resize and the repaint. For a new one, call this before
    // centreOn(), which works from the current size.
    if (host == host_) return;
    host_ = host;
    resize(sizeHint());
    update();
}

QString HostLibraryDragGhost::titleText() const
{
    return QString::fromStdString(HostLibraryFiltering::shownName(host_));
}

QSize HostLibraryDragGhost::sizeHint() const
{
    const HostLibraryFonts fonts(font());
    const QFontMetricsF metrics(fonts.callout);
    // Names are capped at 320 pixels; drawLine() elides the rest. A name 100 wide in a font under
    // 26 high gives a chip of 158 by 42, and a widget of 182 by 66 with the shadow margins.
    const qreal width = std::min(metrics.horizontalAdvance(titleText()), 320.0);
    const qreal chip = 12 + 26 + 8 + width + 12;
    const qreal height = 8 + std::max(26.0, metrics.height()) + 8;
    return QSize(qCeil(chip) + 2 * shadowMargin, qCeil(height) + 2 * shadowMargin);
}

void HostLibraryDragGhost::centreOn(const QPointF& point)
{
    // A ghost of 182 by 66 centred on (300, 200) moves to (209, 167).
    move(qRound(point.x() - width() / 2.0), qRound(point.y() - height() / 2.0));
}

void HostLibraryDragGhost::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF chip = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    QPainterPath shape;
    shape.addRoundedRect(chip, 9, 9);
    // A soft shadow 3 below: a few widening, fading outlines stand in for a blur of radius 8.
    for (int step = 8; step >= 1; --step) {
        // The widest outline reaches 8 out and 3 down, 11 below the chip, so it fits in the margin
        // of 12. A larger blur or offset needs a larger `shadowMargin`.
        QPainterPath halo;
        halo.addRoundedRect(chip.translated(0, 3).adjusted(-step, -step, step, step), 9 + step, 9 + step);
        // Alpha runs from 1 at step 8 to 5 at step 1. The outlines lie on top of each other, so
        // the shadow adds up towards the chip.
        painter.fillPath(halo, QColor(0, 0, 0, qRound(0.16 * 255 / 8.0 * (1.0 - step / 9.0))));
    }
    painter.fillPath(shape, AppVisualTheme::raisedSurface.resolved(*this));
    painter.setPen(QPen(AppVisualTheme::separator.resolved(*this), 1));
    painter.drawPath(shape);
    const QRectF badge(chip.left() + 12, chip.center().y() - 13, 26, 26);
    HostPlatformBadgeStyle::paint(painter, badge, host_.detectedPlatform, false, *this);
    const HostLibraryFonts fonts(font());
    // Uses the same 12, 26, 8 and 12 as sizeHint(), which leaves the name the width measured
    // there; change them together.
    drawLine(painter, QRectF(badge.right() + 8, chip.top(), chip.right() - 12 - (badge.right() + 8), chip.height()),
             fonts.callout, AppVisualTheme::primaryText.resolved(*this), titleText());
}

HostLibraryTerminalButton::HostLibraryTerminalButton(QWidget* parent) : QPushButton(QStringLiteral("Terminal"), parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

bool HostLibraryTerminalButton::isProminent() const
{
    return isEnabled() && isActiveWindow();
}

QSize HostLibraryTerminalButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int symbol = 16;
    // The last 8 is the space paintEvent() leaves free, 4 above and 4 below. A text 55 wide and 15
    // high gives 97 by 30.
    return QSize(10 + symbol + 6 + metrics.horizontalAdvance(text()) + 10, std::max(symbol, metrics.height()) + 3 * 2 + 8);
}

void HostLibraryTerminalButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // isProminent() is worked out while painting, so a change of either condition needs a repaint
    // to show.
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::EnabledChange) update();
}

void HostLibraryTerminalButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool prominent = isProminent();
    // 4 pixels of free space above and below, plus the half pixel that lines the edge up with the
    // pixel grid.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 4.5, -0.5, -4.5);
    QPainterPath path;
    path.addRoundedRect(shape, 5, 5);
    QColor fill = prominent ? AppVisualTheme::accent.resolved(*this) : AppVisualTheme::subtleSurface.resolved(*this);
    if (isDown() && isEnabled()) fill = withAlpha(fill, 0.78);
    painter.fillPath(path, fill);
    if (!prominent) {
        QPainterPath border;
        // Half a pixel further in, the radius drops from 5 to 4.5 so that border and fill keep
        // concentric corners.
        border.addRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), 4.5, 4.5);
        painter.setPen(QPen(AppVisualTheme::separator.resolved(*this), 1));
        painter.drawPath(border);
    }
    // Disabled is tested first: a disabled button is not prominent either and would otherwise get
    // the primary text colour.
    const QColor ink = !isEnabled() ? AppVisualTheme::secondaryText.resolved(*this)
                     : prominent    ? AppVisualTheme::onAccent.resolved(*this)
                                    : AppVisualTheme::primaryText.resolved(*this);
    const int symbol = 16;
    const QFontMetrics metrics(font());
    painter.drawPixmap(QPointF(10, (height() - symbol) / 2.0),
                       SystemSymbol::pixmap("terminal", ink, symbol, devicePixelRatioF()));
    painter.setPen(ink);
    // The text starts at 32, the same offsets as in sizeHint(); the extra pixel leaves room for
    // rounding of the measured width.
    painter.drawText(QRectF(10 + symbol + 6, 0, metrics.horizontalAdvance(text()) + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace Kelvary
