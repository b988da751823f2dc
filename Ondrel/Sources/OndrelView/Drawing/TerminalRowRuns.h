#pragma once
// One buffer row turned into what the draw pass paints: segments of cells of equal width, each a string with
// a map from its UTF-16 units back to cells and runs of equal text attributes, plus the cells the custom glyph
// renderers draw. Also the mapping of a cell attribute to text attributes (cached per view) and the selected
// columns of a row. GUI thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>
#include <QColor>
#include <QFont>
#include <QString>
#include <QStringView>
#include "Ondrel/Cells/Attribute.h"
#include "Ondrel/Unicode/Bidi.h"
#include "Ondrel/Interpreter/LinkLookup.h"
#include "Ondrel/Buffer/TerminalImage.h"
#include "OndrelView/Glyphs/CustomGlyphRenderItems.h"
#include "OndrelView/Drawing/FontSet.h"
#include "OndrelView/View/LinkReporting.h"
#include "OndrelView/Bidi/TerminalBidi.h"

namespace Ondrel {

class Terminal;
class BufferLine;
struct CharData;
class ViewColors;

// Raw values of the underline kinds a run may carry; the same numbers as `UnderlineStyle`.
inline constexpr const char* OndrelUnderlineStyleKey = "OndrelUnderlineStyle";

// Line-style bit values of a run's underline, as the decoration painter decodes them.
namespace UnderlineBits {
inline constexpr int none = 0;
inline constexpr int single = 0x01;
inline constexpr int double_ = 0x09;
inline constexpr int dotted = 0x0101;
inline constexpr int dashed = 0x0201;
int forStyle(UnderlineStyle style);
} // namespace UnderlineBits

// The text attributes of one run. Absent optionals are attributes the run does not carry.
struct TextAttributes {
    QFont font;
    std::optional<QColor> foreground;
    std::optional<QColor> background;
    std::optional<QColor> selectionBackground;
    std::optional<QColor> underlineColor;
    std::optional<int> underlineBits;
    std::optional<int> ondrelUnderlineStyle;
    std::optional<QColor> strikethroughColor;
    std::optional<int> strikethroughStyle;
    // Left-to-right override: the characters are never reordered by text layout.
    bool leftToRightOverride = false;

    bool hasDecorations() const { return underlineBits.has_value() || strikethroughStyle.has_value(); }
    // The underline both renderers draw: the run's own kind when it names one, else the kind its line-style
    // bits decode to.
    UnderlineStyle underlineStyle() const;
    // What the background layer paints: the selection colour when selected, else the background.
    std::optional<QColor> effectiveBackground() const { return selectionBackground ? selectionBackground : background; }

    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

// A stretch of a segment's string set with one set of attributes.
struct ViewLineRun {
    int utf16Start = 0;
    int utf16Length = 0;
    TextAttributes attributes;

    friend bool operator==(const ViewLineRun&, const ViewLineRun&) = default;
};

struct ViewLineSegment {
    int column = 0;      // output column of the first cell (visual order under a bidirectional layout)
    int columnWidth = 1; // width of every cell in the segment
    int characterCount = 0; // appended pieces, not characters
    QString text;
    std::vector<ViewLineRun> runs;
    std::vector<int> utf16ToCellOrdinal;
    bool utf16IsCellIdentity = true;

    // The ordinal of the cell that produced UTF-16 unit `index`; past the end the last one (0 when empty).
    int cellOrdinal(int index) const;
    int cellCount() const { return utf16ToCellOrdinal.empty() ? 0 : utf16ToCellOrdinal.back() + 1; }

    friend bool operator==(const ViewLineSegment&, const ViewLineSegment&) = default;
};

struct ViewLineInfo {
    std::vector<ViewLineSegment> segments;
    std::optional<TerminalImageList> images;
    std::vector<BlockElementRenderItem> blockElements;
    std::vector<BoxDrawingRenderItem> boxDrawings;
    std::vector<PowerlineRenderItem> powerlineGlyphs;

    // Whether the draw pass paints both the same: images are the view's to draw and are not compared.
    bool drawsLike(const ViewLineInfo& other) const {
        return segments == other.segments && blockElements == other.blockElements &&
               boxDrawings == other.boxDrawings && powerlineGlyphs == other.powerlineGlyphs;
    }
};

// One cell of a row whose runs are its cells' own attributes, in output order: its output column and width,
// the cell, and its text (one cluster): one or two UTF-16 units held in place, longer clusters in `cluster`.
struct PlainRowCell {
    int column = 0;
    int width = 1;
    const CharData* cell = nullptr;
    char16_t units[2] = {0, 0};
    int unitCount = 0;
    QString cluster;
    QStringView text() const { return unitCount > 0 ? QStringView(units, unitCount) : QStringView(cluster); }
};

// An active selection, from its start point to its end point as the user made it (rows absolute).
struct SelectionRange {
    int64_t startRow = 0;
    int64_t startCol = 0;
    int64_t endRow = 0;
    int64_t endCol = 0;
    friend bool operator==(const SelectionRange&, const SelectionRange&) = default;
};

// A column range of a row painted in a highlight colour.
struct LineHighlight {
    std::pair<int64_t, int64_t> columns; // half-open
    QColor color;
};

class TerminalRowRuns {
public:
    // Large enough for a big screen whose every cell differs (a 240x70 true-colour gradient): emptied
    // while a frame is built, the cache would build each cell's attributes anew on every frame.
    static constexpr size_t attributeCacheLimit = size_t(1) << 15;

