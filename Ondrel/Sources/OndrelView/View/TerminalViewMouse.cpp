// The pointer side of the terminal view: which events go to the program as xterm mouse reports and which
// stay with the view (selection, links, local scrolling), cell hit testing including right-to-left rows,
// wheel motion in whole lines, click counting, and when pointer motion is tracked at all.

#include "OndrelView/View/TerminalView.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>

#include "Ondrel/Selection/SelectionService.h"
#include "OndrelView/Runtime/QtExecutor.h"
#include "OndrelView/Bidi/TerminalBidi.h"

namespace Ondrel {

namespace {

using MouseMode = Terminal::MouseMode;

// xterm's button numbers.
int64_t xtermButton(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton: return 0;
    case Qt::MiddleButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::BackButton: return 128;
    case Qt::ForwardButton: return 129;
    default: return 0;
    }
}

// The button a drag is reported with: the one that started the press while it is held, else the first held.
Qt::MouseButton heldButton(Qt::MouseButtons buttons, Qt::MouseButton pressed) {
    // With left pressed first and right added, a drag is reported as left. Once left is let go
    // while right stays down, the test fails and the loop below picks right.
    if (pressed != Qt::NoButton && buttons.testFlag(pressed)) return pressed;
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton, Qt::BackButton, Qt::ForwardButton}) {
        if (buttons.testFlag(b)) return b;
    }
    return Qt::NoButton;
}

// Shared by press handling only. Releases and wheel motion have their own test against
// `MouseMode::off`.
bool reportsPresses(MouseMode mode) {
    return mode == MouseMode::vt200 || mode == MouseMode::buttonEventTracking || mode == MouseMode::anyEvent;
}

// A subset of the modes that report presses: vt200 gets presses without the motion between them,
// which `handleDrag` relies on.
bool reportsDrags(MouseMode mode) {
    return mode == MouseMode::buttonEventTracking || mode == MouseMode::anyEvent;
}

}  // namespace

void TerminalView::setupPointerFeatures() {
    setCursor(Qt::IBeamCursor);
    setupLinkModifierWatch();
    // Qt gives milliseconds and this field holds seconds, so 400 becomes 0.4. `routePromptClick`
    // waits this long before acting on a single click.
    semanticClickCoalescingDelay = QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
}

Executor& TerminalView::timers() {
    // An executor that is already set is kept, so the auto-scroll ticks and the delayed prompt
    // clicks both run on whichever one is in place at first use.
    if (!interactionTimers) interactionTimers = QtExecutor::main();
    return *interactionTimers;
}

// --- Hit testing

TerminalView::MouseHit TerminalView::calculateMouseHit(QPointF point) const {
    MouseHit hit;
    const auto cell = cellDimension();
    // Without a usable cell size there is nothing to divide by, so the hit keeps its default
    // values. The event handlers test `cellDimension()` themselves before they act on a hit.
    if (!cell || cell->width() <= 0 || cell->height() <= 0) return hit;
    Buffer& buffer = terminal_->getBuffer();
    // Truncation toward zero: a point less than one cell above the view still hits the first visible row.
    const auto rawCol = static_cast<int64_t>(point.x() / cell->width());
    // A row on the screen, turned into a buffer row by adding `yDisp`. With cells 20 high and
    // `yDisp` 100, y = 50 gives 2 and then 102, while y = -30 gives -1 and then 99. The clamp is
    // to the whole buffer, not to the screen, because `localDrag` needs rows outside the screen to
    // know how fast to scroll.
    const auto rawRow = static_cast<int64_t>(point.y() / cell->height());
    const int64_t lastRow = std::max<int64_t>(buffer.lines().count() - 1, 0);
    const int64_t row = std::clamp<int64_t>(rawRow + buffer.yDisp(), 0, lastRow);
    // Columns, unlike rows, are held to the grid: a point right of the last cell counts as the
    // last column.
    int64_t col = std::min<int64_t>(terminal_->cols - 1, std::max<int64_t>(rawCol, 0));

    // An empty buffer still yields row 0 from the clamp above, so this test keeps the line lookup
    // from reading past the end.
    if (row < buffer.lines().count()) {
        TerminalBidi::TextSource source;
        source.character = [this](int32_t code) { return terminal_->character(code); };
        source.maximumParagraphRows = terminal_->options.maximumBidiParagraphRows;
        const BidiPresentationState& state = buffer.lines()[row]->bidiState();
        std::optional<BidiRowLayout> layout;
        // Implicit rows are laid out by paragraph, since their order can depend on neighbouring
        // rows, and this row is then picked from the result. Other rows need a layout only when
        // their direction is right to left; without one the column stays as it is.
        if (state.supportMode == BidiSupportMode::implicit) {
            const uint64_t font = cellMetrics_.fontSet().identity;
            if (auto result = TerminalBidi::paragraphResult(row, buffer, terminal_->cols, source, font)) {
                if (auto found = result->rows.find(row); found != result->rows.end()) layout = found->second;
            }
        } else if (state.fallbackDirection == BidiDirection::rightToLeft) {
            layout = TerminalBidi::explicitRightToLeftLayout(row, buffer, terminal_->cols, source);
        }
        // The pointer gives a column as seen, while the selection and reports work with the column
        // as stored. If entry 0 of the map holds 79, a click at the left edge becomes column 79.
        // The size test covers a layout with fewer columns than the grid.
        if (layout && col < static_cast<int64_t>(layout->visualToLogicalCol.size())) {
            col = layout->visualToLogicalCol[static_cast<size_t>(col)];
        }
    }
    hit.grid = Position(col, row);
    // The pixel position is clamped to the view and stays visual: neither the scroll offset nor
    // the right-to-left mapping is applied to it.
    hit.pixels = Position(static_cast<int64_t>(std::min<double>(width(), std::max(point.x(), 0.0))),
                          static_cast<int64_t>(std::min<double>(height(), std::max(point.y(), 0.0))));
    return hit;
}

