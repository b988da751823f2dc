#include "OndrelView/GL/GLCellGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "OndrelView/GL/GLDrawData.h"

namespace Ondrel {

namespace {

// Nearer than this to a pixel's centre (and not on it), an edge could fall on either side of it, depending on
// how the records' sprite or triangle is rasterised: llvmpipe snaps vertices to 1/256 pixel.
constexpr double edgeMargin = 1.0 / 64;
// Glyph places are kept in 12 bits, sizes in 8.
constexpr int placeLimit = 2047;
constexpr int sizeLimit = 255;
// The widest glyph the grid spreads over neighbouring cells.
constexpr int widestGlyphCells = 4;

bool clearOfCentres(double edge) {
    const double offset = std::abs(edge - std::floor(edge) - 0.5);
    return offset == 0 || offset > edgeMargin;
}

// The shader's look-up of a pixel's column and row, in the same single-precision steps.
int lookUpColumn(int x, float inverse) { return int(std::floor((float(x) + 0.5f) * inverse)); }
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

uint32_t floatBits(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

void mark(std::vector<bool>& mask, std::pair<int, int> columns) {
    for (int c = columns.first; c <= columns.second; c++) mask[size_t(c)] = true;
}

bool anyMarked(const std::vector<bool>& mask, int first, int last) {
    for (int c = first; c <= last; c++) {
        if (mask[size_t(c)]) return true;
    }
    return false;
}

} // namespace

std::optional<CellGridGeometry> CellGridGeometry::make(double scale, double cellWidth, double cellHeight,
                                                       double viewWidth, double viewHeight, int cols, int rows) {
    if (cols < 1 || rows < 1 || !(scale > 0) || !(cellWidth > 0) || !(cellHeight > 0) || !std::isfinite(scale * viewWidth) ||
        !std::isfinite(scale * viewHeight)) {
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
    const auto columns = search(float(1.0 / (scale * cellWidth)), columnsAgree);
    const auto rowsFound = search(float(1.0 / (scale * cellHeight)), rowsAgree);
    if (!columns || !rowsFound) return std::nullopt;
    g.inverseCellWidth_ = *columns;
    g.inverseCellHeight_ = *rowsFound;
    g.referenceCellWidth_ = float(scale * cellWidth);
    g.referenceCellHeight_ = float(scale * cellHeight);
    g.referenceTop_ = height;
    return g;
}

int CellGridGeometry::columnAt(int x) const {
    return x >= 0 && size_t(x) < columnOfPixel_.size() ? columnOfPixel_[size_t(x)] : -1;
}

int CellGridGeometry::rowAt(int y) const { return y >= 0 && size_t(y) < rowOfPixel_.size() ? rowOfPixel_[size_t(y)] : -1; }

std::pair<int, int> CellGridGeometry::columnsReached(float left, float right) const {
    // Every pixel whose centre might lie in [left, right), and the columns they are in; pixels left of the
    // grid belong to none, nor do those right of it.
    const int first = std::max(0, int(std::floor(left)));
    const int last = std::min(int(columnOfPixel_.size()) - 1, int(std::ceil(right)));
    int from = cols_;
    int to = -1;
    for (int x = first; x <= last; x++) {
        const int c = columnOfPixel_[size_t(x)];
        if (c < 0) continue;
        from = std::min(from, c);
        to = std::max(to, c);
    }
    return {from, to};
}

GLBand CellGridGeometry::band(int first, int last) const {
    if (first > last || first < 0 || last >= rows_) return GLBand{};
    return GLBand{std::floor(rowBottoms_[size_t(last)]) - 1, std::ceil(rowTops_[size_t(first)]) + 1};
}

void CellGridGeometry::take(RowDrawData& data, int row, int atlasSide, bool recordsOnly, GridRow& out) const {
    out = GridRow{};
    if (row < 0 || row >= rows_) return;
    const auto ensureCells = [&] {
        if (out.cells.empty()) out.cells.assign(size_t(cols_), GridCell{});
    };
    // Backgrounds that fill whole cells of this row.
    if (!recordsOnly && !data.backgroundCells.empty()) {
        const float bottom = rowBottoms_[size_t(row)];
        const float height = rowTops_[size_t(row)] - bottom;
        std::vector<bool> kept(size_t(cols_), false);
        std::vector<ColorCell> remaining;
        for (const ColorCell& cell : data.backgroundCells) {
            const auto first = std::lower_bound(columnEdges_.begin(), columnEdges_.end(), cell.position.x);
            const int start = int(first - columnEdges_.begin());
            int end = -1;
            if (first != columnEdges_.end() && *first == cell.position.x) {
                for (int c = start + 1; c <= cols_; c++) {
                    const float size = columnEdges_[size_t(c)] - columnEdges_[size_t(start)];
                    if (size == cell.size.x) {
                        end = c;
                        break;
                    }
                    if (size > cell.size.x) break;
                }
            }
            const auto color = packedBackground(cell.color);
            bool taken = false;
            if (end > start && color && cell.position.y == bottom && cell.size.y == height && !anyMarked(kept, start, end - 1)) {
                bool free = true;
                if (!out.cells.empty()) {
                    for (int c = start; c < end && free; c++) free = !out.cells[size_t(c)].holdsBackground();
                }
                if (free) {
                    ensureCells();
                    for (int c = start; c < end; c++) {
                        GridCell& g = out.cells[size_t(c)];
                        g.backgroundRedGreen = color->first;
                        g.backgroundBlueFlags = (g.backgroundBlueFlags & 0xFFFF0000u) | GridCell::hasBackground | color->second;
                        out.backgrounds++;
                    }
                    taken = true;
                }
            }
            if (taken) continue;
            remaining.push_back(cell);
            mark(kept, columnsReached(cell.position.x, cell.position.x + cell.size.x));
        }
        data.backgroundCells = std::move(remaining);
    }
    // Grayscale glyphs drawn at their own size inside cells of this row. The grid draws before every
    // grayscale record, so a glyph may go into it only when no record before it, still a record, reaches its
    // cells: such a record was drawn under it.
    std::vector<bool> kept(size_t(cols_), false);
    std::vector<TextCell> remaining;
    const float side = float(atlasSide);
    const float rowBottomEdge = rowBottoms_[size_t(row)];
    for (const TextCell& cell : data.glyphCellsGray) {
        bool taken = false;
        const float ax = cell.texOrigin.x * side;
        const float ay = cell.texOrigin.y * side;
        if (!recordsOnly && isWhole(cell.position.x) && isWhole(cell.position.y) && isWhole(cell.size.x) &&
            isWhole(cell.size.y) && cell.size.x >= 1 && cell.size.y >= 1 && cell.size.x <= sizeLimit &&
            cell.size.y <= sizeLimit && isWhole(ax) && isWhole(ay) && ax >= 0 && ay >= 0 && ax < 65536 && ay < 65536 &&
            cell.texSize.x * side == cell.size.x && cell.texSize.y * side == cell.size.y) {
            const int x0 = int(cell.position.x);
            const int y0 = int(cell.position.y);
            const int w = int(cell.size.x);
            const int h = int(cell.size.y);
            const int first = columnAt(x0);
            const int last = columnAt(x0 + w - 1);
            if (first >= 0 && last >= first && last - first < widestGlyphCells && rowAt(y0) == row &&
                rowAt(y0 + h - 1) == row && !anyMarked(kept, first, last)) {
                bool free = true;
                if (!out.cells.empty()) {
                    for (int c = first; c <= last && free; c++) free = !out.cells[size_t(c)].holdsGlyph();
                }
                // The rows are counted downward for the place: the image's top row from the cell's reference.
                const int dy = (referenceTop_ - y0 - h) - referenceY(row);
                bool fits = free && std::abs(dy) <= placeLimit;
                for (int c = first; c <= last && fits; c++) fits = std::abs(x0 - referenceX(c)) <= placeLimit;
                if (fits) {
                    ensureCells();
                    for (int c = first; c <= last; c++) {
                        GridCell& g = out.cells[size_t(c)];
                        const int dx = x0 - referenceX(c);
                        g.backgroundBlueFlags = (g.backgroundBlueFlags & 0x0001FFFFu) | GridCell::hasGlyph | (uint32_t(w) << 24);
                        g.atlas = uint32_t(ax) | (uint32_t(ay) << 16);
                        g.place = (uint32_t(dx) & 0xFFFu) | ((uint32_t(dy) & 0xFFFu) << 12) | (uint32_t(h) << 24);
                        g.foreground[0] = floatBits(cell.color.r);
                        g.foreground[1] = floatBits(cell.color.g);
                        g.foreground[2] = floatBits(cell.color.b);
                        g.foreground[3] = floatBits(cell.color.a);
                    }
                    out.glyphs++;
                    taken = true;
                }
            }
        }
        if (taken) continue;
        remaining.push_back(cell);
        mark(kept, columnsReached(cell.position.x, cell.position.x + cell.size.x));
        // Pixels below this row's bottom edge belong to the rows below.
        if (cell.position.y < rowBottomEdge) {
            const int lowest = rowAt(int(std::ceil(double(cell.position.y) - 0.5)));
            out.reachesDown = std::max(out.reachesDown, (lowest < 0 ? rows_ - 1 : lowest) - row);
        }
    }
    data.glyphCellsGray = std::move(remaining);
}

} // namespace Ondrel
