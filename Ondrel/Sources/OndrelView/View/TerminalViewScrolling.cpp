// Moving the terminal view through the history of the normal screen: the scroll model, the operations by
// row, fraction, line and page, history size changes, the scroll bar beside the grid, and the wheel. On
// the alternate screen there is no history: page and wheel motion go to the program as keys.

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/View/TerminalView.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

namespace Ondrel {

namespace {

int64_t maxScrollOf(Buffer& buffer, int64_t rows) { return std::max<int64_t>(0, buffer.lines().count() - rows); }

int clampToInt(int64_t v) { return int(std::clamp<int64_t>(v, 0, INT_MAX)); }

constexpr std::string_view pageUpKey = "\x1b[5~";
constexpr std::string_view pageDownKey = "\x1b[6~";

}  // namespace

double TerminalView::scrollPosition() const {
    if (terminal_->isCurrentBufferAlternate()) return 0;
    Buffer& buffer = terminal_->getBuffer();
    const int64_t maxScroll = buffer.lines().count() - terminal_->rows;
    if (buffer.yDisp() <= 0) return 0;
    if (buffer.yDisp() < maxScroll) return double(buffer.yDisp()) / double(maxScroll);
    return 1;
}

double TerminalView::scrollThumbsize() const {
    if (terminal_->isCurrentBufferAlternate()) return 0;
    const int64_t count = terminal_->getBuffer().lines().count();
    if (count <= 0) return 1;
    return std::max(0.01, double(terminal_->rows) / double(count));
}

bool TerminalView::canScroll() const {
    if (terminal_->isCurrentBufferAlternate()) return false;
    Buffer& buffer = terminal_->getBuffer();
    return buffer.hasScrollback() && terminal_->rows < buffer.lines().count();
}

void TerminalView::updateUserScrolling(int64_t row) {
    userScrolling = row < maxScrollOf(terminal_->getBuffer(), terminal_->rows);
    terminal_->userScrolling = userScrolling;
}

void TerminalView::scrollTo(int64_t row, bool notifyAccessibility) {
    Buffer& buffer = terminal_->getBuffer();
    row = std::clamp<int64_t>(row, 0, maxScrollOf(buffer, terminal_->rows));
    updateUserScrolling(row);
    if (row == buffer.yDisp()) return;
    buffer.setYDisp(row);
    terminal_->updateRange(0);
    terminal_->updateRange(terminal_->rows);
    updateDisplay(notifyAccessibility);
    // Blinking text may have come into view or gone out of it.
    updateTextBlinkLifecycle();
    if (auto d = viewDelegate()) d->scrolled(*this, scrollPosition());
    refreshScroller();
    update();
}

void TerminalView::scroll(double toPosition) {
    Buffer& buffer = terminal_->getBuffer();
    const int64_t maxScroll = maxScrollOf(buffer, terminal_->rows);
    const double wanted = std::isfinite(toPosition) ? toPosition * double(maxScroll) : 0;
    const int64_t target = std::clamp<int64_t>(int64_t(std::clamp(wanted, 0.0, double(maxScroll))), 0, maxScroll);
    if (target == buffer.yDisp()) {
        updateUserScrolling(buffer.yDisp());
        return;
    }
    scrollTo(target, true);
}

void TerminalView::scrollUp(int64_t lines) {
    scrollTo(std::max<int64_t>(0, terminal_->getBuffer().yDisp() - lines), true);
}

void TerminalView::scrollDown(int64_t lines) {
    Buffer& buffer = terminal_->getBuffer();
    scrollTo(std::max<int64_t>(0, std::min(maxScrollOf(buffer, terminal_->rows), buffer.yDisp() + lines)), true);
}

void TerminalView::sendBytes(std::string_view bytes) {
    send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void TerminalView::pageUp() {
    if (terminal_->isCurrentBufferAlternate()) {
        sendBytes(pageUpKey);
        return;
    }
    scrollTo(std::max<int64_t>(0, terminal_->getBuffer().yDisp() - terminal_->rows), true);
}

void TerminalView::pageDown() {
    if (terminal_->isCurrentBufferAlternate()) {
        sendBytes(pageDownKey);
        return;
    }
    scrollDown(terminal_->rows);
}

void TerminalView::changeScrollback(std::optional<int64_t> lines) {
    // The terminal resizes the normal screen's history, records the option and marks the screen's ends.
    terminal_->changeScrollback(lines);
    refreshScroller();
    if (auto d = viewDelegate()) d->scrolled(*this, scrollPosition());
    queuePendingDisplay();
}

void TerminalView::clearScrollback() {
    terminal_->clearScrollback();
    refreshScroller();
    if (auto d = viewDelegate()) d->scrolled(*this, scrollPosition());
    queuePendingDisplay();
}

void TerminalView::scrolled(Terminal&, int64_t) {
    if (feedDepth_ > 0) {
        scrollerStale_ = true;
    } else {
        refreshScroller();
    }
    if (auto d = viewDelegate()) d->scrolled(*this, scrollPosition());
}

void TerminalView::bufferActivated(Terminal&) { refreshScroller(); }

// --- The scroll bar

void TerminalView::setupScroller() {
    if (!scroller_) {
        scroller_ = new QScrollBar(Qt::Vertical, this);
        scroller_->setFocusPolicy(Qt::NoFocus);
        scroller_->setSingleStep(1);
        // Opaque: it changes with every slice of scrolling output, and its repaints must not repaint the
        // terminal beneath it between frames.
        scroller_->setAutoFillBackground(true);
        connect(scroller_, &QAbstractSlider::actionTriggered, this, &TerminalView::scrollerActivated);
    }
    scroller_->setRange(0, 0);
    scroller_->setEnabled(false);
}

void TerminalView::placeScroller() {
    const int w = static_cast<int>(std::ceil(regularScrollerWidth(style())));
    scroller_->setGeometry(width() - w, 0, w, height());
}

// The bar's range is the rows the top of the view can start at and its page is one screen, so the knob
// covers the shown share of the rows (never less than a hundredth) and its value is `yDisp`.
void TerminalView::refreshScroller() {
    if (!scroller_) return;
    scrollerStale_ = false;
    scroller_->setEnabled(canScroll());
    Buffer& buffer = terminal_->getBuffer();
    if (terminal_->isCurrentBufferAlternate()) {
        scroller_->setRange(0, 0);
        scroller_->setValue(0);
        return;
    }
    const int64_t maxScroll = maxScrollOf(buffer, terminal_->rows);
    const double thumb = scrollThumbsize();
    const int64_t page = std::max<int64_t>(
        {1, terminal_->rows, int64_t(std::ceil(thumb * double(maxScroll) / std::max(1e-9, 1 - thumb)))});
    scroller_->setRange(0, clampToInt(maxScroll));
    scroller_->setPageStep(clampToInt(page));
    scroller_->setValue(clampToInt(buffer.yDisp()));
}

// What the user did to the bar; the bar is then set back to the view's own position.
void TerminalView::scrollerActivated(int action) {
    switch (QAbstractSlider::SliderAction(action)) {
    case QAbstractSlider::SliderMove: {
        const int64_t row = scroller_->sliderPosition();
        if (row == terminal_->getBuffer().yDisp()) {
            updateUserScrolling(row);
        } else {
            scrollTo(row, true);
        }
        break;
    }
    case QAbstractSlider::SliderPageStepSub:
        pageUp();
        break;
    case QAbstractSlider::SliderPageStepAdd:
        if (terminal_->isCurrentBufferAlternate()) {
            sendBytes(pageDownKey);
        } else {
            scrollDown(terminal_->rows);
        }
        break;
    // The arrow buttons move one line, as scroll bars do everywhere else on the desktop.
    case QAbstractSlider::SliderSingleStepSub:
        scrollUp(1);
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        scrollDown(1);
        break;
    case QAbstractSlider::SliderToMinimum:
        scrollTo(0, true);
        break;
    case QAbstractSlider::SliderToMaximum:
        scrollTo(maxScrollOf(terminal_->getBuffer(), terminal_->rows), true);
        break;
    case QAbstractSlider::SliderNoAction:
        break;
    }
    refreshScroller();
}

// --- The wheel

void TerminalView::setScrollSensitivity(double sensitivity) {
    scrollSensitivity_ = std::isnan(sensitivity) ? 0.05 : std::max(sensitivity, 0.05);
}

std::optional<TerminalView::WheelMotion> TerminalView::wheelMotion(const QWheelEvent& event) const {
    // Touchpads and other precise devices give pixels; a plain wheel gives notches of 120, each the
    // desktop's number of lines.
    const bool precise = !event.pixelDelta().isNull();
    const double dy = precise ? double(event.pixelDelta().y())
                              : double(event.angleDelta().y()) / 120.0 * double(QApplication::wheelScrollLines());
    if (dy == 0) return std::nullopt;
    return WheelMotion{dy * scrollSensitivity_, precise};
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    const auto motion = wheelMotion(*event);
    const auto cell = cellDimension();
    if (!motion || !cell || cell->height() <= 0) {
        event->ignore();
        return;
    }
    event->accept();
    const double scaled = motion->delta;
    int64_t lines = 0;
    if (motion->precise) {
        const double total = scaled + scrollAccumulator_;
        lines = int64_t(std::trunc(total / cell->height()));
        scrollAccumulator_ = total - double(lines) * cell->height();
        if (lines == 0) return;
    } else {
        scrollAccumulator_ = 0;
        lines = int64_t(std::llround(scaled));
        if (lines == 0) lines = scaled > 0 ? 1 : -1;
    }
    if (reportWheel(*event, lines)) return;

    const bool up = lines > 0;
    const int64_t n = std::abs(lines);
    if (!terminal_->isCurrentBufferAlternate()) {
        if (up) {
            scrollTo(std::max<int64_t>(terminal_->getBuffer().yDisp() - n, 0), true);
        } else {
            scrollDown(n);
        }
        return;
    }
    const std::string_view key = terminal_->applicationCursor ? (up ? "\x1bOA" : "\x1bOB") : (up ? "\x1b[A" : "\x1b[B");
    for (int64_t i = 0; i < n; ++i) sendBytes(key);
}

}  // namespace Ondrel
