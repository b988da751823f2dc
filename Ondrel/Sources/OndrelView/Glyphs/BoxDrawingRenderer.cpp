/*
 * Draws a box-drawing character by sending its code point down one of four routes: straight arms,
 * dashes, a rounded corner or diagonals. draw moves the painter to the cell's corner, rescales it
 * to one unit per device pixel and stores the colour as the brush; the helpers depend on that
 * state and read the colour back from the brush. Straight strokes end up in Canvas::box, which
 * works in integers and clips to the cell, while curves and diagonals use antialiased paths under
 * a clip of their own. cellFrame and baseThicknessPx give a caller the snapped geometry and stroke
 * width to pass in.
 */
#include "OndrelView/Glyphs/BoxDrawingRenderer.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <QPainter>
#include <QPainterPath>

namespace Ondrel {

// For 0x250C, whose right and down arms are light, this gives 1 << 8 | 1 << 16, or 0x00010100.
uint32_t Lines::packed() const {
    return uint32_t(up) | uint32_t(right) << 8 | uint32_t(down) << 16 | uint32_t(left) << 24;
}

// The inverse of packed, so the byte order here and there must change together.
Lines Lines::unpacked(uint32_t word) {
    return Lines{LineStyle(word & 0xFF), LineStyle(word >> 8 & 0xFF), LineStyle(word >> 16 & 0xFF),
                 LineStyle(word >> 24 & 0xFF)};
}

namespace BoxDrawingRenderer {

namespace {

constexpr auto N = LineStyle::none;
constexpr auto L = LineStyle::light;
constexpr auto H = LineStyle::heavy;
constexpr auto D = LineStyle::double_;

// Each entry lists its arms clockwise from the top: up, right, down, left. Dashed lines, rounded
// corners and diagonals have no entry, and draw relies on that to send them to its other branches.
const std::unordered_map<uint32_t, Lines>& lineTable() {
    static const std::unordered_map<uint32_t, Lines> table{
    {0x2500, {N, L, N, L}}, // ─
    {0x2501, {N, H, N, H}}, // ━
    {0x2502, {L, N, L, N}}, // │
    {0x2503, {H, N, H, N}}, // ┃
    {0x250C, {N, L, L, N}}, // ┌
    {0x250D, {N, H, L, N}}, // ┍
    {0x250E, {N, L, H, N}}, // ┎
    {0x250F, {N, H, H, N}}, // ┏
    {0x2510, {N, N, L, L}}, // ┐
    {0x2511, {N, N, L, H}}, // ┑
    {0x2512, {N, N, H, L}}, // ┒
    {0x2513, {N, N, H, H}}, // ┓
    {0x2514, {L, L, N, N}}, // └
    {0x2515, {L, H, N, N}}, // ┕
    {0x2516, {H, L, N, N}}, // ┖
    {0x2517, {H, H, N, N}}, // ┗
    {0x2518, {L, N, N, L}}, // ┘
    {0x2519, {L, N, N, H}}, // ┙
    {0x251A, {H, N, N, L}}, // ┚
    {0x251B, {H, N, N, H}}, // ┛
    {0x251C, {L, L, L, N}}, // ├
    {0x251D, {L, H, L, N}}, // ┝
    {0x251E, {H, L, L, N}}, // ┞
    {0x251F, {L, L, H, N}}, // ┟
    {0x2520, {H, L, H, N}}, // ┠
    {0x2521, {H, H, L, N}}, // ┡
    {0x2522, {L, H, H, N}}, // ┢
    {0x2523, {H, H, H, N}}, // ┣
    {0x2524, {L, N, L, L}}, // ┤
    {0x2525, {L, N, L, H}}, // ┥
    {0x2526, {H, N, L, L}}, // ┦
    {0x2527, {L, N, H, L}}, // ┧
    {0x2528, {H, N, H, L}}, // ┨
    {0x2529, {H, N, L, H}}, // ┩
    {0x252A, {L, N, H, H}}, // ┪
    {0x252B, {H, N, H, H}}, // ┫
    {0x252C, {N, L, L, L}}, // ┬
    {0x252D, {N, L, L, H}}, // ┭
    {0x252E, {N, H, L, L}}, // ┮
    {0x252F, {N, H, L, H}}, // ┯
    {0x2530, {N, L, H, L}}, // ┰
    {0x2531, {N, L, H, H}}, // ┱
    {0x2532, {N, H, H, L}}, // ┲
    {0x2533, {N, H, H, H}}, // ┳
    {0x2534, {L, L, N, L}}, // ┴
    {0x2535, {L, L, N, H}}, // ┵
    {0x2536, {L, H, N, L}}, // ┶
    {0x2537, {L, H, N, H}}, // ┷
    {0x2538, {H, L, N, L}}, // ┸
    {0x2539, {H, L, N, H}}, // ┹
    {0x253A, {H, H, N, L}}, // ┺
    {0x253B, {H, H, N, H}}, // ┻
    {0x253C, {L, L, L, L}}, // ┼
    {0x253D, {L, L, L, H}}, // ┽
    {0x253E, {L, H, L, L}}, // ┾
    {0x253F, {L, H, L, H}}, // ┿
    {0x2540, {H, L, L, L}}, // ╀
    {0x2541, {L, L, H, L}}, // ╁
    {0x2542, {H, L, H, L}}, // ╂
    {0x2543, {H, L, L, H}}, // ╃
    {0x2544, {H, H, L, L}}, // ╄
    {0x2545, {L, L, H, H}}, // ╅
    {0x2546, {L, H, H, L}}, // ╆
    {0x2547, {H, H, L, H}}, // ╇
    {0x2548, {L, H, H, H}}, // ╈
    {0x2549, {H, L, H, H}}, // ╉
    {0x254A, {H, H, H, L}}, // ╊
    {0x254B, {H, H, H, H}}, // ╋
    {0x2550, {N, D, N, D}}, // ═
    {0x2551, {D, N, D, N}}, // ║
    {0x2552, {N, D, L, N}}, // ╒
    {0x2553, {N, L, D, N}}, // ╓
    {0x2554, {N, D, D, N}}, // ╔
    {0x2555, {N, N, L, D}}, // ╕
    {0x2556, {N, N, D, L}}, // ╖
    {0x2557, {N, N, D, D}}, // ╗
    {0x2558, {L, D, N, N}}, // ╘
    {0x2559, {D, L, N, N}}, // ╙
    {0x255A, {D, D, N, N}}, // ╚
    {0x255B, {L, N, N, D}}, // ╛
    {0x255C, {D, N, N, L}}, // ╜
    {0x255D, {D, N, N, D}}, // ╝
    {0x255E, {L, D, L, N}}, // ╞
    {0x255F, {D, L, D, N}}, // ╟
    {0x2560, {D, D, D, N}}, // ╠
    {0x2561, {L, N, L, D}}, // ╡
    {0x2562, {D, N, D, L}}, // ╢
    {0x2563, {D, N, D, D}}, // ╣
    {0x2564, {N, D, L, D}}, // ╤
    {0x2565, {N, L, D, L}}, // ╥
    {0x2566, {N, D, D, D}}, // ╦
    {0x2567, {L, D, N, D}}, // ╧
    {0x2568, {D, L, N, L}}, // ╨
    {0x2569, {D, D, N, D}}, // ╩
    {0x256A, {L, D, L, D}}, // ╪
    {0x256B, {D, L, D, L}}, // ╫
    {0x256C, {D, D, D, D}}, // ╬
    {0x2574, {N, N, N, L}}, // ╴
    {0x2575, {L, N, N, N}}, // ╵
    {0x2576, {N, L, N, N}}, // ╶
    {0x2577, {N, N, L, N}}, // ╷
    {0x2578, {N, N, N, H}}, // ╸
    {0x2579, {H, N, N, N}}, // ╹
    {0x257A, {N, H, N, N}}, // ╺
    {0x257B, {N, N, H, N}}, // ╻
    {0x257C, {N, H, N, L}}, // ╼
    {0x257D, {L, N, H, N}}, // ╽
    {0x257E, {N, L, N, H}}, // ╾
    {0x257F, {H, N, L, N}}, // ╿
    };
    return table;
}

// Halves go away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
int roundHalfAway(qreal v) {
    return static_cast<int>(std::lround(v));
}

// Used to centre strokes. A stroke wider than the cell leaves a negative remainder, which becomes
// 0 so that the stroke starts at the edge; an odd remainder of 5 gives 2, leaving the spare pixel
// on the right or at the bottom.
int half(int v) {
    return std::max(0, v) / 2;
}

// The pixel grid of one cell: whole device pixels from the cell's top-left corner, y downward.
struct Canvas {
    QPainter& painter;
    int widthPx;
    int heightPx;
    int minThicknessPx;

