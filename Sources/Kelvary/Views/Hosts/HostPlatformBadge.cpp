/*
 * Draws a square badge with rounded corners for a host's platform: a white icon on the platform's
 * colour, a short text mark if no icon can be loaded, or a terminal glyph on a neutral tile while
 * the platform is unknown. The widget holds the platform and the selected flag and leaves the
 * drawing to HostPlatformBadgeStyle::paint, which works on any painter. Colours and icon names
 * come from one table; PlatformIconLibrary loads an icon at its first use and keeps it.
 */
#include "Kelvary/Views/Hosts/HostPlatformBadge.h"

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>

// The icons live in a static library, whose resources register only when asked for by name.
static void registerPlatformIcons()
{
    // The static makes the registration run once, however often this is called. Q_INIT_RESOURCE
    // must not be used inside a namespace, which is why this function stands outside Kelvary.
    static const bool registered = [] {
        Q_INIT_RESOURCE(PlatformIcons);
        return true;
    }();
    (void)registered;
}

namespace Kelvary {

namespace {

struct PlatformStyle {
    HostPlatform platform;
    double red, green, blue;
    const char* iconName; // nullptr: no icon
};

// Colour parts run from 0 to 1. The first row doubles as the fallback of styleOf, so moving it
// changes how a platform without a row looks. The rows without an icon have their own marks in
// mark().
constexpr PlatformStyle styles[] = {
    {HostPlatform::ubuntu, 0.91, 0.25, 0.10, "ubuntu"},
    {HostPlatform::debian, 0.84, 0.00, 0.29, "debian"},
    {HostPlatform::almaLinux, 0.05, 0.39, 0.54, "almalinux"},
    {HostPlatform::rockyLinux, 0.06, 0.48, 0.39, "rockylinux"},
    {HostPlatform::centOS, 0.52, 0.28, 0.57, "centos"},
    {HostPlatform::redHat, 0.82, 0.06, 0.10, "redhat"},
    {HostPlatform::fedora, 0.08, 0.29, 0.52, "fedora"},
    {HostPlatform::amazonLinux, 0.95, 0.56, 0.08, nullptr},
    {HostPlatform::alpine, 0.05, 0.52, 0.68, "alpinelinux"},
    {HostPlatform::openSUSE, 0.45, 0.73, 0.13, "opensuse"},
    {HostPlatform::archLinux, 0.09, 0.58, 0.76, "archlinux"},
    {HostPlatform::macOS, 0.34, 0.36, 0.40, "apple"},
    {HostPlatform::freeBSD, 0.78, 0.08, 0.08, "freebsd"},
    {HostPlatform::cisco, 0.02, 0.68, 0.82, "cisco"},
    {HostPlatform::juniper, 0.12, 0.48, 0.26, "junipernetworks"},
    {HostPlatform::arista, 0.12, 0.36, 0.66, nullptr},
    {HostPlatform::openWrt, 0.16, 0.43, 0.70, "openwrt"},
};

const PlatformStyle& styleOf(HostPlatform platform)
{
    for (const PlatformStyle& style : styles) {
        if (style.platform == platform) return style;
    }
    return styles[0];
}

// The shape of the icon, fitted in `frame` with its own aspect ratio, in white.
void paintIcon(QPainter& painter, const QRectF& frame, QSvgRenderer& renderer)
{
    // The proportions come from the view box, then from the default size, and if both are empty
    // from the frame itself, which the drawing then fills.
    QSizeF shape = renderer.viewBoxF().size();
    if (shape.isEmpty()) shape = QSizeF(renderer.defaultSize());
    if (shape.isEmpty()) shape = frame.size();
    // Grows or shrinks the shape until it touches the frame: 24 by 12 in a frame of 30 by 30
    // becomes 30 by 15, centred by the next step.
    shape.scale(frame.size(), Qt::KeepAspectRatio);
    const QRectF target(frame.center() - QPointF(shape.width() / 2, shape.height() / 2), shape);

    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The mask is sized in device pixels to stay sharp: a 20 by 20 target at ratio 2 gets 40 by
    // 40. At least one pixel each way, because a null image cannot be painted on.
    QImage mask((target.size() * ratio).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        // The inner block ends this painter before the mask is used as an image.
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&maskPainter, QRectF(QPointF(0, 0), QSizeF(mask.size())));
        // Only the coverage of the drawing counts, like a template image.
        maskPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        maskPainter.fillRect(mask.rect(), Qt::white);
    }
    // Set only after the drawing above, which counts in device pixels; from here on 40 pixels at
    // ratio 2 cover 20 units of the target.
    mask.setDevicePixelRatio(ratio);
    painter.drawImage(target.topLeft(), mask);
}

void paintMark(QPainter& painter, const QRectF& frame, qreal fontSize, const QString& mark)
{
    QFont font = painter.font();
    font.setBold(true);
    // Qt accepts only pixel sizes above zero, so a tiny badge still gets 1.
    font.setPixelSize(std::max(1, qRound(fontSize)));
    // Shrunk to fit its frame, down to 0.55 of its size.
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(mark);
    if (width > frame.width() && width > 0) {
        // A mark 25 wide in a frame of 20 is scaled by 0.8; one 40 wide would need 0.5 and stops
        // at 0.55.
        const qreal scale = std::max(0.55, frame.width() / width);
        font.setPixelSize(std::max(1, qRound(fontSize * scale)));
    }
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(frame, Qt::AlignCenter | Qt::TextSingleLine, mark);
}

} // namespace

