#pragma once

// The Kitty graphics protocol as a terminal runs it: command entry and chunk assembly, replies, the image
// store with its quota, placements (at the cursor, relative to a parent, or virtual for placeholder cells),
// their upkeep when the screen scrolls, and deletion. It keeps no state of its own: everything lives in the
// host's `KittyGraphicsState`, so a terminal can make one of these for each call.

#include "Ondrel/Graphics/KittyGraphicsControl.h"
#include "Ondrel/Graphics/KittyGraphicsHost.h"
#include "Ondrel/Graphics/KittyGraphicsPayload.h"
#include "Ondrel/Graphics/KittyPlacement.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace Ondrel {

struct KittyPlacementOrigin {
    std::optional<int64_t> col;
    std::optional<int64_t> row;
    bool isRelative = false;
    std::optional<std::string> errorMessage;
};

struct KittyPlacementPosition {
    int64_t row = 0;
    int64_t col = 0;
    friend bool operator==(const KittyPlacementPosition&, const KittyPlacementPosition&) = default;
};

class KittyGraphics {
public:
    using KeySet = std::set<KittyPlacementKey>;
    using Positions = std::map<KittyPlacementKey, KittyPlacementPosition>;
    using StripTest = std::function<bool(const KittyPlacementImage&)>;
    using RecordTest = std::function<bool(const KittyPlacementRecord&)>;

    explicit KittyGraphics(KittyGraphicsHost& host);

    // Entry point: one APC string minus its leading "G".
    void handleKittyGraphics(std::span<const uint8_t> data);

    // Replies. OK replies are silenced by any non-zero q, error replies only by q=2 and above.
    void sendKittyOk(const KittyGraphicsControl& control, std::optional<uint32_t> imageId,
                     std::optional<uint32_t> imageNumber, std::optional<uint32_t> placementId);
    void sendKittyError(const KittyGraphicsControl& control, const std::string& message);

    // Command dispatch and transmission.
    void appendKittyPendingPayload(std::span<const uint8_t> chunk, bool isLast);
    void processKittyGraphics(const KittyGraphicsControl& control, std::span<const uint8_t> base64Payload);
    void handleKittyTransmit(const KittyGraphicsControl& control, std::span<const uint8_t> base64Payload,
                             bool display);
    void handleKittyTransmitPayload(const KittyGraphicsControl& control, KittyGraphicsPayload payload, bool display);
    // The command of a completed chunked transmission, whose payload is already decoded.
    void processKittyGraphicsDecoded(const KittyGraphicsControl& control, std::vector<uint8_t> payload);

    // Image store.
    void storeKittyImage(KittyGraphicsPayload payload, uint32_t imageId, std::optional<uint32_t> imageNumber);
    std::optional<KittyGraphicsImage> updateKittyImageAccess(uint32_t imageId);
    void enforceKittyImageCacheLimit();
    std::set<uint32_t> collectUsedKittyImageIds();
    static void collectUsedKittyImageIds(Buffer& buffer, std::set<uint32_t>& into);
    void cleanupUnusedKittyImages();

    // Placements.
    void handleKittyPut(const KittyGraphicsControl& control);
    bool displayKittyImage(KittyGraphicsPayload payload, const KittyGraphicsControl& control,
                           std::optional<uint32_t> imageId, std::optional<uint32_t> imageNumber);
    bool kittyPlacementExceedsStripePixelLimit(int64_t cols, int64_t rows,
                                               std::optional<CellSizeInPixels> cellSize) const;
    void applyKittyCursorMovement(int64_t startCol, int64_t startRow, int64_t cols, int64_t rows, bool useIndex);
    void removeKittyPlacement(uint32_t imageId, uint32_t placementId);

    // Relative placements.
    KittyPlacementOrigin resolveKittyPlacementOrigin(const KittyGraphicsControl& control);
    std::optional<KittyPlacementPosition> resolveKittyPlacementPosition(const KittyPlacementKey& key,
                                                                        const Positions& positions,
                                                                        Positions& resolved, KeySet& visiting);
    static Positions collectKittyPlacementPositions(Buffer& buffer);
    void updateKittyRelativePlacementsForCurrentBuffer();
    void moveKittyPlacementImages(Buffer& buffer, const KittyPlacementKey& key, int64_t deltaRow,
                                  int64_t newTopRow, int64_t newLeftCol);

    // Deletion and clearing.
    void handleKittyDelete(const KittyGraphicsControl& control);
    void deletePlacementsVisibleOnScreen();
    void deletePlacementsByImageId(uint32_t imageId, std::optional<uint32_t> placementId);
    void deletePlacementsAtCell(int64_t col, int64_t row, std::optional<int64_t> zIndex);
    void deletePlacementsInColumn(int64_t col);
    void deletePlacementsInRow(int64_t row);
    void deletePlacementsWithZIndex(int64_t zIndex);
    void deletePlacementsByImageIdRange(int64_t minId, int64_t maxId);
    KeySet removeKittyPlacements(Buffer& buffer, int64_t lineStart, int64_t lineEnd, const StripTest& predicate);
    KeySet removePlacementRecords(const RecordTest& predicate);
    KeySet removeKittyPlacementsByKey(const KeySet& keys);
    void clearAllKittyImages();
    void clearKittyImages(Buffer& buffer, bool isAlternateBuffer);

private:
    void answerQuery(const KittyGraphicsControl& control, const KittyPayloadResult& result);
    void dispatchOther(const KittyGraphicsControl& control);
    void transmitLoaded(const KittyGraphicsControl& control, KittyPayloadResult result, bool display);
    void runDelete(const std::vector<Buffer*>& buffers, bool activeOnly, const StripTest& stripTest,
                   const RecordTest& recordTest);
    void removeInAllLines(const std::vector<Buffer*>& buffers, const StripTest& stripTest, KeySet& into);
    bool displayVirtual(const KittyGraphicsControl& control, std::optional<uint32_t> imageId);
    void sendReply(const KittyGraphicsControl& control, const std::vector<std::string>& keys,
                   const std::string& message);
    int64_t maximumPlacementCells() const;

    KittyGraphicsHost& host;
    KittyGraphicsState& state;
};

} // namespace Ondrel
