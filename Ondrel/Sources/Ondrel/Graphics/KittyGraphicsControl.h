#pragma once

// The control data of one Kitty graphics command (the key=value items before the payload), with the
// protocol's defaults. Integer fields hold the parsed 32-bit value; an id of 0 is stored as absent.

#include <cstdint>
#include <optional>

namespace Ondrel {

struct KittyGraphicsControl {
    char action = 't';
    int64_t suppressResponses = 0;
    int64_t format = 32;
    char transmission = 'd';
    int64_t width = 0;
    int64_t height = 0;
    int64_t cropX = 0;
    int64_t cropY = 0;
    int64_t cropWidth = 0;
    int64_t cropHeight = 0;
    int64_t dataSize = 0;
    int64_t dataOffset = 0;
    std::optional<uint32_t> imageId;
    std::optional<uint32_t> imageNumber;
    std::optional<uint32_t> placementId;
    std::optional<uint32_t> parentImageId;
    std::optional<uint32_t> parentPlacementId;
    int64_t offsetH = 0;
    int64_t offsetV = 0;
    int64_t pixelOffsetX = 0;
    int64_t pixelOffsetY = 0;
    int64_t unicodePlaceholder = 0;
    int64_t zIndex = 0;
    int64_t more = 0;
    std::optional<char> compression;
    int64_t columns = 0;
    int64_t rows = 0;
    int64_t cursorPolicy = 0;
    std::optional<char> deleteMode;

    friend bool operator==(const KittyGraphicsControl&, const KittyGraphicsControl&) = default;
};

} // namespace Ondrel
