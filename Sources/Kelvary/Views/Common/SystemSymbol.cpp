/*
 * Turns symbol names into tinted square pixmaps. A name is looked up in a constant table, whose
 * row either names an icon of the desktop theme or picks a shape painted here, by code or from an
 * SVG resource. Both ways give an image of which only the alpha matters, and one last step floods
 * that coverage with the caller's colour. The painted shapes share a 16-unit grid scaled to the
 * pixel size. The only state kept between calls is two run-once guards, one for the resources and
 * one for the icon theme, each passed just before the first use that needs it.
 */
#include "Kelvary/Views/Common/SystemSymbol.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QSvgRenderer>

#include <array>
#include <functional>

// The symbols live in a static library, whose resources register only when asked for by name.
static void registerOwnSymbols()
{
    // The initialiser of a function-local static runs once, even with several threads arriving
    // together, so each draw may call this freely. The function stands outside the namespaces
    // because Q_INIT_RESOURCE declares a global function and does not work inside one.
    static const bool registered = [] {
        Q_INIT_RESOURCE(SystemSymbols);
        return true;
    }();
    (void)registered;
}

namespace Kelvary::SystemSymbol {

namespace {

// Read only for rows with an empty theme name. A new value needs its case in the switch of
// shapeOf, or its symbol comes out as a fully transparent image.
enum class Drawing {
    none,
    shieldWithCheck,
    filledShieldWithCheck,
    numberSquare,
    arrowUpCircleFill,
    arrowDownCircleFill,
    xmarkCircle,
    xmarkCircleFill,
    checkmarkCircleFill,
    minusCircleFill,
    exclamationmarkCircleFill,
    ellipsisCircleFill,
    circleFill,
    splitSideBySide,
    splitStacked,
    waveform,
    lightbulb,
    cloudWithCheckFill,
    cloudWithExclamation,
    cloudWithArrows,
    cloudWithArrowsFill,
    stethoscope,
    branch,
    xmarkOctagonFill,
    // From the SVG of the same name among our own resources.
    svg,
};

// One row of the table. A theme name, when present, decides alone: shapeOf does not go on to the
// drawing if the theme lacks the icon. The views refer to string literals, so they stay valid for
// the whole run and may be handed to callers.
struct Entry {
    std::string_view symbol;
    std::string_view themeName; // empty: no theme icon fits
    Drawing drawing;            // drawn here when the theme has none
};

// Sized by its entries, so that adding one can never leave an empty slot.
constexpr Entry table[] = {
    {"key.horizontal", "dialog-password-symbolic", Drawing::none},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic", Drawing::none},
    {"exclamationmark.shield.fill", "security-low-symbolic", Drawing::none},
    {"arrow.left", "go-previous-symbolic", Drawing::none},
    {"doc.badge.gearshape", "document-properties-symbolic", Drawing::none},
    {"magnifyingglass", "edit-find-symbolic", Drawing::none},
    {"arrow.triangle.2.circlepath", "view-refresh-symbolic", Drawing::none},
    // The host library's header, cards and menus.
    {"terminal", "utilities-terminal-symbolic", Drawing::none},
    {"plus", "list-add-symbolic", Drawing::none},
    {"plus.rectangle.on.folder", "document-new-symbolic", Drawing::none},
    {"folder.badge.plus", "folder-new-symbolic", Drawing::none},
    {"cable.connector", "", Drawing::svg},
    {"arrow.clockwise", "", Drawing::svg},
    {"chevron.right", "go-next-symbolic", Drawing::none},
    {"folder", "folder-symbolic", Drawing::none},
    {"folder.fill", "folder-symbolic", Drawing::none},
    {"server.rack", "network-server-symbolic", Drawing::none},
    {"tray.and.arrow.down.fill", "document-save-symbolic", Drawing::none},
    {"person.crop.circle", "avatar-default-symbolic", Drawing::none},
    {"pencil", "document-edit-symbolic", Drawing::none},
    {"trash", "user-trash-symbolic", Drawing::none},
    // The theme's shields carry no check mark, which is the point of these two.
    {"checkmark.shield", "", Drawing::shieldWithCheck},
    {"checkmark.shield.fill", "", Drawing::filledShieldWithCheck},
    {"number.square", "", Drawing::numberSquare},
    {"doc", "text-x-generic-symbolic", Drawing::none},
    {"arrowshape.turn.up.right.fill", "mail-forward-symbolic", Drawing::none},
    {"chevron.up", "pan-up-symbolic", Drawing::none},
    {"chevron.down", "pan-down-symbolic", Drawing::none},
    // The SFTP panes' directory bookmarks.
    {"bookmark", "user-bookmarks-symbolic", Drawing::none},
    {"bookmark.badge.plus", "bookmark-new-symbolic", Drawing::none},
    // The theme's arrows and close marks stand alone; these sit in a circle.
    {"arrow.up.circle.fill", "", Drawing::arrowUpCircleFill},
    {"arrow.down.circle.fill", "", Drawing::arrowDownCircleFill},
    {"xmark.circle", "", Drawing::xmarkCircle},
    {"xmark.circle.fill", "", Drawing::xmarkCircleFill},
    // The credentials page.
    {"lock", "changes-prevent-symbolic", Drawing::none},
    {"lock.open", "changes-allow-symbolic", Drawing::none},
    {"lock.shield", "security-high-symbolic", Drawing::none},
    {"key", "dialog-password-symbolic", Drawing::none},
    {"eye", "view-reveal-symbolic", Drawing::none},
    {"eye.slash", "view-conceal-symbolic", Drawing::none},
    {"doc.on.doc", "edit-copy-symbolic", Drawing::none},
    // The snippet library panel.
    {"xmark", "window-close-symbolic", Drawing::none},
    {"curlybraces", "", Drawing::svg},
    // The connection log: its page, and the result column's filled circles with their marks.
    {"clock.arrow.circlepath", "document-open-recent-symbolic", Drawing::none},
    {"laptopcomputer", "computer-symbolic", Drawing::none},
    {"network", "network-workgroup-symbolic", Drawing::none},
    {"checkmark.circle.fill", "", Drawing::checkmarkCircleFill},
    {"minus.circle.fill", "", Drawing::minusCircleFill},
    {"exclamationmark.circle.fill", "", Drawing::exclamationmarkCircleFill},
    {"ellipsis.circle.fill", "", Drawing::ellipsisCircleFill},
    {"circle.fill", "", Drawing::circleFill},
    // Terminal panes: session icons, the pane header and the ssh connection panel.
    {"terminal.fill", "utilities-terminal-symbolic", Drawing::none},
    {"key.fill", "dialog-password-symbolic", Drawing::none},
    {"ellipsis.circle", "view-more-horizontal-symbolic", Drawing::none},
    // The theme has one split picture, and it lies the wrong way for one of the two.
    {"rectangle.split.2x1", "", Drawing::splitSideBySide},
    {"rectangle.split.1x2", "", Drawing::splitStacked},
    {"waveform.path.ecg", "", Drawing::waveform},
    {"lightbulb", "", Drawing::lightbulb},
    // The main window's tabs and the drag of tabs and panes.
    {"arrow.right", "go-next-symbolic", Drawing::none},
    {"arrow.up", "go-up-symbolic", Drawing::none},
    {"arrow.down", "go-down-symbolic", Drawing::none},
    {"chevron.left", "go-previous-symbolic", Drawing::none},
    {"info.circle", "dialog-information-symbolic", Drawing::none},
    {"checkmark.circle", "object-select-symbolic", Drawing::none},
    {"externaldrive.connected.to.line.below", "drive-harddisk-symbolic", Drawing::none},
    // The settings window: its tabs, the shortcut recorder and the data transfer page and preview.
    {"paintbrush", "applications-graphics-symbolic", Drawing::none},
    {"keyboard", "input-keyboard-symbolic", Drawing::none},
    {"keyboard.badge.ellipsis", "preferences-desktop-keyboard-shortcuts-symbolic", Drawing::none},
    {"arrow.left.arrow.right", "mail-send-receive-symbolic", Drawing::none},
    {"square.and.arrow.down", "document-open-symbolic", Drawing::none},
    {"square.and.arrow.up", "document-send-symbolic", Drawing::none},
    {"doc.badge.arrow.up", "document-open-symbolic", Drawing::none},
    {"macwindow", "focus-windows-symbolic", Drawing::none},
    {"key.slash", "", Drawing::svg},
    // The account and sync settings and their sheets.
    {"icloud", "weather-overcast-symbolic", Drawing::none},
    {"checkmark.icloud.fill", "", Drawing::cloudWithCheckFill},
    {"exclamationmark.icloud", "", Drawing::cloudWithExclamation},
    {"arrow.triangle.2.circlepath.icloud", "", Drawing::cloudWithArrows},
    {"arrow.triangle.2.circlepath.icloud.fill", "", Drawing::cloudWithArrowsFill},
    {"externaldrive.fill.badge.checkmark", "drive-harddisk-symbolic", Drawing::none},
    {"externaldrive.badge.timemachine", "document-revert-symbolic", Drawing::none},
    {"person.crop.circle.badge.checkmark", "avatar-default-symbolic", Drawing::none},
    {"person.crop.circle.badge.questionmark", "dialog-question-symbolic", Drawing::none},
    {"exclamationmark.triangle", "dialog-warning-symbolic", Drawing::none},
    {"stethoscope", "", Drawing::stethoscope},
    {"arrow.triangle.branch", "", Drawing::branch},
    {"xmark.octagon.fill", "", Drawing::xmarkOctagonFill},
};

// Compares the names in table order, case and all, so with a repeated name the first row would
// win. The pointer leads into the constant table and never dangles; null means the name is
// unknown.
const Entry* entryFor(std::string_view symbol)
{
    for (const Entry& entry : table) {
        if (entry.symbol == symbol) return &entry;
    }
    return nullptr;
}

// A platform without a theme of its own (offscreen, a bare window manager) neither names one nor looks in
// the system's icon folders; Qt then finds no themed icon at all.
void prepareIconTheme()
{
    // Runs once, before the first theme lookup. The theme names are examined at that moment only,
    // so a theme that is set or cleared later is not looked at again here.
    static const bool prepared = [] {
        const QString adwaita = QStringLiteral("Adwaita");
        // Under a bare X11 window manager Qt names "hicolor", the base every theme inherits, which holds no
        // symbolic icons.
        const auto unnamed = [](const QString& theme) { return theme.isEmpty() || theme == QStringLiteral("hicolor"); };
        // A desktop that names a real theme keeps it, together with its search paths; only the
        // fallback below may still change.
        if (unnamed(QIcon::themeName())) {
            // The paths Qt already has stay in front and so keep their precedence. Each "icons"
            // folder found in the system's data directories is added behind them, unless it is
            // listed already.
            QStringList paths = QIcon::themeSearchPaths();
            for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                                   QStringLiteral("icons"),
                                                                   QStandardPaths::LocateDirectory)) {
                if (!paths.contains(folder)) paths.append(folder);
            }
            QIcon::setThemeSearchPaths(paths);
            QIcon::setThemeName(adwaita);
        }
        // This is done for a desktop with its own theme too, so that an icon its theme lacks can
        // still come from Adwaita. A fallback that names some other theme is left as it is.
        if (unnamed(QIcon::fallbackThemeName())) QIcon::setFallbackThemeName(adwaita);
        return true;
    }();
    (void)prepared;
}

