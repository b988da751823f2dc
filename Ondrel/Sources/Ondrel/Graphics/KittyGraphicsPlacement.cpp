/*
 * Displays stored or just transmitted Kitty images at the cursor or relative to a parent
 * placement. handleKittyPut looks the image up; displayKittyImage then checks sizes, crops, works
 * out how many cells the image covers and hands it to the host's image calls. Details travel
 * through host.kittyPlacementContext(), set just before that call, read back for its verdict and
 * reset right after. The cursor is then restored or moved by applyKittyCursorMovement. Virtual
 * placements take a shorter path that ends in a record instead of an image call. Whenever
 * displayKittyImage returns false, sendKittyError has been called, so callers add only the OK.
 */
#include "Ondrel/Graphics/KittyGraphics.h"
#include "Ondrel/Graphics/SaturatingArithmetic.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ondrel {

namespace {

constexpr const char* placementDimensionsTooLarge = "EINVAL: placement dimensions too large";

// Keeps an offset inside one cell: with a side of 10, 15 becomes 9 and -3 becomes 0. The outer max
// also gives 0 for a side of 0.
int64_t clampOffset(int64_t offset, int64_t cellSide)
{
    return std::max<int64_t>(std::min(offset, cellSide - 1), 0);
}

} // namespace

int64_t KittyGraphics::maximumPlacementCells() const
{
    return host.kittyGraphicsConfiguration().maximumPlacementCells();
}

void KittyGraphics::handleKittyPut(const KittyGraphicsControl& control)
{
    std::optional<KittyGraphicsImage> image;
    uint32_t imageId = 0;
    std::optional<uint32_t> imageNumber;
    if (control.imageNumber) {
        auto number = state.imageNumbers.find(*control.imageNumber);
        // A known number does not prove that its image is still stored, so both maps are checked;
        // if that fails, the explicit id gets its turn.
        if (number != state.imageNumbers.end() && state.imagesById.contains(number->second)) {
            imageId = number->second;
            image = updateKittyImageAccess(imageId);
            imageNumber = control.imageNumber;
        }
    }
    if (!image && control.imageId && state.imagesById.contains(*control.imageId)) {
        imageId = *control.imageId;
        image = updateKittyImageAccess(imageId);
    }
    if (!image) {
        sendKittyError(control, "ENOENT: image not found");
        return;
    }
    if (displayKittyImage(std::move(image->payload), control, imageId, imageNumber)
        && control.suppressResponses == 0) {
        sendKittyOk(control, imageId, imageNumber, control.placementId);
    }
}

bool KittyGraphics::kittyPlacementExceedsStripePixelLimit(int64_t cols, int64_t rows,
                                                          std::optional<CellSizeInPixels> cellSize) const
{
    // Without a usable cell size the pixel area cannot be worked out, so no limit applies; a limit
    // of 0 or less, by contrast, refuses every placement that can be measured.
    if (!cellSize || cellSize->width < 1 || cellSize->height < 1) {
        return false;
    }
    const int64_t limit = host.kittyGraphicsConfiguration().maximumPlacementStripePixels();
    if (limit <= 0) {
        return true;
    }
    int64_t widthPx = 0;
    int64_t heightPx = 0;
    int64_t area = 0;
    // 80 by 24 cells of 10 by 20 pixels make 800 * 480 = 384000 pixels. A product that overflows
    // is over any limit, hence true.
    if (__builtin_mul_overflow(std::max<int64_t>(cols, 1), cellSize->width, &widthPx)
        || __builtin_mul_overflow(std::max<int64_t>(rows, 1), cellSize->height, &heightPx)
        || __builtin_mul_overflow(widthPx, heightPx, &area)) {
        return true;
    }
    return area > limit;
}

