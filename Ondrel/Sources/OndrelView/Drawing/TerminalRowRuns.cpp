// Engine headers come before any Qt header: Qt defines `slots` as a macro.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Cells/CharData.h"
#include "Ondrel/Graphics/KittyPlaceholder.h"
#include "Ondrel/Terminal.h"
#include "Ondrel/Unicode/UnicodeUtil.h"
#include "OndrelView/Drawing/TerminalRowRuns.h"

#include <algorithm>
#include <span>

#include "OndrelView/Glyphs/BlockElementRenderer.h"
#include "OndrelView/Drawing/ColorBridge.h"
#include "OndrelView/Drawing/FallbackFont.h"
#include "OndrelView/Glyphs/PowerlineRenderer.h"
#include "OndrelView/Bidi/TerminalBidi.h"
#include "OndrelView/Drawing/ViewColors.h"

namespace Ondrel {

// `none` gives `single` because the callers ask only for cells that carry the underline style, so
// a line has to be drawn. A curly line also becomes `single` here, since these bits do not tell
// the two apart; the exact style travels beside them in `ondrelUnderlineStyle`.
int UnderlineBits::forStyle(UnderlineStyle style) {
    switch (style) {
    case UnderlineStyle::none: return single;
    case UnderlineStyle::single: return single;
    case UnderlineStyle::double_: return double_;
    case UnderlineStyle::curly: return single;
    case UnderlineStyle::dotted: return dotted;
    case UnderlineStyle::dashed: return dashed;
    }
    // Reached only by a value that is none of the enumerators above; it then still gets a plain
    // line.
    return single;
}

// The exact style wins over the bits, which is how a link can carry the bits of a single line and
// still come out dashed. The bits are read only when the style is absent or is no known value.
UnderlineStyle TextAttributes::underlineStyle() const {
    // The range is checked before the cast: 256 would otherwise wrap to 0 and pass for another
    // style.
    if (ondrelUnderlineStyle && *ondrelUnderlineStyle >= 0 && *ondrelUnderlineStyle <= 255) {
        if (auto style = makeUnderlineStyle(uint8_t(*ondrelUnderlineStyle))) return *style;
    }
    if (!underlineBits) return UnderlineStyle::none;
    const int bits = *underlineBits;
    // Both bits must be set for a double line, so this comes before the looser tests: 0x9 is
    // double, while 0x1 alone falls through to single. For 0x600 either bit is enough.
    if ((bits & 0x9) == 0x9) return UnderlineStyle::double_;
    if (bits & 0x100) return UnderlineStyle::dotted;
    if (bits & 0x600) return UnderlineStyle::dashed;
    if (bits != 0) return UnderlineStyle::single;
    return UnderlineStyle::none;
}

// Maps a UTF-16 index of the segment's text to the cell it belongs to, counted from the segment's
// first cell. An index outside the text, negative or past the end, gives the last cell, and a
// segment without a map gives 0, so the result can be used without a check.
int ViewLineSegment::cellOrdinal(int index) const {
    if (utf16ToCellOrdinal.empty()) return 0;
    if (index < 0 || size_t(index) >= utf16ToCellOrdinal.size()) return utf16ToCellOrdinal.back();
    return utf16ToCellOrdinal[size_t(index)];
}

namespace {

QString toQString(const std::u32string& s) {
    return QString::fromUcs4(s.data(), qsizetype(s.size()));
}

// Tells which clusters of a laid-out row need a segment of their own: those of several code points
// and those in the Arabic ranges, whose letters would join or combine with their neighbours if
// they were shaped together. The last range stops at U+FEFC, which leaves out U+FEFF.
bool isolatedInBidiRow(const std::u32string& character) {
    if (character.size() > 1) return true;
    if (character.empty()) return false;
    const char32_t c = character.front();
    return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x0870 && c <= 0x08FF)
        || (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC);
}

// A segment being filled.
struct SegmentBuilder {
    // The segment's text, its runs and its map from UTF-16 units to cells grow together in
    // `append`; changing one of them elsewhere would put the others out of step.
    ViewLineSegment segment;
    // Goes on counting across calls to `append`, so the cells of a later run follow those of the
    // earlier ones.
    int nextCellOrdinal = 0;