std::optional<Position> TerminalView::currentMouseHit() const {
    // Until the window has a native handle, a global cursor position cannot be mapped into the
    // view in a meaningful way.
    if (!window()->windowHandle()) return std::nullopt;
    return calculateMouseHit(QPointF(mapFromGlobal(QCursor::pos()))).grid;
}

// --- Encoding and reporting

int64_t TerminalView::modifierBits(Qt::KeyboardModifiers modifiers) const {
    // Some mouse modes carry no modifiers, and for those the report holds the bare button code.
    // Otherwise the bits add up: Shift with Control is 4 + 16 = 20.
    if (!Terminal::sendsModifiers(terminal_->mouseMode)) return 0;
    int64_t bits = 0;
    if (modifiers.testFlag(Qt::ShiftModifier)) bits += 4;
    if (modifiers.testFlag(Qt::AltModifier)) bits += 8;
    if (modifiers.testFlag(Qt::ControlModifier)) bits += 16;
    return bits;
}

int64_t TerminalView::encodeMouseEvent(const QMouseEvent& event, bool overwriteRelease) const {
    int64_t code = 0;
    // Code 3 means that no button is down. Hover motion asks for it through `overwriteRelease`, as
    // a move event is not a release by type.
    if (overwriteRelease || event.type() == QEvent::MouseButtonRelease) {
        code = 3;
    } else {
        // Qt names no single button on a move event, so a drag looks it up among the held ones. A
        // right drag with Control gives 2 + 16, and the caller adds 32 for motion, which makes 50.
        Qt::MouseButton button = event.button();
        if (button == Qt::NoButton) button = heldButton(event.buttons(), pressedButton_);
        code = xtermButton(button);
    }
    return code + modifierBits(event.modifiers());
}

bool TerminalView::mouseReportingGate(Qt::KeyboardModifiers modifiers) const {
    if (!allowMouseReporting) return false;
    // Shift keeps the pointer for the view's own selection even while a program asks for reports,
    // unless the terminal's `mouseShiftCapture` is set.
    return !modifiers.testFlag(Qt::ShiftModifier) || terminal_->mouseShiftCapture;
}

