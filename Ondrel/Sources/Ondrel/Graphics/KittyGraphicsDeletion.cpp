/*
 * Removes Kitty image placements, for the protocol's delete command and for clearing whole
 * buffers. A placement lives in two forms, image strips attached to buffer lines and records in
 * state.placementsByKey, and a deletion has to reach both. handleKittyDelete turns the selector
 * into a strip test and a matching record test; runDelete applies them, then removes by key the
 * strips that only the record test found. Strips and records hold absolute buffer lines, so screen
 * rows have yBase added before they are compared. Stored image data stays until
 * cleanupUnusedKittyImages runs or clearAllKittyImages resets everything.
 */
#include "Ondrel/Graphics/KittyGraphics.h"
#include "Ondrel/Graphics/SaturatingArithmetic.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace Ondrel {

namespace {

// A span of `count` cells from `start`, both ends included; 0 counts as one cell.
bool spanContains(int64_t start, int64_t count, int64_t value)
{
    // With start 5 and count 3 the last cell is 7. The sum saturates, so a huge count reaches the
    // top of the range instead of wrapping to a negative end.
    int64_t end = saturatingAdd(start, std::max<int64_t>(count - 1, 0));
    return value >= start && value <= end;
}

// Whether the span of `count` cells from `start` shares at least one cell with low..high, both
// ends included. Start 5, count 3 meets 7..9 but not 8..9.
bool spansMeet(int64_t start, int64_t count, int64_t low, int64_t high)
{
    int64_t end = saturatingAdd(start, std::max<int64_t>(count - 1, 0));
    return start <= high && end >= low;
}

bool hasKey(const KittyPlacementImage& strip, uint32_t imageId, std::optional<uint32_t> placementId)
{
    // The strip's id is optional: without one it compares unequal to every number, so such a strip
    // never matches here.
    if (strip.kittyImageId() != imageId) {
        return false;
    }
    // Without a placement id all placements of the image match, including strips that carry no
    // placement id.
    return !placementId || strip.kittyPlacementId() == placementId;
}

} // namespace

// Drops the strips that satisfy the predicate from lines lineStart up to, not including, lineEnd,
// and returns the keys of the placements they belonged to. Records in state.placementsByKey are
// left alone, so callers have to deal with those themselves. Images that are not Kitty strips are
// kept.
KittyGraphics::KeySet KittyGraphics::removeKittyPlacements(Buffer& buffer, int64_t lineStart, int64_t lineEnd,
                                                           const StripTest& predicate)
{
    KeySet removed;
    CircularBufferLineList& lines = buffer.lines();
    lineStart = std::clamp<int64_t>(lineStart, 0, lines.count());
    lineEnd = std::clamp<int64_t>(lineEnd, 0, lines.count());
    int64_t first = -1;
    int64_t last = -1;
    for (int64_t i = lineStart; i < lineEnd; i++) {
        BufferLineRef line = lines[i];
        if (!line || !line->images || line->images->empty()) {
            continue;
        }
        TerminalImageList kept;
        bool lostAny = false;
        for (const auto& image : *line->images) {
            KittyPlacementImage* strip = asKittyStrip(image);
            if (strip && predicate(*strip)) {
                lostAny = true;
                // A strip lacking either id is still removed, but has no key to report.
                if (strip->kittyImageId() && strip->kittyPlacementId()) {
                    removed.insert({*strip->kittyImageId(), *strip->kittyPlacementId()});
                }
            } else {
                kept.push_back(image);
            }
        }
        if (!lostAny) {
            continue;
        }
        if (kept.empty()) {
            // Through the buffer, so that its count of lines with images stays right.
            buffer.clearImagesFromLine(i);
        } else {
            line->images = std::move(kept);
            line->advanceGeneration();
        }
        first = first < 0 ? i : first;
        last = i;
    }
    if (first >= 0 && &buffer == &host.buffer()) {
        int64_t top = first - buffer.yBase();
        int64_t bottom = last - buffer.yBase();
        if (bottom >= 0 && top < host.rows()) {
            host.updateRange(std::max<int64_t>(top, 0));
            host.updateRange(std::min<int64_t>(bottom, host.rows() - 1));
        }
    }
    return removed;
}

KittyGraphics::KeySet KittyGraphics::removePlacementRecords(const RecordTest& predicate)
{
    KeySet removed;
    for (const auto& [key, record] : state.placementsByKey) {
        if (predicate(record)) {
            removed.insert(key);
        }
    }
    // Erasing waits until the scan is over, because erasing the current entry inside the range
    // loop would invalidate its iterator.
    for (const auto& key : removed) {
        state.placementsByKey.erase(key);
    }
    return removed;
}

KittyGraphics::KeySet KittyGraphics::removeKittyPlacementsByKey(const KeySet& keys)
{
    KeySet removed;
    if (keys.empty()) {
        return removed;
    }
    auto test = [&keys](const KittyPlacementImage& strip) {
        return strip.kittyImageId() && strip.kittyPlacementId()
            && keys.contains({*strip.kittyImageId(), *strip.kittyPlacementId()});
    };
    removeInAllLines({&host.normalBuffer(), &host.altBuffer()}, test, removed);
    return removed;
}