    // Adds one run. `cellUTF16Lengths` has one entry per cell, in the order of the text, and each
    // unit of a cell gets that cell's ordinal: lengths 1, 2, 1 in a fresh segment add 0, 1, 1, 2
    // to the map, and the next run starts at cell 3.
    void append(QStringView text, TextAttributes attributes, std::span<const int> cellUTF16Lengths) {
        // The run's start is the length of the text so far, so it has to be taken before the new
        // text is added.
        ViewLineRun run{int(segment.text.size()), int(text.size()), std::move(attributes)};
        segment.text += text;
        segment.runs.push_back(std::move(run));
        // Goes up once per call, not once per cell; `emitSegment` uses it to tell a filled segment
        // from an empty one.
        segment.characterCount++;
        for (int length : cellUTF16Lengths) {
            // With a cell of two or more units, a text index no longer equals a cell ordinal.
            if (length >= 2) segment.utf16IsCellIdentity = false;
            for (int i = 0; i < std::max(1, length); i++) segment.utf16ToCellOrdinal.push_back(nextCellOrdinal);
            nextCellOrdinal++;
        }
    }
};

// The characters the custom glyph renderers draw, while the view draws custom block glyphs.
bool drawnAsCustomGlyph(uint32_t scalar) {
    // Block elements count only when a mapping to rectangles exists; one without it is drawn as
    // text from the font. `plainCells` and `buildAttributedString` both ask here, so a row that
    // needs a custom glyph is not taken for a plain one.
    return PowerlineRenderer::glyph(scalar) || (scalar >= 0x2500 && scalar <= 0x257F) ||
           (scalar >= 0x2580 && scalar <= 0x259F && BlockElementMapping::rects(scalar));
}

// Both ranges are half-open. With a range of 3 to 5, a wide cell at column 2 covers columns 2 and
// 3 and overlaps, while a cell at column 5 does not.
bool overlaps(const std::optional<std::pair<int64_t, int64_t>>& range, int64_t column, int64_t width) {
    return range && range->first < column + width && column < range->second;
}

} // namespace

TerminalRowRuns::TerminalRowRuns(Terminal& terminal, ViewColors& colors, const FontSet& fontSet)
    : terminal_(terminal), colors_(colors), fontSet_(fontSet) {}

// The cached attributes hold resolved colours and fonts, so they are stale once either changes.
// Raising the revision also makes later snapshots differ from earlier ones, which tells a holder
// of an old snapshot that rows must be built again.
void TerminalRowRuns::resetCaches() {
    attributes_.clear();
    urlAttributes_.clear();
    cachesRevision_++;
}

void TerminalRowRuns::setDisplayLineHighlight(DisplayLineHighlight highlight) {
    // A callable cannot be compared, so the snapshot learns of a new one through the revision
    // alone. The attribute caches may stay: the highlight is applied to a copy of their entries.
    displayLineHighlight = std::move(highlight);
    cachesRevision_++;
}

// Anything that changes a row's runs without changing the row must show up here, directly or
// through `cachesRevision_`. The palette and the foreground transform are not listed, so a change
// to them counts only after `resetCaches`.
TerminalRowRuns::StateSnapshot TerminalRowRuns::stateSnapshot() const {
    return StateSnapshot{cachesRevision_,
                         selection,
                         bidiHostPolicy,
                         textBlinkVisible,
                         linkHighlightMode,
                         commandActive,
                         linkHighlightRange,
                         colors_.selectedTextForegroundColor().rgba(),
                         colors_.selectedTextBackgroundColor().rgba(),
                         colors_.effectiveNativeForegroundColor().rgba(),
                         colors_.effectiveNativeBackgroundColor().rgba(),
                         colors_.useBrightColors(),
                         colors_.customBlockGlyphs()};
}

void TerminalRowRuns::setFontSet(const FontSet& fontSet) {
    fontSet_ = fontSet;
    resetCaches();
}

const QFont& TerminalRowRuns::fontFor(bool bold, bool italic) const {
    if (bold) return italic ? fontSet_.boldItalic : fontSet_.bold;
    return italic ? fontSet_.italic : fontSet_.normal;
}

