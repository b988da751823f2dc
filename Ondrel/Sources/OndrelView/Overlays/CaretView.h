#pragma once

// The terminal's cursor, one cursor cell in size, that the display pass moves over the cursor and feeds with
// the character under it. It draws a block, an underline or a bar (a hollow box while the view lacks focus),
// the character under a block caret in the caret's text colour, and fades in and out while a blinking style
// has focus. It is no widget of its own: the terminal view draws it last in its own paint, over the rows,
// so a key's echo is one paint of one widget, and a move only marks the cells it leaves and enters for the
// view's next paint instead of moving, exposing and composing a child window.

#include <cstdint>
#include <memory>
#include <optional>

#include "Ondrel/Cells/CharData.h"
#include "Ondrel/TerminalOptions.h"

#include <QFont>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QObject>
#include <QRect>

class QPainter;

namespace Ondrel {

class TerminalView;
class ViewTimer;

class CaretView : public QObject {
    Q_OBJECT

public:
    // One fade out or in of a blinking caret.
    static constexpr uint64_t blinkDurationNs = 700'000'000;

    // `frame` in the terminal view's coordinates; the caret belongs to the view.
    CaretView(const QRectF& frame, CursorStyle cursorStyle, TerminalView& terminal);
    ~CaretView() override;

    // The pixels of the view the caret may draw on (the frame's, widened to whole pixels), in the view's
    // coordinates, and the same area in the caret's own.
    const QRect& geometry() const { return geometry_; }
    QRect rect() const { return QRect(QPoint(0, 0), geometry_.size()); }
    QSize size() const { return geometry_.size(); }
    // Hidden while the cursor is; showing and hiding mark the caret's pixels for the view's next paint.
    bool isHidden() const { return hidden_; }
    void show() { setHidden(false); }
    void hide() { setHidden(true); }
    void setHidden(bool hidden);
    // Marks the caret's pixels for the view's next paint.
    void update();
    // Draws the caret over what the view painted, where `exposed` (view coordinates) reaches it.
    void paint(QPainter& viewPainter, const QRegion& exposed);

    CursorStyle style() const { return style_; }
    void setStyle(CursorStyle style) { style_ = style; }
    // Follow the owner's focus; when off the caret blinks and draws as focused whatever the focus.
    bool tracksFocus = true;

    // The exact frame in the owner's coordinates. Cells need not fall on whole logical pixels, so the
    // widget covers the pixels the frame touches and draws the caret at its exact place inside them.
    const QRectF& frame() const { return frame_; }
    void setFrame(const QRectF& frame);
    // The caret's rectangle in its own coordinates.
    QRectF caretBounds() const;

    // Rebuilds the blink animation for the style and the focus, and redraws.
    void updateCursorStyle();
    // Stops any animation at full opacity and starts the blink animation when `animate`.
    void updateAnimation(bool animate);
    // Takes the character under the cursor.
    void setText(const CharData& ch);
    void drawCursor(QPainter& painter, bool hasFocus);

    bool isAnimating() const { return animating_; }
    // The opacity the caret is drawn with now.
    double opacity() const;
    // Absent until the first `setText`; nothing is drawn before that.
    const std::optional<QString>& text() const { return text_; }
    int glyphColumnWidth() const { return glyphColumnWidth_; }
    std::optional<uint32_t> powerlineCodePoint() const { return powerlineCodePoint_; }

private:
    TerminalView& terminal_;
    QRect geometry_;
    bool hidden_ = false;
    CursorStyle style_;
    QRectF frame_;
    std::optional<QString> text_;
    QFont font_;
    int glyphColumnWidth_ = 1;
    std::optional<uint32_t> powerlineCodePoint_;
    bool animating_ = false;
    uint64_t animationStart_ = 0;
    double shownOpacity_ = 1;
    std::unique_ptr<ViewTimer> frameTimer_;

    bool focusForDrawing() const;
    void stepAnimation();
};

bool isBlinkingStyle(CursorStyle style);
bool isBlockStyle(CursorStyle style);
bool isUnderlineStyle(CursorStyle style);
bool isBarStyle(CursorStyle style);

}  // namespace Ondrel
