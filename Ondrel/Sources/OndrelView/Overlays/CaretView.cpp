/*
 * Places the cursor over the terminal view's cells and draws it inside the view's own paint.
 * Changes of frame, text, visibility or opacity are stored first and then marked through update(),
 * and the view's next paint enters paint(), which prepares the painter and hands over to
 * drawCursor(). Two rectangles are kept: frame_ is exact, while geometry_ is the whole pixels
 * around it and the origin for drawing. After setStyle(), updateCursorStyle() has to run for the
 * blink to start or stop.
 */
#include "Ondrel/Terminal.h"
#include "Ondrel/Unicode/UnicodeUtil.h"
#include "OndrelView/Overlays/CaretView.h"

#include <algorithm>
#include <cmath>

#include <QGlyphRun>
#include <QPainter>
#include <QPen>

#include "OndrelView/Drawing/CellMetrics.h"
#include "OndrelView/Drawing/GlyphSlotFit.h"
#include "OndrelView/Runtime/MediaTiming.h"
#include "OndrelView/Glyphs/PowerlineRenderer.h"
#include "OndrelView/Drawing/TerminalDrawPass.h"
#include "OndrelView/View/TerminalView.h"
#include "OndrelView/Runtime/ViewClock.h"

namespace Ondrel {

bool isBlinkingStyle(CursorStyle style) {
    return style == CursorStyle::blinkBlock || style == CursorStyle::blinkUnderline || style == CursorStyle::blinkBar;
}
bool isBlockStyle(CursorStyle style) { return style == CursorStyle::blinkBlock || style == CursorStyle::steadyBlock; }
bool isUnderlineStyle(CursorStyle style) {
    return style == CursorStyle::blinkUnderline || style == CursorStyle::steadyUnderline;
}
bool isBarStyle(CursorStyle style) { return style == CursorStyle::blinkBar || style == CursorStyle::steadyBar; }

namespace {

QString qstringOf(const std::u32string& text) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(text.data()), qsizetype(text.size()));
}

// Only these four shapes are drawn by the renderer in drawCursor(); other powerline characters
// that setText() records go through the font.
bool drawsPowerlineShape(uint32_t codePoint) {
    return codePoint == 0xE0B0 || codePoint == 0xE0B2 || codePoint == 0xE0B4 || codePoint == 0xE0B6;
}

}  // namespace

CaretView::CaretView(const QRectF& frame, CursorStyle cursorStyle, TerminalView& terminal)
    : QObject(&terminal), terminal_(terminal), style_(cursorStyle) {
    setFrame(frame);
    update();
}

CaretView::~CaretView() = default;

void CaretView::setFrame(const QRectF& frame) {
    // Every display places the caret again; where it stays, whatever the view repaints beneath it draws it
    // again over the new pixels.
    if (frame == frame_ && !geometry_.isEmpty()) return;
    frame_ = frame;
    // One pixel more on either side holds the seam a powerline shape draws beside its flat edge.
    const int left = int(std::floor(frame.left())) - 1;
    const int top = int(std::floor(frame.top()));
    const int right = int(std::ceil(frame.right())) + 1;
    const int bottom = int(std::ceil(frame.bottom()));
    // A frame at (10.4, 20.5) sized 8.2 by 17 gives left 9, right 20, top 20 and bottom 38: an 11
    // by 18 rectangle, with caretBounds() starting at (1.4, 0.5).
    const QRect covering(left, top, std::max(0, right - left), std::max(0, bottom - top));
    if (covering != geometry_) {
        // The view's paint of the cells left behind draws them without the caret.
        update();
        geometry_ = covering;
    }
    // Marks the new place. It is also the only mark when the frame shifts by a fraction and the
    // covering rectangle stays the same.
    update();
}

void CaretView::setHidden(bool hidden) {
    if (hidden == hidden_) return;
    // Marked while shown: the cells are repainted without the caret once it hides.
    if (hidden) update();
    hidden_ = hidden;
    // Takes effect when showing; once hidden_ is set, update() marks nothing.
    update();
}

void CaretView::update() {
    if (!hidden_ && !geometry_.isEmpty()) terminal_.markCaretCells(geometry_);
}