void KittyGraphics::removeInAllLines(const std::vector<Buffer*>& buffers, const StripTest& stripTest, KeySet& into)
{
    for (Buffer* buffer : buffers) {
        KeySet keys = removeKittyPlacements(*buffer, 0, buffer->lines().count(), stripTest);
        into.insert(keys.begin(), keys.end());
    }
}

// Runs one deletion over both forms of a placement. With activeOnly set, `buffers` is ignored and
// the strip test sees only the active screen.
void KittyGraphics::runDelete(const std::vector<Buffer*>& buffers, bool activeOnly, const StripTest& stripTest,
                              const RecordTest& recordTest)
{
    KeySet lineKeys;
    if (activeOnly) {
        removeInAllLines({&host.buffer()}, stripTest, lineKeys);
    } else {
        removeInAllLines(buffers, stripTest, lineKeys);
    }
    KeySet recordKeys = removePlacementRecords(recordTest);
    KeySet rest;
    // What is left are placements matched by their record but by no strip just removed; their
    // strips are then looked up by key. set_difference relies on both key sets iterating in the
    // same sorted order.
    std::set_difference(recordKeys.begin(), recordKeys.end(), lineKeys.begin(), lineKeys.end(),
                        std::inserter(rest, rest.end()));
    removeKittyPlacementsByKey(rest);
}

void KittyGraphics::deletePlacementsVisibleOnScreen()
{
    Buffer& buffer = host.buffer();
    const int64_t top = buffer.yBase();
    const int64_t bottom = saturatingAdd(top, host.rows());
    KeySet lineKeys = removeKittyPlacements(buffer, top, std::min(bottom, buffer.lines().count()),
                                            [](const KittyPlacementImage&) { return true; });
    const int64_t cols = host.cols();
    KeySet recordKeys = removePlacementRecords([&](const KittyPlacementRecord& record) {
        return spansMeet(record.row, record.rows, top, bottom - 1) && spansMeet(record.col, record.cols, 0, cols - 1);
    });
    KeySet rest;
    std::set_difference(recordKeys.begin(), recordKeys.end(), lineKeys.begin(), lineKeys.end(),
                        std::inserter(rest, rest.end()));
    removeKittyPlacementsByKey(rest);
}

void KittyGraphics::deletePlacementsByImageId(uint32_t imageId, std::optional<uint32_t> placementId)
{
    runDelete({&host.normalBuffer(), &host.altBuffer()}, false,
              [&](const KittyPlacementImage& strip) { return hasKey(strip, imageId, placementId); },
              [&](const KittyPlacementRecord& record) {
                  return record.imageId == imageId && (!placementId || record.placementId == *placementId);
              });
}

void KittyGraphics::deletePlacementsAtCell(int64_t col, int64_t row, std::optional<int64_t> zIndex)
{
    int64_t absoluteRow = 0;
    if (__builtin_add_overflow(row - 1, host.buffer().yBase(), &absoluteRow)) {
        return;
    }
    const int64_t column = col - 1;
    runDelete({}, true,
              [&](const KittyPlacementImage& strip) {
                  return (!zIndex || strip.kittyZIndex() == *zIndex)
                      && spanContains(strip.kittyCol(), strip.kittyCols(), column)
                      && spanContains(strip.kittyRow(), strip.kittyRows(), absoluteRow);
              },
              [&](const KittyPlacementRecord& record) {
                  return (!zIndex || record.zIndex == *zIndex) && spanContains(record.col, record.cols, column)
                      && spanContains(record.row, record.rows, absoluteRow);
              });
}

void KittyGraphics::deletePlacementsInColumn(int64_t col)
{
    const int64_t column = col - 1;
    runDelete({}, true,
              [&](const KittyPlacementImage& strip) { return spanContains(strip.kittyCol(), strip.kittyCols(), column); },
              [&](const KittyPlacementRecord& record) { return spanContains(record.col, record.cols, column); });
}

void KittyGraphics::deletePlacementsInRow(int64_t row)
{
    int64_t absoluteRow = 0;
    if (__builtin_add_overflow(row - 1, host.buffer().yBase(), &absoluteRow)) {
        return;
    }
    runDelete({}, true,
              [&](const KittyPlacementImage& strip) {
                  return spanContains(strip.kittyRow(), strip.kittyRows(), absoluteRow);
              },
              [&](const KittyPlacementRecord& record) { return spanContains(record.row, record.rows, absoluteRow); });
}

void KittyGraphics::deletePlacementsWithZIndex(int64_t zIndex)
{
    runDelete({&host.normalBuffer(), &host.altBuffer()}, false,
              [&](const KittyPlacementImage& strip) { return strip.kittyZIndex() == zIndex; },
              [&](const KittyPlacementRecord& record) { return record.zIndex == zIndex; });
}

