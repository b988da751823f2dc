/*
 * Keeps a list of running flashes and paints each as a fill over the whole view, with an opacity
 * that depends only on the time since its bell. flash() adds one and starts the frame timer;
 * step() drops finished ones and, once none are left, stops the timer and hides the layer.
 */
#include "OndrelView/Overlays/VisualBellView.h"

#include <algorithm>

#include <QPainter>

#include "OndrelView/View/TerminalView.h"
#include "OndrelView/Runtime/ViewClock.h"

namespace Ondrel {

VisualBellView::VisualBellView(TerminalView& owner) : QWidget(&owner), owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

VisualBellView::~VisualBellView() = default;

double VisualBellView::flashOpacity(uint64_t elapsedNs) {
    if (elapsedNs >= flashDurationNs) return 0;
    const double t = double(elapsedNs) / double(flashDurationNs);
    // At 30 ms t is 0.15 and the opacity 0.175; at 130 ms t is 0.65 and it is 0.175 again, on the
    // way down.
    if (t <= 0.3) return 0.35 * t / 0.3;
    return 0.35 * (1 - t) / 0.7;
}

void VisualBellView::flash(const QColor& color) {
    flashes_.push_back(Flash{owner_.viewClock()->now(), color});
    setGeometry(owner_.rect());
    raise();
    show();
    if (!frameTimer_) frameTimer_ = owner_.viewClock()->makeTimer(true, [this] { step(); });
    if (!frameTimer_->isActive()) frameTimer_->start(viewFrameInterval);
    update();
}

std::vector<double> VisualBellView::flashOpacities() const {
    const uint64_t now = owner_.viewClock()->now();
    std::vector<double> out;
    for (const Flash& f : flashes_) out.push_back(flashOpacity(now - f.start));
    return out;
}

void VisualBellView::step() {
    const uint64_t now = owner_.viewClock()->now();
    std::erase_if(flashes_, [now](const Flash& f) { return now - f.start >= flashDurationNs; });
    if (flashes_.empty()) {
        frameTimer_->stop();
        hide();
        return;
    }
    // Follows a view that is resized during a flash.
    if (geometry() != owner_.rect()) setGeometry(owner_.rect());
    update();
}

void VisualBellView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const uint64_t now = owner_.viewClock()->now();
    for (const Flash& f : flashes_) {
        const double opacity = flashOpacity(now - f.start);
        if (opacity <= 0) continue;
        // Overlapping flashes blend: two at 0.35 together cover 1 - 0.65 * 0.65, about 58 %.
        painter.setOpacity(opacity);
        painter.fillRect(rect(), f.color);
    }
}

}  // namespace Ondrel