// Links have their own cache because the same attribute gets a different underline there. The
// reference points into the cache and is good only until a later call finds the cache full and
// empties it; a caller that wants to change or keep the attributes has to copy them.
const TextAttributes& TerminalRowRuns::getAttributes(const Attribute& attribute, bool withUrl) {
    auto& cache = withUrl ? urlAttributes_ : attributes_;
    if (auto found = cache.find(attribute); found != cache.end()) return found->second;
    TextAttributes built = build(attribute, withUrl);
    if (cache.size() >= attributeCacheLimit) cache.clear();
    return cache.emplace(attribute, std::move(built)).first->second;
}

TextAttributes TerminalRowRuns::build(const Attribute& attribute, bool withUrl) {
    const CharacterStyle style = attribute.style;
    const bool bold = style.contains(CharacterStyle::bold);
    Attribute::Color fg = attribute.fg;
    Attribute::Color bg = attribute.bg;
    // The swap comes before the colours are resolved, so the rest works on what is seen. Red text
    // on the default background, inverted, becomes a red background with the inverted default as
    // its text colour; without the replacement the default would resolve to the usual text colour.
    if (style.contains(CharacterStyle::inverse)) {
        // A default colour that changed sides keeps its meaning as the other side's default.
        std::swap(fg, bg);
        if (fg.isDefault()) fg = Attribute::Color::defaultInvertedColor();
        if (bg.isDefault()) bg = Attribute::Color::defaultInvertedColor();
    }
    const bool useBright = colors_.useBrightColors();
    // Judged after the swap, so in an inverted cell the former background decides. It changes the
    // font's weight only: the colour look-up below still gets the cell's own bold flag.
    const bool brightAsBold = fg.isAnsi256() && fg.code() >= 8 && !useBright;

    // Copied from a blank set: a default-constructed QFont would ask the application for its font each time.
    TextAttributes out = blank_;
    out.font = fontFor(bold || brightAsBold, style.contains(CharacterStyle::italic));
    QColor foreground = colors_.mapColor(fg, true, bold, useBright);
    // The flags are fixed, so neither the bold style nor the bright colour setting reaches the
    // background.
    const QColor background = colors_.mapColor(bg, false, false, true);
    // The transform gets the attribute as stored, before any inversion, but the two colours as
    // resolved. Dimming follows it and therefore works on its result, and decorations without a
    // colour of their own take the final foreground.
    if (const auto& transform = colors_.displayForegroundTransform()) foreground = transform(attribute, foreground, background);
    if (style.contains(CharacterStyle::dim)) foreground = ColorBridge::dimmedColor(foreground, background);
    out.foreground = foreground;
    out.background = background;
    if (style.contains(CharacterStyle::underline)) {
        out.underlineColor = attribute.underlineColor ? colors_.mapColor(*attribute.underlineColor, true, bold, useBright)
                                                      : foreground;
        out.underlineBits = UnderlineBits::forStyle(attribute.underlineStyle);
        const auto effective =
            attribute.underlineStyle == UnderlineStyle::none ? UnderlineStyle::single : attribute.underlineStyle;
        out.ondrelUnderlineStyle = int(effective);
    }
    if (style.contains(CharacterStyle::crossedOut)) {
        out.strikethroughColor = foreground;
        out.strikethroughStyle = 1;
    }
    // Comes after the cell's own underline and replaces it, colour included. The bits say single,
    // but `underlineStyle` reads the exact style first, so the line is dashed.
    if (withUrl) {
        out.underlineBits = UnderlineBits::single;
        out.underlineColor = foreground;
        out.ondrelUnderlineStyle = int(UnderlineStyle::dashed);
    }
    return out;
}

