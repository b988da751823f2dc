#pragma once

// The size of one terminal cell and the fonts it is measured from. Everything a view lays out, hit-tests or
// draws is a multiple of this cell, so its size is rounded onto the device pixel grid once, here. The view
// owns one `CellMetrics` and re-measures it after every change of font or line spacing.

#include <optional>

#include <QFont>
#include <QRawFont>
#include <QSizeF>

#include "OndrelView/Drawing/FontSet.h"
#include "OndrelView/Drawing/GlyphSlotFit.h"

class QStyle;
class QWidget;

namespace Ondrel {

// Line metrics and the advance of "W", in logical pixels (the units Qt lays widgets out in).
struct FontMetrics {
    double ascent = 0;
    double descent = 0;
    double leading = 0;
    double advance = 0;

    // Read from the font file's own tables (hhea and hmtx), so the numbers are the font's design values and
    // do not depend on hinting at the current device pixel ratio. Fonts without those tables fall back to
    // what Qt's font engine reports.
    static FontMetrics of(const QFont& font);
    static FontMetrics of(const QRawFont& font);

    // The horizontal advance of one glyph, from hmtx when the font has it.
    static double glyphAdvance(const QRawFont& font, quint32 glyph);

    friend bool operator==(const FontMetrics&, const FontMetrics&) = default;
};

// The cell for `metrics` at `lineSpacing` on a device with `scale` device pixels per logical pixel. The
// height is the line height rounded up to whole logical pixels, then up to whole device pixels, within
// 1 ... 8192; the width is the advance rounded to the nearest device pixel (halves away from zero), at
// least 1.
QSizeF cellDimension(const FontMetrics& metrics, double lineSpacing, double scale);

// Device pixels per logical pixel for `widget`: its window's ratio when it has one, else the primary
// screen's, else 1.
double backingScaleFactor(const QWidget* widget);

// Width of a vertical scroll bar in `style` (the application style when null).
double regularScrollerWidth(const QStyle* style = nullptr);

struct TerminalGridSize {
    int cols = 0;
    int rows = 0;

    friend bool operator==(const TerminalGridSize&, const TerminalGridSize&) = default;
};

// Columns and rows a frame holds. The scroller's width is taken off unless a scroller exists and is
// hidden (a view without a scroller still leaves its room). Absent for a frame with no area: an unshown
// view keeps its terminal's size.
std::optional<TerminalGridSize> terminalGridSize(QSizeF frame, QSizeF cell, double scrollerWidth, bool hasScroller,
                                                 bool scrollerHidden);

class CellMetrics {
public:
    // The desktop's monospaced font when `font` is absent.
    explicit CellMetrics(std::optional<QFont> font = std::nullopt);

    const FontSet& fontSet() const { return fontSet_; }
    const QFont& font() const { return fontSet_.normal; }
    // Replaces the whole set with the one derived from `font`. The cell is re-measured by `measure`.
    void setFont(const QFont& font);
    void resetFontSize();

    double lineSpacing() const { return lineSpacing_; }
    // A factor on the font's line height; taken as given.
    void setLineSpacing(double lineSpacing) { lineSpacing_ = lineSpacing; }

    // Read only by a glyph rasteriser that renders with or without smoothing; changing it redraws nothing.
    bool fontSmoothing() const { return fontSmoothing_; }
    void setFontSmoothing(bool fontSmoothing) { fontSmoothing_ = fontSmoothing; }

    const FontMetrics& fontMetrics() const { return metrics_; }

    // The cell the current font and spacing give at `scale`; stores nothing.
    QSizeF computeFontDimensions(double scale) const;
    // Measures and stores the cell.
    QSizeF measure(double scale);
    // Absent only before the first `measure`.
    const std::optional<QSizeF>& cellDimension() const { return cellDimension_; }

    // Distance of the text baseline above the bottom edge of a cell.
    double baselineOffset() const;

    // Placement of `glyph` of `font` in a slot `columnWidth` cells wide; neutral before the first `measure`.
    GlyphSlotFit glyphSlotFit(const QRawFont& font, quint32 glyph, int columnWidth) const;

private:
    FontSet fontSet_;
    FontMetrics metrics_;
    double lineSpacing_ = 1.0;
    bool fontSmoothing_ = true;
    std::optional<QSizeF> cellDimension_;
};

}  // namespace Ondrel
