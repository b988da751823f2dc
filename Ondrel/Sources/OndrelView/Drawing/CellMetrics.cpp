#include "OndrelView/Drawing/CellMetrics.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>
#include <QtEndian>

namespace Ondrel {

namespace {

// Offsets into the hhea table (all fields big-endian).
constexpr int hheaAscender = 4;
constexpr int hheaDescender = 6;
constexpr int hheaLineGap = 8;
constexpr int hheaNumberOfHMetrics = 34;
constexpr int hheaSize = 36;

int16_t readInt16(const QByteArray& table, int offset) {
    return qFromBigEndian<qint16>(table.constData() + offset);
}

uint16_t readUInt16(const QByteArray& table, int offset) {
    return qFromBigEndian<quint16>(table.constData() + offset);
}

std::optional<quint32> glyphForW(const QRawFont& font) {
    const QList<quint32> glyphs = font.glyphIndexesForString(QStringLiteral("W"));
    if (glyphs.size() != 1 || glyphs.front() == 0) return std::nullopt;
    return glyphs.front();
}

// The advance of `glyph` in design units from hmtx: glyphs past the last long metric share its advance,
// which is how monospaced fonts store a single width.
std::optional<uint16_t> designAdvance(const QByteArray& hhea, const QByteArray& hmtx, quint32 glyph) {
    const uint16_t longMetrics = readUInt16(hhea, hheaNumberOfHMetrics);
    if (longMetrics == 0) return std::nullopt;
    const quint32 index = std::min<quint32>(glyph, longMetrics - 1u);
    const qsizetype offset = static_cast<qsizetype>(index) * 4;
    if (offset + 2 > hmtx.size()) return std::nullopt;
    return readUInt16(hmtx, static_cast<int>(offset));
}

// The face's design units per em from its head table, when it has one.
std::optional<uint16_t> headUnitsPerEm(const QRawFont& font) {
    constexpr int headUnitsPerEmOffset = 18;
    const QByteArray head = font.fontTable("head");
    if (head.size() < headUnitsPerEmOffset + 2) return std::nullopt;
    return readUInt16(head, headUnitsPerEmOffset);
}

// The metric tables are in design units, but for bitmap faces (colour emoji) Qt's em square is the size of
// the bitmap strike, and the bitmaps are drawn at a scale of Qt's own choosing; only its engine's numbers
// then match what is drawn.
bool tablesMatchEngine(const QRawFont& font) {
    const auto units = headUnitsPerEm(font);
    return units && *units > 0 && double(*units) == font.unitsPerEm();
}

double engineAdvance(const QRawFont& font, quint32 glyph) {
    const QList<QPointF> advances = font.advancesForGlyphIndexes(QList<quint32>{glyph}, QRawFont::UseDesignMetrics);
    return advances.isEmpty() ? 0.0 : advances.front().x();
}

}  // namespace

FontMetrics FontMetrics::of(const QFont& font) {
    const QRawFont raw = QRawFont::fromFont(font);
    if (raw.isValid()) return of(raw);
    const QFontMetricsF metrics(font);
    return FontMetrics{metrics.ascent(), metrics.descent(), metrics.leading(),
                       metrics.horizontalAdvance(QLatin1Char('W'))};
}

FontMetrics FontMetrics::of(const QRawFont& font) {
    FontMetrics result{font.ascent(), font.descent(), font.leading(), 0};
    const std::optional<quint32> w = glyphForW(font);
    if (w) {
        result.advance = engineAdvance(font, *w);
    } else {
        // A font without "W" still needs a cell; its average width is the closest honest answer.
        result.advance = font.averageCharWidth();
    }

    const QByteArray hhea = font.fontTable("hhea");
    const double unitsPerEm = font.unitsPerEm();
    if (hhea.size() < hheaSize || !(unitsPerEm > 0) || !tablesMatchEngine(font)) return result;
    const double perUnit = font.pixelSize() / unitsPerEm;
    result.ascent = readInt16(hhea, hheaAscender) * perUnit;
    result.descent = -readInt16(hhea, hheaDescender) * perUnit;
    result.leading = readInt16(hhea, hheaLineGap) * perUnit;
    if (w) result.advance = glyphAdvance(font, *w);
    return result;
}

double FontMetrics::glyphAdvance(const QRawFont& font, quint32 glyph) {
    const QByteArray hhea = font.fontTable("hhea");
    const double unitsPerEm = font.unitsPerEm();
    if (hhea.size() >= hheaSize && unitsPerEm > 0 && tablesMatchEngine(font)) {
        if (const auto advance = designAdvance(hhea, font.fontTable("hmtx"), glyph)) {
            return *advance * font.pixelSize() / unitsPerEm;
        }
    }
    return engineAdvance(font, glyph);
}

QSizeF cellDimension(const FontMetrics& metrics, double lineSpacing, double scale) {
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    const double lineHeight = std::ceil((metrics.ascent + metrics.descent + metrics.leading) * lineSpacing);
    double height = std::ceil(lineHeight * scale) / scale;
    if (height > 8192) height = 8192;
    // Also catches a line spacing that is not a number, which would otherwise leave a cell of no size.
    if (!(height > 1)) height = 1;
    double width = std::round(metrics.advance * scale) / scale;
    if (!(width >= 1)) width = 1;
    return QSizeF(width, height);
}

double backingScaleFactor(const QWidget* widget) {
    if (widget) {
        if (const QWindow* window = widget->window()->windowHandle()) return window->devicePixelRatio();
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
    return 1;
}

double regularScrollerWidth(const QStyle* style) {
    if (!style && qobject_cast<QApplication*>(QCoreApplication::instance())) style = QApplication::style();
    if (!style) return 0;
    return style->pixelMetric(QStyle::PM_ScrollBarExtent);
}

std::optional<TerminalGridSize> terminalGridSize(QSizeF frame, QSizeF cell, double scrollerWidth, bool hasScroller,
                                                 bool scrollerHidden) {
    if (!(frame.width() > 0 && frame.height() > 0)) return std::nullopt;
    if (!(cell.width() > 0 && cell.height() > 0)) return std::nullopt;
    const double available = frame.width() - (hasScroller && scrollerHidden ? 0.0 : scrollerWidth);
    const auto count = [](double extent, double unit) {
        const double cells = std::floor(std::max(extent, 0.0) / unit);
        return cells >= INT_MAX ? INT_MAX : static_cast<int>(cells);
    };
    return TerminalGridSize{count(available, cell.width()), count(frame.height(), cell.height())};
}

CellMetrics::CellMetrics(std::optional<QFont> font) {
    setFont(font ? *font : FontSet::systemMonospacedFont());
}

void CellMetrics::setFont(const QFont& font) {
    fontSet_ = FontSet::derived(font);
    metrics_ = FontMetrics::of(fontSet_.normal);
}

void CellMetrics::resetFontSize() {
    setFont(FontSet::systemMonospacedFont());
}

QSizeF CellMetrics::computeFontDimensions(double scale) const {
    return Ondrel::cellDimension(metrics_, lineSpacing_, scale);
}

QSizeF CellMetrics::measure(double scale) {
    cellDimension_ = computeFontDimensions(scale);
    return *cellDimension_;
}

double CellMetrics::baselineOffset() const {
    return std::ceil(metrics_.descent + metrics_.leading);
}

GlyphSlotFit CellMetrics::glyphSlotFit(const QRawFont& font, quint32 glyph, int columnWidth) const {
    if (!cellDimension_ || columnWidth <= 1) return {};
    return Ondrel::glyphSlotFit(FontMetrics::glyphAdvance(font, glyph), font.boundingRect(glyph), *cellDimension_, columnWidth,
                                baselineOffset());
}

}  // namespace Ondrel
