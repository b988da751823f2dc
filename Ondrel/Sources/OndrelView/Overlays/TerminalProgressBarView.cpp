/*
 * Turns a reported state and percentage into a bar that moves with the view's clock. apply()
 * stores the report and picks the colour; display() then starts a width change or the slide and
 * notes its start time. Frame ticks ask for repaints and end a finished width change, while
 * barRect() works out the position from elapsed time, so a late tick does not slow the motion.
 */
#include "OndrelView/Overlays/TerminalProgressBarView.h"

#include <algorithm>

#include <QPainter>
#include <QResizeEvent>

#include "OndrelView/Runtime/MediaTiming.h"
#include "OndrelView/View/TerminalView.h"
#include "OndrelView/Runtime/ViewClock.h"

namespace Ondrel {

namespace {

// The desktop has no named orange and red; these read well on light and dark backgrounds alike.
const QColor pauseColor(0xF0, 0x8C, 0x00);
const QColor errorColor(0xE0, 0x1B, 0x24);

}  // namespace

TerminalProgressBarView::TerminalProgressBarView(TerminalView& owner) : QWidget(&owner), owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    QWidget::hide();
}

// Defined here because destroying the unique_ptr needs the full ViewTimer type, which the header
// only declares.
TerminalProgressBarView::~TerminalProgressBarView() = default;

QColor TerminalProgressBarView::trackColor() const {
    QColor track = color_;
    track.setAlphaF(0.3f);
    return track;
}

bool TerminalProgressBarView::isAnimating() const { return sliding_ || widthAnimating_; }

void TerminalProgressBarView::apply(ProgressReportState state, std::optional<uint8_t> progress) {
    state_ = state;
    progress_ = progress;
    setVisible(state != ProgressReportState::remove);
    if (state == ProgressReportState::remove) {
        sliding_ = false;
        widthAnimating_ = false;
        if (frameTimer_) frameTimer_->stop();
        return;
    }
    switch (state) {
    case ProgressReportState::pause: color_ = pauseColor; break;
    case ProgressReportState::error: color_ = errorColor; break;
    // The accent colour is read anew with each report, so a palette change shows from the next
    // one.
    default: color_ = owner_.palette().color(QPalette::Highlight); break;
    }
    display(true);
}

void TerminalProgressBarView::display(bool animated) {
    if (progress_) {
        showDeterminate(*progress_, animated);
    } else {
        showIndeterminate();
    }
    update();
}

void TerminalProgressBarView::showDeterminate(uint8_t progress, bool animated) {
    trackVisible_ = false;
    // Must be read before the flags and barWidth_ change, since barRect() depends on them. A
    // report in mid-change then continues from the width on screen: a bar 800 wide, halfway from 0
    // to 400, is at 200 and grows from there.
    const double current = barRect().width();
    sliding_ = false;
    // Values above 100 count as 100, so the bar never outgrows the view.
    barWidth_ = double(width()) * double(std::min<uint8_t>(progress, 100)) / 100.0;
    widthAnimating_ = animated && current != barWidth_;
    if (widthAnimating_) {
        fromWidth_ = current;
        widthAnimationStart_ = owner_.viewClock()->now();
    }
    runFrames();
}

void TerminalProgressBarView::showIndeterminate() {
    trackVisible_ = true;
    widthAnimating_ = false;
    barWidth_ = double(width()) * barWidthRatio;
    // A bar of no width has nowhere to slide. Each call restarts the slide at the left edge, and
    // so does a resize.
    sliding_ = barWidth_ > 0 && barWidth_ < double(width());
    if (sliding_) slideStart_ = owner_.viewClock()->now();
    runFrames();
}

void TerminalProgressBarView::runFrames() {
    if (!isAnimating()) {
        if (frameTimer_) frameTimer_->stop();
        return;
    }
    if (!frameTimer_) frameTimer_ = owner_.viewClock()->makeTimer(true, [this] { step(); });
    // A running timer is left alone, so frequent reports do not keep pushing back the next frame.
    if (!frameTimer_->isActive()) frameTimer_->start(viewFrameInterval);
}

void TerminalProgressBarView::step() {
    if (widthAnimating_ && owner_.viewClock()->now() - widthAnimationStart_ >= determinateDurationNs) {
        widthAnimating_ = false;
    }
    if (!isAnimating()) frameTimer_->stop();
    // Also needed on the tick that stops the timer: it draws the bar at its final width.
    update();
}

QRectF TerminalProgressBarView::barRect() const {
    const double h = double(height());
    const uint64_t now = owner_.viewClock()->now();
    if (sliding_) {
        const double t = MediaTiming::easeInEaseOut(MediaTiming::autoReversingProgress(now - slideStart_,
                                                                                       indeterminateDurationNs));
        // With width 800 and a bar of 200, t = 0.5 puts the centre at 100 + 0.5 * 600 = 400, so
        // the bar spans 300 to 500 and never leaves the view.
        const double center = barWidth_ / 2 + t * (double(width()) - barWidth_);
        return QRectF(center - barWidth_ / 2, 0, barWidth_, h);
    }
    if (widthAnimating_) {
        // Capped because a paint can come after the duration has passed but before step() clears
        // the flag.
        const double t = std::min(1.0, double(now - widthAnimationStart_) / double(determinateDurationNs));
        return QRectF(0, 0, fromWidth_ + (barWidth_ - fromWidth_) * MediaTiming::easeInEaseOut(t), h);
    }
    return QRectF(0, 0, barWidth_, h);
}

void TerminalProgressBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (trackVisible_) painter.fillRect(rect(), trackColor());
    painter.fillRect(barRect(), color_);
}

void TerminalProgressBarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (state_ == ProgressReportState::remove) return;
    // Not animated: the bar jumps to its share of the new width.
    display(false);
}

}  // namespace Ondrel
