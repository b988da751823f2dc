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
#include <QBackingStore>
#include <QGuiApplication>
#include <QRegion>
#include <QScrollBar>
#include <QThread>

#include "OndrelView/Overlays/CaretView.h"
#include "OndrelView/GL/GLTerminalWidget.h"
#include "OndrelView/Bidi/TerminalBidi.h"
#include "OndrelView/Overlays/TerminalDebugView.h"

namespace Ondrel {

namespace {

constexpr int64_t noneDirty = std::numeric_limits<int64_t>::max();

// Whether a cell of the rows waiting to be drawn has the blink attribute.
bool dirtyRowsBlink(Terminal& t) {
    if (t.refreshStart == noneDirty && t.refreshEnd == -1) return false;
    Buffer& buffer = t.getBuffer();
    CircularBufferLineList& lines = buffer.lines();
    const int64_t first = std::max<int64_t>(buffer.yDisp() + std::max<int64_t>(t.refreshStart, 0), 0);
    const int64_t last = std::min<int64_t>(buffer.yDisp() + std::min<int64_t>(t.refreshEnd, t.rows - 1), lines.count() - 1);
    for (int64_t row = first; row <= last; ++row) {
        const BufferLine& line = *lines[row];
        // Columns past the stored cells read as the last stored cell.
        const int64_t stored = std::min(t.cols, line.count());
        for (int64_t col = 0; col < stored; ++col) {
            if (line[col].attribute.style.contains(CharacterStyle::blink)) return true;
        }
        if (line.count() > 0 && t.cols > line.count() &&
            line[line.count() - 1].attribute.style.contains(CharacterStyle::blink))
            return true;
    }
    return false;
}

// A cell whose ink stays within its own cell and the ones beside it, and whose pixels do not depend on the
// cells around it: a printable ASCII character (or nothing) one column wide, without slant, blinking, a link
// or a line drawn along its run (whose pattern starts where the run starts).
bool echoPlainCell(const CharData& cell) {
    if (cell.width != 1 || cell.hasPayload()) return false;
    if (cell.code != 0 && (cell.code < 0x20 || cell.code > 0x7e)) return false;
    constexpr uint8_t alongTheRun = CharacterStyle::underline.rawValue | CharacterStyle::blink.rawValue |
                                    CharacterStyle::italic.rawValue | CharacterStyle::crossedOut.rawValue;
    return (cell.attribute.style.rawValue & alongTheRun) == 0 && cell.attribute.underlineStyle == UnderlineStyle::none;
}

bool echoSameCell(const CharData& a, const CharData& b) {
    return a.code == b.code && a.width == b.width && a.payload.code == b.payload.code && a.attribute == b.attribute;
}

// Whether buffer row `row` holds only plain cells and is laid out left to right cell by cell; its cells as the
// draw pass reads them (columns past the stored ones read as the last stored cell) go to `out`.
bool echoPlainRow(Buffer& buffer, int64_t row, int64_t cols, std::vector<CharData>* out) {
    CircularBufferLineList& lines = buffer.lines();
    if (row < 0 || row >= lines.count() || cols <= 0) return false;
    const BufferLine& line = *lines[row];
    if (line.count() <= 0 || line.renderMode() != BufferLine::RenderLineMode::single || line.isWrapped() ||
        !(line.bidiState() == BidiPresentationState::defaultState))
        return false;
    // A row the next one continues shares its paragraph, whose direction that row may decide.
    if (row + 1 < lines.count() && lines[row + 1]->isWrapped()) return false;
    if (out) {
        out->clear();
        out->reserve(size_t(cols));
    }
    const int64_t stored = line.count();
    for (int64_t col = 0; col < cols; ++col) {
        const CharData& cell = line[std::min(col, stored - 1)];
        if (!echoPlainCell(cell)) return false;
        if (out) out->push_back(cell);
    }
    return true;
}

// The first and last column where two rows of cells differ, if any.
std::optional<std::pair<int64_t, int64_t>> echoChangedColumns(const std::vector<CharData>& a,
                                                             const std::vector<CharData>& b) {
    std::optional<std::pair<int64_t, int64_t>> span;
    const size_t count = std::min(a.size(), b.size());
    for (size_t col = 0; col < count; ++col) {
        if (echoSameCell(a[col], b[col])) continue;
        if (!span) span.emplace(int64_t(col), int64_t(col));
        span->second = int64_t(col);
    }
    if (a.size() != b.size()) {
        const int64_t last = int64_t(std::max(a.size(), b.size())) - 1;
        if (!span) span.emplace(int64_t(count), last);
        span->second = last;
    }
    return span;
}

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
    // Blinking text comes into view only with rows about to be drawn (scrolling and showing look at every row
    // themselves), so while nothing blinks only those rows are searched: a key's echo does not wait for a
    // search of the whole screen.
    if (textBlinkRunning() || !textBlinkVisible_ || dirtyRowsBlink(*terminal_)) updateTextBlinkLifecycle();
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
    const QRect caretBefore = caretView_ && !caretView_->isHidden() ? caretView_->geometry() : QRect();
    gatheringCaretMarks_ = paintNextDisplayNow_ && !glView_;
    updateCursorPosition();
    gatheringCaretMarks_ = false;
    // What the caret marked goes with the echo's repaint below, or, where there is none, to the next paint.
    const QRegion caretMarks = std::exchange(caretMarks_, QRegion());
    bool caretMarksPainted = false;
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
        if (!caretMarks.isEmpty()) update(caretMarks);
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
        // A key's echo on one row repaints only what it changed there, when the window's picture of that
        // row is known.
        if (paintNextDisplayNow_ && firstRow == lastRow && !glView_) {
            if (const auto narrow = echoArea(firstRow, caretBefore)) area = *narrow;
        }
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
            if (caretMarks.isEmpty() || area.contains(caretMarks.boundingRect())) {
                repaint(area);
            } else {
                repaint(caretMarks.united(area));
            }
            caretMarksPainted = true;
            settleBackingStoreSoon(area);
        } else {
            update(area);
        }
    }
    if (!caretMarksPainted && !caretMarks.isEmpty()) update(caretMarks);

    if (debug) debug->update();
    if (notifyAccessibility && QAccessible::isActive()) {
        QAccessibleValueChangeEvent value(this, QVariant());
        QAccessible::updateAccessibility(&value);
        QAccessibleTextSelectionEvent selection(this, 0, 0);
        QAccessible::updateAccessibility(&selection);
    }
    pendingDisplay_.store(false);
}