void KittyGraphics::deletePlacementsByImageIdRange(int64_t minId, int64_t maxId)
{
    runDelete({&host.normalBuffer(), &host.altBuffer()}, false,
              [&](const KittyPlacementImage& strip) {
                  return strip.kittyImageId() && *strip.kittyImageId() >= minId && *strip.kittyImageId() <= maxId;
              },
              [&](const KittyPlacementRecord& record) {
                  return record.imageId >= minId && record.imageId <= maxId;
              });
}

// An uppercase selector deletes the same placements as its lowercase form and then also runs
// cleanupUnusedKittyImages. A selector whose required keys are missing sends an error and returns
// early, so it skips that cleanup.
void KittyGraphics::handleKittyDelete(const KittyGraphicsControl& control)
{
    const char selector = control.deleteMode.value_or('a');
    // The cast matters: toupper and tolower are undefined for negative char values other than EOF.
    const bool upper = std::toupper(static_cast<unsigned char>(selector)) == selector;
    const int64_t x = control.cropX;
    const int64_t y = control.cropY;
    switch (std::tolower(static_cast<unsigned char>(selector))) {
    case 'a':
        deletePlacementsVisibleOnScreen();
        break;
    case 'i':
        if (!control.imageId) {
            sendKittyError(control, "EINVAL: missing image id");
            return;
        }
        deletePlacementsByImageId(*control.imageId, control.placementId);
        break;
    case 'n': {
        if (!control.imageNumber) {
            sendKittyError(control, "EINVAL: missing image number");
            return;
        }
        auto found = state.imageNumbers.find(*control.imageNumber);
        // An unknown number deletes nothing and sends no error.
        if (found != state.imageNumbers.end()) {
            deletePlacementsByImageId(found->second, control.placementId);
        }
        break;
    }
    case 'c':
        // The cursor is 0-based, and deletePlacementsAtCell subtracts the 1 added here.
        deletePlacementsAtCell(host.buffer().x() + 1, host.buffer().y() + 1, std::nullopt);
        break;
    case 'p':
    case 'q':
        if (x <= 0 || y <= 0) {
            sendKittyError(control, "EINVAL: missing cell position");
            return;
        }
        deletePlacementsAtCell(x, y, std::tolower(static_cast<unsigned char>(selector)) == 'q'
                                         ? std::optional<int64_t>(control.zIndex)
                                         : std::nullopt);
        break;
    case 'x':
        if (x <= 0) {
            sendKittyError(control, "EINVAL: missing column");
            return;
        }
        deletePlacementsInColumn(x);
        break;
    case 'y':
        if (y <= 0) {
            sendKittyError(control, "EINVAL: missing row");
            return;
        }
        deletePlacementsInRow(y);
        break;
    case 'z':
        deletePlacementsWithZIndex(control.zIndex);
        break;
    case 'r':
        if (x <= 0 || y <= 0) {
            sendKittyError(control, "EINVAL: missing id range");
            return;
        }
        // Here x and y are image ids in either order: x=9, y=4 gives 4 to 9. Both ends are capped
        // at the largest 32-bit id.
        deletePlacementsByImageIdRange(std::min<int64_t>(std::min(x, y), 0xFFFFFFFF),
                                       std::min<int64_t>(std::max(x, y), 0xFFFFFFFF));
        break;
    default:
        sendKittyError(control, "EINVAL: unsupported delete");
        break;
    }
    if (upper) {
        cleanupUnusedKittyImages();
    }
}

// Empties both screens and the image store together. The byte total has to be zeroed along with
// imagesById, because it would otherwise go on counting images that are gone.
void KittyGraphics::clearAllKittyImages()
{
    for (Buffer* buffer : {&host.normalBuffer(), &host.altBuffer()}) {
        for (int64_t i = 0; i < buffer->lines().count(); i++) {
            buffer->clearImagesFromLine(i);
        }
    }
    state.imagesById.clear();
    state.imageNumbers.clear();
    state.placementsByKey.clear();
    state.totalImageBytes = 0;
    state.nextImageAccessTick = 1;
    host.updateRange(host.buffer().scrollTop());
    host.updateRange(host.buffer().scrollBottom());
}

// Clears one screen's placements. isAlternateBuffer must describe the same buffer that is passed,
// as strips are found through the buffer and records through the flag.
void KittyGraphics::clearKittyImages(Buffer& buffer, bool isAlternateBuffer)
{
    KeySet lineKeys = removeKittyPlacements(buffer, 0, buffer.lines().count(),
                                            [](const KittyPlacementImage&) { return true; });
    KeySet recordKeys = removePlacementRecords(
        [isAlternateBuffer](const KittyPlacementRecord& record) { return record.isAlternateBuffer == isAlternateBuffer; });
    KeySet rest;
    std::set_difference(recordKeys.begin(), recordKeys.end(), lineKeys.begin(), lineKeys.end(),
                        std::inserter(rest, rest.end()));
    removeKittyPlacementsByKey(rest);
    cleanupUnusedKittyImages();
}

} // namespace Ondrel
