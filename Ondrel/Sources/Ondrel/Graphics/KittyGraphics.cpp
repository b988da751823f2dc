/*
 * Builds and sends protocol replies and keeps the image store within its byte quota. Storing an
 * image replaces the entry with the same id, adjusts the running byte total and then evicts by
 * age, sparing images in use until no others are left. An image is in use when a line of the
 * normal or alternate buffer holds one of its strips, or when a placement record names it. Storing
 * and looking up an image both take a fresh access tick from the shared state, and those ticks set
 * the eviction order.
 */
#include "Ondrel/Graphics/KittyGraphics.h"

#include <algorithm>
#include <vector>

namespace Ondrel {

// Both members are references, so the host and its state must outlive this object.
KittyGraphics::KittyGraphics(KittyGraphicsHost& host) : host(host), state(host.kittyGraphicsState()) {}

// ---- Replies -------------------------------------------------------------------------------------------------

void KittyGraphics::sendReply(const KittyGraphicsControl& control, const std::vector<std::string>& keys,
                              const std::string& message)
{
    (void)control;
    // Keys i=7 and p=2 with the message OK give "Gi=7,p=2;OK"; without keys the text is "G;OK".
    std::string text = "G";
    for (size_t i = 0; i < keys.size(); i++) {
        if (i > 0) {
            text += ',';
        }
        text += keys[i];
    }
    text += ';';
    text += message;

    std::vector<uint8_t> bytes;
    // The 4 extra bytes cover the longer 7-bit form, with two bytes before and two after the text.
    bytes.reserve(text.size() + 4);
    if (host.send8bit()) {
        bytes.push_back(0x9F);
    } else {
        bytes.push_back(0x1B);
        bytes.push_back('_');
    }
    bytes.insert(bytes.end(), text.begin(), text.end());
    if (host.send8bit()) {
        bytes.push_back(0x9C);
    } else {
        bytes.push_back(0x1B);
        bytes.push_back('\\');
    }
    host.sendResponse(bytes);
}

void KittyGraphics::sendKittyOk(const KittyGraphicsControl& control, std::optional<uint32_t> imageId,
                                std::optional<uint32_t> imageNumber, std::optional<uint32_t> placementId)
{
    if (control.suppressResponses != 0) {
        return;
    }
    std::vector<std::string> keys;
    if (imageId) {
        keys.push_back("i=" + std::to_string(*imageId));
    }
    if (imageNumber) {
        keys.push_back("I=" + std::to_string(*imageNumber));
    }
    if (placementId) {
        keys.push_back("p=" + std::to_string(*placementId));
    }
    sendReply(control, keys, "OK");
}

void KittyGraphics::sendKittyError(const KittyGraphicsControl& control, const std::string& message)
{
    // q=1 keeps errors audible so a client that only wanted quiet successes still learns of failures.
    if (control.suppressResponses >= 2) {
        return;
    }
    std::vector<std::string> keys;
    if (control.imageId) {
        // An error names the image number only when the command has no image id, whereas an OK
        // reply may carry both.
        keys.push_back("i=" + std::to_string(*control.imageId));
    } else if (control.imageNumber) {
        keys.push_back("I=" + std::to_string(*control.imageNumber));
    }
    if (control.placementId) {
        keys.push_back("p=" + std::to_string(*control.placementId));
    }
    sendReply(control, keys, message);
}

// ---- Image store ---------------------------------------------------------------------------------------------

void KittyGraphics::storeKittyImage(KittyGraphicsPayload payload, uint32_t imageId,
                                    std::optional<uint32_t> imageNumber)
{
    // The size must be read before the payload is moved into the store.
    int64_t size = static_cast<int64_t>(payload.byteSize());
    uint64_t tick = state.takeAccessTick();
    auto existing = state.imagesById.find(imageId);
    if (existing != state.imagesById.end()) {
        // The old size has to leave the total before its record is overwritten: with 100 bytes
        // stored, swapping a 40-byte image for a 60-byte one ends at 120.
        state.subtractBytes(existing->second.byteSize);
    }
    state.imagesById.insert_or_assign(imageId,
                                      KittyGraphicsImage{std::move(payload), size, tick, state.takeStoreSerial()});
    state.totalImageBytes += size;
    if (imageNumber) {
        // A number that is used again points to the newest image; the earlier image stays stored
        // under its own id.
        state.imageNumbers[*imageNumber] = imageId;
    }
    // The new image takes part in this eviction and can itself be removed if nothing uses its id
    // yet, so callers must not assume it is still stored afterwards.
    enforceKittyImageCacheLimit();
}

std::optional<KittyGraphicsImage> KittyGraphics::updateKittyImageAccess(uint32_t imageId)
{
    auto found = state.imagesById.find(imageId);
    if (found == state.imagesById.end()) {
        return std::nullopt;
    }
    found->second.lastAccessTick = state.takeAccessTick();
    return found->second;
}

void KittyGraphics::enforceKittyImageCacheLimit()
{
    const int64_t limit = host.kittyGraphicsConfiguration().storageLimitBytes;
    if (state.totalImageBytes <= limit) {
        return;
    }
    const std::set<uint32_t> used = collectUsedKittyImageIds();

    // Returns a separate list of ticks and ids, so the loop below can remove images from the map
    // without invalidating what it iterates over.
    auto byAge = [this](bool onlyUnused, const std::set<uint32_t>& inUse) {
        std::vector<std::pair<uint64_t, uint32_t>> order;
        for (const auto& [id, image] : state.imagesById) {
            if (!onlyUnused || !inUse.contains(id)) {
                order.emplace_back(image.lastAccessTick, id);
            }
        }
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        return order;
    };

    // The first pass removes only unused images, the second whatever remains, oldest first. With a
    // limit of 100, an unused image of 30 and used ones of 40 and 80, the total drops from 150 to
    // 120; if the 40 is the older, it goes next and 80 remains.
    for (bool onlyUnused : {true, false}) {
        for (const auto& [tick, id] : byAge(onlyUnused, used)) {
            state.removeImage(id);
            if (state.totalImageBytes <= limit) {
                return;
            }
        }
    }
}

void KittyGraphics::collectUsedKittyImageIds(Buffer& buffer, std::set<uint32_t>& into)
{
    CircularBufferLineList& lines = buffer.lines();
    for (int64_t i = 0; i < lines.count(); i++) {
        const BufferLineRef& line = lines[i];
        if (!line || !line->images) {
            continue;
        }
        for (const auto& image : *line->images) {
            // Images of other kinds fail the cast, and strips without an image id protect nothing
            // in the store.
            auto* strip = dynamic_cast<KittyPlacementImage*>(image.get());
            if (strip && strip->kittyImageId()) {
                into.insert(*strip->kittyImageId());
            }
        }
    }
}

std::set<uint32_t> KittyGraphics::collectUsedKittyImageIds()
{
    std::set<uint32_t> used;
    collectUsedKittyImageIds(host.normalBuffer(), used);
    collectUsedKittyImageIds(host.altBuffer(), used);
    // Records count too, so an image whose placement has no strip in either buffer is still kept.
    for (const auto& [key, record] : state.placementsByKey) {
        used.insert(key.imageId);
    }
    return used;
}

void KittyGraphics::cleanupUnusedKittyImages()
{
    const std::set<uint32_t> used = collectUsedKittyImageIds();
    // Ids are gathered first because removing an image while walking the map would disturb the
    // iteration.
    std::vector<uint32_t> unused;
    for (const auto& [id, image] : state.imagesById) {
        if (!used.contains(id)) {
            unused.push_back(id);
        }
    }
    for (uint32_t id : unused) {
        state.removeImage(id);
    }
}

} // namespace Ondrel
