#pragma once

// A widget that shows one `Terminal` and is its delegate. It owns the terminal, the cell metrics and the
// view colours; takes the program's bytes (`feed`), turns user input into bytes for it (`send`), follows
// its own size by resizing the terminal, answers window reports and focus reports, and tells a
// `TerminalViewDelegate` what happened. Subclasses connect it to a byte source, such as a local process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// The engine's headers come before Qt's, whose keyword macros (`slots`) they would trip over.
#include "Ondrel/Unicode/Bidi.h"
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Terminal.h"
#include "Ondrel/TerminalDelegate.h"
#include "Ondrel/TerminalOptions.h"
#include "Ondrel/Executor.h"
#include "Ondrel/Cells/Position.h"
#include "Ondrel/Search/SearchOptions.h"
#include "Ondrel/Interpreter/LinkLookup.h"
#include "Ondrel/Buffer/SemanticPromptClick.h"

#include <QFont>
#include <QPointF>
#include <QMetaObject>
#include <QPointer>
#include <QRegion>
#include <QSizeF>
#include <QImage>
#include <QWidget>
#include "OndrelView/Overlays/BellStyle.h"
#include "OndrelView/Drawing/CellMetrics.h"
#include "OndrelView/GL/GLBufferingMode.h"
#include "OndrelView/GL/Device/GLError.h"
#include "OndrelView/View/LinkReporting.h"
#include "OndrelView/Runtime/ViewClock.h"
#include "OndrelView/Drawing/ViewColors.h"
#include <QList>
#include <QTextLayout>
#include "OndrelView/Keyboard/KittyKeyboardEncoder.h"

class QPainter;

class QScrollBar;
class QTimer;
class QMouseEvent;
class QWheelEvent;
class QLabel;
class QUrl;

namespace Ondrel {

class TerminalDrawPass;
class TerminalRowRuns;
class InlineImageStripeBudget;
class TerminalView;
class TerminalFindBarView;
class SelectionService;
class SearchService;
class KeyboardLayout;
class DictationOverlayTextView;
class CaretView;
class TerminalProgressBarView;
class TerminalDebugView;
class VisualBellView;
class GLTerminalWidget;
struct LineHighlight;
struct TextAttributes;
struct ViewLineInfo;
struct PlainRowCell;
class TerminalRowRuns;

// What a terminal view reports. The view holds it weakly; reports to a delegate that is gone are dropped.
class TerminalViewDelegate {
public:
    virtual ~TerminalViewDelegate() = default;

    virtual void sizeChanged(TerminalView& source, int64_t newCols, int64_t newRows) = 0;
    virtual void setTerminalTitle(TerminalView& source, const std::string& title) = 0;
    virtual void hostCurrentDirectoryUpdate(TerminalView& source, const std::optional<std::string>& directory) = 0;
    // Bytes for the program: the user's input and the terminal's replies.
    virtual void send(TerminalView& source, std::span<const uint8_t> data) = 0;
    // The scroll position, 0 at the top of the history and 1 at the live screen.
    virtual void scrolled(TerminalView& source, double position) = 0;
    virtual void requestOpenLink(TerminalView& source, const std::string& link,
                                 const std::vector<std::pair<std::string, std::string>>& params);
    virtual void bell(TerminalView& source);
    virtual void clipboardCopy(TerminalView& source, const std::vector<uint8_t>& content) {}
    virtual std::optional<std::vector<uint8_t>> clipboardRead(TerminalView& source) { return std::nullopt; }
    virtual void inlineImageContent(TerminalView& source, std::span<const uint8_t> content) {}
    // Screen rows startY ... endY were redrawn; only while `notifyUpdateChanges` is on.
    virtual void rangeChanged(TerminalView& source, int64_t startY, int64_t endY) = 0;
};

class TerminalView : public QWidget, public TerminalDelegate, public ViewColors::Host {
    Q_OBJECT

public:
    // The desktop's monospaced font when `font` is absent.
    explicit TerminalView(QWidget* parent = nullptr, std::optional<QFont> font = std::nullopt,
                          TerminalOptions options = TerminalOptions());
    ~TerminalView() override;

    std::weak_ptr<TerminalViewDelegate> terminalDelegate;

    // Output this soon after user input is painted at once instead of on the next coalesced frame.
    uint64_t interactiveInputDisplayWindowNs = 150'000'000;
    // Gates the clearing of the selection by output and line feeds as well as mouse reports.
    bool allowMouseReporting = true;
    // Whether a program may read the clipboard through OSC 52. Off: any program, local or remote, could
    // otherwise read whatever the user copied elsewhere.
    bool allowsClipboardRead = false;
    bool notifyUpdateChanges = false;
    bool userScrolling = false;
    bool backspaceSendsControlH = false;
    bool optionAsMetaKey = true;