void CaretView::paint(QPainter& viewPainter, const QRegion& exposed) {
    if (hidden_ || geometry_.isEmpty() || !exposed.intersects(geometry_)) return;
    viewPainter.save();
    // From here on the origin is the corner of geometry_, which rect() and caretBounds() rely on.
    viewPainter.translate(geometry_.topLeft());
    viewPainter.setClipRect(rect(), Qt::IntersectClip);
    // As a painter opened on the caret alone would draw.
    viewPainter.setRenderHints(viewPainter.renderHints(), false);
    viewPainter.setRenderHint(QPainter::TextAntialiasing);
    viewPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    viewPainter.setPen(QPen());
    viewPainter.setBrush(Qt::NoBrush);
    // Kept so that stepAnimation() compares its next value with what was really painted.
    shownOpacity_ = opacity();
    viewPainter.setOpacity(shownOpacity_);
    drawCursor(viewPainter, focusForDrawing());
    viewPainter.restore();
    // The blink repaints the caret every frame, each time on the row the next key's echo will draw.
    terminal_.settleBackingStoreSoon(geometry_);
}

QRectF CaretView::caretBounds() const { return QRectF(frame_.topLeft() - QPointF(geometry_.topLeft()), frame_.size()); }

bool CaretView::focusForDrawing() const { return tracksFocus ? terminal_.hasFocus() : true; }

void CaretView::updateCursorStyle() {
    const bool focus = focusForDrawing();
    if (isBlinkingStyle(style_)) {
        updateAnimation(focus);
    } else {
        updateAnimation(false);
    }
    update();
}

void CaretView::updateAnimation(bool animate) {
    animating_ = false;
    if (frameTimer_) frameTimer_->stop();
    // Reset before the early return, so a caret stopped in mid-fade comes back solid. No cells are
    // marked here; updateCursorStyle() does that afterwards.
    shownOpacity_ = 1;
    if (!animate) return;
    animating_ = true;
    animationStart_ = terminal_.viewClock()->now();
    // Created on first use and restarted later. The caret owns the timer, so the captured pointer
    // does not outlive it.
    if (!frameTimer_) frameTimer_ = terminal_.viewClock()->makeTimer(true, [this] { stepAnimation(); });
    frameTimer_->start(viewFrameInterval);
}

double CaretView::opacity() const {
    if (!animating_) return 1;
    const uint64_t elapsed = terminal_.viewClock()->now() - animationStart_;
    return 1 - MediaTiming::easeIn(MediaTiming::autoReversingProgress(elapsed, blinkDurationNs));
}

void CaretView::stepAnimation() {
    // A skipped step leaves shownOpacity_ alone, so small changes add up: a drop of 0.002 is
    // passed over, and at 0.004 in total it exceeds 1/255 and repaints.
    const double now = opacity();
    // Steps too small to change a pixel are not worth a repaint of the cell beneath.
    if (std::abs(now - shownOpacity_) < 1.0 / 255) return;
    shownOpacity_ = now;
    update();
}

void CaretView::setText(const CharData& ch) {
    // A cell of width zero still counts as one column.
    const int columns = std::max<int>(ch.width, 1);
    const bool visible = terminal_.textBlinkVisible() || !ch.attribute.style.contains(CharacterStyle::blink);
    std::optional<uint32_t> powerline;
    // A space stands for nothing to draw. It stays in place while blinking text is in its hidden
    // phase, which leaves a bare block caret.
    std::u32string text = U" ";
    if (visible) {
        // Code 0 is an empty cell and reads as a space without a lookup.
        const std::u32string cluster = ch.code == 0 ? std::u32string(U" ") : terminal_.getTerminal().getCharacter(ch);
        if (cluster.size() == 1 && PowerlineRenderer::glyph(cluster[0])) powerline = cluster[0];
        if (!cluster.empty()) text = cluster;
    }
    const QString adjusted = qstringOf(UnicodeUtil::textPresentationAdjusted(text));
    const bool bold = ch.attribute.style.contains(CharacterStyle::bold);
    const bool italic = ch.attribute.style.contains(CharacterStyle::italic);
    const FontSet& fonts = terminal_.cellMetrics().fontSet();
    const QFont& font = bold && italic ? fonts.boldItalic : bold ? fonts.bold : italic ? fonts.italic : fonts.normal;
    // These four values decide how the character is drawn, so when they all match no repaint is
    // marked. On the first call text_ is absent and matches nothing, so the values are stored.
    if (text_ == adjusted && glyphColumnWidth_ == columns && powerlineCodePoint_ == powerline && font_ == font) return;
    text_ = adjusted;
    glyphColumnWidth_ = columns;
    powerlineCodePoint_ = powerline;
    font_ = font;
    update();
}

