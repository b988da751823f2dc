/*
 * Plays the terminal's part for Kitty graphics tests, with a normal and an alternate screen. feed
 * hands a command to the graphics handler, and sendResponse stores replies until takeReplies
 * collects them. The two image creation methods log their call and pass a pixel size to
 * insertImage, which turns it into a cell grid, records the placement and attaches one strip per
 * row while cmdIndex moves the cursor down. The shared context decides whether an image counts as
 * a Kitty placement or a plain image.
 */
#include "Support/KittyTestHost.h"

#include "Support/BufferTestSupport.h"

#include <algorithm>

namespace OndrelTest {

using namespace Ondrel;

KittyTestHost::KittyTestHost(int64_t cols, int64_t rows, KittyGraphicsConfiguration configuration,
                             std::optional<int64_t> scrollback)
    : cols_(cols), rows_(rows), configuration(configuration), loader(configuration),
      normal(cols, rows, 8, scrollback), alt(cols, rows, 8, std::nullopt)
{
    normal.fillViewportRows();
    alt.fillViewportRows();
    // Each scroll handler refers to its own buffer member, so the host has to stay where it was
    // constructed.
    installScroll(normal);
    installScroll(alt);
}

void KittyTestHost::feed(const std::string& command)
{
    std::vector<uint8_t> bytes(command.begin(), command.end());
    graphics().handleKittyGraphics(bytes);
}

std::vector<std::string> KittyTestHost::takeReplies()
{
    std::vector<std::string> texts;
    for (const auto& bytes : responses) {
        size_t head = (!bytes.empty() && bytes[0] == 0x9F) ? 1 : 2;
        size_t tail = (!bytes.empty() && bytes.back() == 0x9C) ? 1 : 2;
        texts.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(head),
                           bytes.end() - static_cast<std::ptrdiff_t>(tail));
    }
    // Emptying the list means a test sees each reply once, and the next call returns just what
    // arrived since.
    responses.clear();
    return texts;
}

void KittyTestHost::sendResponse(std::span<const uint8_t> bytes)
{
    responses.emplace_back(bytes.begin(), bytes.end());
}

void KittyTestHost::attachPlacement(Buffer& buffer, uint32_t imageId, std::optional<uint32_t> placementId,
                                    int64_t col, int64_t row, int64_t cols, int64_t rows, int64_t zIndex)
{
    for (int64_t k = 0; k < std::max<int64_t>(rows, 1); k++) {
        auto strip = std::make_shared<KittyTestStrip>();
        strip->imageId = imageId;
        strip->placementId = placementId;
        strip->col_ = col;
        strip->kittyCol_ = col;
        strip->kittyRow_ = row;
        strip->cols = cols;
        strip->rows = rows;
        strip->zIndex = zIndex;
        buffer.attachImage(strip, row + k);
    }
}

// Counts strips rather than placements, so one that is three rows tall adds 3. Without a
// placementId, every placement of the image is counted.
int64_t KittyTestHost::stripCount(Buffer& buffer, uint32_t imageId, std::optional<uint32_t> placementId)
{
    int64_t n = 0;
    for (int64_t i = 0; i < buffer.lines().count(); i++) {
        const BufferLineRef& line = buffer.lines()[i];
        if (!line->images) {
            continue;
        }
        for (const auto& image : *line->images) {
            KittyPlacementImage* strip = asKittyStrip(image);
            if (strip && strip->kittyImageId() == imageId && (!placementId || strip->kittyPlacementId() == placementId)) {
                n++;
            }
        }
    }
    return n;
}

void KittyTestHost::createImageFromBitmap(std::vector<uint8_t>& bytes, int64_t width, int64_t height)
{
    imageCalls.push_back({true, bytes, width, height, context});
    insertImage(width, height);
}

void KittyTestHost::createImage(const std::vector<uint8_t>& data, ImageSizeRequest, ImageSizeRequest, bool)
{
    // Logged before the size is known, so a test can also see calls whose data turns out to be
    // unreadable.
    imageCalls.push_back({false, data, 0, 0, context});
    std::optional<KittyPixelSize> size = loader.kittyPngPixelSize(data);
    if (!size) {
        if (context) {
            context->placementRejected = true;
        }
        return;
    }
    insertImage(size->width, size->height);
}

