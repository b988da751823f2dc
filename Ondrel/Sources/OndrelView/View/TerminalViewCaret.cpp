// The caret's life in the terminal view (creation, showing and hiding with the cursor, its style and focus)
// and the clock that makes text with the blink attribute flash. The clock runs only while blinking text is
// on screen in a shown view of an active application with motion allowed.

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/View/TerminalView.h"

#include <algorithm>
#include <chrono>

#include <QGuiApplication>
#include <QWindow>
#include <QThread>

#include "OndrelView/Overlays/CaretView.h"
#include "OndrelView/Runtime/ReduceMotion.h"

namespace Ondrel {

namespace {

// Length of one phase, not of a whole cycle: text is shown for 700 ms and hidden for 700 ms, so it
// returns every 1.4 s.
constexpr std::chrono::nanoseconds textBlinkInterval{700'000'000};

}  // namespace

TerminalView::ScopedConnections::~ScopedConnections() { disconnectAll(); }

// Emptying the list matters as much as disconnecting: setupFocusNotification and setupTextBlinking
// take a non-empty list to mean they are already subscribed.
void TerminalView::ScopedConnections::disconnectAll() {
    for (const QMetaObject::Connection& connection : list) QObject::disconnect(connection);
    list.clear();
}

void TerminalView::setupCaret(QSizeF cell) {
    // An existing caret keeps its place and takes only the new cell size; updateCursorPosition
    // moves it at a later display.
    if (caretView_) {
        const QRectF frame = caretView_->frame();
        caretView_->setFrame(QRectF(frame.topLeft(), cell));
        caretView_->updateCursorStyle();
        return;
    }
    caretView_ = new CaretView(QRectF(QPointF(0, 0), cell), terminal_->options.cursorStyle, *this);
    caretView_->updateCursorStyle();
}

void TerminalView::showCursor(Terminal&) {
    // With the OpenGL renderer the cursor is part of the rendered frame, so a change of visibility
    // needs a new frame and the caret widget is left alone.
    if (useGLRenderer_) {
        queueGLDisplay();
        return;
    }
    if (caretView_ && caretView_->isHidden()) caretView_->show();
}

void TerminalView::hideCursor(Terminal&) {
    if (useGLRenderer_) {
        queueGLDisplay();
        return;
    }
    if (caretView_) caretView_->hide();
}

void TerminalView::cursorStyleChanged(Terminal&, CursorStyle newStyle) {
    if (!caretView_) return;
    caretView_->setStyle(newStyle);
    caretView_->updateCursorStyle();
    // The frame goes back to one plain cell at the same corner. updateCursorPosition later
    // recomputes the width, for wide characters and double-width lines, but reuses the height set
    // here.
    if (const auto cell = cellDimension()) caretView_->setFrame(QRectF(caretView_->frame().topLeft(), *cell));
    caretView_->updateCursorStyle();
    queueGLDisplay();
}

bool TerminalView::caretViewTracksFocus() const { return caretView_ && caretView_->tracksFocus; }

void TerminalView::setCaretViewTracksFocus(bool tracksFocus) {
    if (!caretView_) return;
    caretView_->tracksFocus = tracksFocus;
    caretView_->updateCursorStyle();
    queueGLDisplay();
}

QRectF TerminalView::caretFrame() const { return caretView_ ? caretView_->frame() : QRectF(); }

// Compares rows counted from the start of the buffer. With yBase 100, y 5 and 24 rows the cursor
// is on row 105: a view at yDisp 90 shows rows 90 to 113 and stays put, while one at yDisp 50
// shows 50 to 73 and scrolls to 100.
void TerminalView::ensureCaretIsVisible() {
    if (terminal_->synchronizedOutputActive) return;
    Buffer& buffer = terminal_->getBuffer();
    const int64_t cursorRow = buffer.y() + buffer.yBase();
    if (cursorRow >= buffer.yDisp() && cursorRow < buffer.yDisp() + terminal_->rows) return;
    scrollTo(buffer.yBase(), true);
}

// Any window gaining or losing activation changes whether this view has focus in the user's eyes.
void TerminalView::setupFocusNotification() {
    // A repeated call must not connect twice. Without a GUI application the list stays empty, so a
    // later call can still subscribe.
    if (!focusObservers_.list.empty()) return;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    focusObservers_.list.push_back(QObject::connect(app, &QGuiApplication::focusWindowChanged, this, [this] {
        if (caretView_) caretView_->updateCursorStyle();
        queueGLDisplay();
    }));
}

void TerminalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyRendererChoice();
    updateTextBlinkLifecycle();
}

void TerminalView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTextBlinkLifecycle();
}

// --- Text blinking

