// Engine headers come before any Qt header: Qt defines `slots` as a macro.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/CharData.h"
#include "Ondrel/Graphics/KittyGraphicsState.h"
#include "Ondrel/Graphics/KittyPlaceholder.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/Images/InlineImagePainter.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QPainter>

#include "OndrelView/Images/InlineImageDecoder.h"
#include "OndrelView/Images/InlineImageStripe.h"

namespace Ondrel {

// A scale that is not finite or not positive becomes 1, because the Kitty pixel offsets are
// divided by it later. Virtual placements of both screens sit in one map, so those of the screen
// not showing are left out here. The records are copied and grouped by image id, which lets
// drawPlaceholders look them up per cell.
InlineImagePainter::InlineImagePainter(Terminal& terminal, QSizeF cell, qreal scale)
    : terminal_(terminal), cell_(cell), scale_(std::isfinite(scale) && scale > 0 ? scale : 1) {
    const bool alternate = terminal.isCurrentBufferAlternate();
    for (const auto& [key, record] : terminal.kittyGraphicsState().placementsByKey) {
        if (record.isVirtual && record.isAlternateBuffer == alternate) {
            virtualPlacements_[record.imageId].push_back(record);
        }
    }
}

void InlineImagePainter::drawRows(QPainter& painter, const QRectF& dirtyRect, int64_t bufferOffset, Layer layer) {
    if (cell_.height() <= 0 || cell_.width() <= 0) return;
    Buffer& buffer = terminal_.getBuffer();
    // With cells 20 high, a dirty area from 45 to 75 and bufferOffset 100, this gives rows 102 to
    // 103. The loop then clamps the range to rows the buffer holds.
    const int64_t firstRow = bufferOffset + int64_t(std::trunc(dirtyRect.top() / cell_.height()));
    const int64_t lastRow = bufferOffset + int64_t(std::trunc(dirtyRect.bottom() / cell_.height()));
    for (int64_t row = std::max<int64_t>(firstRow, 0); row <= lastRow && row < buffer.lines().count(); row++) {
        const BufferLineRef& line = buffer.lines()[row];
        if (!line) continue;
        // The top is relative to the view, not the buffer: row 102 under offset 100 lands at 40
        // when cells are 20 high.
        drawRow(painter, row, *line, qreal(row - bufferOffset) * cell_.height(), layer);
    }
}

void InlineImagePainter::drawRow(QPainter& painter, int64_t row, const BufferLine& line, qreal top, Layer layer) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Placeholder pieces go first, so stripes on the same row cover them. Without virtual
    // placements the scan over the row's cells is skipped.
    if (layer == Layer::aboveText && !virtualPlacements_.empty()) drawPlaceholders(painter, row, line, top);
    drawStripes(painter, line, top, layer);
    painter.restore();
}

void InlineImagePainter::drawStripes(QPainter& painter, const BufferLine& line, qreal top, Layer layer) {
    if (!line.images || line.images->empty()) return;
    std::vector<const InlineImageStripe*> kitty;
    std::vector<const InlineImageStripe*> other;
    for (const auto& image : *line.images) {
        const auto* stripe = dynamic_cast<const InlineImageStripe*>(image.get());
        if (!stripe || stripe->image.isNull()) continue;
        if (!stripe->kittyIsKitty()) {
            // The two tests must agree: a negative z-index is taken only in the belowText pass and
            // zero or more only in the aboveText pass, so a stripe is painted once per pair of
            // passes.
            other.push_back(stripe);
        } else if ((stripe->kittyZIndex() < 0) == (layer == Layer::belowText)) {
            kitty.push_back(stripe);
        }
    }
    // Lower z-indexes are painted first and end up underneath; at equal z-index the lower image id
    // does, with a missing id counting as 0. The sort is stable, so full ties keep their order on
    // the line.
    std::stable_sort(kitty.begin(), kitty.end(), [](const InlineImageStripe* a, const InlineImageStripe* b) {
        if (a->kittyZIndex() != b->kittyZIndex()) return a->kittyZIndex() < b->kittyZIndex();
        return a->kittyImageId().value_or(0) < b->kittyImageId().value_or(0);
    });
    // Kitty pixel offsets are device pixels of the first cell and move the picture right and down.
    for (const InlineImageStripe* stripe : kitty) {
        // Only the offset is divided by the scale: 6 device pixels at scale 2 shift the stripe by
        // 3 logical pixels, while its width and height are logical already.
        const QRectF target(qreal(stripe->kittyPixelOffsetX()) / scale_ + cell_.width() * qreal(stripe->col()),
                            qreal(stripe->kittyPixelOffsetY()) / scale_ + top, qreal(stripe->pixelWidth()),
                            qreal(stripe->pixelHeight()));
        painter.drawImage(target, stripe->image);
    }
    if (layer != Layer::aboveText) return;
    for (const InlineImageStripe* stripe : other) {
        const QRectF target(cell_.width() * qreal(stripe->col()), top, qreal(stripe->pixelWidth()),
                            qreal(stripe->pixelHeight()));
        painter.drawImage(target, stripe->image);
    }
}