    Terminal& getTerminal() { return *terminal_; }
    const Terminal& getTerminal() const { return *terminal_; }
    CellMetrics& cellMetrics() { return cellMetrics_; }
    ViewColors& viewColors() { return viewColors_; }
    const std::optional<QSizeF>& cellDimension() const { return cellMetrics_.cellDimension(); }

    // The program's bytes.
    void feed(std::span<const uint8_t> bytes);
    void feed(std::string_view text);

    // User input for the program.
    void send(std::span<const uint8_t> data);
    void send(std::string_view text);

    // Committed text (typed through an input method, or pasted when `isPaste`) for the program, encoded
    // for the keyboard regime in force; pastes are wrapped in bracketed-paste markers when the program
    // asked for them.
    void insertText(std::string_view text, bool isPaste = false);

    // --- Keyboard and input methods

    // A range of the grid (row × cols + col) or of the marked text, in UTF-16 units for text.
    struct TextRange {
        static constexpr int64_t notFound = INT64_MAX;
        int64_t location = notFound;
        int64_t length = 0;
        friend bool operator==(const TextRange&, const TextRange&) = default;
    };

    // Text an input method is still composing: shown in an overlay at the caret, never sent. Empty text
    // clears it (the composing state stays until the next commit or `unmarkText`).
    void setMarkedText(const QString& text, TextRange selectedRange,
                       const QList<QTextLayout::FormatRange>& formats = {});
    // Ends the composition and drops its text.
    void unmarkText();
    bool hasMarkedText() const { return markedTextStorage_.has_value(); }
    TextRange markedRange() const;
    // The active selection of the grid, else the caret.
    TextRange selectedRange() const;
    // Only the marked text is offered; nothing outside it.
    std::optional<QString> attributedSubstring(TextRange proposed, TextRange* actualRange = nullptr) const;
    // The caret in screen coordinates, whatever the range: candidate windows open at the caret.
    QRect firstRect(TextRange range, TextRange* actualRange = nullptr) const;
    // The grid index under a point of the view, unclamped.
    int64_t characterIndex(QPointF point) const;
    // The editing commands that keys turn into when they carry no text ("insertNewline:", "moveLeft:", ...).
    void doCommand(std::string_view selector);
    // The overlay showing the marked text; exists exactly while marked text exists.
    const DictationOverlayTextView* markedTextOverlay() const { return markedTextOverlay_; }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Resizes the terminal explicitly and soft-resets it. (Not `resize`, which would hide QWidget::resize.)
    void resizeTerminal(int64_t cols, int64_t rows);
    // The widget size that fits the current grid exactly, scroller included.
    QSize getOptimalFrameSize() const;
    // Follows a new widget size; true when the grid changed.
    bool processSizeChange(QSizeF newSize);
    // (Re)measures the cell and (re)configures the terminal for a size in logical pixels.
    void setupOptions(double width, double height);

    bool hasFocus() const;
    double scrollPosition() const;
    // The width the scroller takes from the grid.
    double scrollerWidth() const;

    // Device pixels per logical pixel of the window, else of the primary screen, else 1.
    double backingScale() const;

    QSize sizeHint() const override;

    // --- Display scheduling, scrolling, caret and blinking, bell, progress and the debug overlay

    // The clock this view paces itself by, taken from `ViewClock::defaultClock()` at construction.
    const std::shared_ptr<ViewClock>& viewClock() const { return viewClock_; }

    // Schedules one coalesced display a frame from now; does nothing while one is pending or while the
    // program holds synchronized output.
    void queuePendingDisplay();
    bool pendingDisplay() const { return pendingDisplay_.load(); }
    // Turns the terminal's dirty rows into an invalidated area, places the caret and tells the delegate
    // and assistive technology.
    void updateDisplay(bool notifyAccessibility);
    // Places the caret over the cursor cell, or hides it when the cursor is hidden or below the rows shown.
    void updateCursorPosition();
    // The area the last display invalidated, in widget coordinates (empty when it invalidated nothing).
    QRect lastInvalidatedRect() const { return lastInvalidatedRect_; }

    // The scroll model: 0 ... 1 from the oldest row kept to the live screen.
    double scrollThumbsize() const;
    bool canScroll() const;
    void scrollTo(int64_t row, bool notifyAccessibility);
    void scroll(double toPosition);
    using QWidget::scroll;
    void scrollUp(int64_t lines);
    void scrollDown(int64_t lines);
    // By one screen; on the alternate screen the page keys go to the program instead.
    void pageUp();
    void pageDown();
    // Absent: no history.
    void changeScrollback(std::optional<int64_t> lines);
    void clearScrollback();
    QScrollBar* scroller() const { return scroller_; }
    // Factor on the wheel's motion; never below 0.05.
    double scrollSensitivity() const { return scrollSensitivity_; }
    void setScrollSensitivity(double sensitivity);

