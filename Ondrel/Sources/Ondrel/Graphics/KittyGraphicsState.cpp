/*
 * Removes stored images from the graphics state, keeping the number map and the byte total in step
 * with the image map.
 */
#include "Ondrel/Graphics/KittyGraphicsState.h"

#include <algorithm>

namespace Ondrel {

void KittyGraphicsState::removeKittyImageNumbers(uint32_t imageId)
{
    std::erase_if(imageNumbers, [imageId](const auto& entry) { return entry.second == imageId; });
}

void KittyGraphicsState::removeImage(uint32_t imageId)
{
    auto found = imagesById.find(imageId);
    if (found == imagesById.end()) {
        return;
    }
    subtractBytes(found->second.byteSize);
    imagesById.erase(found);
    removeKittyImageNumbers(imageId);
}

void KittyGraphicsState::subtractBytes(int64_t bytes)
{
    // Clamped so that the total never drops below zero.
    totalImageBytes = std::max<int64_t>(totalImageBytes - bytes, 0);
}

} // namespace Ondrel