// Qt's X11 backing store lends its image to the X server in shared memory, and a paint that overlaps what it
// lent since the server last answered waits for an answer: a round trip before the paint of every key's echo,
// whose row the last echo and the blinking caret drew moments before, and which a busy server answers late.
// Once a paint is on its way, the wait is taken while nobody waits for the screen, by opening and closing a
// paint of one pixel of what was lent, which draws nothing: the next key's paint finds the image free.
// Elsewhere a paint that draws nothing may cost more (a back buffer fetched, a translucent window cleared),
// so this is for X11 windows without alpha.
void TerminalView::settleBackingStoreSoon(const QRect& area) {
    QWidget* top = window();
    if (!top || top->testAttribute(Qt::WA_TranslucentBackground) || area.isEmpty()) return;
    static const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (!x11) return;
    settleArea_ = QRect(mapTo(top, area.topLeft()), QSize(1, 1));
    if (!backingStoreSettleTimer_) {
        backingStoreSettleTimer_ = viewClock_->makeTimer(false, [this] {
            QWidget* top = window();
            QBackingStore* store = top ? top->backingStore() : nullptr;
            if (!store || !top->isVisible() || settleArea_.isEmpty()) return;
            store->beginPaint(QRegion(settleArea_));
            store->endPaint();
        });
    }
    // A paint of the same turn (the caret's, drawn within the view's) goes with the wait already on its way:
    // restarting the timer for it would cost each key its removal and insertion among the loop's timers.
    if (!backingStoreSettleTimer_->isActive()) backingStoreSettleTimer_->start(backingStoreSettleDelay);
}

void TerminalView::markCaretCells(const QRect& cells) {
    if (gatheringCaretMarks_) {
        caretMarks_ |= cells;
        return;
    }
    update(cells);
}