// Records a placement at the cursor without calling the host's image methods or moving the cursor.
// An image without an id has nothing to be recorded under, so that case succeeds with no effect.
bool KittyGraphics::displayVirtual(const KittyGraphicsControl& control, std::optional<uint32_t> imageId)
{
    if (control.parentImageId || control.parentPlacementId) {
        sendKittyError(control, "EINVAL: virtual placement cannot refer to parent");
        return false;
    }
    if (!imageId) {
        return true;
    }
    uint32_t placementId = 0;
    if (control.placementId) {
        placementId = *control.placementId;
    } else {
        uint32_t value = state.nextPlacementId;
        // Generated ids start at 1, never 0. A counter of 0 or 1 yields 1 and leaves 2; 5 yields 5
        // and leaves 6; after the largest 32-bit value it wraps to 0 and starts over at 1.
        placementId = value <= 1 ? 1 : value;
        state.nextPlacementId = value == 0 ? 2 : value + 1;
    }
    // An earlier placement with this key goes first, strips included; replacing the record alone
    // would leave its strips on the lines.
    removeKittyPlacement(*imageId, placementId);

    Buffer& buffer = host.buffer();
    KittyPlacementRecord record;
    record.imageId = *imageId;
    record.placementId = placementId;
    record.col = buffer.x();
    record.row = buffer.y() + buffer.yBase();
    if (control.pixelOffsetX != 0 || control.pixelOffsetY != 0) {
        if (std::optional<CellSizeInPixels> cellSize = host.cellSizeInPixels()) {
            record.pixelOffsetX = clampOffset(control.pixelOffsetX, cellSize->width);
            record.pixelOffsetY = clampOffset(control.pixelOffsetY, cellSize->height);
        } else {
            record.pixelOffsetX = control.pixelOffsetX;
            record.pixelOffsetY = control.pixelOffsetY;
        }
    }
    record.cols = control.columns;
    record.rows = control.rows;
    record.zIndex = control.zIndex;
    record.isVirtual = true;
    record.isAlternateBuffer = host.isAlternateBufferActive();
    state.placementsByKey.insert_or_assign(record.key(), record);
    return true;
}