// The SGR encodings name the released button (as xterm does), which the engine's release code 3 cannot
// carry; every other report goes through the engine's encoder.
void TerminalView::sendMouseReport(int64_t buttonFlags, const MouseHit& hit, std::optional<int64_t> releasedButton) {
    Buffer& buffer = terminal_->getBuffer();
    // Back from a buffer row to a screen row. With `yDisp` 100 and 24 rows, row 102 becomes 2, and
    // row 130, from a drag below the screen, is held at 23.
    const int64_t y = std::clamp<int64_t>(hit.grid.row - buffer.yDisp(), 0, std::max<int64_t>(buffer.rows() - 1, 0));
    const int64_t x = hit.grid.col;
    const auto protocol = terminal_->mouseProtocol;
    const bool sgr = protocol == Terminal::MouseProtocolEncoding::sgr ||
                     protocol == Terminal::MouseProtocolEncoding::sgrPixel;
    if (sgr && releasedButton) {
        const bool pixels = protocol == Terminal::MouseProtocolEncoding::sgrPixel;
        // Clears the release code 3 from the low two bits, keeps the modifiers and puts in the
        // real button. A right release with Control arrives as 19, is masked to 16 and goes out as
        // 18.
        const int64_t flags = *releasedButton + (buttonFlags & ~int64_t(3));
        // Cell positions are counted from one in this report, so they gain 1; pixel positions go
        // out unchanged. The final "m" is what marks a release in SGR form.
        const int64_t px = pixels ? hit.pixels.col : x + 1;
        const int64_t py = pixels ? hit.pixels.row : y + 1;
        terminal_->sendResponse(terminal_->cc.csi(), "<" + std::to_string(flags) + ";" + std::to_string(px) + ";" +
                                                         std::to_string(py) + "m");
        return;
    }
    terminal_->sendEvent(buttonFlags, x, y, hit.pixels.col, hit.pixels.row);
}

// --- Click counting

int64_t TerminalView::countClick(const QMouseEvent& event) {
    const uint64_t interval = static_cast<uint64_t>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    const QPointF point = event.position();
    const double slack = QGuiApplication::styleHints()->startDragDistance();
    // Measured from the previous press, not from the first of the series, so the allowed distance
    // starts afresh with each click.
    const bool near = std::abs(point.x() - lastPressPoint_.x()) <= slack &&
                      std::abs(point.y() - lastPressPoint_.y()) <= slack;
    const uint64_t now = event.timestamp();
    // The times are unsigned: without `now >= lastPressTimestamp_` an earlier stamp would wrap
    // round to a huge difference. The count test keeps the very first press from matching the
    // initial values.
    const bool soon = clickCount_ > 0 && now >= lastPressTimestamp_ && now - lastPressTimestamp_ <= interval;
    // The count has no upper limit, so a fourth quick press gives 4, which `localPress` treats
    // like a third.
    clickCount_ = (soon && near && event.button() == lastPressButton_) ? clickCount_ + 1 : 1;
    // Qt decided this was a double click; its own timing counts even when the stamps disagree.
    if (event.type() == QEvent::MouseButtonDblClick) clickCount_ = std::max<int64_t>(clickCount_, 2);
    lastPressTimestamp_ = now;
    lastPressPoint_ = point;
    lastPressButton_ = event.button();
    return clickCount_;
}

// --- Events

void TerminalView::mousePressEvent(QMouseEvent* event) { handlePress(event); }

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) { handlePress(event); }

void TerminalView::handlePress(QMouseEvent* event) {
    event->accept();
    // Counted before the early return below, so the click series stays right even for presses that
    // do nothing else.
    const int64_t clicks = countClick(*event);
    if (!cellDimension()) return;
    // A new press with any button withdraws a prompt click that is still waiting.
    if (pendingSemanticClick_) pendingSemanticClick_->cancel();
    pendingSemanticClick_.reset();
    resetSelectionDrag();
    pressedButton_ = event->button();
    // Taken before `localPress` can drop the selection, so the release still knows whether one was
    // active when the button went down.
    pointerPressSnapshot_ = PointerPressSnapshot{selection_->active(), false, clicks, false};

    const MouseHit hit = calculateMouseHit(event->position());
    if (mouseReportingGate(event->modifiers()) && reportsPresses(terminal_->mouseMode)) {
        sendMouseReport(encodeMouseEvent(*event, false), hit);
        // A reported press never reaches `localPress`, so it leaves no selection start behind for
        // a later drag.
        return;
    }
    switch (event->button()) {
    case Qt::LeftButton:
        pointerPressSnapshot_.pressWasSemanticEligible = true;
        localPress(hit, clicks, event->modifiers());
        break;
    case Qt::MiddleButton:
        pastePrimarySelection();
        break;
    default:
        break;
    }
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!cellDimension()) return;
    if (event->buttons() == Qt::NoButton) {
        handleHoverMotion(event);
    } else {
        handleDrag(event);
    }
}

