#pragma once

// The square tile that shows which system a saved host runs: the platform's white icon (or, without one, a
// white two-letter mark) on the platform's colour, or a neutral tile with a terminal glyph while no platform
// has been detected. Every view that draws a host draws this tile; its measures are fractions of its edge.
// The icons are single-colour SVG files read once per process and drawn as white masks.

#include "Kelvary/Models/Hosts/HostPlatform.h"

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class QPainter;
class QSvgRenderer;

namespace Kelvary {

// The platform icons of one folder, each read the first time it is asked for and kept for the life of the
// library; a missing or unreadable file is looked for again on the next call. GUI thread only.
class PlatformIconLibrary {
public:
    // The application's icons, compiled in under ":/PlatformIcons".
    static PlatformIconLibrary& shared();

    explicit PlatformIconLibrary(QString folder);
    ~PlatformIconLibrary();
    PlatformIconLibrary(const PlatformIconLibrary&) = delete;
    PlatformIconLibrary& operator=(const PlatformIconLibrary&) = delete;

    // The icon's shape, or none for a platform without an icon name or whose file does not load.
    const QSvgRenderer* image(HostPlatform platform);
    const QString& folder() const { return folder_; }

private:
    QString folder_;
    std::map<HostPlatform, std::unique_ptr<QSvgRenderer>> cache_;
};

namespace HostPlatformBadgeStyle {

// The tile's colour: opaque sRGB, one per platform.
QColor badgeColor(HostPlatform platform);
// The base name of the platform's icon file, or none ("amazonLinux" and "arista" have none).
std::optional<QString> iconResourceName(HostPlatform platform);
// What stands on the tile when no icon loads: fixed for the two platforms without an icon, else the first two
// letters of the title, upper-cased.
QString mark(HostPlatform platform);
QString toolTip(const std::optional<HostPlatform>& platform);
QString accessibleName(const std::optional<HostPlatform>& platform);

struct Geometry {
    qreal cornerRadius;   // 0.24 of the edge
    qreal markFrame;      // the square the icon or text mark is fitted in: 0.62
    qreal markFontSize;   // 0.31, of the whole tile
    qreal terminalGlyph;  // 0.43
};
Geometry geometry(qreal size);

// Draws the tile into `tile` (a square) with the palette of `widget`.
void paint(QPainter& painter, const QRectF& tile, const std::optional<HostPlatform>& platform, bool isSelected,
           const QWidget& widget, PlatformIconLibrary& icons = PlatformIconLibrary::shared());

} // namespace HostPlatformBadgeStyle

// The tile as a widget of a fixed size, with its tooltip and accessible name.
class HostPlatformBadge : public QWidget {
    Q_OBJECT

public:
    HostPlatformBadge(std::optional<HostPlatform> platform, int size, bool isSelected, QWidget* parent = nullptr,
                      PlatformIconLibrary& icons = PlatformIconLibrary::shared());

    void setPlatform(std::optional<HostPlatform> platform);
    void setSelected(bool isSelected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<HostPlatform> platform_;
    bool isSelected_;
    PlatformIconLibrary& icons_;
};

} // namespace Kelvary
