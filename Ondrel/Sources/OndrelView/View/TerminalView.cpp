/*
 * Drives one terminal from a widget: program bytes enter through `feed`, which parses them and
 * then displays at once or queues a display, while user input leaves through `send` to the weakly
 * held delegate. Engine callbacks are turned into delegate calls, scroller refreshes and colour
 * updates. `setupOptions` has to run before anything is fed, sent or resized, because it creates
 * the terminal, the row runs and the draw pass. Painting goes through a content layer kept between
 * frames, unless an OpenGL child exists, which then receives geometry and frame requests instead.
 */
#include "OndrelView/View/TerminalView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Cells/CharData.h"
#include "Ondrel/Parser/ParserProfile.h"
#include "OndrelView/Overlays/CaretView.h"
#include "OndrelView/Drawing/ColorBridge.h"
#include "OndrelView/GL/GLTerminalWidget.h"
#include "OndrelView/Runtime/QtExecutor.h"
#include "OndrelView/Drawing/TerminalDrawPass.h"
#include "OndrelView/Drawing/TerminalRowRuns.h"

namespace Ondrel {

namespace {

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int64_t roundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

// While profiling, the moment the GUI thread takes an X key press from the display connection: between the
// key's press and the view's key event lie the X server and Qt's own queues, and this tells them apart.
class XKeyPressProfile : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        // An xcb event's first byte is its type, the top bit marking one sent by a client; 2 is a key press.
        if (eventType == "xcb_generic_event_t" && message && (static_cast<const uint8_t*>(message)[0] & 0x7f) == 2) {
            // The scope lives for this otherwise empty block alone, so it marks a moment rather
            // than the time spent handling the key.
            const ParserProfile::Scope profile("View.XKeyPress", "ViewProfile");
        }
        // False lets Qt go on with the event; true would swallow the key press before the view saw
        // it.
        return false;
    }
};

// Each view's constructor calls this while profiling, but the static initializer runs once, so one
// filter serves the whole application. The filter is static too, because Qt keeps the bare pointer
// and views come and go.
void installXKeyPressProfile() {
    static XKeyPressProfile filter;
    static const bool installed = [] {
        if (auto* app = QCoreApplication::instance()) app->installNativeEventFilter(&filter);
        return true;
    }();
    (void)installed;
}

}  // namespace

// The fallback for a delegate that does not override it: the link goes back to the view's own
// opening rules, and the link's parameters are ignored.
void TerminalViewDelegate::requestOpenLink(TerminalView& source, const std::string& link,
                                           const std::vector<std::pair<std::string, std::string>>&) {
    source.openDefaultLink(link);
}

void TerminalViewDelegate::bell(TerminalView&) { QApplication::beep(); }

TerminalView::TerminalView(QWidget* parent, std::optional<QFont> font, TerminalOptions options)
    : QWidget(parent),
      lifeAnchor_(std::make_shared<int>(0)),
      cellMetrics_(std::move(font)),
      viewColors_(*this),
      startupOptions_(std::move(options)) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background before a paint, so `paintEvent` has to fill the whole
    // exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);

    setupScroller();
    // The size here is the one before any layout, so this grid is provisional and `resizeEvent`
    // corrects it. The lower bound keeps a view narrower than its scroller from passing a negative
    // width; 0 still gives one column.
    setupOptions(std::max(0.0, width() - scrollerWidth()), height());
    installImageDecoder();
    placeScroller();
    setupProgressBar();
    setupFocusNotification();
    setupTextBlinking();
    setupPointerFeatures();
    if (ParserProfile::enabled()) installXKeyPressProfile();
}

// The engine's weak references expire first, so nothing calls back into a half-destroyed view.
TerminalView::~TerminalView() {
    // The renderer's OpenGL objects go with their context, before the terminal they draw.
    removeGLView();
    lifeAnchor_.reset();
    search_.reset();
    selection_.reset();
    // The parts go in reverse order of dependence: the pass was built on the row runs, and both
    // were built on the terminal, which therefore goes last.
    drawPass_.reset();
    rowRuns_.reset();
    terminal_.reset();
}