    // How the caret is laid out over right-to-left rows.
    BidiHostPolicy bidiHostPolicy = BidiHostPolicy::respectTerminal;
    CaretView* caretView() const { return caretView_; }
    // After a paint of `area` (view coordinates) by the view or an overlay of it: see the definition.
    void settleBackingStoreSoon(const QRect& area);
    // The caret's cells (view coordinates) are to be repainted: at once with a key's echo while that is
    // displayed, else by the next paint.
    void markCaretCells(const QRect& cells);
    bool caretViewTracksFocus() const;
    void setCaretViewTracksFocus(bool tracksFocus);
    // The caret's frame, or an empty rectangle.
    QRectF caretFrame() const;
    // Brings the live screen back when the cursor row is not shown (not during synchronized output).
    void ensureCaretIsVisible();

    // The blink phase of text with the blink attribute: false while it is hidden.
    bool textBlinkVisible() const { return textBlinkVisible_; }
    bool textBlinkRunning() const;
    void setupTextBlinking();
    void updateTextBlinkLifecycle();
    void stopTextBlinking();
    // Absolute rows shown on screen that hold a blinking cell, ascending.
    std::vector<int64_t> visibleBlinkRows();
    // Blinking runs only while the application is active; follows the application's state.
    void setTextBlinkApplicationActive(bool active);
    bool textBlinkApplicationActive() const { return textBlinkApplicationActive_; }

    BellStyle bellStyle = BellStyle::sound;
    void flashVisualBell();
    VisualBellView* visualBellView() const { return visualBellView_; }

    // Draws the characters of one column range of a row in another colour (a selection still wins); asked
    // for every row drawn. An empty function removes it.
    void setDisplayLineHighlight(
        std::function<std::optional<LineHighlight>(Terminal& terminal, const BufferLine& line, int64_t cols)> hook);

    // --- Drawing through OpenGL instead of QPainter. Off by default; ONDREL_RENDERER=opengl in the
    // environment (read once) switches each view on when it is first shown.

    // Installs or removes the OpenGL child. Nothing changes when `enabled` is the current state, or when
    // switching on fails (the error says why).
    std::optional<GLError> setUseGL(bool enabled);
    bool isUsingGLRenderer() const { return useGLRenderer_; }
    // The child drawing the screen; null while QPainter draws.
    GLTerminalWidget* glView() const { return glView_; }
    // The QPainter draw pass the view paints its rows with (for tests and benchmarks).
    TerminalDrawPass& drawPass();
    // Draws one frame now.
    void drawGLFrameNow();
    // Forces the device scale the renderer draws at; the drawing is then scaled to the widget.
    const std::optional<double>& glScaleFactorOverride() const { return glScaleFactorOverride_; }
    void setGLScaleFactorOverride(std::optional<double> scale);
    // The scale frames are drawn at: the override, else the backing scale, never below 1.
    double glRenderingScaleFactor() const;
    // One frame within the next 16.67 ms, however often asked in between.
    void queueGLDisplay();
    bool pendingGLDisplay() const { return pendingGLDisplay_; }
    // The OpenGL child could not make its renderer (in a new context, after the view moved to another
    // window): logged, and the view draws with QPainter again.
    void disableGLRendererAfterRebindFailure(const GLError& error);

    // --- What the GPU renderer reads of the view

    // The text runs of absolute row `row`, as the draw pass builds them with the view's current selection,
    // link highlight, blink phase and bidi policy.
    ViewLineInfo buildAttributedString(int64_t row, const BufferLine& line, int64_t cols);
    // The builder of those runs, its view state brought up to date.
    const TerminalRowRuns& syncedRowRuns();
    // The cells of absolute row `row` when its runs are its cells' own attributes (see
    // TerminalRowRuns::plainCells), with the same view state; and the text attributes of such a run.
    bool plainCells(int64_t row, const BufferLine& line, int64_t cols, std::vector<PlainRowCell>& out);
    const TextAttributes& plainRunAttributes(const Attribute& attribute);
    // A cell attribute's text attributes with the caller's colours (the caret draws with these).
    TextAttributes getAttributedValue(const Attribute& attribute, const QColor& fg, const QColor& bg) const;
    // Device pixels per logical pixel of the view's window; 1 without a window.
    double getImageScale() const;
    // The column the caret shows logical column `x` of absolute row `row` at: the visual column on a row
    // laid out right to left.
    int64_t caretColumn(int64_t row, const BufferLine& line, int64_t x) const;
    // How row records reach the GPU; read at the start of every frame.
    GLBufferingMode glBufferingMode = GLBufferingMode::perRowPersistent;
    // Absolute rows whose GPU records the next frame must rebuild. Rows marked again before a frame took
    // them are joined with the earlier ones.
    void addGLDirtyRows(int64_t first, int64_t last);
    std::optional<std::pair<int64_t, int64_t>> takeGLDirtyRange();