// The variant for colours chosen by the caller: nothing is cached, and neither the foreground
// transform nor dimming is applied. Inversion swaps the two given colours, and the weight follows
// the bold style alone.
TextAttributes TerminalRowRuns::getAttributedValue(const Attribute& attribute, const QColor& fg,
                                                   const QColor& bg) const {
    const CharacterStyle style = attribute.style;
    const bool bold = style.contains(CharacterStyle::bold);
    TextAttributes out = blank_;
    out.font = fontFor(bold, style.contains(CharacterStyle::italic));
    QColor foreground = fg;
    QColor background = bg;
    if (style.contains(CharacterStyle::inverse)) std::swap(foreground, background);
    out.foreground = foreground;
    out.background = background;
    if (style.contains(CharacterStyle::underline)) {
        out.underlineColor = attribute.underlineColor
            ? colors_.mapColor(*attribute.underlineColor, true, bold, colors_.useBrightColors())
            : foreground;
        out.underlineBits = UnderlineBits::forStyle(attribute.underlineStyle);
        const auto effective =
            attribute.underlineStyle == UnderlineStyle::none ? UnderlineStyle::single : attribute.underlineStyle;
        out.ondrelUnderlineStyle = int(effective);
    }
    if (style.contains(CharacterStyle::crossedOut)) {
        out.strikethroughColor = foreground;
        out.strikethroughStyle = 1;
    }
    return out;
}

// Gives the selected columns of one row as a half-open range, or nothing when the row has none.
// The selection may run in either direction. From row 2, column 70 to row 4, column 5 at 80
// columns, row 2 gives 70 to 80, row 3 gives 0 to 80 and row 4 gives 0 to 5.
std::optional<std::pair<int64_t, int64_t>> TerminalRowRuns::selectedColumnsRange(
    const std::optional<SelectionRange>& sel, int64_t row, int64_t cols, int64_t terminalCols) {
    if (!sel) return std::nullopt;
    const auto [sRow, sCol, eRow, eCol] = *sel;
    const int64_t lastCol = terminalCols - 1;
    int64_t start = 0;
    int64_t length = 0;
    if (sRow == eRow) {
        if (row != sRow) return std::nullopt;
        // The end column is left out, except that an end on the terminal's last column takes that
        // column in. At 80 columns, 10 to 20 gives 10 to 20 and 10 to 79 gives 10 to 80. Equal
        // columns leave the length at 0, which means no selection.
        if (sCol < eCol) {
            start = sCol;
            length = eCol - sCol + (eCol == lastCol ? 1 : 0);
        } else if (eCol < sCol) {
            start = eCol;
            length = sCol - eCol;
        }
    } else {
        const bool forward = sRow < eRow;
        const int64_t topRow = forward ? sRow : eRow;
        const int64_t topCol = forward ? sCol : eCol;
        const int64_t bottomRow = forward ? eRow : sRow;
        const int64_t bottomCol = forward ? eCol : sCol;
        if (row == topRow) {
            start = topCol;
            length = cols - topCol;
        } else if (row > topRow && row < bottomRow) {
            length = cols;
        } else if (row == bottomRow) {
            length = bottomCol + (bottomCol == lastCol ? 1 : 0);
        }
    }
    // Rows above or below the selection also end here, their length still 0. The limits then keep
    // the result within `cols`, which need not equal the terminal's width.
    if (length <= 0) return std::nullopt;
    const int64_t lower = std::max<int64_t>(0, std::min(start, cols));
    const int64_t upper = std::min(start + length, cols);
    if (upper <= lower) return std::nullopt;
    return std::pair{lower, upper};
}

// The two `always` modes look at the cell's payload and ignore the hovered range; the hover modes
// look only at that range. The callers pass the logical column, not the place where a laid-out row
// shows the cell.
bool TerminalRowRuns::isLinkCell(int64_t row, const CharData& cell, int64_t column, int width) const {
    switch (linkHighlightMode) {
    case LinkHighlightMode::always: return cell.hasPayload();
    case LinkHighlightMode::alwaysWithModifier: return cell.hasPayload() && commandActive;
    case LinkHighlightMode::hover: break;
    case LinkHighlightMode::hoverWithModifier:
        if (!commandActive) return false;
        break;
    }
    if (!linkHighlightRange) return false;
    for (const LinkMatch::RowRange& entry : *linkHighlightRange) {
        // The first entry for this row decides; a later one for the same row is not looked at.
        if (entry.row != row) continue;
        const auto& range = entry.range;
        // The first test rejects an empty range, which the overlap test alone would accept: 5 to 5
        // against a wide cell at column 4 passes both 5 < 6 and 4 < 5.
        return range.lowerBound < range.upperBound && range.lowerBound < column + width && column < range.upperBound;
    }
    return false;
}