double TerminalView::backingScale() const { return backingScaleFactor(this); }

TerminalDrawPass& TerminalView::drawPass() { return *drawPass_; }

// A hidden bar gives its strip to the grid only once the view itself is visible. Before that the
// regular width is reserved, so a grid computed early already leaves room for the bar.
double TerminalView::scrollerWidth() const {
    if (scroller_ && scroller_->isHidden() && isVisible()) return 0;
    return regularScrollerWidth(style());
}

// The first call creates the terminal and its drawing parts from the startup options; later calls
// reconfigure the same terminal, starting from its current options. Width and height both 0 mean
// "keep the grid": the cell is still measured again, but columns and rows are left alone.
void TerminalView::setupOptions(double width, double height) {
    viewColors_.resetCaches();
    const QSizeF cell = cellMetrics_.measure(backingScale());

    TerminalOptions options = terminal_ ? terminal_->options : startupOptions_;
    const bool sized = !(width == 0 && height == 0);
    if (sized) {
        // Partial cells are dropped: 805 pixels with a cell 8 wide give 100.6, so 100 columns. At
        // least one column and one row remain, even when one side is 0.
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
        // The engine's scheduled work (the synchronized-output time-out) runs on the GUI thread's loop.
        terminal_->setExecutor(QtExecutor::main());
        rowRuns_ = std::make_unique<TerminalRowRuns>(*terminal_, viewColors_, cellMetrics_.fontSet());
        drawPass_ = std::make_unique<TerminalDrawPass>(*terminal_, *rowRuns_, cellMetrics_, viewColors_);
        // Only the pass paints into the content layer, which is kept from frame to frame.
        drawPass_->reuseUnchangedRows = true;
        terminal_->setBackgroundColor(*Color::defaultBackground());
        terminal_->setForegroundColor(*Color::defaultForeground());
    }
    setupCaret(cell);
    // Matters on later calls, when the row runs still hold the font set of an earlier measurement.
    rowRuns_->setFontSet(cellMetrics_.fontSet());
    setupSelectionAndSearch();
    update();
    if (glView_) glView_->requestFrame();
}

// Rows the program has not touched would keep their old drawing, so the whole screen is marked
// dirty before the display is queued.
void TerminalView::setDisplayLineHighlight(
    std::function<std::optional<LineHighlight>(Terminal& terminal, const BufferLine& line, int64_t cols)> hook) {
    rowRuns_->setDisplayLineHighlight(std::move(hook));
    terminal_->updateFullScreen();
    queuePendingDisplay();
}

void TerminalView::feed(std::span<const uint8_t> bytes) {
    {
        ++feedDepth_;
        // The guard lowers the count even if parsing throws, and the enclosing block makes that
        // happen before the scroller check below. With a feed nested inside another the count runs
        // 1, 2, 1, 0: the inner call sees 1 and leaves the refresh to the outer one.
        const auto fed = qScopeGuard([this] { --feedDepth_; });
        terminal_->feed(Terminal::ByteSpan(bytes.data(), bytes.size()));
    }
    if (scrollerStale_ && feedDepth_ == 0) refreshScroller();
    selectionAndSearchAfterFeed();
    if (shouldDisplayImmediatelyAfterUserInput()) {
        displayImmediately();
    } else {
        queuePendingDisplay();
    }
}

