#pragma once

// One text row's slice of a picture shown in the terminal: sixel and OSC 1337 images and Kitty placements are
// cut into one stripe per row and attached to consecutive buffer lines, so they scroll, reflow and disappear
// with their lines. A Kitty stripe also carries its placement's identity and geometry, which the engine
// moves when lines scroll.

#include <cstdint>
#include <optional>

#include "Ondrel/Graphics/KittyPlacement.h"

#include <QImage>

namespace Ondrel {

class InlineImageStripe final : public KittyPlacementImage {
public:
    // `image` is premultiplied ARGB at the device scale it was made for (its device pixel ratio);
    // `pixelWidth` x `pixelHeight` is the size it is drawn at, in logical pixels.
    InlineImageStripe(QImage image, int64_t pixelWidth, int64_t pixelHeight, int64_t col)
        : image(std::move(image)), pixelWidth_(pixelWidth), pixelHeight_(pixelHeight), col_(col) {}

    const QImage image;

    // Bytes of pixel memory the stripe holds.
    int64_t byteCount() const { return image.sizeInBytes(); }

    int64_t pixelWidth() const override { return pixelWidth_; }
    int64_t pixelHeight() const override { return pixelHeight_; }
    int64_t col() const override { return col_; }
    void setCol(int64_t col) override { col_ = col; }

    bool kittyIsKitty() const override { return isKitty; }
    std::optional<uint32_t> kittyImageId() const override { return imageId; }
    std::optional<uint32_t> kittyImageNumber() const override { return imageNumber; }
    std::optional<uint32_t> kittyPlacementId() const override { return placementId; }
    int64_t kittyZIndex() const override { return zIndex; }
    int64_t kittyCol() const override { return kittyColumn; }
    void setKittyCol(int64_t col) override { kittyColumn = col; }
    int64_t kittyRow() const override { return kittyFirstRow; }
    void setKittyRow(int64_t row) override { kittyFirstRow = row; }
    int64_t kittyCols() const override { return cols; }
    int64_t kittyRows() const override { return rows; }
    int64_t kittyPixelOffsetX() const override { return pixelOffsetX; }
    int64_t kittyPixelOffsetY() const override { return pixelOffsetY; }

    // Kitty placement data; inline and sixel stripes keep the defaults.
    bool isKitty = false;
    std::optional<uint32_t> imageId;
    std::optional<uint32_t> imageNumber;
    std::optional<uint32_t> placementId;
    int64_t zIndex = 0;
    int64_t kittyColumn = 0;
    int64_t kittyFirstRow = 0;
    int64_t cols = 0;
    int64_t rows = 0;
    int64_t pixelOffsetX = 0;
    int64_t pixelOffsetY = 0;

private:
    int64_t pixelWidth_;
    int64_t pixelHeight_;
    int64_t col_;
};

} // namespace Ondrel