bool KittyGraphics::displayKittyImage(KittyGraphicsPayload payload, const KittyGraphicsControl& control,
                                      std::optional<uint32_t> imageId, std::optional<uint32_t> imageNumber)
{
    const int64_t c = control.columns;
    const int64_t r = control.rows;
    const int64_t cellLimit = maximumPlacementCells();
    if (!host.kittyGraphicsConfiguration().hasStorage()) {
        if (c > KittyGraphicsConfiguration::defaultMaximumPlacementCells
            || r > KittyGraphicsConfiguration::defaultMaximumPlacementCells) {
            sendKittyError(control, placementDimensionsTooLarge);
            return false;
        }
    } else if (cellLimit < 1 || c > cellLimit || r > cellLimit) {
        sendKittyError(control, placementDimensionsTooLarge);
        return false;
    }
    if (control.unicodePlaceholder != 0) {
        return displayVirtual(control, imageId);
    }

    const ImageSizeRequest widthRequest = c >= 1 ? ImageSizeRequest::cells(c) : ImageSizeRequest::auto_();
    const ImageSizeRequest heightRequest = r >= 1 ? ImageSizeRequest::cells(r) : ImageSizeRequest::auto_();
    const bool preserveAspectRatio = c == 0 || r == 0;
    const bool needsCrop = control.cropX != 0 || control.cropY != 0 || control.cropWidth != 0 || control.cropHeight != 0;

    // Resolved before any decoding, so a command with an unusable origin costs no image work.
    KittyPlacementOrigin origin = resolveKittyPlacementOrigin(control);
    if (origin.errorMessage) {
        sendKittyError(control, *origin.errorMessage);
        return false;
    }

    const KittyPayloadLoader& loader = host.kittyPayloadLoader();
    if (needsCrop) {
        // Cropping works on raw pixels, so a PNG is decoded first and stays RGBA from here on,
        // even if the crop turns out to cover the whole image.
        if (const auto* png = payload.asPng()) {
            std::optional<KittyDecodedImage> decoded = loader.decodePngToRgba(png->bytes);
            if (!decoded) {
                sendKittyError(control, "ENOTSUP: cannot crop png");
                return false;
            }
            payload = KittyGraphicsPayload::rgba(std::move(decoded->bytes), decoded->width, decoded->height);
        }
        const auto& source = *payload.asRgba();
        const int64_t W = source.width;
        const int64_t H = source.height;
        // The crop is cut to the image: with W=100, cropX=30 and cropWidth=90, left is 30 and
        // width 70. A cropWidth of 0 means up to the right edge. A cropX of 100 or more leaves
        // width 0, which is refused below.
        const int64_t left = std::clamp<int64_t>(control.cropX, 0, W);
        const int64_t top = std::clamp<int64_t>(control.cropY, 0, H);
        int64_t width = W - left;
        if (control.cropWidth >= 1 && control.cropWidth < width) {
            width = control.cropWidth;
        }
        int64_t height = H - top;
        if (control.cropHeight >= 1 && control.cropHeight < height) {
            height = control.cropHeight;
        }
        const bool whole = (control.cropX == 0 || W == 0) && (control.cropY == 0 || H == 0) && width == W && height == H;
        if (!whole) {
            // A buffer shorter than its stated size would be read past its end.
            if (width < 1 || height < 1 || source.bytes.size() < static_cast<size_t>(W * H * 4)) {
                sendKittyError(control, "EINVAL: bad crop");
                return false;
            }
            std::vector<uint8_t> cropped(static_cast<size_t>(width * height * 4));
            for (int64_t k = 0; k < height; k++) {
                // Rows are copied one by one, 4 bytes per pixel. With W=10, left=2 and top=3 the
                // first row starts at byte (3 * 10 + 2) * 4 = 128.
                auto from = source.bytes.begin() + static_cast<std::ptrdiff_t>(((top + k) * W + left) * 4);
                std::copy(from, from + width * 4, cropped.begin() + static_cast<std::ptrdiff_t>(k * width * 4));
            }
            payload = KittyGraphicsPayload::rgba(std::move(cropped), width, height);
        }
    }

    const std::optional<CellSizeInPixels> cellSize = host.cellSizeInPixels();
    int64_t pixelOffsetX = control.pixelOffsetX;
    int64_t pixelOffsetY = control.pixelOffsetY;
    if ((pixelOffsetX >= 1 || pixelOffsetY >= 1) && cellSize) {
        pixelOffsetX = clampOffset(pixelOffsetX, cellSize->width);
        pixelOffsetY = clampOffset(pixelOffsetY, cellSize->height);
    }

    std::optional<KittyPlacementGrid> grid;
    // With both sizes given they are the grid. Otherwise it is derived from the image and cell
    // sizes; if either is unknown, grid stays empty unless the host's answer fills it in later.
    if (c >= 1 && r >= 1) {
        if (kittyPlacementExceedsStripePixelLimit(c, r, cellSize)) {
            sendKittyError(control, placementDimensionsTooLarge);
            return false;
        }
        grid = KittyPlacementGrid{c, r};
    } else if (cellSize && cellSize->width >= 1 && cellSize->height >= 1) {
        std::optional<KittyPixelSize> imageSize;
        if (const auto* rgba = payload.asRgba()) {
            imageSize = KittyPixelSize{rgba->width, rgba->height};
        } else {
            imageSize = loader.kittyPngPixelSize(payload.asPng()->bytes);
        }
        if (imageSize && imageSize->width >= 1 && imageSize->height >= 1) {
            const double cellWidth = static_cast<double>(cellSize->width);
            const double cellHeight = static_cast<double>(cellSize->height);
            double widthPx = c >= 1 ? c * cellWidth : static_cast<double>(imageSize->width);
            double heightPx = r >= 1 ? r * cellHeight : static_cast<double>(imageSize->height);
            if (preserveAspectRatio) {
                const double ratio = static_cast<double>(imageSize->width) / static_cast<double>(imageSize->height);
                // A missing side follows from the given one. An image of 100 by 50 pixels with c=5
                // and cells of 10 by 20 is 50 wide, so 25 high, and covers 5 columns and ceil(25 /
                // 20) = 2 rows.
                if (c == 0 && r >= 1) {
                    widthPx = heightPx * ratio;
                } else if (c >= 1 && r == 0) {
                    heightPx = widthPx / ratio;
                }
            }
            const double cols = std::ceil((widthPx + static_cast<double>(pixelOffsetX)) / cellWidth);
            const double rows = std::ceil((heightPx + static_cast<double>(pixelOffsetY)) / cellHeight);
            // Checked while still double, as converting an out-of-range or non-finite value to an
            // integer is undefined.
            if (!std::isfinite(cols) || !std::isfinite(rows) || cols > static_cast<double>(cellLimit)
                || rows > static_cast<double>(cellLimit)) {
                sendKittyError(control, placementDimensionsTooLarge);
                return false;
            }
            KittyPlacementGrid computed{std::max<int64_t>(static_cast<int64_t>(cols), 1),
                                        std::max<int64_t>(static_cast<int64_t>(rows), 1)};
            if (kittyPlacementExceedsStripePixelLimit(computed.cols, computed.rows, cellSize)) {
                sendKittyError(control, placementDimensionsTooLarge);
                return false;
            }
            grid = computed;
        }
    }

    Buffer& buffer = host.buffer();
    const bool relative = origin.col && origin.row;
    if (relative) {
        const int64_t screenRow = *origin.row - buffer.yBase();
        // The cursor goes to that row, so it must be a row of the screen, not only of the ring.
        if (screenRow < 0 || screenRow >= buffer.lines().count() || screenRow >= host.rows()) {
            sendKittyError(control, "EINVAL: placement out of range");
            return false;
        }
    }

    // The checks above have passed by now, so their refusals leave the earlier placement with this
    // key untouched. Without an explicit placement id nothing is replaced.
    if (imageId && control.placementId) {
        removeKittyPlacement(*imageId, *control.placementId);
    }
    KittyPlacementContext context;
    context.imageId = imageId ? imageId : control.imageId;
    context.imageNumber = imageNumber ? imageNumber : control.imageNumber;
    context.placementId = control.placementId;
    context.parentImageId = control.parentImageId;
    context.parentPlacementId = control.parentPlacementId;
    context.parentOffsetH = control.offsetH;
    context.parentOffsetV = control.offsetV;
    context.zIndex = control.zIndex;
    context.widthRequest = widthRequest;
    context.heightRequest = heightRequest;
    context.preserveAspectRatio = preserveAspectRatio;
    context.cursorPolicy = control.cursorPolicy;
    context.isRelative = relative;
    context.pixelOffsetX = pixelOffsetX;
    context.pixelOffsetY = pixelOffsetY;

    const int64_t savedX = buffer.x();
    const int64_t savedY = buffer.y();
    // A relative placement borrows the cursor: it goes to the resolved origin for the image call
    // and is put back afterwards.
    if (relative) {
        buffer.setY(*origin.row - buffer.yBase());
        buffer.setX(std::clamp<int64_t>(*origin.col, 0, std::max<int64_t>(host.cols() - 1, 0)));
    }
    const int64_t startCol = buffer.x();
    const int64_t startRow = buffer.y() + buffer.yBase();

    host.kittyPlacementContext() = context;
    if (auto* rgba = std::get_if<KittyGraphicsPayload::Rgba>(&payload.value)) {
        host.createImageFromBitmap(rgba->bytes, rgba->width, rgba->height);
    } else {
        const auto& png = std::get<KittyGraphicsPayload::Png>(payload.value);
        host.createImage(png.bytes, widthRequest, heightRequest, preserveAspectRatio);
    }
    // The host's call may have set placementRejected or actualPlacementGrid in the context. If it
    // emptied the context, the values sent in are used.
    KittyPlacementContext answer = host.kittyPlacementContext().value_or(context);
    host.kittyPlacementContext().reset();

    Buffer& after = host.buffer();
    if (answer.placementRejected) {
        after.setX(savedX);
        after.setY(savedY);
        sendKittyError(control, placementDimensionsTooLarge);
        return false;
    }
    if (answer.actualPlacementGrid) {
        grid = answer.actualPlacementGrid;
    }
    if (relative || control.cursorPolicy == 1) {
        after.setX(savedX);
        after.setY(savedY);
    } else if (grid) {
        applyKittyCursorMovement(startCol, startRow, std::max<int64_t>(grid->cols, 1),
                                 std::max<int64_t>(grid->rows, 1), !cellSize);
    }
    return true;
}