void TerminalView::feed(std::string_view text) {
    feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void TerminalView::send(std::span<const uint8_t> data) {
    {
        // The lock ends with this block, before the delegate is called. A delegate that sent again
        // from its callback would otherwise lock a non-recursive mutex twice.
        std::lock_guard lock(userInputLock_);
        lastUserInputUptimeNs_ = viewClock_->now();
    }
    ++userInputSends_;
    ensureCaretIsVisible();
    Buffer& active = terminal_->getBuffer();
    // The scan stands first so that it sees all user input, whatever the prompt's state; with the
    // operands swapped, bytes sent while the state is not armed would be skipped.
    if (terminal_->scanUserInputForSubmission(data) && active.semanticInput == SemanticInputState::armed) {
        active.semanticInput = SemanticInputState::submitted;
    }
    if (auto d = viewDelegate()) d->send(*this, data);
}

void TerminalView::send(std::string_view text) {
    send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Changes the grid without touching the widget's size, so a later resize event computes the grid
// from the widget again. Unlike `processSizeChange` it does not compare with the current grid: the
// delegate gets a report even for the same size.
void TerminalView::resizeTerminal(int64_t cols, int64_t rows) {
    terminal_->resize(cols, rows);
    sizeChanged(*terminal_);
    terminal_->cmdSoftReset();
}

QSize TerminalView::getOptimalFrameSize() const {
    const QSizeF cell = cellDimension().value_or(QSizeF(0, 0));
    // Rounding up protects the last column: 81 columns of 8.4 plus a scroller of 14 make 694.4. A
    // width of 694 would leave 680 for the grid, room for just 80 columns, while 695 fits all 81.
    return QSize(static_cast<int>(std::ceil(cell.width() * terminal_->cols + scrollerWidth())),
                 static_cast<int>(std::ceil(cell.height() * terminal_->rows)));
}

QSize TerminalView::sizeHint() const { return getOptimalFrameSize(); }

// A resize that leaves the same grid ends at the comparison, so the delegate hears nothing of it.
// When the grid does change, selection and search are adjusted before the delegate is told, and
// the reported numbers are read back from the terminal.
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
    placeProgressBar();
    processSizeChange(QSizeF(event->size()));
    update();
    if (glView_) {
        glView_->setGeometry(rect());
        glView_->requestFrame();
    }
    // Comes last because the grid, and with it the cursor's cell, may just have changed.
    updateCursorPosition();
}

// Hides `QWidget::hasFocus`, which is not virtual, so a call through a `QWidget` pointer gets Qt's
// answer instead. Here the view must also be in the active window; without a native window the
// flag set by the focus events decides alone.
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

void TerminalView::reportFocus(bool focused) {
    hasFocus_ = focused;
    update();
    if (caretView_) caretView_->updateCursorStyle();
    queueGLDisplay();
    // Stored before the report, which takes no argument, and stored even while the program has not
    // asked for focus reports.
    terminal_->reportedFocusState = focused;
    if (terminal_->sendFocus) terminal_->sendFocusReport();
}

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

// --- TerminalDelegate

void TerminalView::send(Terminal&, std::span<const uint8_t> data) {
    // The terminal's own replies skip the bookkeeping of user input: no timestamp, no count and no
    // return to the caret. An answer to a query therefore does not make the next output look like
    // a key's echo.
    if (auto d = viewDelegate()) d->send(*this, data);
}

void TerminalView::setTerminalTitle(Terminal&, const std::string& title) {
    if (auto d = viewDelegate()) d->setTerminalTitle(*this, title);
}

std::optional<std::vector<uint8_t>> TerminalView::windowCommand(Terminal& source,
                                                                const WindowManipulationCommand& command) {
    using Case = WindowManipulationCommand::Case;
    const double s = backingScale();
    const auto cell = cellDimension();
    switch (command.kind) {
    case Case::resizeWindowTo:
        // The request is printed, not carried out.
        std::printf("Request to resize to %lldx%lld\n", static_cast<long long>(command.width()),
                    static_cast<long long>(command.height()));
        std::fflush(stdout);
        return std::nullopt;
    case Case::reportTextAreaPixelDimension: {
        if (!cell) return std::nullopt;
        // Height comes before width in the reply. A cell of 8 by 16.5 at scale 2 with 80 columns
        // and 24 rows gives 792 and 1280, sent as "4;792;1280t" after the introducer.
        const int64_t h = roundHalfAway(cell->height() * s * double(source.rows));
        const int64_t w = roundHalfAway(cell->width() * s * double(source.cols));
        return csi("4;" + std::to_string(h) + ";" + std::to_string(w) + "t");
    }
    case Case::reportCellSizeInPixels: {
        if (!cell) return std::nullopt;
        // The product is truncated here, where the text area report rounds the total: a height of
        // 16.5 at scale 1.5 is 24.75 and is sent as 24, while 24 such rows are reported as 594.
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

void TerminalView::linefeed(Terminal&) { selectionAfterLinefeed(); }

void TerminalView::synchronizedOutputChanged(Terminal&, bool active) {
    // The start of a hold needs no work. Its end catches up on the scroller, the display and the
    // scroll position reported to the delegate.
    if (active) return;
    refreshScroller();
    queuePendingDisplay();
    if (auto d = viewDelegate()) d->scrolled(*this, scrollPosition());
}

std::optional<CellSizeInPixels> TerminalView::cellSizeInPixels(Terminal&) {
    const auto cell = cellDimension();
    if (!cell) return std::nullopt;
    // Unlike the window reports, no fallback to the primary screen: a view without a window counts 1.
    const double s = getImageScale();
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
    // The view answers this with `allowsClipboardRead`, so while that is off the delegate is not
    // even asked.
    if (!isProcessTrusted(source)) return std::nullopt;
    auto d = viewDelegate();
    if (!d) return std::nullopt;
    return d->clipboardRead(*this);
}

// --- ViewColors::Host

const ColorList& TerminalView::ansiColors() const { return terminal_->ansiColors; }

// The view colours are constructed, and their caches first reset, before the terminal exists;
// until then colours count as not reversed.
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
    // The palette gets its own copy of each colour, so later changes to the caller's list do not
    // reach the terminal.
    for (const Color& c : colors) list.push_back(std::make_shared<Color>(c));
    terminal_->installPalette(list);
}

void TerminalView::attributeCachesInvalidated() {
    if (rowRuns_) rowRuns_->resetCaches();
}

void TerminalView::backgroundColorChanged(const QColor&) {
    update();
    if (glView_) glView_->requestFrame();
}

void TerminalView::fullScreenRefreshRequested() {
    if (terminal_) terminal_->updateFullScreen();
    update();
    if (glView_) {
        // A frame request alone does not mark any row for rebuilding, so the visible rows are
        // marked first.
        markVisibleGLRowsDirty();
        glView_->requestFrame();
    }
}

void TerminalView::caretNeedsDisplay() {
    update();
    if (caretView_) caretView_->update();
    queueGLDisplay();
}

// --- Painting

void TerminalView::paintEvent(QPaintEvent* event) {
    // The OpenGL child draws everything.
    if (glView_) {
        // The view paints nothing itself here, so its record of the cells the window shows no
        // longer holds. Kept, it could make a later key echo repaint too little once QPainter
        // draws again.
        shownRow_.reset();
        return;
    }
    const ParserProfile::Scope profile("View.Paint", "ViewProfile", size_t(event->rect().height()));
    QPainter painter(this);
    const QRect exposed = event->rect();
    // Translucent backgrounds replace what was there instead of blending over the last frame.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(exposed, viewColors_.effectiveNativeBackgroundColor());
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!cellDimension() || !drawPass_) {
        shownRow_.reset();
        return;
    }
    // Kitty pictures with a negative z-index lie under the text, everything else over it.
    paintInlineImages(painter, InlineImageLayer::belowText);
    paintContents(painter, exposed);
    paintInlineImages(painter, InlineImageLayer::aboveText);
    if (caretView_) caretView_->paint(painter, event->region());
    noteRowShown(event->region());
}

void TerminalView::paintContents(QPainter& painter, const QRect& exposed) {
    const qreal scale = devicePixelRatioF();
    // The layer is measured in device pixels: a view of 800 by 600 at scale 1.5 needs 1200 by 900.
    const QSize pixels = (QSizeF(size()) * scale).toSize();
    if (contentLayer_.size() != pixels || contentLayer_.devicePixelRatio() != scale) {
        contentLayer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        contentLayer_.setDevicePixelRatio(scale);
        // A new QImage starts with undefined pixels, and the pass skips rows it believes are
        // already drawn. Without this it would leave such rows unpainted in the new layer.
        drawPass_->forgetDrawnRows();
    }
    syncRowRunState();
    // The scroller, a child widget of its own, is left out of what is exposed. The rows are drawn across its
    // strip into the layer all the same (nothing there shows): drawn from one side to the other, a row is
    // known pixel by pixel and can be kept or moved in later frames.
    QRect area = exposed;
    // With a width of 800 and a scroller of 14, an exposed area whose last column is 785 reaches
    // the strip and is widened to 799; one that ends further left keeps its edge.
    if (exposed.right() + 1 >= width() - int(std::ceil(scrollerWidth()))) area.setRight(width() - 1);
    drawPass_->drawTerminalContents(contentLayer_, QRectF(area), QSizeF(size()), terminal_->getBuffer().yDisp(), scale);
    painter.save();
    // The rows may have been drawn wider than what was exposed, so the copy to the window is cut
    // back. Saving and restoring keeps this clip away from the pictures and the caret painted
    // afterwards.
    painter.setClipRect(exposed);
    drawPass_->presentLayer(painter, contentLayer_);
    painter.restore();
}

// The row builder works on copies of these values, so this has to run before rows are drawn or
// built. View state it should follow in future must be added here, or it would go on using the old
// value.
void TerminalView::syncRowRunState() {
    rowRuns_->linkHighlightMode = linkHighlightMode_;
    rowRuns_->commandActive = commandActive_;
    rowRuns_->linkHighlightRange = linkHighlightRange_;
    rowRuns_->textBlinkVisible = textBlinkVisible_;
    rowRuns_->bidiHostPolicy = bidiHostPolicy;
}

const TerminalRowRuns& TerminalView::syncedRowRuns() {
    syncRowRunState();
    return *rowRuns_;
}

ViewLineInfo TerminalView::buildAttributedString(int64_t row, const BufferLine& line, int64_t cols) {
    syncRowRunState();
    return rowRuns_->buildAttributedString(row, line, cols);
}

bool TerminalView::plainCells(int64_t row, const BufferLine& line, int64_t cols,
                              std::vector<PlainRowCell>& out) {
    syncRowRunState();
    return rowRuns_->plainCells(row, line, cols, out);
}

const TextAttributes& TerminalView::plainRunAttributes(const Attribute& attribute) {
    // The view state is not synced here; `plainCells`, which yields the runs this is asked about,
    // has done so.
    return rowRuns_->getAttributes(attribute, false);
}

TextAttributes TerminalView::getAttributedValue(const Attribute& attribute, const QColor& fg, const QColor& bg) const {
    return rowRuns_->getAttributedValue(attribute, fg, bg);
}

double TerminalView::getImageScale() const {
    // The handle is taken from the top-level window, since a child widget usually has none of its
    // own.
    const QWindow* handle = window()->windowHandle();
    return handle ? handle->devicePixelRatio() : 1.0;
}

// Keeps one range that spans all the marks, gaps included: rows 3 to 5 followed by 10 to 12 become
// 3 to 12. An empty range, with `last` below `first`, changes nothing.
void TerminalView::addGLDirtyRows(int64_t first, int64_t last) {
    if (last < first) return;
    if (glDirtyRange_) {
        first = std::min(first, glDirtyRange_->first);
        last = std::max(last, glDirtyRange_->second);
    }
    glDirtyRange_ = std::pair{first, last};
}

std::optional<std::pair<int64_t, int64_t>> TerminalView::takeGLDirtyRange() {
    // Taking the range also clears it, so marks made from now on belong to the next frame.
    return std::exchange(glDirtyRange_, std::nullopt);
}

}  // namespace Ondrel
