#pragma once

// Compares two pictures of the same terminal screen drawn by two renderers (header only). Cells whose
// reference pixels are all one colour must match pixel for pixel within ±2 per channel; cells with ink
// (text, shapes, scaled pictures) must carry about as much ink (within a fifth), centred within half a
// device pixel of the reference. In cells the caller names as loose (double-width and double-height rows,
// where one renderer may stretch glyph images the other draws at twice the size; glyphs scaled to fit their
// slot; line patterns two renderers cut differently) ink may differ by a third and its centre by one and a
// half pixels. Pixels outside the grid count as solid. Also the difference picture
// for a person to look at.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>

namespace OndrelViewTest {

struct ScreenComparison {
    int solidPixelsOff = 0;
    int inkCellsOff = 0;
    int cellsCompared = 0;
    std::vector<std::string> notes; // the first few failures, for the test log

    bool passed() const { return solidPixelsOff == 0 && inkCellsOff == 0; }
    std::string summary() const {
        std::string out = std::to_string(solidPixelsOff) + " solid pixels and " + std::to_string(inkCellsOff) +
                          " ink cells differ";
        for (const auto& note : notes) out += "\n  " + note;
        return out;
    }
};

namespace screen_comparison_detail {

inline int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

struct Ink {
    double amount = 0; // in pixels of full ink
    double x = 0;
    double y = 0;
};

inline Ink inkOf(const QImage& image, int x0, int y0, int x1, int y1, QRgb background) {
    Ink ink;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            const double w = channelDistance(image.pixel(x, y), background) / 255.0;
            ink.amount += w;
            ink.x += w * x;
            ink.y += w * y;
        }
    }
    if (ink.amount > 0) {
        ink.x /= ink.amount;
        ink.y /= ink.amount;
    }
    return ink;
}

} // namespace screen_comparison_detail

// `cellWidth` × `cellHeight` device pixels per cell, `cols` × `rows` cells from the top-left corner.
inline ScreenComparison compareScreens(const QImage& referenceIn, const QImage& candidateIn, int cellWidth,
                                       int cellHeight, int cols, int rows,
                                       const std::function<bool(int col, int row)>& loose = {}) {
    using namespace screen_comparison_detail;
    ScreenComparison result;
    const QImage reference = referenceIn.convertToFormat(QImage::Format_RGB32);
    const QImage candidate = candidateIn.convertToFormat(QImage::Format_RGB32);
    if (reference.size() != candidate.size()) {
        result.solidPixelsOff = reference.width() * reference.height();
        result.notes.push_back("sizes differ");
        return result;
    }
    auto note = [&](const std::string& text) {
        if (result.notes.size() < 12) result.notes.push_back(text);
    };
    const int gridWidth = std::min(reference.width(), cellWidth * cols);
    const int gridHeight = std::min(reference.height(), cellHeight * rows);
    for (int y = 0; y < reference.height(); y++) {
        for (int x = 0; x < reference.width(); x++) {
            if (x < gridWidth && y < gridHeight) continue;
            if (channelDistance(reference.pixel(x, y), candidate.pixel(x, y)) > 2) {
                result.solidPixelsOff++;
                note("outside the grid at " + std::to_string(x) + "," + std::to_string(y));
            }
        }
    }
    for (int row = 0; row < rows; row++) {
        for (int col = 0; col < cols; col++) {
            const int x0 = col * cellWidth, y0 = row * cellHeight;
            const int x1 = std::min(x0 + cellWidth, gridWidth), y1 = std::min(y0 + cellHeight, gridHeight);
            if (x1 <= x0 || y1 <= y0) continue;
            result.cellsCompared++;
            std::map<QRgb, int> counts;
            for (int y = y0; y < y1; y++) {
                for (int x = x0; x < x1; x++) counts[reference.pixel(x, y)]++;
            }
            const QRgb background =
                std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
            bool solid = true;
            for (int y = y0; y < y1 && solid; y++) {
                for (int x = x0; x < x1 && solid; x++) solid = channelDistance(reference.pixel(x, y), background) <= 2;
            }
            const std::string where = "cell " + std::to_string(col) + "," + std::to_string(row);
            if (solid) {
                int off = 0;
                for (int y = y0; y < y1; y++) {
                    for (int x = x0; x < x1; x++) off += channelDistance(reference.pixel(x, y), candidate.pixel(x, y)) > 2;
                }
                if (off) note(where + ": " + std::to_string(off) + " solid pixels differ");
                result.solidPixelsOff += off;
                continue;
            }
            const Ink want = inkOf(reference, x0, y0, x1, y1, background);
            const Ink got = inkOf(candidate, x0, y0, x1, y1, background);
            const bool stretched = loose && loose(col, row);
            const bool amount =
                std::abs(got.amount - want.amount) <= std::max(2.0, (stretched ? 0.34 : 0.2) * want.amount);
            const bool centred =
                want.amount < 3 || std::hypot(got.x - want.x, got.y - want.y) <= (stretched ? 1.5 : 0.5);
            if (!amount || !centred) {
                result.inkCellsOff++;
                note(where + ": ink " + std::to_string(got.amount) + " vs " + std::to_string(want.amount) +
                     ", centre off by " + std::to_string(std::hypot(got.x - want.x, got.y - want.y)));
            }
        }
    }
    return result;
}

// Each pixel's largest channel difference, amplified, on black.
inline QImage differenceImage(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    QImage out(x.size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    if (x.size() != y.size()) return out;
    for (int row = 0; row < x.height(); row++) {
        for (int col = 0; col < x.width(); col++) {
            const int d = std::min(255, 4 * screen_comparison_detail::channelDistance(x.pixel(col, row), y.pixel(col, row)));
            out.setPixel(col, row, qRgb(d, d, d));
        }
    }
    return out;
}

} // namespace OndrelViewTest