TerminalBidi::TextSource TerminalRowRuns::textSource() const {
    TerminalBidi::TextSource source;
    // The callback captures this object, so the source must not outlive it.
    source.character = [this](int32_t code) { return terminal_.character(code); };
    source.maximumParagraphRows = terminal_.options.maximumBidiParagraphRows;
    return source;
}

// Nothing returned means the row is drawn in its stored order. `rowMayNeedBidi` is the caller's
// scan of this same row, handed in so that the loop over the paragraph need not repeat it.
std::optional<BidiRowLayout> TerminalRowRuns::bidiLayout(int64_t row, int64_t cols, const TerminalBidi::TextSource& source,
                                                         bool rowMayNeedBidi) const {
    if (bidiHostPolicy != BidiHostPolicy::respectTerminal) return std::nullopt;
    Buffer& buffer = terminal_.getBuffer();
    if (row < 0 || row >= buffer.lines().count()) return std::nullopt;
    const BidiPresentationState& state = buffer.lines()[row]->bidiState();
    if (state.supportMode == BidiSupportMode::implicit) {
        // A left-to-right paragraph without a character that may need reordering lays out as it stands: known
        // without looking the paragraph up.
        const auto bounds = TerminalBidi::paragraphBounds(row, buffer, source.maximumParagraphRows);
        if (!bounds) return std::nullopt;
        // A paragraph whose first row does not fall back to left-to-right needs a layout even
        // without such characters. Otherwise one row that may need reordering is enough, and the
        // scan stops there; this row can thus get a layout because of another row of its
        // paragraph.
        bool mayNeedBidi = buffer.lines()[bounds->first]->bidiState().fallbackDirection != BidiDirection::leftToRight;
        for (int64_t r = bounds->first; r <= bounds->second && !mayNeedBidi; r++) {
            mayNeedBidi = r == row ? rowMayNeedBidi : TerminalBidi::mayNeedBidi(*buffer.lines()[r], cols, source);
        }
        if (!mayNeedBidi) return std::nullopt;
        if (auto result = TerminalBidi::paragraphResult(row, buffer, cols, source, fontSet_.identity)) {
            if (auto found = result->rows.find(row); found != result->rows.end()) return std::move(found->second);
        }
        return std::nullopt;
    }
    // In the other support mode the terminal's state alone decides: right-to-left rows are laid
    // out, the rest stay as stored.
    if (state.fallbackDirection == BidiDirection::rightToLeft) {
        return TerminalBidi::explicitRightToLeftLayout(row, buffer, cols, source);
    }
    return std::nullopt;
}