void TerminalView::handleDrag(QMouseEvent* event) {
    const MouseHit hit = calculateMouseHit(event->position());
    if (mouseReportingGate(event->modifiers())) {
        const MouseMode mode = terminal_->mouseMode;
        // The mode can change in the middle of a drag, so any local drag is ended first; otherwise
        // its auto-scroll timer would go on running beside the reports. The added 32 marks the
        // report as motion.
        if (reportsDrags(mode)) {
            resetSelectionDrag();
            sendMouseReport(encodeMouseEvent(*event, false) + 32, hit);
            return;
        }
        // These modes get no motion reports, yet the drag must not select text either, since the
        // program owns the pointer. With Shift held the gate is normally closed and the drag
        // selects.
        if (mode == MouseMode::x10 || mode == MouseMode::vt200) {
            resetSelectionDrag();
            return;
        }
    }
    if (!event->buttons().testFlag(Qt::LeftButton)) return;
    localDrag(hit, event->position());
}

void TerminalView::handleHoverMotion(QMouseEvent* event) {
    if (!rect().contains(event->position().toPoint())) return;
    const MouseHit hit = calculateMouseHit(event->position());
    hoverMotionForLinks(event, hit);
    if (terminal_->mouseMode == MouseMode::anyEvent) {
        sendMouseReport(encodeMouseEvent(*event, true) + 32, hit);
    }
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!cellDimension()) return;
    const MouseHit hit = calculateMouseHit(event->position());
    // Links come before mouse reports: a release that opens one is neither reported nor used to
    // finish a selection.
    if (event->button() == Qt::LeftButton && openLinkOnRelease(event, hit)) {
        resetSelectionDrag();
        pointerPressSnapshot_.pressWasSemanticEligible = false;
        return;
    }
    if (mouseReportingGate(event->modifiers()) && terminal_->mouseMode != MouseMode::off) {
        sendMouseReport(encodeMouseEvent(*event, false), hit, xtermButton(event->button()));
        resetSelectionDrag();
        pointerPressSnapshot_.pressWasSemanticEligible = false;
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // The order matters: `routePromptClick` reads `didSelectionDrag_`, which
        // `resetSelectionDrag` clears, so the reset has to come last.
        finishLocalSelection();
        routePromptClick(event, hit);
    }
    resetSelectionDrag();
    pointerPressSnapshot_.pressWasSemanticEligible = false;
}

// --- Wheel

// The wheel's lines (positive towards the history) as button 64 or 65, one report a line.
bool TerminalView::reportWheel(const QWheelEvent& event, int64_t lines) {
    if (!mouseReportingGate(event.modifiers()) || terminal_->mouseMode == MouseMode::off) return false;
    // True means that the wheel motion has been dealt with, so the caller must not scroll as well,
    // even when there is nothing to report.
    if (lines == 0) return true;
    const MouseHit hit = calculateMouseHit(event.position());
    // Three lines towards the history with Control held give 64 + 16 = 80, sent three times.
    const int64_t code = (lines > 0 ? 64 : 65) + modifierBits(event.modifiers());
    for (int64_t i = 0; i < std::abs(lines); ++i) sendMouseReport(code, hit);
    return true;
}

// --- Tracking

bool TerminalView::shouldTrackMouse() const {
    // The terminal reports its first mouse mode while it is being made, before the view holds it.
    const bool anyEvent = terminal_ && terminal_->mouseMode == MouseMode::anyEvent;
    return anyEvent || linksNeedPointerMotion();
}

void TerminalView::startTracking() { setMouseTracking(true); }

void TerminalView::deregisterTrackingInterest() {
    // Leaving the any-event mode must not stop tracking while links still need pointer motion, so
    // both reasons are checked again here.
    if (shouldTrackMouse()) return;
    setMouseTracking(false);
}

void TerminalView::updateLinkHighlightTracking() {
    if (shouldTrackMouse()) {
        startTracking();
    } else {
        deregisterTrackingInterest();
    }
}

void TerminalView::mouseModeChanged(Terminal& source) {
    // Reads the mode from `source` because `terminal_` may still be null when the first mode is
    // reported.
    if (source.mouseMode == MouseMode::anyEvent) {
        startTracking();
    } else {
        deregisterTrackingInterest();
    }
}

}  // namespace Ondrel