// Made at the first call, with the resources registered before any lookup. It is never deleted, so
// it stays usable until the program ends.
PlatformIconLibrary& PlatformIconLibrary::shared()
{
    static PlatformIconLibrary* library = [] {
        registerPlatformIcons();
        return new PlatformIconLibrary(QStringLiteral(":/PlatformIcons"));
    }();
    return *library;
}

PlatformIconLibrary::PlatformIconLibrary(QString folder) : folder_(std::move(folder)) {}

PlatformIconLibrary::~PlatformIconLibrary() = default;

// The returned renderer belongs to the cache, and null means the caller draws the text mark
// instead. Only icons that loaded are kept, so a missing or invalid file is looked up again on the
// next call.
const QSvgRenderer* PlatformIconLibrary::image(HostPlatform platform)
{
    if (auto found = cache_.find(platform); found != cache_.end()) return found->second.get();
    const std::optional<QString> name = HostPlatformBadgeStyle::iconResourceName(platform);
    if (!name) return nullptr;
    const QString path = folder_ + QLatin1Char('/') + *name + QStringLiteral(".svg");
    if (!QFile::exists(path)) return nullptr;
    auto renderer = std::make_unique<QSvgRenderer>(path);
    if (!renderer->isValid()) return nullptr;
    return cache_.emplace(platform, std::move(renderer)).first->second.get();
}