// The outline on the 16-unit grid, where s is the number of pixels in one unit. For a 32-pixel
// image s is 2, which puts the top point (8, 1.2) at pixel (16, 2.4). The sides mirror each other
// about x = 8, as 2.2 and 13.8 do, so a point moved on one side needs its twin moved as well.
QPainterPath shieldPath(qreal s)
{
    QPainterPath shield;
    shield.moveTo(8 * s, 1.2 * s);
    shield.lineTo(13.8 * s, 3.2 * s);
    shield.cubicTo(13.8 * s, 9.8 * s, 11 * s, 13.4 * s, 8 * s, 14.8 * s);
    shield.cubicTo(5 * s, 13.4 * s, 2.2 * s, 9.8 * s, 2.2 * s, 3.2 * s);
    shield.closeSubpath();
    return shield;
}

// An open line of three points, to be stroked and not filled. The shields and the filled circle
// share it, so a change here shows in all of them.
QPolygonF checkMark(qreal s)
{
    return QPolygonF({QPointF(5.3 * s, 8.1 * s), QPointF(7.3 * s, 10.1 * s), QPointF(10.9 * s, 5.9 * s)});
}

// Draws the outline first and the check second, since in the filled form the check removes what is
// already there.
void drawShieldWithCheck(QPainter& painter, qreal side, bool filled)
{
    const qreal s = side / 16.0;
    if (filled) {
        painter.fillPath(shieldPath(s), Qt::black);
        // The check is cut out of the fill, so it shows whatever lies below.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
    } else {
        painter.setPen(QPen(Qt::black, 1.3 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // drawPath also fills with the current brush. The shape stays hollow because the painter
        // comes fresh from shapeOf, whose painter starts without a brush.
        painter.drawPath(shieldPath(s));
    }
    // In the filled form the pen's black is irrelevant: under the Clear mode a stroke takes alpha
    // away wherever it covers. Only its width and round ends matter.
    painter.setPen(QPen(Qt::black, 1.5 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(checkMark(s));
    // Back to Qt's default mode, so that whatever is painted next with this painter adds to the
    // image again.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void drawNumberSquare(QPainter& painter, qreal side)
{
    const qreal s = side / 16.0;
    painter.setPen(QPen(Qt::black, 1.4 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1.5 * s, 1.5 * s, 13 * s, 13 * s), 3 * s, 3 * s);
    painter.setPen(QPen(Qt::black, 1.2 * s, Qt::SolidLine, Qt::RoundCap));
    // Both uprights lean the same way, 1 unit to the left over a height of 7, and the lower bar
    // sits 0.3 further left than the upper one to follow that slant.
    painter.drawLine(QPointF(6.6 * s, 4.5 * s), QPointF(5.6 * s, 11.5 * s));
    painter.drawLine(QPointF(10.4 * s, 4.5 * s), QPointF(9.4 * s, 11.5 * s));
    painter.drawLine(QPointF(4.3 * s, 6.6 * s), QPointF(11.9 * s, 6.6 * s));
    painter.drawLine(QPointF(4.0 * s, 9.4 * s), QPointF(11.6 * s, 9.4 * s));
}

// A filled circle with the mark cut out of it, or a ring with the mark drawn in it.
void drawCircleWithMark(QPainter& painter, qreal side, bool filled, const std::function<void(qreal)>& mark)
{
    // The disc and the ring end up almost equally large. The disc starts at 0.8 units; the ring's
    // path starts at 1.4, and half of its 1.3 pen reaches outwards, so its edge is at 0.75.
    const qreal s = side / 16.0;
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(QRectF(0.8 * s, 0.8 * s, 14.4 * s, 14.4 * s));
        // From here on strokes erase. The mark becomes a hole in the disc, and the tint applied
        // later cannot fill it because no alpha is left there.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
    } else {
        painter.setPen(QPen(Qt::black, 1.3 * s));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(1.4 * s, 1.4 * s, 13.2 * s, 13.2 * s));
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 1.6 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The callback runs at once, with pen and mode already set, which is why the callers' lambdas
    // may capture the painter by reference. It receives the grid unit and must scale its own
    // coordinates by it.
    mark(s);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void drawArrowCircle(QPainter& painter, qreal side, bool up)
{
    // The two directions mirror each other about the middle, y = 8: 4.2 and 11.8 add up to 16, as
    // do 7.6 and 8.4. Either way the wings end 3.4 units behind the tip.
    drawCircleWithMark(painter, side, true, [&](qreal s) {
        const qreal tip = up ? 4.2 * s : 11.8 * s;
        const qreal tail = up ? 11.8 * s : 4.2 * s;
        const qreal wing = up ? 7.6 * s : 8.4 * s;
        painter.drawLine(QPointF(8 * s, tip), QPointF(8 * s, tail));
        painter.drawPolyline(QPolygonF({QPointF(4.8 * s, wing), QPointF(8 * s, tip), QPointF(11.2 * s, wing)}));
    });
}

void drawXmarkCircle(QPainter& painter, qreal side, bool filled)
{
    drawCircleWithMark(painter, side, filled, [&](qreal s) {
        painter.drawLine(QPointF(5.5 * s, 5.5 * s), QPointF(10.5 * s, 10.5 * s));
        painter.drawLine(QPointF(10.5 * s, 5.5 * s), QPointF(5.5 * s, 10.5 * s));
    });
}

void drawCheckmarkCircle(QPainter& painter, qreal side)
{
    drawCircleWithMark(painter, side, true, [&](qreal s) { painter.drawPolyline(checkMark(s)); });
}

void drawMinusCircle(QPainter& painter, qreal side)
{
    drawCircleWithMark(painter, side, true, [&](qreal s) { painter.drawLine(QPointF(4.8 * s, 8 * s), QPointF(11.2 * s, 8 * s)); });
}

void drawExclamationmarkCircle(QPainter& painter, qreal side)
{
    drawCircleWithMark(painter, side, true, [&](qreal s) {
        painter.drawLine(QPointF(8 * s, 4.2 * s), QPointF(8 * s, 9 * s));
        // A point drawn with a round-capped pen is a dot as wide as the pen, here 1.6 units.
        painter.drawPoint(QPointF(8 * s, 11.6 * s));
    });
}

void drawEllipsisCircle(QPainter& painter, qreal side)
{
    drawCircleWithMark(painter, side, true, [&](qreal s) {
        // The dots are 3.1 units apart and 1.6 wide, which leaves gaps of 1.5 units between them.
        for (qreal x : {4.9, 8.0, 11.1}) painter.drawPoint(QPointF(x * s, 8 * s));
    });
}

void drawFilledCircle(QPainter& painter, qreal side)
{
    // At 11 units across this is deliberately not the 14.4-unit disc of the marked circles; the
    // margin is 2.5 units on each side.
    const qreal s = side / 16.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(QRectF(2.5 * s, 2.5 * s, 11 * s, 11 * s));
}

// A rounded frame cut in two halves, side by side or one above the other.
void drawSplitRectangle(QPainter& painter, qreal side, bool sideBySide)
{
    const qreal s = side / 16.0;
    painter.setPen(QPen(Qt::black, 1.3 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1.5 * s, 2.5 * s, 13 * s, 11 * s), 2 * s, 2 * s);
    // The divider ends on the frame's own path. The frame runs from 2.5 to 13.5 in height and from
    // 1.5 to 14.5 in width, so 8 is the middle both ways and the halves are equal.
    if (sideBySide) painter.drawLine(QPointF(8 * s, 2.5 * s), QPointF(8 * s, 13.5 * s));
    else painter.drawLine(QPointF(1.5 * s, 8 * s), QPointF(14.5 * s, 8 * s));
}

void drawWaveform(QPainter& painter, qreal side)
{
    const qreal s = side / 16.0;
    painter.setPen(QPen(Qt::black, 1.4 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The trace starts and ends on the level 8.5, with a tall peak up to 4, a dip down to 13 and a
    // smaller peak up to 6 in between.
    painter.drawPolyline(QPolygonF({QPointF(1 * s, 8.5 * s), QPointF(4.5 * s, 8.5 * s), QPointF(6 * s, 4 * s),
                                    QPointF(8.5 * s, 13 * s), QPointF(10.5 * s, 6 * s), QPointF(11.8 * s, 8.5 * s),
                                    QPointF(15 * s, 8.5 * s)}));
}

void drawLightbulb(QPainter& painter, qreal side)
{
    const qreal s = side / 16.0;
    painter.setPen(QPen(Qt::black, 1.3 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath bulb;
    bulb.moveTo(6 * s, 11 * s);
    bulb.cubicTo(6 * s, 9 * s, 3.5 * s, 8 * s, 3.5 * s, 5.5 * s);
    bulb.cubicTo(3.5 * s, 3 * s, 5.5 * s, 1.2 * s, 8 * s, 1.2 * s);
    bulb.cubicTo(10.5 * s, 1.2 * s, 12.5 * s, 3 * s, 12.5 * s, 5.5 * s);
    bulb.cubicTo(12.5 * s, 8 * s, 10 * s, 9 * s, 10 * s, 11 * s);
    // Closing the path draws the straight neck from (10, 11) back to (6, 11). The two short lines
    // below it form the base.
    bulb.closeSubpath();
    painter.drawPath(bulb);
    painter.drawLine(QPointF(6.3 * s, 13 * s), QPointF(9.7 * s, 13 * s));
    painter.drawLine(QPointF(7 * s, 14.8 * s), QPointF(9 * s, 14.8 * s));
}

// Built from curves only; closing the path adds the flat bottom at y = 13, from x = 12.2 back to
// 4.3. The body spans 0.9 to 15.2 across, so marks are centred near x = 8.1 and not at 8.
QPainterPath cloudPath(qreal s)
{
    QPainterPath cloud;
    cloud.moveTo(4.3 * s, 13 * s);
    cloud.cubicTo(2.3 * s, 13 * s, 0.9 * s, 11.6 * s, 0.9 * s, 9.8 * s);
    cloud.cubicTo(0.9 * s, 8.2 * s, 2.1 * s, 6.9 * s, 3.7 * s, 6.7 * s);
    cloud.cubicTo(4.2 * s, 4.4 * s, 6.1 * s, 2.9 * s, 8.3 * s, 2.9 * s);
    cloud.cubicTo(10.6 * s, 2.9 * s, 12.4 * s, 4.6 * s, 12.8 * s, 6.8 * s);
    cloud.cubicTo(14.3 * s, 7.1 * s, 15.2 * s, 8.4 * s, 15.2 * s, 9.9 * s);
    cloud.cubicTo(15.2 * s, 11.6 * s, 13.9 * s, 13 * s, 12.2 * s, 13 * s);
    cloud.closeSubpath();
    return cloud;
}

// A filled cloud with the mark cut out of it, or an outlined cloud with the mark drawn in it.
void drawCloudWithMark(QPainter& painter, qreal side, bool filled, const std::function<void(qreal)>& mark)
{
    const qreal s = side / 16.0;
    if (filled) {
        // fillPath uses the brush it is given and strokes no outline, so neither pen nor brush has
        // to be set for it.
        painter.fillPath(cloudPath(s), Qt::black);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
    } else {
        painter.setPen(QPen(Qt::black, 1.3 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(cloudPath(s));
    }
    // The mark is drawn under the same terms as in drawCircleWithMark, but with a thinner pen, 1.4
    // units instead of 1.6, as the cloud leaves less room.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 1.4 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    mark(s);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Two arcs chasing each other round the middle of the cloud, each with a small head.
void drawCircularArrows(QPainter& painter, qreal s)
{
    // A circle of radius 2.6 around (8.1, 8.5). drawArc counts in sixteenths of a degree,
    // anticlockwise from three o'clock, hence the factors of 16: the arcs cover 20 to 170 and 200
    // to 350 degrees, leaving two gaps of 30 degrees for the heads.
    const QRectF ring(5.5 * s, 5.9 * s, 5.2 * s, 5.2 * s);
    painter.drawArc(ring, 20 * 16, 150 * 16);
    painter.drawArc(ring, 200 * 16, 150 * 16);
    // Each head's tip lies in the gap just past the end of its arc. The second head is the first
    // turned half round the centre: opposite points add up to (16.2, 17), for example 5.6 + 10.6
    // and 8.8 + 8.2.
    painter.drawPolyline(QPolygonF({QPointF(4.9 * s, 7.4 * s), QPointF(5.6 * s, 8.8 * s), QPointF(6.8 * s, 7.9 * s)}));
    painter.drawPolyline(QPolygonF({QPointF(11.3 * s, 9.6 * s), QPointF(10.6 * s, 8.2 * s), QPointF(9.4 * s, 9.1 * s)}));
}

void drawStethoscope(QPainter& painter, qreal side)
{
    const qreal s = side / 16.0;
    painter.setPen(QPen(Qt::black, 1.3 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath tubes;
    tubes.moveTo(3 * s, 1.5 * s);
    tubes.lineTo(3 * s, 5.5 * s);
    tubes.cubicTo(3 * s, 8 * s, 4.7 * s, 9.5 * s, 6.5 * s, 9.5 * s);
    tubes.cubicTo(8.3 * s, 9.5 * s, 10 * s, 8 * s, 10 * s, 5.5 * s);
    tubes.lineTo(10 * s, 1.5 * s);
    // A second, separate line in the same path, starting at the lowest point of the U so that the
    // tube appears to hang from it.
    tubes.moveTo(6.5 * s, 9.5 * s);
    tubes.lineTo(6.5 * s, 11.5 * s);
    tubes.cubicTo(6.5 * s, 13.6 * s, 8 * s, 14.6 * s, 9.6 * s, 14.6 * s);
    tubes.cubicTo(11.4 * s, 14.6 * s, 12.8 * s, 13.4 * s, 12.8 * s, 11.2 * s);
    painter.drawPath(tubes);
    // With its centre at 9.6 and a radius of 1.6, the circle's lowest point is at 11.2, exactly
    // where the tube ends.
    painter.drawEllipse(QPointF(12.8 * s, 9.6 * s), 1.6 * s, 1.6 * s);
}

void drawBranch(QPainter& painter, qreal side)
{
    const qreal s = side / 16.0;
    painter.setPen(QPen(Qt::black, 1.4 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // The trunk runs the full height and the fork leaves it at y = 11. Both arrowheads have the
    // same shape, the right one moved by 6 units, and their tips at 2.2 reach slightly past the
    // ends of the lines.
    painter.drawLine(QPointF(5 * s, 14.5 * s), QPointF(5 * s, 2.5 * s));
    painter.drawPolyline(QPolygonF({QPointF(2.6 * s, 4.8 * s), QPointF(5 * s, 2.2 * s), QPointF(7.4 * s, 4.8 * s)}));
    QPainterPath fork;
    fork.moveTo(5 * s, 11 * s);
    fork.cubicTo(5 * s, 8.5 * s, 11 * s, 8.5 * s, 11 * s, 5.5 * s);
    fork.lineTo(11 * s, 2.5 * s);
    painter.drawPath(fork);
    painter.drawPolyline(QPolygonF({QPointF(8.6 * s, 4.8 * s), QPointF(11 * s, 2.2 * s), QPointF(13.4 * s, 4.8 * s)}));
}

void drawXmarkOctagon(QPainter& painter, qreal side)
{
    const qreal s = side / 16.0;
    // Each corner of a 14-unit square is cut off by 3.6 units. The pairs a and b, lo and hi each
    // add up to 16 units, which keeps the octagon centred.
    const qreal a = 4.6 * s;
    const qreal b = 11.4 * s;
    const qreal lo = 1 * s;
    const qreal hi = 15 * s;
    QPainterPath octagon;
    octagon.addPolygon(QPolygonF({QPointF(a, lo), QPointF(b, lo), QPointF(hi, a), QPointF(hi, b), QPointF(b, hi),
                                  QPointF(a, hi), QPointF(lo, b), QPointF(lo, a)}));
    octagon.closeSubpath();
    painter.fillPath(octagon, Qt::black);
    // The cross is cut out of the fill, with the same coordinates as in drawXmarkCircle.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(QPen(Qt::black, 1.6 * s, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(5.5 * s, 5.5 * s), QPointF(10.5 * s, 10.5 * s));
    painter.drawLine(QPointF(10.5 * s, 5.5 * s), QPointF(5.5 * s, 10.5 * s));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// The symbol's name is also the file's name: "key.slash" loads ":/system-symbols/key.slash.svg".
// Renaming such a row therefore means renaming its resource too.
void drawOwnSvg(QPainter& painter, std::string_view symbol, int pixels)
{
    // This has to come before the renderer is built, because the renderer reads the resource in
    // its constructor.
    registerOwnSymbols();
    QSvgRenderer renderer(QStringLiteral(":/system-symbols/%1.svg")
                              .arg(QString::fromLatin1(symbol.data(), static_cast<qsizetype>(symbol.size()))));
    // The picture is fitted to the whole square. If the resource cannot be loaded, nothing is
    // painted and the image stays transparent rather than null.
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
}

// The shape in opaque black on transparent, `pixels` square; null when the theme has no icon for it.
QImage shapeOf(const Entry& entry, int pixels)
{
    // A row with a theme name ends inside this block, with an image or with none.
    if (!entry.themeName.empty()) {
        prepareIconTheme();
        const QIcon icon = QIcon::fromTheme(
            QString::fromLatin1(entry.themeName.data(), static_cast<qsizetype>(entry.themeName.size())));
        // Neither the theme nor its fallback has the icon. The empty image travels up and makes
        // pixmap return a null pixmap.
        if (icon.isNull()) return {};
        QImage image = icon.pixmap(QSize(pixels, pixels)).toImage();
        if (image.isNull()) return {};
        // The same format as the drawn shapes have. It carries an alpha channel, which the tinting
        // depends on.
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // An icon may come in another size than the one asked for. One of 24 by 24 pixels is
        // scaled up to 32 by 32 when 32 is wanted; the proportions are kept, so an icon that is
        // not square stays so.
        if (image.size() != QSize(pixels, pixels)) {
            image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        return image;
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Without this fill, leftovers around the shape would
    // count as coverage and be tinted too.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Every drawing function gets a fresh painter with antialiasing on, no brush and the default
    // composition mode, and may rely on that.
    switch (entry.drawing) {
    case Drawing::shieldWithCheck: drawShieldWithCheck(painter, pixels, false); break;
    case Drawing::filledShieldWithCheck: drawShieldWithCheck(painter, pixels, true); break;
    case Drawing::numberSquare: drawNumberSquare(painter, pixels); break;
    case Drawing::arrowUpCircleFill: drawArrowCircle(painter, pixels, true); break;
    case Drawing::arrowDownCircleFill: drawArrowCircle(painter, pixels, false); break;
    case Drawing::xmarkCircle: drawXmarkCircle(painter, pixels, false); break;
    case Drawing::xmarkCircleFill: drawXmarkCircle(painter, pixels, true); break;
    case Drawing::checkmarkCircleFill: drawCheckmarkCircle(painter, pixels); break;
    case Drawing::minusCircleFill: drawMinusCircle(painter, pixels); break;
    case Drawing::exclamationmarkCircleFill: drawExclamationmarkCircle(painter, pixels); break;
    case Drawing::ellipsisCircleFill: drawEllipsisCircle(painter, pixels); break;
    case Drawing::circleFill: drawFilledCircle(painter, pixels); break;
    case Drawing::splitSideBySide: drawSplitRectangle(painter, pixels, true); break;
    case Drawing::splitStacked: drawSplitRectangle(painter, pixels, false); break;
    case Drawing::waveform: drawWaveform(painter, pixels); break;
    case Drawing::lightbulb: drawLightbulb(painter, pixels); break;
    case Drawing::cloudWithCheckFill:
        drawCloudWithMark(painter, pixels, true, [&](qreal s) {
            // Not the shared checkMark: its heights centre on y = 8, while these run from 6.7 to
            // 10.3 and centre on 8.5, lower in the cloud's body.
            painter.drawPolyline(QPolygonF({QPointF(5.6 * s, 8.6 * s), QPointF(7.4 * s, 10.3 * s), QPointF(10.6 * s, 6.7 * s)}));
        });
        break;
    case Drawing::cloudWithExclamation:
        drawCloudWithMark(painter, pixels, false, [&](qreal s) {
            painter.drawLine(QPointF(8.1 * s, 5.6 * s), QPointF(8.1 * s, 8.8 * s));
            painter.drawPoint(QPointF(8.1 * s, 10.9 * s));
        });
        break;
    case Drawing::cloudWithArrows:
        drawCloudWithMark(painter, pixels, false, [&](qreal s) { drawCircularArrows(painter, s); });
        break;
    case Drawing::cloudWithArrowsFill:
        drawCloudWithMark(painter, pixels, true, [&](qreal s) { drawCircularArrows(painter, s); });
        break;
    case Drawing::stethoscope: drawStethoscope(painter, pixels); break;
    case Drawing::branch: drawBranch(painter, pixels); break;
    case Drawing::xmarkOctagonFill: drawXmarkOctagon(painter, pixels); break;
    case Drawing::svg: drawOwnSvg(painter, entry.symbol, pixels); break;
    // Reached only by a row with neither theme name nor drawing; the image then stays transparent.
    case Drawing::none: break;
    }
    return image;
}

} // namespace

// Answers from the table alone and does not ask whether the installed theme has the icon. Unknown
// symbols and those drawn here both give no value; isKnown tells the two apart.
std::optional<std::string_view> themeIconName(std::string_view symbolName)
{
    const Entry* entry = entryFor(symbolName);
    if (entry == nullptr || entry->themeName.empty()) return std::nullopt;
    return entry->themeName;
}

// True says that the table has a row, not that a picture can be had: pixmap still returns null for
// a known symbol whose theme icon is missing.
bool isKnown(std::string_view symbolName)
{
    return entryFor(symbolName) != nullptr;
}

// Looks up the row, gets its shape in device pixels, recolours it and marks the result with the
// ratio. Nothing is cached, so each call does the whole work again.
QPixmap pixmap(std::string_view symbolName, const QColor& colour, int size, qreal devicePixelRatio)
{
    const Entry* entry = entryFor(symbolName);
    if (entry == nullptr || size <= 0) return {};
    // The real pixel count: 16 at a ratio of 1.25 gives 20, and 13 at 1.5 gives 19.5, rounded to
    // 20. The lower bound of 1 keeps a very small ratio from asking for an empty image.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image = shapeOf(*entry, pixels);
    if (image.isNull()) return {};
    // Symbolic icons are drawn in one grey; only their coverage counts.
    QPainter painter(&image);
    // SourceIn keeps the image's alpha and takes the colour from the fill. A half-covered edge
    // pixel becomes the new colour at half strength, and a translucent colour thins the whole
    // symbol further.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    // Painting has to be finished before the image is converted, so the painter is ended here and
    // not left to the end of the scope.
    painter.end();
    QPixmap result = QPixmap::fromImage(image);
    // Makes the 20 pixels of the example take up 16 logical units again; without it the symbol
    // would be drawn too large on a scaled screen.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

} // namespace Kelvary::SystemSymbol