// The short way for rows that need no runs: each cell becomes one entry with its text and place.
// It gives up with false as soon as something needs `buildAttributedString`, and `out` may then
// hold part of the row, so it is to be used only after true. The entries point into `line`, which
// must stay unchanged while they are in use.
bool TerminalRowRuns::plainCells(int64_t row, const BufferLine& line, int64_t cols, std::vector<PlainRowCell>& out) {
    out.clear();
    if (line.images || line.count() == 0 || cols <= 0) return false;
    // A line the highlight marks is left to the runs, which draw the mark; one it leaves alone is drawn as
    // without a highlight, its cells as they are.
    if (displayLineHighlight && displayLineHighlight(terminal_, line, cols)) return false;
    if (selectedColumnsRange(selection, row, cols, terminal_.cols)) return false;
    // A laid-out row's cells come in visual order, each drawn from its own text or what the layout shows
    // instead (a joining form, a mirrored bracket): the runs place every cluster in its cell alike.
    const TerminalBidi::TextSource source = textSource();
    const std::optional<BidiRowLayout> layout =
        bidiLayout(row, cols, source, TerminalBidi::mayNeedBidi(line, cols, source));
    out.reserve(layout ? layout->visualCells.size() : size_t(cols));
    int64_t outputColumn = 0;
    for (size_t position = 0, logicalColumn = 0;;) {
        const std::optional<std::u32string>* display = nullptr;
        if (layout) {
            if (position >= layout->visualCells.size()) break;
            const BidiCell& visual = layout->visualCells[position++];
            logicalColumn = size_t(visual.logicalCol);
            if (visual.display) display = &visual.display;
        } else if (int64_t(logicalColumn) >= cols) {
            break;
        }
        const int64_t column = int64_t(logicalColumn);
        // The line may store fewer cells than `cols`; a column past its end reads the last stored
        // cell. With 3 cells and 5 columns, columns 3 and 4 both read cell 2.
        const CharData& cell = line[std::min(column, line.count() - 1)];
        const int width = std::max<int>(cell.width, 1);
        if (isLinkCell(row, cell, column, width)) return false;
        if (cell.attribute.style.contains(CharacterStyle::blink) && !textBlinkVisible) return false;
        PlainRowCell plain;
        plain.column = int(outputColumn);
        plain.width = width;
        plain.cell = &cell;
        if (!display && cell.code >= 0x20 && cell.code < 0x100) {
            plain.units[0] = char16_t(cell.code);
            plain.unitCount = 1;
        } else {
            const std::u32string own = cell.code == 0 ? std::u32string(U" ") : terminal_.character(cell.code);
            if (own.empty() || own.front() == KittyPlaceholder::placeholderCharacter) return false;
            const std::u32string& character = display ? **display : own;
            if (character.empty() || character.front() == KittyPlaceholder::placeholderCharacter) return false;
            // Such a cluster gets a variation selector added by the runs, which this path does not
            // do.
            if (UnicodeUtil::prefersTextPresentation(character)) return false;
            const uint32_t scalar = character.size() == 1 ? uint32_t(character.front()) : uint32_t(cell.code);
            if (colors_.customBlockGlyphs() && drawnAsCustomGlyph(scalar)) return false;
            const char32_t first = character.front();
            // One unit is enough outside the surrogate range; higher code points take a pair, so
            // U+1F600 becomes D83D and DE00. Only the rest, mainly clusters of several code
            // points, needs a string of its own.
            if (character.size() == 1 && (first < 0xD800 || (first >= 0xE000 && first < 0x10000))) {
                plain.units[0] = char16_t(first);
                plain.unitCount = 1;
            } else if (character.size() == 1 && first >= 0x10000 && first <= 0x10FFFF) {
                plain.units[0] = QChar::highSurrogate(first);
                plain.units[1] = QChar::lowSurrogate(first);
                plain.unitCount = 2;
            } else {
                plain.cluster = toQString(character);
            }
        }
        out.push_back(std::move(plain));
        // In stored order, stepping by the width skips the column that a wide cell also covers. A
        // layout names the next logical column itself, so there only the output column advances.
        if (!layout) logicalColumn += size_t(width);
        outputColumn += width;
    }
    return true;
}

