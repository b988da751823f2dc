#pragma once

// Paints the pictures of terminal rows into any QPainter: the stripes attached to each line (Kitty placements
// below or above the text by their z-index, then sixel and OSC 1337 images) and the pieces of virtual Kitty
// placements that Unicode placeholder cells show. One painter serves one paint pass: it gathers the virtual
// placements of the active screen once and decodes each placeholder image at most once. GUI thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Graphics/KittyPlacement.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace Ondrel {

class Terminal;

class InlineImagePainter {
public:
    enum class Layer {
        belowText, // Kitty placements with a negative z-index
        aboveText, // placeholder cells, Kitty placements with z-index 0 or more, then other pictures
    };

    // `cell` is the cell size in logical pixels; `scale` the device pixels per logical pixel that Kitty pixel
    // offsets are measured in.
    InlineImagePainter(Terminal& terminal, QSizeF cell, qreal scale);

    // Paints one layer of buffer row `row` (absolute), whose top edge is at `top`.
    void drawRow(QPainter& painter, int64_t row, const BufferLine& line, qreal top, Layer layer);

    // Paints one layer of every row meeting `dirtyRect` in a view whose first row is buffer row `bufferOffset`.
    void drawRows(QPainter& painter, const QRectF& dirtyRect, int64_t bufferOffset, Layer layer);

private:
    struct PlaceholderImage {
        QImage image;
        QSizeF size;
    };

    Terminal& terminal_;
    QSizeF cell_;
    qreal scale_;
    std::map<uint32_t, std::vector<KittyPlacementRecord>> virtualPlacements_;
    std::map<uint32_t, std::optional<PlaceholderImage>> placeholderImages_;

    void drawStripes(QPainter& painter, const BufferLine& line, qreal top, Layer layer);
    void drawPlaceholders(QPainter& painter, int64_t row, const BufferLine& line, qreal top);
    const PlaceholderImage* placeholderImage(uint32_t imageId);
};

} // namespace Ondrel
