#pragma once

// A widget that shows one `Terminal` and is its delegate. It owns the terminal, the cell metrics and the
// view colours; takes the program's bytes (`feed`), turns user input into bytes for it (`send`), follows
// its own size by resizing the terminal, answers window reports and focus reports, and tells a
// `TerminalViewDelegate` what happened. Subclasses connect it to a byte source, such as a local process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The engine's headers come before Qt's, whose keyword macros (`slots`) they would trip over.
#include "Ondrel/Buffer.h"
#include "Ondrel/BufferLine.h"
#include "Ondrel/Terminal.h"
#include "Ondrel/TerminalDelegate.h"
#include "Ondrel/TerminalOptions.h"
#include "Ondrel/Executor.h"
#include "Ondrel/Position.h"
#include "Ondrel/SearchOptions.h"
#include "Ondrel/LinkLookup.h"
#include "Ondrel/SemanticPromptClick.h"

#include <QFont>
#include <QPointF>
#include <QWidget>
#include "OndrelView/CellMetrics.h"
#include "OndrelView/LinkReporting.h"
#include "OndrelView/ViewColors.h"

class QScrollBar;
class QTimer;
class QMouseEvent;
class QWheelEvent;
class QLabel;
class QUrl;

namespace Ondrel {

class TerminalView;
class TerminalFindBarView;
class SelectionService;
class SearchService;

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

    // ViewColors::Host
    const ColorList& ansiColors() const override;
    bool reverseColors() const override;
    void setTerminalForegroundColor(const Color& color) override;
    void setTerminalBackgroundColor(const Color& color) override;
    void installTerminalPalette(const std::vector<Color>& colors) override;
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

    double scrollSensitivity() const { return scrollSensitivity_; }
    // Not below 0.05; NaN counts as 0.05.
    void setScrollSensitivity(double value);
    // Wheel motion in points not yet turned into whole lines (devices with pixel deltas only).
    double scrollAccumulator = 0;
    // The whole lines a wheel event stands for, positive towards the history; absent when it stands for
    // none (no vertical motion, no cell size yet, or a pixel remainder kept for the next event).
    std::optional<int64_t> wheelLines(const QWheelEvent& event);
    // Sends the wheel to the program when it has the mouse; false leaves the event to local scrolling.
    bool reportWheelToProgram(QWheelEvent* event);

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
    void copy();
    void paste();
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
    QTimer* displayTimer_ = nullptr;
    bool hasFocus_ = false;

    mutable std::mutex userInputLock_;
    uint64_t lastUserInputUptimeNs_ = 0;

    void placeScroller();
    void queuePendingDisplay();
    void displayImmediately();
    void ensureCaretIsVisible();
    void reportFocus(bool focused);
    // Writes the CSI introducer in the terminal's current 7- or 8-bit form.
    std::vector<uint8_t> csi(std::string_view rest) const;

    // Draws the visible rows cell by cell with the view's colours and fonts, and a block caret.
    void paintCellText(class QPainter& painter);

    // --- Pointer, selection, copy and paste, and find
    struct PendingSelectionStart {
        Position position;
        std::weak_ptr<Buffer> buffer;
        std::weak_ptr<BufferLine> line;
        uint64_t generation = 0;
    };
    double scrollSensitivity_ = 1.0;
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
    void scrollViewTo(int64_t row);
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
};

}  // namespace Ondrel