// Walks the cells in display order and gathers text while the attributes stay the same. `flush`
// turns the gathered text into a run of the current segment, and `emitSegment` closes that
// segment. A segment holds cells of one width, so widths 1, 1, 2, 1 give three segments, at
// columns 0, 2 and 4.
ViewLineInfo TerminalRowRuns::buildAttributedString(int64_t row, const BufferLine& line, int64_t cols) {
    ViewLineInfo info;
    info.images = line.images;
    if (line.count() == 0 || cols <= 0) return info;

    const auto selected = selectedColumnsRange(selection, row, cols, terminal_.cols);

    const TerminalBidi::TextSource source = textSource();
    const bool mayNeedBidi = TerminalBidi::mayNeedBidi(line, cols, source);
    const std::optional<BidiRowLayout> layout = bidiLayout(row, cols, source, mayNeedBidi);
    // Text from a layout is already in visual order, and text that may need reordering but got no
    // layout is to stay as stored. Either way the run is marked so that it is not reordered again
    // when drawn.
    const bool directionOverride = layout.has_value() || mayNeedBidi;

    std::optional<LineHighlight> highlight;
    if (displayLineHighlight) highlight = displayLineHighlight(terminal_, line, cols);

    int64_t outputColumn = 0;
    int64_t logicalColumn = 0;
    size_t position = 0;
    QString pendingText;
    std::vector<int> pendingLengths;
    std::optional<TextAttributes> pendingAttributes;
    std::optional<SegmentBuilder> builder;
    // Holds everything that changes a run's attributes. A new condition that alters them below has
    // to be added here, or cells that differ in it would share a run.
    struct RunKey {
        Attribute attribute;
        bool link, selected, blinkHidden, highlighted;
        bool operator==(const RunKey&) const = default;
    };
    std::optional<RunKey> previousRun;

    // `ending`: the pending attributes are replaced next, so the run takes them over.
    auto flush = [&](bool ending = false) {
        // After a flush with `ending` the pending attributes have been moved from and must be
        // replaced before they are read again. The other callers go on using them, so there the
        // run gets a copy.
        if (!pendingText.isEmpty() && pendingAttributes) {
            if (builder) {
                if (ending) {
                    builder->append(pendingText, std::move(*pendingAttributes), pendingLengths);
                } else {
                    builder->append(pendingText, *pendingAttributes, pendingLengths);
                }
            }
            pendingText.clear();
            pendingLengths.clear();
        }
    };
    auto emitSegment = [&] {
        // A segment that got no run is dropped. Afterwards there is no builder, which makes the
        // next cell open a segment at its own column.
        if (builder && builder->segment.characterCount > 0) info.segments.push_back(std::move(builder->segment));
        builder.reset();
    };

    while (true) {
        std::optional<std::u32string> displayOverride;
        if (layout) {
            if (position >= layout->visualCells.size()) break;
            const BidiCell& visual = layout->visualCells[position++];
            logicalColumn = visual.logicalCol;
            displayOverride = visual.display;
        } else if (logicalColumn >= cols) {
            break;
        }
        const CharData& cell = line[std::min(logicalColumn, line.count() - 1)];
        const int width = std::max<int>(cell.width, 1);

        const bool link = isLinkCell(row, cell, logicalColumn, width);

        if (!builder || builder->segment.columnWidth != width) {
            // The gathered text belongs to the old segment, so it must go in before that one is
            // closed. The attributes are kept, as the next cell may continue them in the new
            // segment.
            flush();
            emitSegment();
            builder.emplace();
            builder->segment.column = int(outputColumn);
            builder->segment.columnWidth = width;
            // Most rows are one segment of one-unit cells.
            builder->segment.text.reserve(qsizetype(cols - outputColumn));
            builder->segment.utf16ToCellOrdinal.reserve(size_t(cols - outputColumn));
        }

        // The selection is compared with the column where the cell is shown, the highlight with
        // its logical column; in a laid-out row the two can differ. A selected cell does not take
        // the highlight.
        const bool isSelected = overlaps(selected, outputColumn, width);
        const bool highlighted = !isSelected && highlight && highlight->columns.first <= logicalColumn
            && logicalColumn < highlight->columns.second;
        const bool blinkHidden = cell.attribute.style.contains(CharacterStyle::blink) && !textBlinkVisible;

        const RunKey key{cell.attribute, link, isSelected, blinkHidden, highlighted};
        if (!(previousRun == key && pendingAttributes)) {
            flush(true);
            // A copy, because the steps below change it and the cached entry serves other cells.
            // Their order matters: hiding comes last, so blinking text stays hidden even when
            // selected, while its selection background remains.
            TextAttributes run = getAttributes(cell.attribute, link);
            if (highlighted) {
                run.foreground = highlight->color;
                // Decorations are recoloured only where they exist, so neither a highlight nor a
                // selection adds a line.
                if (run.underlineColor) run.underlineColor = highlight->color;
                if (run.strikethroughColor) run.strikethroughColor = highlight->color;
            }
            if (isSelected) {
                const QColor& fg = colors_.selectedTextForegroundColor();
                run.selectionBackground = colors_.selectedTextBackgroundColor();
                run.foreground = fg;
                if (run.underlineColor) run.underlineColor = fg;
                if (run.strikethroughColor) run.strikethroughColor = fg;
            }
            if (blinkHidden) {
                run.foreground = QColor(Qt::transparent);
                run.underlineColor.reset();
                run.underlineBits.reset();
                run.ondrelUnderlineStyle.reset();
                run.strikethroughColor.reset();
                run.strikethroughStyle.reset();
            }
            run.leftToRightOverride = directionOverride;
            pendingAttributes = std::move(run);
            previousRun = key;
        }

        // Most cells hold one Latin-1 letter or nothing, which is drawn as a space: no custom glyph, no
        // isolation, no presentation selector, nothing to look up.
        if (!displayOverride && (cell.code == 0 || (cell.code >= 0x20 && cell.code < 0x100)) && !blinkHidden) {
            pendingText += QChar(cell.code == 0 ? u' ' : char16_t(cell.code));
            pendingLengths.push_back(1);
            if (!layout) logicalColumn += width;
            outputColumn += width;
            continue;
        }

        std::u32string character;
        if (displayOverride) {
            character = *displayOverride;
        } else if (cell.code == 0) {
            character = U" ";
        } else {
            character = terminal_.character(cell.code);
        }
        // A Kitty image placeholder shows a piece of its picture, which the image layer draws; its own glyph
        // (and the diacritics naming the piece) would only show as a missing-glyph box.
        if (!character.empty() && character.front() == KittyPlaceholder::placeholderCharacter) character = U" ";
        const uint32_t scalar = character.size() == 1 ? uint32_t(character.front()) : uint32_t(cell.code);

        bool customItem = false;
        if (colors_.customBlockGlyphs() && !blinkHidden && drawnAsCustomGlyph(scalar)) {
            // Taken from the pending attributes, so a selection or highlight colours the custom
            // glyph as it does text.
            const QColor color =
                pendingAttributes->foreground.value_or(colors_.effectiveNativeForegroundColor());
            if (PowerlineRenderer::glyph(scalar)) {
                flush();
                info.powerlineGlyphs.push_back({int(outputColumn), width, scalar, color});
                customItem = true;
            } else if (scalar >= 0x2500 && scalar <= 0x257F) {
                flush();
                info.boxDrawings.push_back({int(outputColumn), width, scalar, color});
                customItem = true;
            } else if (scalar >= 0x2580 && scalar <= 0x259F) {
                if (auto rects = BlockElementMapping::rects(scalar)) {
                    flush();
                    info.blockElements.push_back({int(outputColumn), width, scalar, std::move(*rects), color});
                    customItem = true;
                }
            }
            static constexpr int oneUnit[] = {1};
            // A blank stands in for the glyph, which keeps the cell's place and background. It
            // goes straight into the segment, hence the flush in each branch above: "ab", a box
            // line and "c" give the runs "ab", " " and "c", with the box line recorded at column
            // 2.
            if (customItem && builder) builder->append(u" ", *pendingAttributes, oneUnit);
        }

        if (!customItem) {
            if (blinkHidden) {
                pendingText += QLatin1Char(' ');
                pendingLengths.push_back(1);
            } else if (layout && isolatedInBidiRow(character)) {
                // A segment of its own keeps this cluster from being shaped with its neighbours,
                // and closing it at once makes the next cell start another. Its column is the
                // place the layout gave it.
                flush();
                emitSegment();
                builder.emplace();
                builder->segment.column = int(outputColumn);
                builder->segment.columnWidth = width;
                const char32_t first = character.front();
                const char16_t unit = char16_t(first);
                const bool oneUnit = character.size() == 1 && (first < 0xD800 || (first >= 0xE000 && first < 0x10000));
                // The text is only a view, so `unit` or `wide` must live until `append` has copied
                // it. The string is built only when one unit cannot hold the cluster.
                const QString wide = oneUnit ? QString() : toQString(character);
                const QStringView text = oneUnit ? QStringView(&unit, 1) : QStringView(wide);
                const int units[] = {int(text.size())};
                // The run's font is kept; the draw pass resolves the fallback face per cluster.
                builder->append(text, *pendingAttributes, units);
                emitSegment();
            } else {
                const qsizetype before = pendingText.size();
                const char32_t first = character.empty() ? 0 : character.front();
                if (character.size() == 1 && (first < 0xD800 || (first >= 0xE000 && first < 0x10000))) {
                    pendingText += QChar(char16_t(character.front()));
                } else {
                    pendingText += toQString(character);
                }
                // U+FE0E asks for the text form instead of the emoji form. It is added before the
                // length is taken, so it counts towards the same cell: a one-unit character then
                // has length 2, and both units map to that cell.
                if (UnicodeUtil::prefersTextPresentation(character)) pendingText += QChar(0xFE0E);
                pendingLengths.push_back(int(pendingText.size() - before));
            }
        }

        if (!layout) logicalColumn += width;
        outputColumn += width;
    }
    // The last run is still pending when the loop ends and has to enter its segment before that is
    // closed.
    flush();
    emitSegment();
    return info;
}

} // namespace Ondrel