    TerminalProgressBarView* progressBarView() const { return progressBarView_; }
    std::optional<uint8_t> lastProgressValue() const { return lastProgressValue_; }
    // The developer overlay registers itself here.
    QPointer<TerminalDebugView> debug;

    // TerminalDelegate
    void send(Terminal& source, std::span<const uint8_t> data) override;
    void setTerminalTitle(Terminal& source, const std::string& title) override;
    void setTerminalIconTitle(Terminal& source, const std::string& title) override {}
    std::optional<std::vector<uint8_t>> windowCommand(Terminal& source,
                                                      const WindowManipulationCommand& command) override;
    void sizeChanged(Terminal& source) override;
    void scrolled(Terminal& source, int64_t yDisp) override;
    void linefeed(Terminal& source) override;
    void bufferActivated(Terminal& source) override;
    void synchronizedOutputChanged(Terminal& source, bool active) override;
    void bell(Terminal& source) override;
    void showCursor(Terminal& source) override;
    void hideCursor(Terminal& source) override;
    void cursorStyleChanged(Terminal& source, CursorStyle newStyle) override;
    void progressReport(Terminal& source, const ProgressReport& report) override;
    bool isProcessTrusted(Terminal& source) override { return allowsClipboardRead; }
    std::optional<CellSizeInPixels> cellSizeInPixels(Terminal& source) override;
    void hostCurrentDirectoryUpdated(Terminal& source) override;
    void hostCurrentDocumentUpdated(Terminal& source) override {}
    void colorChanged(Terminal& source, std::optional<int64_t> idx) override;
    void setForegroundColor(Terminal& source, const Color& color) override;
    void setBackgroundColor(Terminal& source, const Color& color) override;
    void setCursorColor(Terminal& source, std::optional<Color> color) override;
    void inlineImageContent(Terminal& source, std::span<const uint8_t> content) override;
    void clipboardCopy(Terminal& source, const std::vector<uint8_t>& content) override;
    std::optional<std::vector<uint8_t>> clipboardRead(Terminal& source) override;
    // Inline images (TerminalViewImages.cpp): decoded, cut into row stripes and attached to the buffer's lines.
    void createImageFromBitmap(Terminal& source, std::vector<uint8_t>& bytes, int64_t width, int64_t height) override;
    void createImage(Terminal& source, const std::vector<uint8_t>& data, ImageSizeRequest width,
                     ImageSizeRequest height, bool preserveAspectRatio) override;
    // The pixel memory this terminal's pictures may hold together.
    InlineImageStripeBudget& inlineImageBudget();

    // ViewColors::Host
    const ColorList& ansiColors() const override;
    bool reverseColors() const override;
    void setTerminalForegroundColor(const Color& color) override;
    void setTerminalBackgroundColor(const Color& color) override;
    void installTerminalPalette(const std::vector<Color>& colors) override;
    void attributeCachesInvalidated() override;
    void backgroundColorChanged(const QColor& effectiveBackground) override;
    void fullScreenRefreshRequested() override;
    void caretNeedsDisplay() override;

    // --- Pointer, selection, copy and paste, and find

    // A pointer position as a cell (logical column, absolute row of the active buffer) and as points from
    // the view's top-left corner, clamped to the view.
    struct MouseHit {
        Position grid;
        Position pixels;
    };
    // What a press remembers for the prompt-click decision at its release.
    using PointerPressSnapshot = SemanticPromptPointerSnapshot;
    // The commands a menu or toolbar item can carry, for `validateUserInterfaceItem`.
    enum class UserInterfaceAction : uint8_t { none, paste, selectAll, copy, performFindPanelAction,
                                               performTextFinderAction, other };

    MouseHit calculateMouseHit(QPointF point) const;
    // The cell under the pointer now; absent when the view is not in a window.
    std::optional<Position> currentMouseHit() const;
    // The report's button code without the motion bit: xterm's buttons (left 0, middle 1, right 2, back
    // 128, forward 129), 3 for a release, plus the modifier bits where the mouse mode carries them.
    int64_t encodeMouseEvent(const QMouseEvent& event, bool overwriteRelease) const;

    // Pointer motion without a button is delivered only while something needs it.
    bool shouldTrackMouse() const;
    void startTracking();
    void deregisterTrackingInterest();
    void updateLinkHighlightTracking();

