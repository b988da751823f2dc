#include "OndrelView/GL/GLCellGrid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "OndrelView/GL/GLDrawData.h"

namespace Ondrel {

namespace {

// Nearer than this to a pixel's centre (and not on it), an edge could fall on either side of it, depending on
// how the records' sprite or triangle is rasterised: llvmpipe snaps vertices to 1/256 pixel.
constexpr double edgeMargin = 1.0 / 64;
// Glyph places are kept in 10 bits, sizes in 8, atlas texels in 14.
constexpr int placeLimit = 511;
constexpr int atlasLimit = 0x3FFF;
constexpr int sizeLimit = 255;
// The widest glyph the grid spreads over neighbouring cells.
constexpr int widestGlyphCells = 4;

bool clearOfCentres(double edge) {
    const double offset = std::abs(edge - std::floor(edge) - 0.5);
    return offset == 0 || offset > edgeMargin;
}

// The shader's look-up of a pixel's column and row, in the same single-precision steps.
int lookUpColumn(int x, float inverse) { return int(std::floor((float(x) + 0.5f) * inverse)); }
int lookUpSlot(int x, float inverse) { return int(std::ceil((float(x) + 1.0f) * inverse)) - 1; }
int lookUpRow(int y, float top, float inverse) { return int(std::ceil((top - (float(y) + 0.5f)) * inverse)) - 1; }

bool isWhole(float v) { return v == std::floor(v); }

// An opaque colour whose channels are whole 16-bit values as the records hold them (those of a QColor):
// red and green, and blue.
std::optional<std::pair<uint32_t, uint32_t>> packedBackground(const Float4& color) {
    if (color.a != 1.0f) return std::nullopt;
    uint32_t channels[3] = {0, 0, 0};
    int i = 0;
    for (float v : {color.r, color.g, color.b}) {
        const long k = std::lround(double(v) * 65535);
        if (k < 0 || k > 65535 || float(k) / 65535.0f != v) return std::nullopt;
        channels[i++] = uint32_t(k);
    }
    return std::pair{channels[0] | (channels[1] << 16), channels[2]};
}

// A glyph colour as 16-bit channels whose values times the fragment stage's scale give back its floats
// exactly: red and green, blue and alpha.
std::optional<std::pair<uint32_t, uint32_t>> packedForeground(const Float4& color) {
    uint32_t channels[4] = {0, 0, 0, 0};
    int i = 0;
    for (float v : {color.r, color.g, color.b, color.a}) {
        const long k = std::lround(double(v) * 65535);
        if (k < 0 || k > 65535 || float(k) * GridCell::channelScale != v) return std::nullopt;
        channels[i++] = uint32_t(k);
    }
    return std::pair{channels[0] | (channels[1] << 16), channels[2] | (channels[3] << 16)};
}

} // namespace

std::optional<CellGridGeometry> CellGridGeometry::make(double scale, double cellWidth, double cellHeight,
                                                       double viewWidth, double viewHeight, int cols, int rows) {
    if (cols < 1 || rows < 1 || !(scale > 0) || !(cellWidth > 0) || !(cellHeight > 0) ||
        !std::isfinite(scale * viewWidth) || !std::isfinite(scale * viewHeight)) {
        return std::nullopt;
    }
    CellGridGeometry g;
    g.cols_ = cols;
    g.rows_ = rows;
    // The edges exactly as the row builder computes its records' corners.
    g.columnEdges_.resize(size_t(cols) + 1);
    for (int c = 0; c <= cols; c++) g.columnEdges_[size_t(c)] = float(scale * cellWidth * c);
    g.rowBottoms_.resize(size_t(rows));
    g.rowTops_.resize(size_t(rows));
    for (int r = 0; r < rows; r++) {
        const double bottom = scale * (viewHeight - cellHeight * double(r + 1));
        g.rowBottoms_[size_t(r)] = float(bottom);
        g.rowTops_[size_t(r)] = float(bottom + scale * cellHeight);
    }
    for (float e : g.columnEdges_) {
        if (!clearOfCentres(e)) return std::nullopt;
    }
    for (int r = 0; r < rows; r++) {
        if (!clearOfCentres(g.rowBottoms_[size_t(r)]) || !clearOfCentres(g.rowTops_[size_t(r)])) return std::nullopt;
    }
    const int width = int(std::ceil(scale * viewWidth)) + 4;
    const int height = int(std::ceil(scale * viewHeight)) + 4;
    g.columnOfPixel_.assign(size_t(width), -1);
    for (int x = 0, c = 0; x < width; x++) {
        const double centre = x + 0.5;
        while (c < cols && centre >= double(g.columnEdges_[size_t(c) + 1])) c++;
        if (c < cols && centre >= double(g.columnEdges_[size_t(c)])) g.columnOfPixel_[size_t(x)] = c;
    }
    // A glyph standing on its cell's left edge stands on the whole pixel left of it: glyphs are looked up in
    // slots from one such pixel to the next.
    g.slotOfPixel_.assign(size_t(width), -1);
    for (int x = 0, c = 0; x < width; x++) {
        while (c < cols && double(x) >= std::floor(double(g.columnEdges_[size_t(c) + 1]))) c++;
        if (c < cols && double(x) >= std::floor(double(g.columnEdges_[size_t(c)]))) g.slotOfPixel_[size_t(x)] = c;
    }
    g.rowOfPixel_.assign(size_t(height), -1);
    for (int y = 0; y < height; y++) {
        const double centre = y + 0.5;
        for (int r = 0; r < rows; r++) {
            if (centre >= double(g.rowBottoms_[size_t(r)]) && centre < double(g.rowTops_[size_t(r)])) {
                g.rowOfPixel_[size_t(y)] = r;
                break;
            }
        }
    }
    // The single-precision look-ups: a few neighbours of the plain reciprocal are tried until one puts every
    // pixel in its own cell.
    const auto search = [](float start, auto&& agrees) -> std::optional<float> {
        float up = start;
        float down = start;
        for (int step = 0; step < 4; step++) {
            if (agrees(up)) return up;
            if (agrees(down)) return down;
            up = std::nextafter(up, INFINITY);
            down = std::nextafter(down, 0.0f);
        }
        return std::nullopt;
    };
    const auto columnsAgree = [&](float inverse) {
        for (int x = 0; x < width; x++) {
            const int found = lookUpColumn(x, inverse);
            if ((found >= 0 && found < cols ? found : -1) != g.columnOfPixel_[size_t(x)]) return false;
        }
        return true;
    };
    g.top_ = float(scale * viewHeight);
    const auto rowsAgree = [&](float inverse) {
        for (int y = 0; y < height; y++) {
            const int found = lookUpRow(y, g.top_, inverse);
            if ((found >= 0 && found < rows ? found : -1) != g.rowOfPixel_[size_t(y)]) return false;
        }
        return true;
    };
    const auto slotsAgree = [&](float inverse) {
        for (int x = 0; x < width; x++) {
            const int found = lookUpSlot(x, inverse);
            if ((found >= 0 && found < cols ? found : -1) != g.slotOfPixel_[size_t(x)]) return false;
        }
        return true;
    };
    const auto columns = search(float(1.0 / (scale * cellWidth)), columnsAgree);
    const auto slotInverse = search(float(1.0 / (scale * cellWidth)), slotsAgree);
    const auto rowsFound = search(float(1.0 / (scale * cellHeight)), rowsAgree);
    if (!columns || !slotInverse || !rowsFound) return std::nullopt;
    g.inverseCellWidth_ = *columns;
    g.inverseSlotWidth_ = *slotInverse;
    g.inverseCellHeight_ = *rowsFound;
    g.referenceCellWidth_ = float(scale * cellWidth);
    g.referenceCellHeight_ = float(scale * cellHeight);
    g.referenceTop_ = height;
    return g;
}

int CellGridGeometry::columnAt(int x) const {
    return x >= 0 && size_t(x) < columnOfPixel_.size() ? columnOfPixel_[size_t(x)] : -1;
}

int CellGridGeometry::slotAt(int x) const {
    return x >= 0 && size_t(x) < slotOfPixel_.size() ? slotOfPixel_[size_t(x)] : -1;
}

int CellGridGeometry::rowAt(int y) const {
    return y >= 0 && size_t(y) < rowOfPixel_.size() ? rowOfPixel_[size_t(y)] : -1;
}

std::pair<int, int> CellGridGeometry::columnsReached(float left, float right, bool inSlots) const {
    // Every pixel whose centre might lie in [left, right), and the columns they are in; pixels left of the
    // grid belong to none, nor do those right of it.
    const std::vector<int>& of = inSlots ? slotOfPixel_ : columnOfPixel_;
    const int first = std::max(0, int(std::floor(left)));
    const int last = std::min(int(of.size()) - 1, int(std::ceil(right)));
    int from = cols_;
    int to = -1;
    for (int x = first; x <= last; x++) {
        const int c = of[size_t(x)];
        if (c < 0) continue;
        from = std::min(from, c);
        to = std::max(to, c);
    }
    return {from, to};
}

ClipRect CellGridGeometry::glyphArea(const GridRow& row, int screenRow) const {
    const int firstCol = std::clamp(row.glyphsFrom, 0, cols_ - 1);
    const int lastCol = std::clamp(row.glyphsTo, firstCol, cols_ - 1);
    const float base = std::floor(rowBottoms_[size_t(std::clamp(screenRow, 0, rows_ - 1))]);
    return ClipRect{std::floor(columnEdges_[size_t(firstCol)]), base + float(row.glyphsBottom),
                    std::ceil(columnEdges_[size_t(lastCol) + 1]), base + float(row.glyphsTop)};
}

namespace {

// The first slot from `slot` on whose bit in `bits` is `set`, or `end` when there is none before it.
int nextSlotWhere(const std::vector<uint64_t>& bits, int slot, int end, bool set) {
    while (slot < end) {
        const size_t word = size_t(slot / 64);
        uint64_t remaining = word < bits.size() ? bits[word] : 0;
        if (!set) remaining = ~remaining;
        remaining >>= slot % 64;
        if (remaining != 0) return std::min(end, slot + std::countr_zero(remaining));
        slot = int(word + 1) * 64;
    }
    return end;
}

} // namespace

void CellGridGeometry::appendGlyphAreas(const GridRow& row, int screenRow, std::vector<ClipRect>& areas) const {
    const ClipRect whole = glyphArea(row, screenRow);
    const int firstCol = std::clamp(row.glyphsFrom, 0, cols_ - 1);
    const int lastCol = std::clamp(row.glyphsTo, firstCol, cols_ - 1);
    // A slot's pixels lie within its cell's edges rounded outward, so a piece from the left edge of its first
    // glyph slot to the right edge of its last holds all their pixels; two blank slots between pieces keep
    // them apart by at least a pixel.
    const int end = lastCol + 1;
    int from = nextSlotWhere(row.glyphSlots, firstCol, end, true);
    while (from < end) {
        int to = nextSlotWhere(row.glyphSlots, from, end, false) - 1;
        int next = nextSlotWhere(row.glyphSlots, to + 1, end, true);
        while (next < end && next - to - 1 < minimumGap) {
            to = nextSlotWhere(row.glyphSlots, next, end, false) - 1;
            next = nextSlotWhere(row.glyphSlots, to + 1, end, true);
        }
        ClipRect piece = whole;
        piece.minX = from == firstCol ? whole.minX : std::floor(columnEdges_[size_t(from)]);
        piece.maxX = to == lastCol ? whole.maxX : std::ceil(columnEdges_[size_t(to) + 1]);
        if (!areas.empty() && areas.back().minY == piece.minY && areas.back().maxY == piece.maxY) {
            piece.minX = std::max(piece.minX, areas.back().maxX);
        }
        if (piece.maxX > piece.minX) areas.push_back(piece);
        from = next;
    }
}

ClipRect CellGridGeometry::area(int firstRow, int lastRow, int firstCol, int lastCol) const {
    firstRow = std::clamp(firstRow, 0, rows_ - 1);
    lastRow = std::clamp(lastRow, firstRow, rows_ - 1);
    firstCol = std::clamp(firstCol, 0, cols_ - 1);
    lastCol = std::clamp(lastCol, firstCol, cols_ - 1);
    return ClipRect{std::floor(columnEdges_[size_t(firstCol)]), std::floor(rowBottoms_[size_t(lastRow)]),
                    std::ceil(columnEdges_[size_t(lastCol) + 1]), std::ceil(rowTops_[size_t(firstRow)])};
}

std::optional<int> CellGridGeometry::columnStarting(float x) const {
    const auto found = std::lower_bound(columnEdges_.begin(), columnEdges_.end(), x);
    if (found == columnEdges_.end() || *found != x) return std::nullopt;
    return int(found - columnEdges_.begin());
}

GridRowWriter::GridRowWriter(const CellGridGeometry* geometry, int row, int atlasSide, bool recordsOnly, GridRow& grid,
                             RowDrawData& records)
    : geometry_(geometry && row >= 0 && row < geometry->rows() ? geometry : nullptr), row_(row),
      side_(float(atlasSide)), taking_(geometry_ && !recordsOnly && (atlasSide & (atlasSide - 1)) == 0), grid_(grid),
      records_(records) {
    // The cells' allocation is kept for the row built again.
    std::vector<GridCell> cells = std::move(grid_.cells);
    std::vector<uint8_t> above = std::move(grid_.above);
    std::vector<uint64_t> glyphSlots = std::move(grid_.glyphSlots);
    grid_ = GridRow{};
    grid_.cells = std::move(cells);
    grid_.cells.clear();
    grid_.above = std::move(above);
    grid_.glyphSlots = std::move(glyphSlots);
    grid_.glyphSlots.clear();
    if (!geometry_) return;
    if (std::find(grid_.above.begin(), grid_.above.end(), 1) != grid_.above.end()) keptGlyphs_ = grid_.above;
    rowBottom_ = geometry_->rowBottoms_[size_t(row)];
    rowHeight_ = geometry_->rowTops_[size_t(row)] - rowBottom_;
}

GridCell* GridRowWriter::cells() {
    if (grid_.cells.empty()) grid_.cells.assign(size_t(geometry_->cols()), GridCell{});
    return grid_.cells.data();
}

void GridRowWriter::keep(std::vector<uint8_t>& mask, float left, float right) {
    if (mask.empty()) mask.assign(size_t(geometry_->cols()), 0);
    const auto [from, to] = geometry_->columnsReached(left, right, &mask == &keptGlyphs_);
    for (int c = from; c <= to; c++) mask[size_t(c)] = 1;
}

bool GridRowWriter::kept(const std::vector<uint8_t>& mask, int first, int last) {
    if (mask.empty()) return false;
    for (int c = first; c <= last; c++) {
        if (mask[size_t(c)]) return true;
    }
    return false;
}

void GridRowWriter::background(const ColorCell& cell) {
    if (taking_ && cell.position.y == rowBottom_ && cell.size.y == rowHeight_) {
        const std::optional<int> start = geometry_->columnStarting(cell.position.x);
        const std::optional<int> end = start ? geometry_->columnStarting(cell.position.x + cell.size.x) : std::nullopt;
        // The cells' own edges, exactly: their width as the records compute it.
        if (end && *end > *start &&
            geometry_->columnEdges_[size_t(*end)] - geometry_->columnEdges_[size_t(*start)] == cell.size.x &&
            backgroundOfCells(*start, *end, cell.color)) {
            return;
        }
    }
    records_.backgroundCells.push_back(cell);
    if (taking_) keep(keptBackgrounds_, cell.position.x, cell.position.x + cell.size.x);
}

bool GridRowWriter::backgroundOfCells(int start, int end, const Float4& color) {
    if (!taking_ || start < 0 || end > geometry_->cols() || end <= start || kept(keptBackgrounds_, start, end - 1)) {
        return false;
    }
    const auto packed = packedBackground(color);
    if (!packed) return false;
    GridCell* row = cells();
    for (int c = start; c < end; c++) {
        if (row[c].holdsBackground()) return false;
    }
    for (int c = start; c < end; c++) {
        row[c].backgroundRedGreen = packed->first;
        row[c].backgroundBlueFlags = GridCell::hasBackground | packed->second;
    }
    grid_.backgroundsFrom = grid_.backgroundsTo < 0 ? start : std::min(grid_.backgroundsFrom, start);
    grid_.backgroundsTo = std::max(grid_.backgroundsTo, end - 1);
    grid_.backgrounds += end - start;
    return true;
}

void GridRowWriter::grayGlyph(const TextCell& cell) {
    if (taking_ && take(cell)) return;
    keptGrayGlyph(cell);
}

void GridRowWriter::keptGrayGlyph(const TextCell& cell) {
    records_.glyphCellsGray.push_back(cell);
    if (!geometry_) return;
    if (taking_) keep(keptGlyphs_, cell.position.x, cell.position.x + cell.size.x);
    // Pixels below this row's bottom edge belong to the rows below.
    if (cell.position.y < rowBottom_) {
        const int lowest = geometry_->rowAt(int(std::ceil(double(cell.position.y) - 0.5)));
        const int reach = (lowest < 0 ? geometry_->rows() - 1 : lowest) - row_;
        grid_.reachesDown = std::max(grid_.reachesDown, reach);
        if (reach > 0) {
            if (grid_.below.empty()) grid_.below.assign(size_t(geometry_->cols()), 0);
            const auto [from, to] = geometry_->columnsReached(cell.position.x, cell.position.x + cell.size.x, true);
            for (int c = from; c <= to; c++) grid_.below[size_t(c)] = 1;
        }
    }
}

bool GridRowWriter::take(const TextCell& cell) {
    const float ax = cell.texOrigin.x * side_;
    const float ay = cell.texOrigin.y * side_;
    // Drawn at the image's own size on whole pixels, from whole texels: the grid reads the very texels.
    const bool whole = isWhole(cell.position.x) && isWhole(cell.position.y) && isWhole(cell.size.x) &&
                       isWhole(cell.size.y) && isWhole(ax) && isWhole(ay);
    const bool within = std::abs(cell.position.x) < 1e6f && std::abs(cell.position.y) < 1e6f && cell.size.x >= 1 &&
                        cell.size.y >= 1 && cell.size.x <= sizeLimit && cell.size.y <= sizeLimit && ax >= 0 &&
                        ay >= 0 && ax <= atlasLimit && ay <= atlasLimit;
    if (!whole || !within || cell.texSize.x * side_ != cell.size.x || cell.texSize.y * side_ != cell.size.y) {
        return false;
    }
    return glyphAt(int(cell.position.x), int(cell.position.y), int(cell.size.x), int(cell.size.y), int(ax), int(ay),
                   cell.color);
}

bool GridRowWriter::glyphAt(int x0, int y0, int w, int h, int ax, int ay, const Float4& color) {
    if (!taking_ || w < 1 || h < 1 || w > sizeLimit || h > sizeLimit || ax < 0 || ay < 0 || ax > atlasLimit ||
        ay > atlasLimit) {
        return false;
    }
    if (!packedColor_ || !(*packedColor_ == color)) {
        packedColor_ = color;
        packed_ = packedForeground(color);
    }
    const auto& packed = packed_;
    if (!packed) return false;
    const int first = geometry_->slotAt(x0);
    const int last = geometry_->slotAt(x0 + w - 1);
    if (first < 0 || last < first || last - first >= widestGlyphCells || geometry_->rowAt(y0) != row_ ||
        geometry_->rowAt(y0 + h - 1) != row_) {
        return false;
    }
    // The grid draws before every grayscale record: a glyph goes into it only when no record before it, still a
    // record, reaches its cells, since that record was drawn under it.
    if (kept(keptGlyphs_, first, last)) return false;
    // The rows are counted downward for the place: the image's top row from the cell's reference row.
    const int dy = (geometry_->referenceTop_ - y0 - h) - geometry_->referenceY(row_);
    if (std::abs(dy) > placeLimit) return false;
    for (int c = first; c <= last; c++) {
        if (std::abs(x0 - geometry_->referenceX(c)) > placeLimit) return false;
    }
    GridCell* row = cells();
    for (int c = first; c <= last; c++) {
        if (row[c].holdsGlyph()) return false;
    }
    const uint32_t atlas = uint32_t(ax) | (uint32_t(ay) << 14) | ((uint32_t(w) & 0xFu) << 28);
    const uint32_t place = ((uint32_t(dy) & 0x3FFu) << 10) | (uint32_t(h) << 20) | ((uint32_t(w) >> 4) << 28);
    for (int c = first; c <= last; c++) {
        GridCell& g = row[c];
        g.atlas = atlas;
        g.place = place | (uint32_t(x0 - geometry_->referenceX(c)) & 0x3FFu);
        g.foregroundRedGreen = packed->first;
        g.foregroundBlueAlpha = packed->second;
    }
    const int base = int(std::floor(rowBottom_));
    grid_.glyphsBottom = grid_.glyphs == 0 ? y0 - base : std::min(grid_.glyphsBottom, y0 - base);
    grid_.glyphsTop = grid_.glyphs == 0 ? y0 + h - base : std::max(grid_.glyphsTop, y0 + h - base);
    grid_.glyphsFrom = grid_.glyphsTo < 0 ? first : std::min(grid_.glyphsFrom, first);
    grid_.glyphsTo = std::max(grid_.glyphsTo, last);
    if (grid_.glyphSlots.empty()) grid_.glyphSlots.assign(size_t(geometry_->cols() + 63) / 64, 0);
    for (int c = first; c <= last; c++) grid_.glyphSlots[size_t(c / 64)] |= uint64_t(1) << (c % 64);
    grid_.glyphs++;
    return true;
}

} // namespace Ondrel
