#pragma once

// A widget that shows one `Terminal` and is its delegate. It owns the terminal, the cell metrics and the
// view colours; takes the program's bytes (`feed`), turns user input into bytes for it (`send`), follows
// its own size by resizing the terminal, answers window reports and focus reports, and tells a
// `TerminalViewDelegate` what happened. Subclasses connect it to a byte source, such as a local process.

#include <cstdint>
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

#include <QFont>
#include <QWidget>
#include "OndrelView/CellMetrics.h"
#include "OndrelView/ViewColors.h"

class QScrollBar;
class QTimer;

namespace Ondrel {

class InlineImageStripeBudget;
class TerminalView;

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
    void backgroundColorChanged(const QColor& effectiveBackground) override;
    void fullScreenRefreshRequested() override;
    void caretNeedsDisplay() override;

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

private:
    std::shared_ptr<void> lifeAnchor_;
    CellMetrics cellMetrics_;
    ViewColors viewColors_;
    TerminalOptions startupOptions_;
    std::unique_ptr<Terminal> terminal_;
    QScrollBar* scroller_ = nullptr;
    QTimer* displayTimer_ = nullptr;
    bool hasFocus_ = false;
    std::shared_ptr<InlineImageStripeBudget> inlineImageBudget_;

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
    // Lets the engine read encoded Kitty images other than PNG through Qt.
    void installImageDecoder();
    // Draws the pictures of the visible rows over their text.
    void paintInlineImages(class QPainter& painter);
};

}  // namespace Ondrel
