/*
 * Hosts a terminal engine in a Qt widget. Output enters through feed(), the engine gathers the
 * changed rows, and displayImmediately() turns them into a repaint, either at once or when a short
 * timer ends. User input and the engine's own replies both leave through the delegate. A widget
 * resize becomes a new grid for the engine, and the delegate is told. Engine callbacks are
 * forwarded or turned into scroll bar, selection and colour updates. While synchronized output is
 * active, repaints requested here wait until it ends.
 */
#include "OndrelView/TerminalView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "Ondrel/Buffer.h"
#include "Ondrel/BufferLine.h"
#include "Ondrel/CharData.h"
#include "OndrelView/ColorBridge.h"

namespace Ondrel {

namespace {

// Monotonic time, so setting the wall clock cannot stretch or cut short the echo window in feed().
uint64_t uptimeNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

int64_t roundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

}  // namespace

// A delegate that does not override this gets the view's own way of opening links; the extra
// parameters go unused.
void TerminalViewDelegate::requestOpenLink(TerminalView& source, const std::string& link,
                                           const std::vector<std::pair<std::string, std::string>>&) {
    source.openDefaultLink(link);
}

void TerminalViewDelegate::bell(TerminalView&) { QApplication::beep(); }

// viewColors_ receives this view before the engine exists, which is why several of its host
// methods test terminal_ first. The engine is made in setupOptions(), once the scroll bar and the
// display timer are in place.
TerminalView::TerminalView(QWidget* parent, std::optional<QFont> font, TerminalOptions options)
    : QWidget(parent),
      lifeAnchor_(std::make_shared<int>(0)),
      cellMetrics_(std::move(font)),
      viewColors_(*this),
      startupOptions_(std::move(options)) {
    setFocusPolicy(Qt::StrongFocus);
    // Tells Qt that painting covers the whole widget, so Qt does not clear it first.
    // paintCellText() keeps that promise by filling rect() before it does anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);

    scroller_ = new QScrollBar(Qt::Vertical, this);
    scroller_->setFocusPolicy(Qt::NoFocus);
    scroller_->setEnabled(false);

    displayTimer_ = new QTimer(this);
    displayTimer_->setSingleShot(true);
    displayTimer_->setInterval(16);
    connect(displayTimer_, &QTimer::timeout, this, &TerminalView::displayImmediately);

    setupOptions(std::max(0.0, width() - scrollerWidth()), height());
    placeScroller();
    setupPointerFeatures();
}

// The engine's weak references expire first, so nothing calls back into a half-destroyed view.
TerminalView::~TerminalView() {
    lifeAnchor_.reset();
    search_.reset();
    selection_.reset();
    terminal_.reset();
}

double TerminalView::backingScale() const { return backingScaleFactor(this); }

double TerminalView::scrollerWidth() const {
    // A hidden bar gives up its width only while the view itself is visible; before that the width
    // stays reserved.
    if (scroller_ && scroller_->isHidden() && isVisible()) return 0;
    return regularScrollerWidth(style());
}

// Measures the cell, then builds the engine on the first call or sets the existing one up again
// with its current options. A size of 0 by 0 gives no grid: a new engine keeps the startup columns
// and rows, and an existing one is left alone.
void TerminalView::setupOptions(double width, double height) {
    viewColors_.resetCaches();
    const QSizeF cell = cellMetrics_.measure(backingScale());

    TerminalOptions options = terminal_ ? terminal_->options : startupOptions_;
    const bool sized = !(width == 0 && height == 0);
    if (sized) {
        // Part cells are dropped and at least one is kept: 805 pixels at 8 per cell give 100
        // columns, and 5 pixels still give 1.
        options.cols = std::max<int64_t>(1, static_cast<int64_t>(width / cell.width()));
        options.rows = std::max<int64_t>(1, static_cast<int64_t>(height / cell.height()));
    }
    if (terminal_) {
        if (sized) {
            terminal_->options = options;
            terminal_->setup(false);
        }
    } else {
        terminal_ = std::make_unique<Terminal>(anchored<TerminalDelegate>(this), options);
        terminal_->setBackgroundColor(*Color::defaultBackground());
        terminal_->setForegroundColor(*Color::defaultForeground());
    }
    setupSelectionAndSearch();
    update();
}

// The engine parses first, then selection and search catch up with the changed buffer, and only
// then is the display chosen. Output that closely follows user input is shown at once, so typing
// echoes without the timer's delay; other output is gathered.
void TerminalView::feed(std::span<const uint8_t> bytes) {
    terminal_->feed(Terminal::ByteSpan(bytes.data(), bytes.size()));
    selectionAndSearchAfterFeed();
    uint64_t last;
    {
        // The time is copied out so that the lock is not held while displaying.
        std::lock_guard lock(userInputLock_);
        last = lastUserInputUptimeNs_;
    }
    // Zero stands for no input yet. During synchronized output the timer path is taken, and
    // displayImmediately() still holds the repaint back until that mode ends.
    if (last != 0 && uptimeNs() - last <= interactiveInputDisplayWindowNs && !terminal_->synchronizedOutputActive) {
        displayImmediately();
    } else {
        queuePendingDisplay();
    }
}

void TerminalView::feed(std::string_view text) {
    feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Handles input on its way to the program: stamps it for feed(), scrolls the caret into view, may
// mark armed input as submitted and passes the bytes on. Engine replies use the overload that
// takes a Terminal and does none of this, so they neither scroll the view nor open the echo
// window.
void TerminalView::send(std::span<const uint8_t> data) {
    {
        // Stamped before the data leaves, so an echo that comes straight back already finds the
        // new time.
        std::lock_guard lock(userInputLock_);
        lastUserInputUptimeNs_ = uptimeNs();
    }
    ensureCaretIsVisible();
    Buffer& active = terminal_->getBuffer();
    // The scan stands first because && would otherwise skip it while the buffer is not armed, and
    // it would miss that input.
    if (terminal_->scanUserInputForSubmission(data) && active.semanticInput == SemanticInputState::armed) {
        active.semanticInput = SemanticInputState::submitted;
    }
    if (auto d = viewDelegate()) d->send(*this, data);
}

void TerminalView::send(std::string_view text) {
    send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Jumps to the bottom only when the cursor's row is out of sight. With yBase 100, y 5 and 24 rows
// the cursor is on row 105: a yDisp of 90 shows rows 90 to 113 and stays, while 50 shows 50 to 73
// and moves to 100.
void TerminalView::ensureCaretIsVisible() {
    if (terminal_->synchronizedOutputActive) return;
    Buffer& buffer = terminal_->getBuffer();
    const int64_t cursorRow = buffer.y() + buffer.yBase();
    if (cursorRow >= buffer.yDisp() && cursorRow < buffer.yDisp() + terminal_->rows) return;
    buffer.setYDisp(buffer.yBase());
    userScrolling = false;
    // Marks the whole screen as changed; with an empty range displayImmediately() would return
    // without repainting.
    terminal_->updateFullScreen();
    refreshScroller();
    queuePendingDisplay();
}

// Sets the grid without touching the widget's size, so a later resize event can derive another one
// from the pixels. The engine is resized first because sizeChanged() reports its counts.
void TerminalView::resizeTerminal(int64_t cols, int64_t rows) {
    terminal_->resize(cols, rows);
    sizeChanged(*terminal_);
    terminal_->cmdSoftReset();
}

// Rounding up keeps the last column: 80 columns of 8.42 pixels and a 14-pixel bar need 687.6, so
// 688. At 687 only 79 whole columns would fit.
QSize TerminalView::getOptimalFrameSize() const {
    const QSizeF cell = cellDimension().value_or(QSizeF(0, 0));
    return QSize(static_cast<int>(std::ceil(cell.width() * terminal_->cols + scrollerWidth())),
                 static_cast<int>(std::ceil(cell.height() * terminal_->rows)));
}

QSize TerminalView::sizeHint() const { return getOptimalFrameSize(); }

// Returns true only when the grid changes, so the many small steps of a window drag that stay
// within one cell end here. The engine is resized before selection, delegate and scroll bar are
// updated, since they work from the new counts.
bool TerminalView::processSizeChange(QSizeF newSize) {
    const auto cell = cellDimension();
    if (!cell) return false;
    const auto grid = terminalGridSize(newSize, *cell, regularScrollerWidth(style()), scroller_ != nullptr,
                                       scroller_ && scroller_->isHidden() && isVisible());
    if (!grid) return false;
    if (grid->cols == terminal_->cols && grid->rows == terminal_->rows) return false;
    terminal_->resize(grid->cols, grid->rows);
    selectionAndSearchAfterResize();
    if (auto d = viewDelegate()) d->sizeChanged(*this, terminal_->cols, terminal_->rows);
    refreshScroller();
    return true;
}

void TerminalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeScroller();
    processSizeChange(QSizeF(event->size()));
    update();
}

void TerminalView::placeScroller() {
    const int w = static_cast<int>(std::ceil(regularScrollerWidth(style())));
    scroller_->setGeometry(width() - w, 0, w, height());
}

// Mirrors the buffer in the scroll bar: the range is the history, the page one screen, the value
// the first row shown. With 500 rows of history, 500 is the bottom. The bar is disabled without
// history and on the alternate buffer.
void TerminalView::refreshScroller() {
    Buffer& buffer = terminal_->getBuffer();
    // QScrollBar works in int, so a longer history is capped.
    const int history = static_cast<int>(std::min<int64_t>(buffer.yBase(), INT32_MAX));
    scroller_->setEnabled(history > 0 && !terminal_->isCurrentBufferAlternate());
    // The range comes before the value, because setValue() clamps to the range in force and would
    // cut the position short after the history has grown.
    scroller_->setRange(0, history);
    scroller_->setPageStep(static_cast<int>(terminal_->rows));
    scroller_->setValue(static_cast<int>(std::min<int64_t>(buffer.yDisp(), INT32_MAX)));
}

// Runs from 0 at the oldest row to 1 at the bottom; yDisp 50 of yBase 200 gives 0.25. Without
// history it is 0, which also avoids dividing by zero.
double TerminalView::scrollPosition() const {
    Buffer& buffer = terminal_->getBuffer();
    if (buffer.yBase() <= 0) return 0;
    return std::clamp(double(buffer.yDisp()) / double(buffer.yBase()), 0.0, 1.0);
}

// The flag follows the focus events. A window with a native handle must be active as well; without
// a handle the flag alone decides.
bool TerminalView::hasFocus() const {
    if (!hasFocus_) return false;
    const QWidget* top = window();
    return !top->windowHandle() || top->isActiveWindow();
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    reportFocus(true);
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    resetSelectionDrag();
    reportFocus(false);
}

// The engine's copy of the state is updated even while reports are off, and before
// sendFocusReport(), which is given no state of its own.
void TerminalView::reportFocus(bool focused) {
    hasFocus_ = focused;
    update();
    terminal_->reportedFocusState = focused;
    if (terminal_->sendFocus) terminal_->sendFocusReport();
}

// Starts the sequence with the single byte 0x9B in 8-bit mode and with ESC [ otherwise, so
// "6;20;10t" goes out as 9 or 10 bytes.
std::vector<uint8_t> TerminalView::csi(std::string_view rest) const {
    std::vector<uint8_t> out;
    if (terminal_->cc.send8bit) {
        out.push_back(0x9B);
    } else {
        out.push_back(0x1B);
        out.push_back('[');
    }
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

void TerminalView::queuePendingDisplay() {
    // A running timer is not restarted. A burst of output therefore shares one repaint about 16 ms
    // after its first request, and steady output cannot keep putting it off.
    if (!displayTimer_->isActive()) displayTimer_->start();
}

// Takes the engine's range of changed rows, resets it and asks for a repaint. The reset values
// make the end lower than the start, which the next call reads as nothing to show.
void TerminalView::displayImmediately() {
    displayTimer_->stop();
    // Leaves before the range is taken, so changes keep adding up until
    // synchronizedOutputChanged() queues a display.
    if (terminal_->synchronizedOutputActive) return;
    const int64_t start = terminal_->refreshStart;
    const int64_t end = terminal_->refreshEnd;
    // Reset before the delegate is called, so changes made by its handler are kept for the next
    // pass.
    terminal_->refreshStart = std::numeric_limits<int64_t>::max();
    terminal_->refreshEnd = -1;
    terminal_->scrollInvariantRefreshStart = std::numeric_limits<int64_t>::max();
    terminal_->scrollInvariantRefreshEnd = -1;
    if (end < start) return;
    // The whole widget is repainted; the row range only serves the delegate.
    update();
    if (notifyUpdateChanges) {
        if (auto d = viewDelegate()) d->rangeChanged(*this, start, end);
    }
}

// --- TerminalDelegate

void TerminalView::send(Terminal&, std::span<const uint8_t> data) {
    if (auto d = viewDelegate()) d->send(*this, data);
}

void TerminalView::setTerminalTitle(Terminal&, const std::string& title) {
    if (auto d = viewDelegate()) d->setTerminalTitle(*this, title);
}

// Answers the queries that need pixel sizes; an empty result means no reply, as when the cell has
// not been measured.
std::optional<std::vector<uint8_t>> TerminalView::windowCommand(Terminal& source,
                                                                const WindowManipulationCommand& command) {
    using Case = WindowManipulationCommand::Case;
    const double s = backingScale();
    const auto cell = cellDimension();
    switch (command.kind) {
    case Case::resizeWindowTo:
        // The request is only printed, and the window keeps its size.
        std::printf("Request to resize to %lldx%lld\n", static_cast<long long>(command.width()),
                    static_cast<long long>(command.height()));
        std::fflush(stdout);
        return std::nullopt;
    case Case::reportTextAreaPixelDimension: {
        if (!cell) return std::nullopt;
        // Rounded once, after multiplying: 24 rows of 17 pixels at scale 1.5 give 612, while
        // rounding each cell to 26 first would give 624.
        const int64_t h = roundHalfAway(cell->height() * s * double(source.rows));
        const int64_t w = roundHalfAway(cell->width() * s * double(source.cols));
        return csi("4;" + std::to_string(h) + ";" + std::to_string(w) + "t");
    }
    case Case::reportCellSizeInPixels: {
        if (!cell) return std::nullopt;
        // Cut down, not rounded, so a 17-pixel cell at scale 1.5 reports 25.
        const auto h = static_cast<int64_t>(cell->height() * s);
        const auto w = static_cast<int64_t>(cell->width() * s);
        return csi("6;" + std::to_string(h) + ";" + std::to_string(w) + "t");
    }
    default:
        return std::nullopt;
    }
}

void TerminalView::sizeChanged(Terminal& source) {
    if (auto d = viewDelegate()) d->sizeChanged(*this, source.cols, source.rows);
    refreshScroller();
}

void TerminalView::scrolled(Terminal&, int64_t) {
    refreshScroller();
    if (auto d = viewDelegate()) d->scrolled(*this, scrollPosition());
}

void TerminalView::linefeed(Terminal&) { selectionAfterLinefeed(); }

void TerminalView::bufferActivated(Terminal&) { refreshScroller(); }

void TerminalView::synchronizedOutputChanged(Terminal&, bool active) {
    // Entering the mode needs no work; when it ends, the bar, the screen and the delegate catch
    // up.
    if (active) return;
    refreshScroller();
    queuePendingDisplay();
    if (auto d = viewDelegate()) d->scrolled(*this, scrollPosition());
}

void TerminalView::bell(Terminal&) {
    if (auto d = viewDelegate()) d->bell(*this);
}

std::optional<CellSizeInPixels> TerminalView::cellSizeInPixels(Terminal&) {
    const auto cell = cellDimension();
    if (!cell) return std::nullopt;
    // Unlike the window reports, no fallback to the primary screen: a view without a window counts 1.
    const QWindow* handle = window()->windowHandle();
    const double s = handle ? handle->devicePixelRatio() : 1.0;
    return CellSizeInPixels{roundHalfAway(cell->width() * s), roundHalfAway(cell->height() * s)};
}

void TerminalView::hostCurrentDirectoryUpdated(Terminal& source) {
    if (auto d = viewDelegate()) d->hostCurrentDirectoryUpdate(*this, source.hostCurrentDirectory);
}

void TerminalView::colorChanged(Terminal&, std::optional<int64_t> idx) { viewColors_.colorChanged(idx); }

void TerminalView::setForegroundColor(Terminal&, const Color& color) { viewColors_.setForegroundColor(color); }

void TerminalView::setBackgroundColor(Terminal&, const Color& color) { viewColors_.setBackgroundColor(color); }

void TerminalView::setCursorColor(Terminal& source, std::optional<Color> color) {
    TerminalDelegate::setCursorColor(source, color);
    viewColors_.cursorColorReported(color);
}

void TerminalView::inlineImageContent(Terminal&, std::span<const uint8_t> content) {
    if (auto d = viewDelegate()) d->inlineImageContent(*this, content);
}

void TerminalView::clipboardCopy(Terminal&, const std::vector<uint8_t>& content) {
    if (auto d = viewDelegate()) d->clipboardCopy(*this, content);
}

std::optional<std::vector<uint8_t>> TerminalView::clipboardRead(Terminal& source) {
    // The delegate is not asked for the clipboard unless this check passes. A refusal and a
    // missing delegate give the same empty answer.
    if (!isProcessTrusted(source)) return std::nullopt;
    auto d = viewDelegate();
    if (!d) return std::nullopt;
    return d->clipboardRead(*this);
}

// --- ViewColors::Host

const ColorList& TerminalView::ansiColors() const { return terminal_->ansiColors; }

bool TerminalView::reverseColors() const { return terminal_ && terminal_->reverseColors; }

void TerminalView::setTerminalForegroundColor(const Color& color) {
    if (terminal_) terminal_->setForegroundColor(color);
}

void TerminalView::setTerminalBackgroundColor(const Color& color) {
    if (terminal_) terminal_->setBackgroundColor(color);
}

void TerminalView::installTerminalPalette(const std::vector<Color>& colors) {
    ColorList list;
    list.reserve(colors.size());
    // The list holds shared pointers, so each colour gets an object of its own.
    for (const Color& c : colors) list.push_back(std::make_shared<Color>(c));
    terminal_->installPalette(list);
}

void TerminalView::backgroundColorChanged(const QColor&) { update(); }

void TerminalView::fullScreenRefreshRequested() {
    if (terminal_) terminal_->updateFullScreen();
    update();
}

void TerminalView::caretNeedsDisplay() { update(); }

// --- Painting

void TerminalView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCellText(painter);
}

// Fills the background, then draws each stored cell as box and text. The caret has three forms:
// swapped-in colours on a stored cell with focus, a filled block where no cell is stored, and an
// outline without focus.
void TerminalView::paintCellText(QPainter& painter) {
    const QColor background = viewColors_.effectiveNativeBackgroundColor();
    painter.fillRect(rect(), background);
    const auto cellSize = cellDimension();
    if (!cellSize) return;
    const double cw = cellSize->width();
    const double ch = cellSize->height();
    const double baseline = ch - cellMetrics_.baselineOffset();
    const FontSet& fonts = cellMetrics_.fontSet();
    const bool bright = viewColors_.useBrightColors();
    Buffer& buffer = terminal_->getBuffer();
    const int64_t cursorCol = buffer.x();
    // y counts from yBase, so the scroll position is taken off. With y 5 and yBase 100, a yDisp of
    // 90 puts the caret on screen row 15; a yDisp of 50 gives 55, past a 24-row screen, and no
    // caret is drawn.
    const int64_t cursorRow = buffer.y() + buffer.yBase() - buffer.yDisp();
    const bool showCaret = !terminal_->cursorHidden && cursorRow >= 0 && cursorRow < terminal_->rows;

    for (int64_t row = 0; row < terminal_->rows; ++row) {
        BufferLineRef line = terminal_->getLine(row);
        if (!line) continue;
        // A line may hold fewer or more cells than the grid has columns; only those in both are
        // drawn.
        const int64_t count = std::min<int64_t>(line->count(), terminal_->cols);
        for (int64_t col = 0; col < count; ++col) {
            const CharData& cell = (*line)[col];
            // Such a cell draws nothing itself; a wide character before it covers this column
            // through its span.
            if (cell.width == 0) continue;
            const Attribute& attr = cell.attribute;
            const bool bold = attr.style.contains(CharacterStyle::bold);
            const bool italic = attr.style.contains(CharacterStyle::italic);
            QColor fg = viewColors_.mapColor(attr.fg, true, bold, bright);
            QColor bg = viewColors_.mapColor(attr.bg, false, false, true);
            // Swapped after the mapping, so the final colours change places; the caret's colours
            // below then override both.
            if (attr.style.contains(CharacterStyle::inverse)) std::swap(fg, bg);
            const bool caretHere = showCaret && row == cursorRow && col == cursorCol && hasFocus_;
            if (caretHere) {
                fg = viewColors_.effectiveCaretTextColor();
                bg = viewColors_.effectiveCaretColor();
            }
            const int span = std::max<int>(1, cell.width);
            const QRectF box(double(col) * cw, double(row) * ch, cw * span, ch);
            if (bg != background) painter.fillRect(box, bg);
            // Tested after the box is filled, so empty and invisible cells still show their
            // background and the caret.
            if (cell.code == 0 || attr.style.contains(CharacterStyle::invisible)) continue;
            const std::string text = terminal_->getCharacterText(cell);
            if (text == " ") continue;
            painter.setFont(bold && italic ? fonts.boldItalic : bold ? fonts.bold : italic ? fonts.italic : fonts.normal);
            painter.setPen(fg);
            painter.drawText(QPointF(box.left(), box.top() + baseline), QString::fromStdString(text));
        }
    }
    if (!showCaret) return;
    const QRectF caret(double(cursorCol) * cw, double(cursorRow) * ch, cw, ch);
    if (!hasFocus_) {
        painter.setPen(viewColors_.effectiveCaretColor());
        // The pen is centred on the rectangle's edge, so an inset of half a pixel keeps a
        // one-pixel outline inside the cell.
        painter.drawRect(caret.adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    }
    // A caret past the stored cells sits on an empty cell, which the loop above did not visit.
    BufferLineRef line = terminal_->getLine(cursorRow);
    if (!line || cursorCol >= std::min<int64_t>(line->count(), terminal_->cols)) {
        painter.fillRect(caret, viewColors_.effectiveCaretColor());
    }
}

}  // namespace Ondrel