void KittyTestHost::insertImage(int64_t pixelWidth, int64_t pixelHeight)
{
    Buffer& screen = buffer();
    const int64_t cellWidth = cellSize ? cellSize->width : 10;
    const int64_t cellHeight = cellSize ? cellSize->height : 20;
    // Rounds up so that a partly covered cell counts: with the default 10 x 20 cell, 25 x 41
    // pixels take (25 + 9) / 10 = 3 columns and (41 + 19) / 20 = 3 rows. A request given in cells
    // replaces either result.
    int64_t gridCols = (pixelWidth + cellWidth - 1) / cellWidth;
    int64_t gridRows = (pixelHeight + cellHeight - 1) / cellHeight;
    if (context) {
        if (context->widthRequest.kind == ImageSizeRequest::Case::cells) {
            gridCols = context->widthRequest.value;
        }
        if (context->heightRequest.kind == ImageSizeRequest::Case::cells) {
            gridRows = context->heightRequest.value;
        }
        // Rejection leaves before the grid, the record and the strips are written, so a refused
        // placement leaves no trace on the screen.
        if (rejectPlacements) {
            context->placementRejected = true;
            return;
        }
        context->actualPlacementGrid = KittyPlacementGrid{gridCols, gridRows};
    }
    const int64_t startCol = screen.x();
    // Rows are absolute positions in the line list: cursor row 5 with yBase 100 is row 105.
    const int64_t startRow = screen.y() + screen.yBase();
    // A record needs both ids because they form its key; placing the same pair again replaces the
    // earlier record.
    if (context && context->imageId && context->placementId) {
        KittyPlacementRecord record;
        record.imageId = *context->imageId;
        record.placementId = *context->placementId;
        record.parentImageId = context->parentImageId;
        record.parentPlacementId = context->parentPlacementId;
        record.parentOffsetH = context->parentOffsetH;
        record.parentOffsetV = context->parentOffsetV;
        record.pixelOffsetX = context->pixelOffsetX;
        record.pixelOffsetY = context->pixelOffsetY;
        record.col = startCol;
        record.row = startRow;
        record.cols = gridCols;
        record.rows = gridRows;
        record.zIndex = context->zIndex;
        record.isAlternateBuffer = altActive;
        state.placementsByKey.insert_or_assign(record.key(), record);
    }
    for (int64_t k = 0; k < gridRows; k++) {
        std::shared_ptr<TerminalImage> image;
        if (context) {
            auto strip = std::make_shared<KittyTestStrip>();
            strip->imageId = context->imageId;
            strip->imageNumber = context->imageNumber;
            strip->placementId = context->placementId;
            strip->zIndex = context->zIndex;
            strip->col_ = startCol;
            strip->kittyCol_ = startCol;
            strip->kittyRow_ = startRow;
            strip->cols = gridCols;
            strip->rows = gridRows;
            strip->pixelOffsetX = context->pixelOffsetX;
            strip->pixelOffsetY = context->pixelOffsetY;
            image = strip;
        } else {
            auto plain = std::make_shared<PlainTestImage>();
            plain->col_ = startCol;
            image = plain;
        }
        Buffer& current = buffer();
        // The target line is computed afresh for each strip, since cmdIndex may have moved the
        // cursor or scrolled. From cursor row 2, three strips with no scrolling land on rows 2, 3
        // and 4 and leave the cursor on row 5.
        current.attachImage(image, current.y() + current.yBase());
        cmdIndex();
        buffer().setX(startCol);
    }
}

void KittyTestHost::cmdIndex()
{
    Buffer& screen = buffer();
    // Only the bottom margin itself scrolls, and the cursor row then stays the same. Relative
    // placements are updated after the scroll, once lines have moved, and just when the screen
    // holds images.
    if (screen.y() == screen.scrollBottom()) {
        screen.scroll(false);
        if (screen.hasAnyImages()) {
            graphics().updateKittyRelativePlacementsForCurrentBuffer();
        }
        return;
    }
    screen.setY(screen.y() + 1);
}

void KittyTestHost::restrictCursor()
{
    Buffer& screen = buffer();
    // Both limits are inclusive, so on an 80-column screen a cursor at column 80 comes back to 79.
    screen.setX(std::clamp<int64_t>(screen.x(), 0, cols_ - 1));
    screen.setY(std::clamp<int64_t>(screen.y(), 0, rows_ - 1));
}

} // namespace OndrelTest