    SelectionService& selection() { return *selection_; }
    SearchService& search() { return *search_; }
    bool selectionActive() const;
    std::optional<std::string> getSelection() const;
    void selectAll();
    void selectNone();
public Q_SLOTS:
    // Slots, so that the view's copy and paste keys find them.
    void copy();
    void paste();

public:
    // Pastes the desktop's primary selection, as a middle click does.
    void pastePrimarySelection();
    // Whether a command may run now; an action the view does not know is refused and logged.
    bool validateUserInterfaceItem(UserInterfaceAction action, int tag, const std::string& description = {});
    const PointerPressSnapshot& pointerPressSnapshot() const { return pointerPressSnapshot_; }
    // How long a click on a shell prompt waits for a second click: the desktop's double-click interval.
    double semanticClickCoalescingDelay = 0.4;
    int64_t semanticDeferralScheduleCount = 0;

    bool findNext(const std::string& term, SearchOptions options, bool scrollToResult);
    bool findPrevious(const std::string& term, SearchOptions options, bool scrollToResult);
    void clearSearch();
    // The 1-based number of the last match found among all matches (at most `limit`), and their count.
    std::pair<int64_t, int64_t> searchMatchSummary(const std::string& term, SearchOptions options, int64_t limit);
    // Find commands by their tag: 1 show the bar, 2 next, 3 previous, 7 search for the selection; the text
    // finder also knows 11, hide the bar.
    void performFindPanelAction(int tag);
    void performTextFinderAction(int tag);
    TerminalFindBarView* findBar() const { return findBar_; }
    // The text last searched for, shared by every view of the application.
    static std::string& sharedFindText();
    // Typing in the find bar searches once the keys have paused this long.
    std::chrono::milliseconds findTypingDebounce{150};

    // Runs the view's pointer and find timers (auto-scroll, the prompt-click wait, the find debounce).
    std::shared_ptr<Executor> interactionTimers;

    void mouseModeChanged(Terminal& source) override;
    void selectionChanged(Terminal& source) override;

    // --- Links. Ctrl is the link modifier (the "command" of the link rules).
    using LinkParams = std::vector<std::pair<std::string, std::string>>;
    enum class LinkOpening : uint8_t { open, ask, refuse };

    LinkReporting linkReporting = LinkReporting::implicit;
    LinkHighlightMode linkHighlightMode() const { return linkHighlightMode_; }
    void setLinkHighlightMode(LinkHighlightMode mode);
    // The rows and columns of the hovered link (absolute rows), for the underline; absent when none.
    const std::optional<std::vector<LinkMatch::RowRange>>& linkHighlightRange() const { return linkHighlightRange_; }
    bool commandActive() const { return commandActive_; }
    const std::optional<std::string>& lastReportedLink() const { return lastReportedLink_; }
    QLabel* urlPreview() const { return urlPreview_; }
    // Every modifier change is handed here before the keyboard handling does its own work.
    void linkModifiersChanged(Qt::KeyboardModifiers modifiers);
    void updateHoverLink(Position at, std::optional<bool> commandOverride);
    std::optional<std::pair<std::string, LinkParams>> linkForClick(Position at, bool hasCommandModifier);
    // The hyperlink payload (parameters ";" URI) of a cell, also from the right half of a wide character.
    std::optional<std::string> payloadString(Position at);
    static std::optional<std::pair<std::string, LinkParams>> urlAndParamsFrom(const std::string& payload);
    // Opens a link the careful way: see `linkOpening`; relative paths resolve in the session's directory.
    void openDefaultLink(const std::string& link);
    // A link's target: an existing local path (with "~" and a ":line[:column]" suffix understood, relative
    // paths in `directory`; only when `localFiles`), else a URL with a scheme; absent otherwise.
    static std::optional<QUrl> defaultLinkURL(const std::string& link, const std::optional<std::string>& directory,
                                              bool localFiles);
    // Web and mail links open directly; a file only in a local session, when it is on this machine,
    // exists and is not executable; any other scheme only after the user agreed.
    static LinkOpening linkOpening(const QUrl& url, bool localSession);
    static QFont tryUrlFont();
    // The session runs on this machine, so its file links name files here.
    bool isLocalSession = false;
    // Asks the user whether to open a link of another scheme; absent: a question dialog.
    std::function<bool(const QUrl&)> askToOpenLink;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    // Reports wheel motion of `lines` (positive towards the history) to a program that asked for mouse
    // reports, and answers whether it did; when it did not, the view scrolls or sends cursor keys. Mouse
    // reporting fills this in.
    bool reportWheel(const QWheelEvent& event, int64_t lines);
    // The wheel's vertical motion as the view reads it, scroll sensitivity applied: pixels for a device with
    // precise deltas (a touchpad), else rows, positive towards the history. Absent when there is none.
    struct WheelMotion {
        double delta = 0;
        bool precise = false;
    };
    std::optional<WheelMotion> wheelMotion(const QWheelEvent& event) const;