namespace HostPlatformBadgeStyle {

QColor badgeColor(HostPlatform platform)
{
    const PlatformStyle& style = styleOf(platform);
    return QColor::fromRgbF(static_cast<float>(style.red), static_cast<float>(style.green),
                            static_cast<float>(style.blue), 1.0f);
}

std::optional<QString> iconResourceName(HostPlatform platform)
{
    const char* name = styleOf(platform).iconName;
    if (name == nullptr) return std::nullopt;
    return QString::fromLatin1(name);
}

// Platforms without their own abbreviation take the first two letters of their title in capitals,
// so a title starting with "Fe" gives "FE".
QString mark(HostPlatform platform)
{
    if (platform == HostPlatform::amazonLinux) return QStringLiteral("AL");
    if (platform == HostPlatform::arista) return QStringLiteral("A");
    return QString::fromStdString(title(platform)).left(2).toUpper();
}

QString toolTip(const std::optional<HostPlatform>& platform)
{
    return platform ? QString::fromStdString(title(*platform)) : QStringLiteral("尚未辨識平台；連線成功後會自動偵測");
}

QString accessibleName(const std::optional<HostPlatform>& platform)
{
    return platform ? QString::fromStdString(title(*platform)) : QStringLiteral("尚未辨識平台");
}

// Every measure grows with the edge: a size of 50 gives 12, 31, 15.5 and 21.5, in the order of
// Geometry's fields.
Geometry geometry(qreal size)
{
    return Geometry{size * 0.24, size * 0.62, size * 0.31, size * 0.43};
}

// Uses the largest square centred in the tile: 60 by 40 gives a square of 40, set in by 10 at the
// left and right. The selected flag matters only without a platform, where it picks the glyph's
// colour.
void paint(QPainter& painter, const QRectF& tile, const std::optional<HostPlatform>& platform, bool isSelected,
           const QWidget& widget, PlatformIconLibrary& icons)
{
    const qreal size = std::min(tile.width(), tile.height());
    const QRectF square(tile.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
    const Geometry measures = geometry(size);
    // The mark changes font and pen, so the caller's painter state is saved here and restored at
    // the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(square, measures.cornerRadius, measures.cornerRadius);
    painter.fillPath(shape, platform ? badgeColor(*platform) : AppVisualTheme::subtleSurface.resolved(widget));

    if (platform) {
        const QRectF frame(square.center() - QPointF(measures.markFrame / 2, measures.markFrame / 2),
                           QSizeF(measures.markFrame, measures.markFrame));
        // The library hands out const renderers, but QSvgRenderer::render is not const.
        if (QSvgRenderer* renderer = const_cast<QSvgRenderer*>(icons.image(*platform))) {
            paintIcon(painter, frame, *renderer);
        } else {
            paintMark(painter, frame, measures.markFontSize, mark(*platform));
        }
    } else {
        const QColor glyphColour =
            isSelected ? AppVisualTheme::accent.resolved(widget) : AppVisualTheme::secondaryText.resolved(widget);
        const int glyph = std::max(1, qRound(measures.terminalGlyph));
        const QPixmap symbol = SystemSymbol::pixmap("terminal", glyphColour, glyph, widget.devicePixelRatioF());
        // Dividing by 2.0 keeps the half pixel of an odd size, 8.5 for 17, so the glyph stays
        // centred.
        painter.drawPixmap(QPointF(square.center().x() - glyph / 2.0, square.center().y() - glyph / 2.0), symbol);
    }
    painter.restore();
}

} // namespace HostPlatformBadgeStyle

HostPlatformBadge::HostPlatformBadge(std::optional<HostPlatform> platform, int size, bool isSelected, QWidget* parent,
                                     PlatformIconLibrary& icons)
    : QWidget(parent), platform_(platform), isSelected_(isSelected), icons_(icons)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    setToolTip(HostPlatformBadgeStyle::toolTip(platform_));
    setAccessibleName(HostPlatformBadgeStyle::accessibleName(platform_));
}

// Tool tip and accessible name depend on the platform as well, so they change together with the
// picture; an equal value costs no repaint.
void HostPlatformBadge::setPlatform(std::optional<HostPlatform> platform)
{
    if (platform == platform_) return;
    platform_ = platform;
    setToolTip(HostPlatformBadgeStyle::toolTip(platform_));
    setAccessibleName(HostPlatformBadgeStyle::accessibleName(platform_));
    update();
}

void HostPlatformBadge::setSelected(bool isSelected)
{
    if (isSelected == isSelected_) return;
    isSelected_ = isSelected;
    update();
}

// Passes itself along so that theme colours and the pixel ratio are those of this widget.
void HostPlatformBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    HostPlatformBadgeStyle::paint(painter, QRectF(rect()), platform_, isSelected_, *this, icons_);
}

} // namespace Kelvary