void InlineImagePainter::drawPlaceholders(QPainter& painter, int64_t row, const BufferLine& line, qreal top) {
    const int64_t count = std::min<int64_t>(line.count(), terminal_.cols);
    // In the Kitty protocol a placeholder may leave out diacritics and continue from the cell to
    // its left. The decoder therefore gets that cell and its attribute, and anything that is not a
    // placeholder must reset both, or a later run would continue across the gap.
    std::optional<KittyPlaceholderCell> previous;
    std::optional<Attribute> previousAttribute;
    for (int64_t col = 0; col < count; col++) {
        const CharData& data = line[col];
        // Ordinary text is turned away by its first scalar without building its cluster.
        if (data.width == 0 || (data.isSimpleRune() && data.code != int32_t(KittyPlaceholder::placeholderCharacter))) {
            previous.reset();
            previousAttribute.reset();
            continue;
        }
        const GraphemeCluster character = terminal_.getCharacter(data);
        const auto cell =
            KittyPlaceholderDecoder::decode(character, data.attribute, row, col, previous, previousAttribute);
        // Remembered before the lookups below, so a cell whose placement or image is not found
        // still serves its right neighbour.
        previous = cell;
        previousAttribute = cell ? std::optional<Attribute>(data.attribute) : std::nullopt;
        if (!cell) continue;

        const auto placements = virtualPlacements_.find(cell->imageId);
        if (placements == virtualPlacements_.end()) continue;
        const KittyPlacementRecord* placement = nullptr;
        for (const KittyPlacementRecord& record : placements->second) {
            // Placement id 0 accepts any placement of the image, and the first one that contains
            // the cell wins. For 4 columns by 2 rows, placeholder column 3 in row 1 fits, but
            // column 4 does not.
            if ((cell->placementId == 0 || record.placementId == cell->placementId) && record.cols > 0
                && record.rows > 0 && cell->placeholderCol < record.cols && cell->placeholderRow < record.rows) {
                placement = &record;
                break;
            }
        }
        if (!placement) continue;
        const PlaceholderImage* image = placeholderImage(cell->imageId);
        if (!image) continue;
        // The rectangle of the whole picture is worked back from this one cell. A cell at column
        // 10 showing placeholder column 3 puts the left edge at column 7, and placeholder row 2
        // puts the top two cell heights above this row.
        const QRectF whole(qreal(placement->pixelOffsetX) / scale_
                               + cell_.width() * qreal(cell->col - cell->placeholderCol),
                           qreal(placement->pixelOffsetY) / scale_ + top - cell_.height() * qreal(cell->placeholderRow),
                           cell_.width() * qreal(placement->cols), cell_.height() * qreal(placement->rows));
        if (whole.width() <= 0 || whole.height() <= 0) continue;
        painter.save();
        // The whole picture is drawn for each cell and cut to that cell. Intersecting keeps the
        // clip the caller had set, and the save and restore around it stop one cell's clip from
        // narrowing the next.
        painter.setClipRect(QRectF(cell_.width() * qreal(cell->col), top, cell_.width(), cell_.height()),
                            Qt::IntersectClip);
        painter.drawImage(kittyAspectFitRect(image->size, whole), image->image);
        painter.restore();
    }
}

// An empty optional in the cache records a failed read. The returned pointer stays good while the
// painter lives, since std::map does not move its entries on insertion.
const InlineImagePainter::PlaceholderImage* InlineImagePainter::placeholderImage(uint32_t imageId) {
    if (auto found = placeholderImages_.find(imageId); found != placeholderImages_.end()) {
        return found->second ? &*found->second : nullptr;
    }
    std::optional<PlaceholderImage> result;
    const auto& images = terminal_.kittyGraphicsState().imagesById;
    if (auto stored = images.find(imageId); stored != images.end()) {
        const KittyGraphicsPayload& payload = stored->second.payload;
        if (const auto* rgba = payload.asRgba()) {
            // The engine keeps straight RGBA; premultiplied here, once.
            if (rgba->width > 0 && rgba->height > 0 && rgba->width <= INT32_MAX / 4
                && rgba->bytes.size() >= size_t(rgba->width) * size_t(rgba->height) * 4) {
                // This QImage only borrows the engine's bytes. The conversion to another format
                // allocates its own pixels, so the cached picture does not depend on the payload
                // afterwards.
                const QImage straight(rgba->bytes.data(), int(rgba->width), int(rgba->height), int(rgba->width * 4),
                                      QImage::Format_RGBA8888);
                result = PlaceholderImage{straight.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                          QSizeF(qreal(rgba->width), qreal(rgba->height))};
            }
        } else if (const auto* encoded = payload.asPng()) {
            if (auto decoded = decodeInlineImage(encoded->bytes, terminal_, true)) {
                result = PlaceholderImage{std::move(decoded->image), decoded->pointSize};
            }
        }
    }
    // A picture that cannot be read is not tried again for the other cells of this pass.
    auto& stored = placeholderImages_[imageId] = std::move(result);
    return stored ? &*stored : nullptr;
}

} // namespace Ondrel
