// When the terminal view repaints and which part of it: output is coalesced into one display a frame after
// the first feed, except right after the user's input, when the echo is shown at once; a display turns the
// terminal's dirty rows into the rows' area (plus the row below) and moves the caret over the cursor.

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Parser/ParserProfile.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/View/TerminalView.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include <QAccessible>
#include <QThread>

#include "OndrelView/Overlays/CaretView.h"
#include "OndrelView/GL/GLTerminalWidget.h"
#include "OndrelView/Bidi/TerminalBidi.h"
#include "OndrelView/Overlays/TerminalDebugView.h"

namespace Ondrel {

namespace {

constexpr int64_t noneDirty = std::numeric_limits<int64_t>::max();

}  // namespace

void TerminalView::queuePendingDisplay() {
    if (terminal_->synchronizedOutputActive) return;
    if (pendingDisplay_.load()) return;
    pendingDisplay_.store(true);
    if (!displayTimer_) displayTimer_ = viewClock_->makeTimer(false, [this] { displayStep(); });
    displayTimer_->start(viewFrameInterval);
}

bool TerminalView::shouldDisplayImmediatelyAfterUserInput() const {
    if (terminal_->synchronizedOutputActive) return false;
    uint64_t last;
    {
        std::lock_guard lock(userInputLock_);
        last = lastUserInputUptimeNs_;
    }
    if (last == 0) return false;
    const uint64_t now = viewClock_->now();
    return now >= last && now - last <= interactiveInputDisplayWindowNs;
}

void TerminalView::displayImmediately() {
    if (QThread::currentThread() == thread()) {
        // Everything dirty is drawn now; the frame that was waiting would find nothing left to do.
        if (displayTimer_) displayTimer_->stop();
        displayStep();
        return;
    }
    if (pendingDisplay_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { displayStep(); }, Qt::QueuedConnection);
}

void TerminalView::displayStep() {
    updateTextBlinkLifecycle();
    updateDisplay(true);
    if (debug) debug->update();
    pendingDisplay_.store(false);
}

void TerminalView::updateDisplay(bool notifyAccessibility) {
    const ParserProfile::Scope profile("View.Display", "ViewProfile");
    Terminal& t = *terminal_;
    if (t.synchronizedOutputActive) {
        pendingDisplay_.store(false);
        return;
    }
    updateCursorPosition();
    Buffer& buffer = t.getBuffer();
    const int64_t start = t.refreshStart;
    const int64_t end = t.refreshEnd;
    if (start == noneDirty && end == -1) {
        lastInvalidatedRect_ = QRect();
        if (notifyUpdateChanges) {
            const int64_t row = buffer.yDisp() + buffer.y();
            if (auto d = viewDelegate()) d->rangeChanged(*this, row, row);
        }
        if (glView_) {
            const auto cursor = std::tuple{buffer.x(), buffer.yBase() + buffer.y(), t.cursorHidden};
            if (lastRenderedCursor_ != cursor) {
                lastRenderedCursor_ = cursor;
                glView_->requestFrame();
            }
        }
        pendingDisplay_.store(false);
        return;
    }
    if (notifyUpdateChanges) {
        if (auto d = viewDelegate()) d->rangeChanged(*this, start, end);
    }
    t.clearUpdateRange();

    int64_t firstRow = start;
    int64_t lastRow = end;
    const int64_t lineCount = buffer.lines().count();
    std::optional<std::pair<int64_t, int64_t>> widenedRows;
    if (lineCount > 0 && 0 <= start && start <= end && end < t.rows) {
        const int64_t a = std::clamp<int64_t>(start + buffer.yDisp(), 0, lineCount - 1);
        const int64_t b = std::clamp<int64_t>(end + buffer.yDisp(), 0, lineCount - 1);
        const auto widened =
            TerminalBidi::renderingDependencyRange({a, std::max(a, b)}, buffer, t.options.maximumBidiParagraphRows);
        widenedRows = widened;
        firstRow = std::max<int64_t>(0, widened.first - buffer.yDisp());
        lastRow = std::min<int64_t>(widened.second - buffer.yDisp(), t.rows - 1);
    }

    QRect area = rect();
    const double h = cellDimension().value_or(QSizeF(1, 1)).height();
    if (buffer.yDisp() == buffer.yBase()) {
        // The row below joins in: glyphs that reach under their own row (descenders, tall marks) are
        // repainted with the row they belong to.
        const double top = std::max(0.0, h * double(std::max<int64_t>(firstRow, 0)));
        const double bottom = lastRow >= t.rows - 1 ? double(height()) : h * double(lastRow + 2);
        area = QRect(0, int(std::floor(top)), width(), int(std::ceil(bottom)) - int(std::floor(top))) & rect();
    }
    lastInvalidatedRect_ = area;
    if (glView_) {
        glDisplayStep(widenedRows);
    } else if (!area.isEmpty()) {
        // The echo of a key is drawn while the key's turn of the event loop lasts; other output waits for the
        // next paint, which gathers everything that changed until then.
        if (std::exchange(paintNextDisplayNow_, false) && isVisible()) {
            // With the backing store's hand-over to the X server, which the paint alone does not include.
            const ParserProfile::Scope profile("View.Repaint", "ViewProfile", size_t(area.height()));
            repaint(area);
        } else {
            update(area);
        }
    }

    if (debug) debug->update();
    if (notifyAccessibility && QAccessible::isActive()) {
        QAccessibleValueChangeEvent value(this, QVariant());
        QAccessible::updateAccessibility(&value);
        QAccessibleTextSelectionEvent selection(this, 0, 0);
        QAccessible::updateAccessibility(&selection);
    }
    pendingDisplay_.store(false);
}

void TerminalView::updateCursorPosition() {
    if (!caretView_) return;
    // The OpenGL renderer draws the cursor itself.
    if (glView_) {
        caretView_->hide();
        return;
    }
    Terminal& t = *terminal_;
    Buffer& buffer = t.getBuffer();
    const int64_t row = buffer.yBase() + buffer.y();
    // A cursor above the rows shown cannot happen while the live screen is below them, but a caret left
    // standing at a stale place would be worse than none.
    if (row >= buffer.yDisp() + buffer.rows() || row < buffer.yDisp() || row >= buffer.lines().count()) {
        caretView_->hide();
        return;
    }
    if (t.cursorHidden) {
        caretView_->hide();
    } else if (caretView_->isHidden()) {
        caretView_->show();
    }
    const QSizeF cell = cellDimension().value_or(QSizeF(1, 1));
    const BufferLine& line = *buffer.lines()[row];
    const int64_t x = buffer.x();
    CharData under;
    if (line.count() > 0) under = line[std::clamp<int64_t>(x, 0, line.count() - 1)];
    const int64_t cellWidth = std::max<int64_t>(under.width, 1);

    const int64_t column = caretColumn(row, line, x);
    const double factor = line.renderMode() == BufferLine::RenderLineMode::single ? 1 : 2;
    const QRectF frame = caretView_->frame();
    caretView_->setFrame(QRectF(factor * cell.width() * double(column), cell.height() * double(row - buffer.yDisp()),
                                factor * cell.width() * double(cellWidth), frame.height()));
    caretView_->setText(under);
}

int64_t TerminalView::caretColumn(int64_t row, const BufferLine& line, int64_t x) const {
    if (bidiHostPolicy != BidiHostPolicy::respectTerminal) return x;
    Terminal& t = *terminal_;
    Buffer& buffer = t.getBuffer();
    TerminalBidi::TextSource source;
    source.character = [&t](int32_t code) { return t.character(code); };
    source.maximumParagraphRows = t.options.maximumBidiParagraphRows;
    std::optional<BidiRowLayout> layout;
    const BidiPresentationState& state = line.bidiState();
    if (state.supportMode == BidiSupportMode::implicit) {
        if (auto result =
                TerminalBidi::paragraphResult(row, buffer, buffer.cols(), source, cellMetrics_.fontSet().identity)) {
            if (auto found = result->rows.find(row); found != result->rows.end()) layout = found->second;
        }
    } else if (state.fallbackDirection == BidiDirection::rightToLeft) {
        layout = TerminalBidi::explicitRightToLeftLayout(row, buffer, buffer.cols(), source);
    }
    if (layout && x >= 0 && x < int64_t(layout->logicalToVisualCol.size())) return layout->logicalToVisualCol[size_t(x)];
    return x;
}

}  // namespace Ondrel
