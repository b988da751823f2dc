#pragma once

// The Kitty graphics state of one terminal: the stored images with their byte accounting and access clock,
// the client image numbers, the placement records, the id counters and the chunked transmission in progress.
// The operations that also need the terminal's screens live in `KittyGraphics`.

#include "Ondrel/Graphics/KittyGraphicsControl.h"
#include "Ondrel/Graphics/KittyGraphicsPayload.h"
#include "Ondrel/Graphics/KittyPlacement.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace Ondrel {

// A chunked transmission in progress. Each chunk is decoded from base64 as it arrives (clients pad every
// chunk), so `payload` holds decoded bytes; `carry` keeps the trailing base64 symbols of a chunk that did not
// end on a group boundary, for the next chunk to complete.
struct KittyGraphicsPending {
    KittyGraphicsControl control;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> carry;
    // Base64 bytes received so far, for the size cap.
    uint64_t receivedBytes = 0;
    bool overflowed = false;
    bool malformed = false;
};

struct KittyGraphicsImage {
    KittyGraphicsPayload payload;
    int64_t byteSize = 0;
    uint64_t lastAccessTick = 0;
    // Different for every store, also of an image stored again under the same id: what caches of its
    // pixels key on, since two payloads can share their size and first bytes.
    uint64_t storeSerial = 0;
};

class KittyGraphicsState {
public:
    std::map<uint32_t, KittyGraphicsImage> imagesById;
    std::map<uint32_t, uint32_t> imageNumbers;
    uint32_t nextImageId = 1;
    uint32_t nextPlacementId = 1;
    std::optional<KittyGraphicsPending> pending;
    std::map<KittyPlacementKey, KittyPlacementRecord> placementsByKey;
    int64_t totalImageBytes = 0;
    uint64_t nextImageAccessTick = 1;
    uint64_t nextImageStoreSerial = 1;

    // Returns the next id for a numbered transmission and advances the counter (wrapping at 32 bits).
    uint32_t takeNextImageId() { return nextImageId++; }

    void removeKittyImageNumbers(uint32_t imageId);
    // Deletes one image with its numbers and takes its size off the total.
    void removeImage(uint32_t imageId);
    void subtractBytes(int64_t bytes);
    uint64_t takeAccessTick() { return nextImageAccessTick++; }
    uint64_t takeStoreSerial() { return nextImageStoreSerial++; }
};

} // namespace Ondrel
