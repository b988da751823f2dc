#pragma once

// Keeps the application's windows, sheets and popups inside the available area of their screen (the screen
// less the desktop's panels). A window the application has not placed itself is centred over the window it
// belongs to (a sheet's parent window, else the window that was active when it opened) and then fitted; one
// larger than the area is shrunk to it as far as its minimum size allows. One filter on the application does
// this for every top-level widget as it is shown, and again when a shown one grows. GUI thread only.

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

class QCoreApplication;
class QWidget;

namespace Kelvary {

namespace ScreenPlacement {

// `frame` moved, and shrunk where it is larger, to lie inside `available`, never below `minimum`; a frame
// whose minimum does not fit starts at the area's top-left corner.
QRect fitted(const QRect& frame, const QRect& available, const QSize& minimum);

// Places one top-level widget now, as the filter does when it is shown.
void fit(QWidget& window);

// The window's frame on the screen, its title bar and borders included; the borders of its anchor stand in
// for its own until the window manager has framed it.
QRect frameOf(const QWidget& window);

} // namespace ScreenPlacement

class ScreenPlacementFilter : public QObject {
public:
    // Once per application; a second call does nothing.
    static void install(QCoreApplication& application);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    bool fitting_ = false;
};

} // namespace Kelvary