void KittyGraphics::applyKittyCursorMovement(int64_t startCol, int64_t startRow, int64_t cols, int64_t rows,
                                             bool useIndex)
{
    Buffer& buffer = host.buffer();
    if (!useIndex) {
        buffer.setX(saturatingAdd(startCol, cols));
        buffer.setY(saturatingAdd(saturatingAdd(startRow, rows), -buffer.yBase()));
    } else {
        buffer.setX(startCol);
        int64_t row = 0;
        if (__builtin_sub_overflow(startRow, buffer.yBase(), &row)) {
            row = 0;
        }
        buffer.setY(row);
        const int64_t belowCursor = std::max<int64_t>(buffer.scrollBottom() - buffer.y(), 0);
        // Bounds the loop for huge placements: 24 rows with the cursor 3 above the bottom margin
        // allow at most 27 steps, enough to reach the margin and scroll a screen's height.
        const int64_t count = std::min(rows, saturatingAdd(host.rows(), belowCursor));
        for (int64_t i = 0; i < count; i++) {
            host.cmdIndex();
        }
        host.buffer().setX(saturatingAdd(startCol, cols));
    }
    // Positions that overshoot or saturated above are brought back onto the screen here.
    host.restrictCursor();
}

void KittyGraphics::removeKittyPlacement(uint32_t imageId, uint32_t placementId)
{
    KeySet removed;
    removeInAllLines({&host.normalBuffer(), &host.altBuffer()},
                     [&](const KittyPlacementImage& strip) {
                         return strip.kittyImageId() == imageId && strip.kittyPlacementId() == placementId;
                     },
                     removed);
    for (const auto& key : removed) {
        state.placementsByKey.erase(key);
    }
    // A record can exist without any strip, as those from displayVirtual do, so the key is erased
    // even if the scan found nothing.
    state.placementsByKey.erase(KittyPlacementKey{imageId, placementId});
}

} // namespace Ondrel