void TerminalView::setupTextBlinking() {
    if (!textBlinkObservers_.list.empty()) return;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app) {
        // The signal reports only later changes, so the present state has to be read once here.
        textBlinkApplicationActive_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
        textBlinkObservers_.list.push_back(
            QObject::connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
                setTextBlinkApplicationActive(state == Qt::ApplicationActive);
            }));
    }
    textBlinkObservers_.list.push_back(
        QObject::connect(&ReduceMotion::shared(), &ReduceMotion::changed, this, [this] { updateTextBlinkLifecycle(); }));
    updateTextBlinkLifecycle();
}

void TerminalView::setTextBlinkApplicationActive(bool active) {
    textBlinkApplicationActive_ = active;
    updateTextBlinkLifecycle();
}

bool TerminalView::textBlinkRunning() const { return textBlinkTimer_ && textBlinkTimer_->isActive(); }

// Decides from the present state alone whether the clock runs, so callers need not know what
// changed. displayStep calls it before updateDisplay, so rows marked dirty here go out in that
// same display.
void TerminalView::updateTextBlinkLifecycle() {
    // The timer and the widget belong to the view's thread; a call from another one is queued
    // there and does nothing here.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { updateTextBlinkLifecycle(); }, Qt::QueuedConnection);
        return;
    }
    const std::vector<int64_t> rows = visibleBlinkRows();
    if (isVisible() && textBlinkApplicationActive_ && !ReduceMotion::shared().enabled() && !rows.empty()) {
        // A running clock keeps its phase. Starting it again at each display would put off the
        // next tick, and steady output could hold the text in one phase.
        if (textBlinkRunning()) return;
        textBlinkVisible_ = true;
        if (!textBlinkTimer_) textBlinkTimer_ = viewClock_->makeTimer(true, [this] { textBlinkTick(); });
        textBlinkTimer_->start(textBlinkInterval);
        return;
    }
    textBlinkTimer_.reset();
    // In the shown phase nothing on screen is hidden, so stopping needs no repaint.
    if (textBlinkVisible_) return;
    // Text hidden by the last phase comes back.
    textBlinkVisible_ = true;
    markRowsDirty(rows);
    queuePendingDisplay();
}

// The display queued here runs updateTextBlinkLifecycle again, which stops the clock once no
// blinking row is left in view.
void TerminalView::textBlinkTick() {
    textBlinkVisible_ = !textBlinkVisible_;
    markRowsDirty(visibleBlinkRows());
    queuePendingDisplay();
}

void TerminalView::stopTextBlinking() {
    textBlinkTimer_.reset();
    textBlinkVisible_ = true;
    textBlinkObservers_.disconnectAll();
}

// Takes buffer rows and widens two ranges: one in buffer rows, one in screen rows. Each is a
// single span, so with yDisp 100, rows 102 and 110 make screen rows 2 to 10 dirty, those between
// included.
void TerminalView::markRowsDirty(const std::vector<int64_t>& rows) {
    Terminal& t = *terminal_;
    const int64_t yDisp = t.getBuffer().yDisp();
    for (int64_t row : rows) {
        if (row >= 0) {
            t.scrollInvariantRefreshStart = std::min(t.scrollInvariantRefreshStart, row);
            t.scrollInvariantRefreshEnd = std::max(t.scrollInvariantRefreshEnd, row);
        }
        const int64_t screenRow = row - yDisp;
        // A row above the displayed part has no screen row and enters only the buffer range.
        if (screenRow >= 0) {
            t.refreshStart = std::min(t.refreshStart, screenRow);
            t.refreshEnd = std::max(t.refreshEnd, screenRow);
        }
    }
}

std::vector<int64_t> TerminalView::visibleBlinkRows() {
    std::vector<int64_t> rows;
    if (!terminal_) return rows;
    Buffer& buffer = terminal_->getBuffer();
    CircularBufferLineList& lines = buffer.lines();
    if (lines.count() == 0) return rows;
    const int64_t cols = terminal_->cols;
    const int64_t first = std::max<int64_t>(buffer.yDisp(), 0);
    // Exclusive end, cut to the stored lines: 10 lines in a 24-row view at yDisp 0 give rows 0 to
    // 9.
    const int64_t last = std::min<int64_t>(buffer.yDisp() + terminal_->rows, lines.count());
    for (int64_t row = first; row < last; ++row) {
        const BufferLine& line = *lines[row];
        if (line.count() == 0) continue;
        // Columns past the stored cells read as the last stored cell.
        const int64_t stored = std::min(cols, line.count());
        bool blinking = false;
        // One blinking cell settles the row, since rows are marked dirty whole. Cells stored
        // beyond the terminal's width are not looked at.
        for (int64_t col = 0; col < stored && !blinking; ++col) {
            blinking = line[col].attribute.style.contains(CharacterStyle::blink);
        }
        if (!blinking && cols > line.count()) {
            blinking = line[line.count() - 1].attribute.style.contains(CharacterStyle::blink);
        }
        if (blinking) rows.push_back(row);
    }
    return rows;
}

}  // namespace Ondrel
