#pragma once

// How a Kitty placement is remembered. A placement that has an id gets a record under its (image, placement)
// key; a shown placement is also a stack of one-cell-high strips on consecutive lines, each strip a
// `KittyPlacementImage` that carries the placement's identity and geometry. The placement context is what
// the terminal hands its delegate while one image is being placed, and what the delegate answers through.

#include "Ondrel/TerminalDelegate.h"
#include "Ondrel/Buffer/TerminalImage.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Ondrel {

struct KittyPlacementKey {
    uint32_t imageId = 0;
    uint32_t placementId = 0;

    friend auto operator<=>(const KittyPlacementKey&, const KittyPlacementKey&) = default;
};

struct KittyPlacementRecord {
    uint32_t imageId = 0;
    uint32_t placementId = 0;
    std::optional<uint32_t> parentImageId{};
    std::optional<uint32_t> parentPlacementId{};
    int64_t parentOffsetH = 0;
    int64_t parentOffsetV = 0;
    int64_t pixelOffsetX = 0;
    int64_t pixelOffsetY = 0;
    int64_t col = 0;
    // Absolute row: a line index of the buffer's ring (screen row + yBase).
    int64_t row = 0;
    int64_t cols = 0;
    int64_t rows = 0;
    int64_t zIndex = 0;
    bool isVirtual = false;
    bool isAlternateBuffer = false;

    KittyPlacementKey key() const { return {imageId, placementId}; }
    friend bool operator==(const KittyPlacementRecord&, const KittyPlacementRecord&) = default;
};

// A line image that belongs to a Kitty placement. The view makes these from the placement context.
class KittyPlacementImage : public TerminalImage {
public:
    virtual bool kittyIsKitty() const = 0;
    virtual std::optional<uint32_t> kittyImageId() const = 0;
    virtual std::optional<uint32_t> kittyImageNumber() const = 0;
    virtual std::optional<uint32_t> kittyPlacementId() const = 0;
    virtual int64_t kittyZIndex() const = 0;
    virtual int64_t kittyCol() const = 0;
    virtual void setKittyCol(int64_t col) = 0;
    // Absolute row of the placement's top-left cell.
    virtual int64_t kittyRow() const = 0;
    virtual void setKittyRow(int64_t row) = 0;
    virtual int64_t kittyCols() const = 0;
    virtual int64_t kittyRows() const = 0;
    virtual int64_t kittyPixelOffsetX() const = 0;
    virtual int64_t kittyPixelOffsetY() const = 0;
};

struct KittyPlacementGrid {
    int64_t cols = 0;
    int64_t rows = 0;
    friend bool operator==(const KittyPlacementGrid&, const KittyPlacementGrid&) = default;
};

struct KittyPlacementContext {
    std::optional<uint32_t> imageId;
    std::optional<uint32_t> imageNumber;
    std::optional<uint32_t> placementId;
    std::optional<uint32_t> parentImageId;
    std::optional<uint32_t> parentPlacementId;
    int64_t parentOffsetH = 0;
    int64_t parentOffsetV = 0;
    int64_t zIndex = 0;
    ImageSizeRequest widthRequest = ImageSizeRequest::auto_();
    ImageSizeRequest heightRequest = ImageSizeRequest::auto_();
    bool preserveAspectRatio = true;
    int64_t cursorPolicy = 0;
    bool isRelative = false;
    int64_t pixelOffsetX = 0;
    int64_t pixelOffsetY = 0;
    // Set by the delegate to refuse the placement.
    bool placementRejected = false;
    // Set by the delegate to the cells it covered.
    std::optional<KittyPlacementGrid> actualPlacementGrid;
};

} // namespace Ondrel

template <>
struct std::hash<Ondrel::KittyPlacementKey> {
    size_t operator()(const Ondrel::KittyPlacementKey& key) const noexcept
    {
        return std::hash<uint64_t>()((static_cast<uint64_t>(key.imageId) << 32) | key.placementId);
    }
};

namespace Ondrel {

// The Kitty strip behind a line image, or null for images of other kinds (sixel, inline images).
inline KittyPlacementImage* asKittyStrip(const std::shared_ptr<TerminalImage>& image)
{
    auto* strip = dynamic_cast<KittyPlacementImage*>(image.get());
    return strip && strip->kittyIsKitty() ? strip : nullptr;
}

} // namespace Ondrel