    // --- Keyboard and input methods
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    // Tab belongs to the program: no focus traversal out of the view.
    bool focusNextPrevChild(bool next) override;
    // Keys the application's own shortcuts keep (Ctrl+Shift+letter, Ctrl+PageUp/PageDown, Alt+digit, the zoom
    // keys); the view takes every other key before any shortcut sees it.
    virtual bool isApplicationShortcut(const QKeyEvent& event) const;
    // Whether the program's output ends the user's selection; by default whenever mouse reporting is allowed.
    virtual bool outputClearsSelection() const { return allowMouseReporting; }
    // The view's own copy and paste keys (Ctrl+Shift+C, Ctrl+Shift+V, Shift+Insert). They call the view's
    // `copy()` and `paste()` slots when it has them.
    virtual void copyFromKeyboard();
    virtual void pasteFromKeyboard();
    // Called at the end of a key press that sent bytes to the program, on the GUI thread. A view whose
    // program's echo can be read right here shows it from this call; by default nothing happens.
    virtual void keyInputSent() {}

    // A shared pointer to a part of this view that expires when the view's destruction begins; the engine
    // holds its delegates weakly through these.
    template <class T>
    std::shared_ptr<T> anchored(T* part) const {
        return std::shared_ptr<T>(lifeAnchor_, part);
    }

    // Reports to the view delegate, when it is still there.
    std::shared_ptr<TerminalViewDelegate> viewDelegate() const { return terminalDelegate.lock(); }

    void refreshScroller();

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::shared_ptr<void> lifeAnchor_;
    CellMetrics cellMetrics_;
    ViewColors viewColors_;
    TerminalOptions startupOptions_;
    std::unique_ptr<Terminal> terminal_;
    QScrollBar* scroller_ = nullptr;
    // While output is fed, the rows it scrolls mark the bar for one refresh when the feed ends, instead of a
    // refresh per line (a flood scrolls hundreds of lines per piece, most often in a tab nobody looks at).
    int feedDepth_ = 0;
    bool scrollerStale_ = false;
    bool hasFocus_ = false;
    std::shared_ptr<InlineImageStripeBudget> inlineImageBudget_;

    mutable std::mutex userInputLock_;
    uint64_t lastUserInputUptimeNs_ = 0;
    // Bytes the user's input sent, counted so a key press knows whether it sent any.
    uint64_t userInputSends_ = 0;
    // A key sent input and its echo has not been drawn yet: the next display paints at once instead of
    // waiting for the next turn of the event loop.
    bool paintNextDisplayNow_ = false;
    // While the display places the caret for a key's echo, the cells it leaves and enters are gathered here
    // and painted with the echo, instead of through a later turn of the event loop that finds them painted.
    bool gatheringCaretMarks_ = false;
    QRegion caretMarks_;

    void placeScroller();
    void reportFocus(bool focused);
    // Writes the CSI introducer in the terminal's current 7- or 8-bit form.
    std::vector<uint8_t> csi(std::string_view rest) const;

    // --- Pointer, selection, copy and paste, and find
    struct PendingSelectionStart {
        Position position;
        std::weak_ptr<Buffer> buffer;
        std::weak_ptr<BufferLine> line;
        uint64_t generation = 0;
    };
    std::shared_ptr<Terminal> sharedTerminal_;
    std::shared_ptr<SelectionService> selection_;
    std::shared_ptr<SearchService> search_;
    PointerPressSnapshot pointerPressSnapshot_;
    std::optional<PendingSelectionStart> pendingSelectionStart_;
    bool didSelectionDrag_ = false;
    std::optional<QPointF> lastSelectionDragPoint_;
    int64_t autoScrollDelta_ = 0;
    std::shared_ptr<DelayedTask> selectionAutoScrollTimer_;
    std::shared_ptr<DelayedTask> pendingSemanticClick_;
    Qt::MouseButton pressedButton_ = Qt::NoButton;
    // Click counting: Qt reports double clicks only.
    uint64_t lastPressTimestamp_ = 0;
    QPointF lastPressPoint_;
    Qt::MouseButton lastPressButton_ = Qt::NoButton;
    int64_t clickCount_ = 0;
    TerminalFindBarView* findBar_ = nullptr;
    std::string findBarTerm_;
    SearchOptions findBarOptions_;
    std::shared_ptr<DelayedTask> findDebounce_;