    // The end coordinates are exclusive, so boxes that share a coordinate touch without
    // overlapping. Clamping keeps strokes out of neighbouring cells, and a box that is empty or
    // reversed after it is dropped.
    void box(int x0, int y0, int x1, int y1) const {
        x0 = std::clamp(x0, 0, widthPx);
        x1 = std::clamp(x1, 0, widthPx);
        y0 = std::clamp(y0, 0, heightPx);
        y1 = std::clamp(y1, 0, heightPx);
        if (x0 >= x1 || y0 >= y1) {
            return;
        }
        painter.fillRect(QRect(x0, y0, x1 - x0, y1 - y0), painter.brush());
    }
    // Here y is the top edge of the stroke and its thickness grows downward; in vline, x is the
    // left edge and the thickness grows to the right.
    void hline(int x1, int x2, int y, int t) const { box(x1, y, x2, y + t); }
    void vline(int y1, int y2, int x, int t) const { box(x, y1, x + t, y2); }
};

// Works out the bands that light, heavy and double strokes occupy on both axes, then how far each
// arm runs into the centre, and finally fills the arms one by one. The middle section matters
// most: an arm that stops short leaves a notch at the junction, and one that goes too far sticks
// out on the other side.
void linesChar(const Lines& lines, const Canvas& c, int light) {
    const int W = c.widthPx;
    const int Ht = c.heightPx;
    const int L2 = 2 * light;

    // In a cell 10 by 20 with light = 2, the light band is rows 9 to 11, the heavy band 8 to 12,
    // and the double line has rails at 7 to 9 and 11 to 13 with the light band as its gap. Across,
    // the same bands are columns 4 to 6, 3 to 7, and rails at 2 to 4 and 6 to 8.
    const int lTop = half(Ht - light);
    const int lBottom = std::min(lTop + light, Ht);
    const int hTop = half(Ht - L2);
    const int hBottom = std::min(hTop + L2, Ht);
    const int dTop = std::max(0, lTop - light);
    const int dBottom = std::min(lBottom + light, Ht);
    const int lLeft = half(W - light);
    const int lRight = std::min(lLeft + light, W);
    const int hLeft = half(W - L2);
    const int hRight = std::min(hLeft + L2, W);
    const int dLeft = std::max(0, lLeft - light);
    const int dRight = std::min(lRight + light, W);

    // The binding goes by position, so these names must follow the order of the fields in Lines.
    const auto [up, right, down, left] = lines;
    const bool horizontalHeavy = left == H || right == H;
    const bool verticalHeavy = up == H || down == H;

    // upBottom is where the upper arm ends and downTop where the lower arm begins. Where both
    // exist they may overlap, which closes the centre.
    int upBottom, downTop;
    if (horizontalHeavy) {
        // A heavy horizontal arm is the thickest thing to cross, so vertical arms run to its far
        // edge and fill the outer corner.
        upBottom = hBottom;
        downTop = hTop;
    } else if (left == right && up != down) {
        // With no horizontal arms, a vertical arm covers the whole light band, so a half line
        // reaches just past the middle. With two equal ones the upper arm stops at lTop: for
        // 0x2567 that is row 9, the lower edge of the upper rail, which leaves the gap between the
        // rails open.
        const bool bare = left == N;
        upBottom = bare ? lBottom : lTop;
        downTop = bare ? lTop : lBottom;
    } else if (left == D || right == D) {
        // Corners and crossings with a double line span both rails. In 0x2552 the lower arm starts
        // at row 7, level with the top of the upper rail.
        upBottom = dBottom;
        downTop = dTop;
    } else {
        upBottom = lBottom;
        downTop = lTop;
    }

    // The same choice with the axes exchanged: leftRight is where the left arm ends and rightLeft
    // where the right arm begins.
    int leftRight, rightLeft;
    if (verticalHeavy) {
        leftRight = hRight;
        rightLeft = hLeft;
    } else if (up == down && left != right) {
        const bool bare = up == N;
        leftRight = bare ? lRight : lLeft;
        rightLeft = bare ? lLeft : lRight;
    } else if (up == D || down == D) {
        leftRight = dRight;
        rightLeft = dLeft;
    } else {
        leftRight = lRight;
        rightLeft = lLeft;
    }

    switch (up) {
    case L: c.box(lLeft, 0, lRight, upBottom); break;
    case H: c.box(hLeft, 0, hRight, upBottom); break;
    case D:
        // Where two double arms meet, the rail on the inner side of the turn stops early and the
        // outer one goes all the way round. For 0x255D in the 10 by 20 cell, the left rail ends at
        // row 9 and the right rail at row 13, matching a left arm whose upper rail ends at column
        // 4 and whose lower rail ends at column 8.
        c.box(dLeft, 0, lLeft, left == D ? lTop : upBottom);
        c.box(lRight, 0, dRight, right == D ? lTop : upBottom);
        break;
    case N: break;
    }
    switch (right) {
    case L: c.box(rightLeft, lTop, W, lBottom); break;
    case H: c.box(rightLeft, hTop, W, hBottom); break;
    case D:
        // Each rail looks at the vertical arm on its own side: the upper rail gives way to a
        // double upper arm, the lower rail to a double lower arm.
        c.box(up == D ? lRight : rightLeft, dTop, W, lTop);
        c.box(down == D ? lRight : rightLeft, lBottom, W, dBottom);
        break;
    case N: break;
    }
    switch (down) {
    case L: c.box(lLeft, downTop, lRight, Ht); break;
    case H: c.box(hLeft, downTop, hRight, Ht); break;
    case D:
        c.box(dLeft, left == D ? lBottom : downTop, lLeft, Ht);
        c.box(lRight, right == D ? lBottom : downTop, dRight, Ht);
        break;
    case N: break;
    }
    switch (left) {
    case L: c.box(0, lTop, leftRight, lBottom); break;
    case H: c.box(0, hTop, leftRight, hBottom); break;
    case D:
        c.box(0, dTop, up == D ? lLeft : leftRight, lTop);
        c.box(0, lBottom, down == D ? lLeft : leftRight, dBottom);
        break;
    case N: break;
    }
}

// Dashes along one axis of `length` pixels; the first starts `lead` pixels in.
template <typename Stroke>
void dashes(int count, int length, int desiredGap, bool leadingHalfGap, Stroke stroke) {
    // The gap is capped so that gaps take at most half the length. With 3 dashes in 20 pixels and
    // a desired gap of 4, the gap is 3, each dash gets 3 pixels and the 2 left over go to the
    // first two dashes.
    const int gap = std::min(length / (2 * count), desiredGap);
    const int dash = (length - count * gap) / count;
    int extra = (length - count * gap) % count;
    // A leading half gap splits one gap across the cell edge. In that example the dashes are 1 to
    // 5, 8 to 12 and 15 to 18, so 2 empty pixels at the end and 1 at the start of the next cell
    // make a full gap of 3.
    int pos = leadingHalfGap ? half(gap) : 0;
    for (int i = 0; i < count; i++) {
        int end = pos + dash;
        if (extra > 0) {
            end++;
            extra--;
        }
        stroke(pos, end);
        pos = end + gap;
    }
}

void dashHorizontal(int count, int t, int desiredGap, const Canvas& c, int baseThicknessPx) {
    if (count < 2 || count > 4) {
        return;
    }
    // Below two pixels per dash the gap would round down to 0, so a solid line is drawn instead.
    // It uses the base thickness, not t, even for a heavy character.
    if (c.widthPx < 2 * count) {
        const int b = std::max(1, baseThicknessPx);
        c.hline(0, c.widthPx, half(c.heightPx - b), b);
        return;
    }
    const int y = half(c.heightPx - t);
    dashes(count, c.widthPx, desiredGap, true, [&](int from, int to) { c.hline(from, to, y, t); });
}

void dashVertical(int count, int t, int desiredGap, const Canvas& c, int baseThicknessPx) {
    if (count < 2 || count > 4) {
        return;
    }
    if (c.heightPx < 2 * count) {
        const int b = std::max(1, baseThicknessPx);
        c.vline(0, c.heightPx, half(c.widthPx - b), b);
        return;
    }
    const int x = half(c.widthPx - t);
    // Vertical dashes start at the top edge and leave a whole gap at the bottom, unlike horizontal
    // ones, which split it between both sides.
    dashes(count, c.heightPx, desiredGap, false, [&](int from, int to) { c.vline(from, to, x, t); });
}

void arc(Corner corner, int t, const Canvas& c) {
    const int W = c.widthPx;
    const int Ht = c.heightPx;
    const int top = half(Ht - t);
    const int left = half(W - t);
    const qreal cy = top + t / 2.0;
    const qreal cx = left + t / 2.0;
    const qreal smaller = std::min(W, Ht);
    // The radius is three tenths of the shorter side, less when a thick stroke would otherwise
    // push the ring past the cell. In a 10 by 20 cell with t = 2 it is min(3, 4) = 3, which puts
    // the ring between radii 2 and 4.
    const qreal radius = std::min(0.3 * smaller, std::max(0.0, 0.5 * smaller - t / 2.0));

    const auto clampV = [&](qreal v) { return std::clamp(static_cast<int>(v), 0, Ht); };
    const auto clampH = [&](qreal v) { return std::clamp(static_cast<int>(v), 0, W); };
    const bool armUp = corner == Corner::topLeft || corner == Corner::topRight;
    const bool armLeft = corner == Corner::topLeft || corner == Corner::bottomLeft;
    // The straight arm ends level with the ring's centre. Rounding goes toward the curve, so a
    // fractional position gives a small overlap and not a gap.
    if (armUp) {
        c.vline(0, clampV(std::ceil(cy - radius)), left, t);
    } else {
        c.vline(clampV(std::floor(cy + radius)), Ht, left, t);
    }
    if (armLeft) {
        c.hline(0, clampH(std::ceil(cx - radius)), top, t);
    } else {
        c.hline(clampH(std::floor(cx + radius)), W, top, t);
    }

    const qreal outer = radius + t / 2.0;
    const qreal inner = radius - t / 2.0;
    if (outer <= 0) {
        return;
    }
    const QPointF centre(armLeft ? cx - radius : cx + radius, armUp ? cy - radius : cy + radius);
    // The quadrant between the ring's centre and the cell corner it faces.
    const QRectF clip(QPointF(armLeft ? centre.x() : 0, armUp ? centre.y() : 0),
                      QPointF(armLeft ? W : centre.x(), armUp ? Ht : centre.y()));
    QPainterPath ring;
    // With the odd-even rule the inner ellipse cuts a hole in the outer one. When the stroke is
    // too thick to leave a hole, the disc is filled solid.
    ring.setFillRule(inner > 0 ? Qt::OddEvenFill : Qt::WindingFill);
    ring.addEllipse(centre, outer, outer);
    if (inner > 0) {
        ring.addEllipse(centre, inner, inner);
    }
    c.painter.save();
    c.painter.setRenderHint(QPainter::Antialiasing, true);
    c.painter.setClipRect(clip, Qt::IntersectClip);
    c.painter.fillPath(ring, c.painter.brush());
    c.painter.restore();
}

void diagonal(bool upperRightToLowerLeft, int light, const Canvas& c) {
    int w = std::max(light, c.minThicknessPx);
    // Strokes thicker than one pixel get one more: light = 2 is drawn at 3, light = 1 stays at 1.
    if (w > 1) {
        w += 1;
    }
    const qreal W = c.widthPx;
    const qreal Ht = c.heightPx;
    // The overshoot is split in the ratio of the sides so that the slope does not change. In a 10
    // by 20 cell f is 0.5 and g is 1, so the line covers 10.5 across and 21 down, still 1 to 2.
    // Both sides must be at least 1, which draw ensures.
    const qreal f = std::min(1.0, W / Ht);
    const qreal g = std::min(1.0, Ht / W);
    QPainterPath path;
    if (upperRightToLowerLeft) {
        path.moveTo(W + f / 2, -g / 2);
        path.lineTo(-f / 2, Ht + g / 2);
    } else {
        path.moveTo(-f / 2, -g / 2);
        path.lineTo(W + f / 2, Ht + g / 2);
    }
    c.painter.save();
    c.painter.setRenderHint(QPainter::Antialiasing, true);
    // The stroke runs half a pixel step past the corners so that diagonals of neighbouring cells meet;
    // the clip keeps its thickness from painting into those neighbours.
    c.painter.setClipRect(QRect(0, 0, c.widthPx, c.heightPx), Qt::IntersectClip);
    QPen pen(c.painter.brush().color(), w, Qt::SolidLine, Qt::FlatCap);
    c.painter.strokePath(path, pen);
    c.painter.restore();
}

struct Dash {
    uint32_t codePoint;
    bool horizontal;
    int count;
    bool heavy;
};

constexpr Dash dashTable[] = {
    {0x2504, true, 3, false}, {0x2505, true, 3, true},  {0x2506, false, 3, false}, {0x2507, false, 3, true},
    {0x2508, true, 4, false}, {0x2509, true, 4, true},  {0x250A, false, 4, false}, {0x250B, false, 4, true},
    {0x254C, true, 2, false}, {0x254D, true, 2, true},  {0x254E, false, 2, false}, {0x254F, false, 2, true},
};

// Returns the gap that is wished for; dashes may lower it. At light = 2 the triple dash 0x2504
// asks for 4 pixels, but a cell 10 wide allows only 10 / 6 = 1.
int dashGap(const Dash& dash, int light) {
    switch (dash.codePoint) {
    case 0x254C:
        return light;
    case 0x254D:
    case 0x254E:
    case 0x254F:
        return 2 * light;
    default:
        return std::max(4, light);
    }
}

} // namespace

std::optional<Lines> lines(uint32_t codePoint) {
    const auto& table = lineTable();
    if (const auto it = table.find(codePoint); it != table.end()) {
        return it->second;
    }
    return std::nullopt;
}

int baseThicknessPx(qreal scale, qreal underlineThickness) {
    // At scale 2 with an underline of 1 point, the candidates are 1, 2 and 2.7 rounded to 3, so
    // the result is 3.
    return std::max({1, roundHalfAway(scale), roundHalfAway(scale * underlineThickness * 1.35)});
}

// The cell size is rounded before it is multiplied by the column, so that every column has the
// same pixel width. A width of 8.4 at scale 2 is 17 pixels, and column 3 starts 51 pixels in, not
// at 50.4. The scale must not be 0, since the results are divided by it.
CellFrame cellFrame(QPointF lineOrigin, int column, int columnWidth, QSizeF cellSize, qreal scale) {
    const int cellWidthPx = std::max(1, roundHalfAway(scale * cellSize.width()));
    const int cellHeightPx = std::max(1, roundHalfAway(scale * cellSize.height()));
    return CellFrame{QPointF((roundHalfAway(lineOrigin.x() * scale) + cellWidthPx * column) / scale,
                             roundHalfAway(lineOrigin.y() * scale) / scale),
                     QSizeF(cellWidthPx * columnWidth / scale, cellHeightPx / scale)};
}

void draw(QPainter& painter, uint32_t codePoint, QPointF cellOrigin, QSizeF cellSize, qreal scale,
          const QColor& color, int baseThicknessPx) {
    // The scale is tested before it is used as a divisor below.
    if (codePoint < 0x2500 || codePoint > 0x257F || scale <= 0) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // From here on one unit is one device pixel, counted from the cell's top-left corner.
    painter.translate(cellOrigin);
    painter.scale(1 / scale, 1 / scale);
    const Canvas canvas{painter, std::max(1, roundHalfAway(cellSize.width() * scale)),
                        std::max(1, roundHalfAway(cellSize.height() * scale)), std::max(1, roundHalfAway(scale))};
    // A light stroke is never thinner than one point in device pixels: at scale 2 a base thickness
    // of 1 still gives 2.
    const int light = std::max(baseThicknessPx, canvas.minThicknessPx);

    if (const auto arms = lines(codePoint)) {
        linesChar(*arms, canvas, light);
    } else if (const auto dash = std::find_if(std::begin(dashTable), std::end(dashTable),
                                              [&](const Dash& d) { return d.codePoint == codePoint; });
               dash != std::end(dashTable)) {
        const int t = dash->heavy ? 2 * light : light;
        if (dash->horizontal) {
            dashHorizontal(dash->count, t, dashGap(*dash, light), canvas, baseThicknessPx);
        } else {
            dashVertical(dash->count, t, dashGap(*dash, light), canvas, baseThicknessPx);
        }
    } else {
        // What remains are rounded corners and diagonals. The Corner value names where the arms
        // lead, so 0x256D, whose arms go right and down, is bottomRight.
        switch (codePoint) {
        case 0x256D: arc(Corner::bottomRight, std::max(1, light), canvas); break;
        case 0x256E: arc(Corner::bottomLeft, std::max(1, light), canvas); break;
        case 0x256F: arc(Corner::topLeft, std::max(1, light), canvas); break;
        case 0x2570: arc(Corner::topRight, std::max(1, light), canvas); break;
        case 0x2571: diagonal(true, light, canvas); break;
        case 0x2572: diagonal(false, light, canvas); break;
        case 0x2573:
            diagonal(true, light, canvas);
            diagonal(false, light, canvas);
            break;
        default: break;
        }
    }
    painter.restore();
}

} // namespace BoxDrawingRenderer

} // namespace Ondrel