    using DisplayLineHighlight =
        std::function<std::optional<LineHighlight>(Terminal& terminal, const BufferLine& line, int64_t cols)>;

    TerminalRowRuns(Terminal& terminal, ViewColors& colors, const FontSet& fontSet);

    // Cached per attribute (and separately for link cells).
    const TextAttributes& getAttributes(const Attribute& attribute, bool withUrl);
    // Uncached, with the caller's colours (the caret draws with these).
    TextAttributes getAttributedValue(const Attribute& attribute, const QColor& fg, const QColor& bg) const;

    // The half-open selected columns of `row`, or absent.
    static std::optional<std::pair<int64_t, int64_t>> selectedColumnsRange(const std::optional<SelectionRange>& sel,
                                                                          int64_t row, int64_t cols,
                                                                          int64_t terminalCols);

    // `row` is the absolute buffer row of `line`.
    ViewLineInfo buildAttributedString(int64_t row, const BufferLine& line, int64_t cols);

    // Whether `line` builds runs of its cells' own attributes alone, a cluster a cell: no selection, line
    // highlight, link, hidden blink, custom glyph, text presentation selector, Kitty placeholder or picture.
    // Such a row's cells go into `out` (emptied first) in the order and at the output columns its runs give
    // them, under a bidirectional layout its visual order with the text the layout shows in a cell; each run
    // of its runs is the cells of equal attribute and width, set with `getAttributes(attribute, false)`.
    bool plainCells(int64_t row, const BufferLine& line, int64_t cols, std::vector<PlainRowCell>& out);

    // Everything besides a row's own cells and its bidirectional paragraph that its runs are built from:
    // while two snapshots are equal, an unchanged row builds the same runs. The line highlight and the colours'
    // foreground transform take part through the revision, which setting either bumps.
    struct StateSnapshot {
        uint64_t cachesRevision = 0;
        std::optional<SelectionRange> selection;
        BidiHostPolicy bidiHostPolicy = BidiHostPolicy::respectTerminal;
        bool textBlinkVisible = true;
        LinkHighlightMode linkHighlightMode = LinkHighlightMode::hoverWithModifier;
        bool commandActive = false;
        std::optional<std::vector<LinkMatch::RowRange>> linkHighlightRange;
        QRgb selectedForeground = 0;
        QRgb selectedBackground = 0;
        QRgb foreground = 0;
        QRgb background = 0;
        bool useBrightColors = true;
        bool customBlockGlyphs = true;
        friend bool operator==(const StateSnapshot&, const StateSnapshot&) = default;
    };
    StateSnapshot stateSnapshot() const;

    // Font or colour change: every cached attribute set is rebuilt on next use.
    void resetCaches();
    // A highlight must depend on nothing but the line it is given (and the terminal the line is read through):
    // rows drawn with it are kept while their line is unchanged, until another highlight is set.
    void setDisplayLineHighlight(DisplayLineHighlight highlight);
    void setFontSet(const FontSet& fontSet);
    size_t attributeCacheSize() const { return attributes_.size(); }

    // View state the row builder reads.
    std::optional<SelectionRange> selection;
    BidiHostPolicy bidiHostPolicy = BidiHostPolicy::respectTerminal;
    bool textBlinkVisible = true;
    // Read through the member, set through `setDisplayLineHighlight`.
    DisplayLineHighlight displayLineHighlight;
    // Which cells are drawn as a link: hyperlink cells (the `always` modes) or the hovered link's cells
    // (the hover modes), the modifier modes only while the link modifier is held.
    LinkHighlightMode linkHighlightMode = LinkHighlightMode::hoverWithModifier;
    bool commandActive = false;
    std::optional<std::vector<LinkMatch::RowRange>> linkHighlightRange;

private:
    bool isLinkCell(int64_t row, const CharData& cell, int64_t column, int width) const;
    TerminalBidi::TextSource textSource() const;
    // The visual order of `row` when the terminal lays it out bidirectionally; `rowMayNeedBidi` is
    // TerminalBidi::mayNeedBidi of the row's own line, which the callers know already.
    std::optional<BidiRowLayout> bidiLayout(int64_t row, int64_t cols, const TerminalBidi::TextSource& source,
                                            bool rowMayNeedBidi) const;

    Terminal& terminal_;
    ViewColors& colors_;
    FontSet fontSet_;
    std::unordered_map<Attribute, TextAttributes> attributes_;
    std::unordered_map<Attribute, TextAttributes> urlAttributes_;
    TextAttributes blank_;
    uint64_t cachesRevision_ = 0;

    const QFont& fontFor(bool bold, bool italic) const;
    TextAttributes build(const Attribute& attribute, bool withUrl);
};

} // namespace Ondrel