    void setupPointerFeatures();
    void setupSelectionAndSearch();
    void selectionAndSearchAfterFeed();
    void selectionAfterLinefeed();
    void selectionAndSearchAfterResize();
    Executor& timers();
    std::weak_ptr<void> lifeToken() const { return lifeAnchor_; }
    bool mouseReportingGate(Qt::KeyboardModifiers modifiers) const;
    int64_t modifierBits(Qt::KeyboardModifiers modifiers) const;
    void sendMouseReport(int64_t buttonFlags, const MouseHit& hit, std::optional<int64_t> releasedButton = {});
    int64_t countClick(const QMouseEvent& event);
    void handlePress(QMouseEvent* event);
    void handleHoverMotion(QMouseEvent* event);
    void handleDrag(QMouseEvent* event);
    void resetSelectionDrag();
    void localPress(const MouseHit& hit, int64_t clickCount, Qt::KeyboardModifiers modifiers);
    void localDrag(const MouseHit& hit, QPointF point);
    void startSelectionAutoScrollTimer();
    void armAutoScrollTick();
    void scrollingTimerElapsed();
    void finishLocalSelection();
    TerminalFindBarView& ensureFindBar();
    void showFindBar(bool prefillSelection);
    void hideFindBar();
    void handleFindBarSearchChanged(const std::string& term);
    void runFindBarSearch(const std::string& term);
    void performFind(bool next);
    void setFindPasteboardFromSelection();
    void scrollToReveal(int64_t row);
    bool find(const std::string& term, SearchOptions options, bool scrollToResult, bool forward);
    void routePromptClick(QMouseEvent* event, const MouseHit& hit);
    void hoverMotionForLinks(QMouseEvent* event, const MouseHit& hit);
    bool openLinkOnRelease(QMouseEvent* event, const MouseHit& hit);
    bool linksNeedPointerMotion() const;
    LinkHighlightMode linkHighlightMode_ = LinkHighlightMode::hoverWithModifier;
    std::optional<std::vector<LinkMatch::RowRange>> linkHighlightRange_;
    bool commandActive_ = false;
    QLabel* urlPreview_ = nullptr;
    std::optional<std::string> lastReportedLink_;
    void invalidateLinkHighlight(const std::optional<std::vector<LinkMatch::RowRange>>& oldRange,
                                 const std::optional<std::vector<LinkMatch::RowRange>>& newRange);
    void clearLinkHighlight();
    void setupLinkModifierWatch();
    std::optional<LinkMatch> linkMatchAt(Position at, bool allowImplicit);
    void turnOffUrlPreview();
    std::string linkVisibleText(const LinkMatch& match);
    void previewLinkTarget(Position at);
    void previewUrl(const std::string& target);
    void removePreviewUrl();
    void reportLink(Position at);
    std::optional<std::string> linkDirectory() const;
    bool confirmLinkOpen(const QUrl& url);

    // --- Keyboard and input methods

    // What the keyboard code reads of a key event; kept while an event waits for its text.
    struct KeyStroke {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
        uint32_t nativeScanCode = 0;
        uint32_t nativeVirtualKey = 0;
        uint32_t nativeModifiers = 0;
        bool isAutoRepeat = false;
    };
    struct PendingKittyKeyEvent {
        KeyStroke event;
        KittyKeyboardEventType eventType = KittyKeyboardEventType::press;
    };

    std::optional<PendingKittyKeyEvent> pendingKittyKeyEvent_;
    bool kittyIsComposing_ = false;
    std::optional<QString> markedTextStorage_;
    QList<QTextLayout::FormatRange> markedTextFormats_;
    TextRange markedSelectedRange_;
    DictationOverlayTextView* markedTextOverlay_ = nullptr;
    mutable std::shared_ptr<const KeyboardLayout> keyboardLayout_;

    static KeyStroke keyStroke(const QKeyEvent& event);
    const KeyboardLayout* keyboardLayout() const;
    bool handleViewKey(const KeyStroke& stroke);
    // What a key press does, the view's keys, modifier reports and the keys sent to the program.
    void handleKeyPress(QKeyEvent* event);
    void legacyKeyDown(QKeyEvent& event, const KeyStroke& stroke);
    void kittyKeyDown(QKeyEvent& event, const KeyStroke& stroke);
    void modifierKeyChanged(const KeyStroke& stroke, KittyFunctionalKey key, bool pressed);
    // What the desktop's text input would do with a key: an editing command, or text. False when the key
    // means nothing to a terminal (the event then goes on to the rest of the application).
    bool interpretKeyEvent(const KeyStroke& stroke);
    KittyKeyboardModifiers kittyModifiers(const KeyStroke& stroke, bool altAsMeta) const;
    std::optional<KittyKeyEvent> kittyTextEvent(const KeyStroke& stroke, KittyKeyboardEventType eventType,
                                                std::optional<std::string> text) const;
    KittyKeyEvent kittyFunctionalEvent(const KeyStroke& stroke, KittyFunctionalKey key,
                                       KittyKeyboardEventType eventType, std::optional<std::string> text) const;
    bool sendKittyEvent(const KittyKeyEvent& event);
    void sendHorizontalKey(bool left);
    void deactivateSelection();
    void keyboardPageUp();
    void keyboardPageDown();
    void keyboardScrollLines(int64_t lines);
    QRectF textInputCaretFrame() const;
    void updateMarkedTextOverlay();
    // --- Display scheduling, scrolling, caret and blinking, bell, progress and the debug overlay