void CaretView::drawCursor(QPainter& painter, bool hasFocus) {
    if (!text_) return;
    const QRectF bounds = caretBounds();
    // Each return below needs its own restore(), because paint() has a save and restore of its own
    // around this call.
    painter.save();
    painter.setClipRect(bounds);
    const QColor color = terminal_.viewColors().effectiveCaretColor();
    // Tested before the style, so without focus a block, underline or bar all become the same
    // hollow box, and the character is not redrawn.
    if (!hasFocus) {
        // A pen three wide on the edge, clipped: the box's inner half remains.
        painter.setPen(QPen(color, 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(bounds);
        painter.restore();
        return;
    }
    if (isUnderlineStyle(style_)) {
        painter.fillRect(QRectF(bounds.left(), bounds.bottom() - 2, bounds.width(), 2), color);
    } else if (isBarStyle(style_)) {
        painter.fillRect(QRectF(bounds.left(), bounds.top(), 2, bounds.height()), color);
    } else {
        painter.fillRect(bounds, color);
    }
    // Only the filled block covers the character the row painted; an underline or bar leaves it
    // showing.
    if (!isBlockStyle(style_)) {
        painter.restore();
        return;
    }

    const QColor textColor = terminal_.viewColors().effectiveCaretTextColor();
    if (powerlineCodePoint_ && terminal_.viewColors().customBlockGlyphs() && drawsPowerlineShape(*powerlineCodePoint_)) {
        // The seam beside the flat side lies just outside the cell, in the pixel the caret keeps either side.
        painter.setClipRect(rect());
        const double scale = terminal_.backingScale();
        PowerlineRenderer::draw(painter, *powerlineCodePoint_, bounds, scale, scale, textColor);
        painter.restore();
        return;
    }
    if (*text_ == QLatin1String(" ")) {
        painter.restore();
        return;
    }
    const CellMetrics& metrics = terminal_.cellMetrics();
    const QSizeF cell = metrics.cellDimension().value_or(bounds.size());
    // The baseline offset counts up from the bottom of the cell: with a height of 18, an offset of
    // 4 and a top of 0, the baseline lies at 14.
    const QPointF origin(bounds.left(), bounds.top() + cell.height() - metrics.baselineOffset());
    painter.setPen(textColor);
    painter.setRenderHint(QPainter::TextAntialiasing, metrics.fontSmoothing());
    painter.setRenderHint(QPainter::Antialiasing, metrics.fontSmoothing());
    // The draw pass's shaping, so the letter under a block caret sits exactly where the row drew it.
    ClusterGlyphCache& cache = ClusterGlyphCache::shared();
    ShapedCluster& shaped = cache.cluster(cache.fontSlot(font_), *text_);
    // One cluster can need glyphs from several fonts. Within a face, glyphs, offsets and bounds
    // are matched by index.
    for (ShapedGlyphs& face : shaped.faces) {
        for (size_t i = 0; i < face.glyphs.size(); i++) {
            QPointF at = origin + face.offsets[i];
            QRawFont font = face.font;
            // Only characters two or more columns wide are fitted to their slot; narrower ones
            // keep their shaped position and size.
            if (glyphColumnWidth_ >= 2) {
                const GlyphSlotFit fit = glyphSlotFit(FontMetrics::glyphAdvance(face.font, face.glyphs[i]),
                                                      face.bounds[i], cell, glyphColumnWidth_, metrics.baselineOffset());
                at += QPointF(fit.dx, fit.dy);
                if (fit.scale != 1.0) font = cache.resized(face.font, face.font.pixelSize() * fit.scale);
            }
            QGlyphRun run;
            run.setRawFont(font);
            run.setGlyphIndexes({face.glyphs[i]});
            // The run itself sits at zero, since the full position is passed to drawGlyphRun().
            run.setPositions({QPointF(0, 0)});
            painter.drawGlyphRun(at, run);
        }
    }
    painter.restore();
}

}  // namespace Ondrel