std::optional<QRect> TerminalView::echoArea(int64_t screenRow, const QRect& caretBefore) const {
    if (!shownRow_ || shownRow_->screenRow != screenRow) return std::nullopt;
    Terminal& t = *terminal_;
    Buffer& buffer = t.getBuffer();
    const std::optional<QSizeF> cell = cellDimension();
    if (!cell || *cell != shownRow_->cell || buffer.yDisp() != shownRow_->yDisp) return std::nullopt;
    const int64_t row = buffer.yDisp() + screenRow;
    if (row >= buffer.lines().count() || buffer.lines()[row]->serial() != shownRow_->serial) return std::nullopt;
    std::vector<CharData>& now = echoRowCells_;
    if (!echoPlainRow(buffer, row, t.cols, &now) || now.size() != shownRow_->cells.size()) return std::nullopt;
    // The row below is repainted with this one (its glyphs reach no higher than their own row); the one
    // below that must not reach up into it.
    if (row + 2 < buffer.lines().count() && !echoPlainRow(buffer, row + 2, t.cols, nullptr)) return std::nullopt;
    auto columns = echoChangedColumns(shownRow_->cells, now);
    if (buffer.yBase() + buffer.y() == row) {
        const int64_t x = std::clamp<int64_t>(buffer.x(), 0, t.cols - 1);
        if (!columns) columns.emplace(x, x);
        columns->first = std::min(columns->first, x);
        columns->second = std::max(columns->second, x);
    }
    if (!columns) return QRect();
    // A cell's neighbours join in: the ink of a glyph may reach a little past its cell.
    const double w = cell->width();
    const double h = cell->height();
    const int left = int(std::floor(w * double(columns->first - 1)));
    const int right = int(std::ceil(w * double(columns->second + 2)));
    const int top = int(std::floor(h * double(screenRow)));
    const int bottom = screenRow >= t.rows - 1 ? height() : int(std::ceil(h * double(screenRow + 2)));
    const QRect rows(0, top, width(), bottom - top);
    QRect area = QRect(left, top, right - left, bottom - top) & rect();
    // Where the caret stood and stands, when on this row.
    for (const QRect& caret : {caretBefore, caretView_ && !caretView_->isHidden() ? caretView_->geometry() : QRect()}) {
        if (!caret.isEmpty() && rows.contains(caret)) area |= caret;
    }
    return area & rect();
}

void TerminalView::noteRowShown(const QRegion& painted) {
    Terminal& t = *terminal_;
    Buffer& buffer = t.getBuffer();
    const std::optional<QSizeF> cell = cellDimension();
    if (!cell || glView_ || buffer.yDisp() != buffer.yBase()) {
        shownRow_.reset();
        return;
    }
    const double h = cell->height();
    // Under the scroller nothing of the rows shows.
    const int visibleRight = scroller_ && scroller_->isVisible() ? scroller_->x() : width();
    // A row's band and the row below, which holds its glyphs' lowest ink.
    const auto rowsArea = [&](int64_t screenRow, int left, int right) {
        const int top = int(std::floor(h * double(screenRow)));
        const int bottom = screenRow >= t.rows - 1 ? height() : int(std::ceil(h * double(screenRow + 2)));
        return QRect(left, top, std::max(0, right - left), bottom - top) & QRect(0, 0, visibleRight, height());
    };
    const auto covered = [&](const QRect& area) { return area.isEmpty() || QRegion(area).subtracted(painted).isEmpty(); };

    if (shownRow_) {
        const int64_t row = buffer.yDisp() + shownRow_->screenRow;
        const QRect whole = rowsArea(shownRow_->screenRow, 0, visibleRight);
        if (painted.intersects(whole)) {
            std::vector<CharData>& now = echoRowCells_;
            const bool known = *cell == shownRow_->cell && buffer.yDisp() == shownRow_->yDisp &&
                               row < buffer.lines().count() && buffer.lines()[row]->serial() == shownRow_->serial &&
                               echoPlainRow(buffer, row, t.cols, &now) && now.size() == shownRow_->cells.size();
            bool keep = false;
            if (known) {
                // The window now shows the row as it stands if the paint reached everything that changed.
                const auto columns = echoChangedColumns(shownRow_->cells, now);
                const double w = cell->width();
                keep = !columns || covered(rowsArea(shownRow_->screenRow, int(std::floor(w * double(columns->first - 1))),
                                                    int(std::ceil(w * double(columns->second + 2)))));
            }
            if (keep) {
                shownRow_->cells.swap(now);
            } else {
                shownRow_.reset();
            }
        }
    }
    // The cursor's row, painted whole, is the row to know.
    const int64_t cursorScreenRow = buffer.y();
    if ((shownRow_ && shownRow_->screenRow == cursorScreenRow) || cursorScreenRow < 0 || cursorScreenRow >= t.rows) return;
    const int64_t row = buffer.yDisp() + cursorScreenRow;
    if (!covered(rowsArea(cursorScreenRow, 0, visibleRight))) return;
    if (!echoPlainRow(buffer, row, t.cols, &echoRowCells_)) return;
    shownRow_ = ShownRow{cursorScreenRow, buffer.yDisp(), buffer.lines()[row]->serial(), *cell, {}};
    shownRow_->cells.swap(echoRowCells_);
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