    // Connections to application-wide signals, cut before the rest of the view is torn down.
    struct ScopedConnections {
        std::vector<QMetaObject::Connection> list;
        ~ScopedConnections();
        void disconnectAll();
    };

    std::shared_ptr<ViewClock> viewClock_ = ViewClock::defaultClock();
    std::unique_ptr<ViewTimer> displayTimer_;
    std::atomic<bool> pendingDisplay_{false};
    QRect lastInvalidatedRect_;

    double scrollSensitivity_ = 1.0;
    double scrollAccumulator_ = 0;

    CaretView* caretView_ = nullptr;
    bool textBlinkVisible_ = true;
    bool textBlinkApplicationActive_ = true;
    std::unique_ptr<ViewTimer> textBlinkTimer_;
    ScopedConnections textBlinkObservers_;
    ScopedConnections focusObservers_;

    VisualBellView* visualBellView_ = nullptr;
    TerminalProgressBarView* progressBarView_ = nullptr;
    std::unique_ptr<ViewTimer> progressReportTimer_;
    std::optional<uint8_t> lastProgressValue_;

    // The backing store's shared image is made free for the next key's paint this soon after a paint of the
    // view or its caret was sent to the screen.
    static constexpr std::chrono::milliseconds backingStoreSettleDelay{1};
    std::unique_ptr<ViewTimer> backingStoreSettleTimer_;
    QRect settleArea_;

    // What the window shows of one row, cell by cell, while that row holds only plain cells (printable ASCII
    // one column wide, without decorations that run along the row, links or slant): the echo of a key on it
    // then repaints the cells that changed, their neighbours and the caret rather than the whole row. Kept
    // by every paint that reaches the row: a paint that does not cover everything that changed forgets it.
    struct ShownRow {
        int64_t screenRow = 0;
        int64_t yDisp = 0;
        uint64_t serial = 0;
        QSizeF cell;
        std::vector<CharData> cells;
    };
    std::optional<ShownRow> shownRow_;
    // The cursor row's cells as they stand, read for each echo: kept, so that a key allocates nothing for them.
    mutable std::vector<CharData> echoRowCells_;
    void noteRowShown(const QRegion& painted);
    // The area a key's echo repaints when only row `screenRow` changed and the window's picture of it is
    // known; none when the whole row must be painted.
    std::optional<QRect> echoArea(int64_t screenRow, const QRect& caretBefore) const;

    // Output this soon after the user's input is most likely its echo.
    bool shouldDisplayImmediatelyAfterUserInput() const;
    // Displays now on the GUI thread, or as soon as possible from another thread.
    void displayImmediately();
    // What every scheduled or immediate display runs.
    void displayStep();
    void setupScroller();
    void scrollerActivated(int action);
    void updateUserScrolling(int64_t row);
    void sendBytes(std::string_view bytes);
    void setupCaret(QSizeF cell);
    void setupFocusNotification();
    void textBlinkTick();
    void markRowsDirty(const std::vector<int64_t>& rows);
    void setupProgressBar();
    void placeProgressBar();
    void handleProgressReport(const ProgressReport& report);
    void resetProgressReportTimer();
    void clearProgressReport();
    // The rows' text runs and the pass that paints them, made with the terminal. The pass paints into
    // `contentLayer_`, whose cleared (transparent) parts show the view's background below.
    std::unique_ptr<TerminalRowRuns> rowRuns_;
    std::unique_ptr<TerminalDrawPass> drawPass_;
    QImage contentLayer_;

    std::optional<std::pair<int64_t, int64_t>> glDirtyRange_;
    GLTerminalWidget* glView_ = nullptr;
    bool useGLRenderer_ = false;
    bool pendingGLDisplay_ = false;
    std::unique_ptr<ViewTimer> glDisplayTimer_;
    std::optional<double> glScaleFactorOverride_;
    // Cursor column, absolute row and hidden flag at the last frame request.
    std::optional<std::tuple<int64_t, int64_t, bool>> lastRenderedCursor_;
    bool rendererChoiceApplied_ = false;

    std::optional<GLError> updateGLRenderer(bool enabled);
    void removeGLView();
    // Every visible row is rebuilt by the next frame.
    void markVisibleGLRowsDirty();
    void glDisplayStep(const std::optional<std::pair<int64_t, int64_t>>& widenedRows);
    void applyRendererChoice();

    void paintContents(QPainter& painter, const QRect& exposed);
    // Hands the row builder the view state it reads.
    void syncRowRunState();
    // Lets the engine read encoded Kitty images other than PNG through Qt.
    void installImageDecoder();
    // Draws the pictures of the visible rows that lie in `layer`.
    enum class InlineImageLayer { belowText, aboveText };
    void paintInlineImages(class QPainter& painter, InlineImageLayer layer);
};

}  // namespace Ondrel
