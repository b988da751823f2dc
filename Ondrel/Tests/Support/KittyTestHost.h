#pragma once

// A terminal side for driving the Kitty graphics protocol in tests: two real screen buffers, the real payload
// loader and graphics state, recorded replies, and a stand-in for the terminal view's image insertion that
// cuts a placement into one strip per row the way the view does (the view itself needs a window system).

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Graphics/KittyGraphics.h"
#include "Ondrel/Graphics/KittyGraphicsHost.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OndrelTest {

// A line image of a Kitty placement, as the view makes them.
class KittyTestStrip final : public Ondrel::KittyPlacementImage {
public:
    int64_t pixelWidth() const override { return pixelWidth_; }
    int64_t pixelHeight() const override { return pixelHeight_; }
    int64_t col() const override { return col_; }
    void setCol(int64_t col) override { col_ = col; }
    bool kittyIsKitty() const override { return isKitty; }
    std::optional<uint32_t> kittyImageId() const override { return imageId; }
    std::optional<uint32_t> kittyImageNumber() const override { return imageNumber; }
    std::optional<uint32_t> kittyPlacementId() const override { return placementId; }
    int64_t kittyZIndex() const override { return zIndex; }
    int64_t kittyCol() const override { return kittyCol_; }
    void setKittyCol(int64_t col) override { kittyCol_ = col; }
    int64_t kittyRow() const override { return kittyRow_; }
    void setKittyRow(int64_t row) override { kittyRow_ = row; }
    int64_t kittyCols() const override { return cols; }
    int64_t kittyRows() const override { return rows; }
    int64_t kittyPixelOffsetX() const override { return pixelOffsetX; }
    int64_t kittyPixelOffsetY() const override { return pixelOffsetY; }

    int64_t pixelWidth_ = 10;
    int64_t pixelHeight_ = 20;
    int64_t col_ = 0;
    bool isKitty = true;
    std::optional<uint32_t> imageId;
    std::optional<uint32_t> imageNumber;
    std::optional<uint32_t> placementId;
    int64_t zIndex = 0;
    int64_t kittyCol_ = 0;
    int64_t kittyRow_ = 0;
    int64_t cols = 1;
    int64_t rows = 1;
    int64_t pixelOffsetX = 0;
    int64_t pixelOffsetY = 0;
};

// A plain line image (a sixel or an inline image).
class PlainTestImage final : public Ondrel::TerminalImage {
public:
    int64_t pixelWidth() const override { return 10; }
    int64_t pixelHeight() const override { return 20; }
    int64_t col() const override { return col_; }
    void setCol(int64_t col) override { col_ = col; }
    int64_t col_ = 0;
};

class KittyTestHost final : public Ondrel::KittyGraphicsHost {
public:
    explicit KittyTestHost(int64_t cols = 20, int64_t rows = 10,
                           Ondrel::KittyGraphicsConfiguration configuration = Ondrel::KittyGraphicsConfiguration(),
                           std::optional<int64_t> scrollback = 100);

    // Runs one APC G command given without its ESC _ G framing and terminator.
    void feed(const std::string& command);
    Ondrel::KittyGraphics graphics() { return Ondrel::KittyGraphics(*this); }
    // The replies as their inner text (without the APC framing); each call empties the list.
    std::vector<std::string> takeReplies();

    // Places a Kitty strip stack by hand, as the view would for a placement.
    void attachPlacement(Ondrel::Buffer& buffer, uint32_t imageId, std::optional<uint32_t> placementId,
                         int64_t col, int64_t row, int64_t cols, int64_t rows, int64_t zIndex = 0);
    // How many Kitty strips of an image (and placement, when given) sit on the buffer's lines.
    int64_t stripCount(Ondrel::Buffer& buffer, uint32_t imageId, std::optional<uint32_t> placementId = std::nullopt);
    void switchToAlternate(bool alternate) { altActive = alternate; }

    // KittyGraphicsHost
    int64_t cols() const override { return cols_; }
    int64_t rows() const override { return rows_; }
    Ondrel::Buffer& normalBuffer() override { return normal; }
    Ondrel::Buffer& altBuffer() override { return alt; }
    Ondrel::Buffer& buffer() override { return altActive ? alt : normal; }
    const Ondrel::KittyGraphicsConfiguration& kittyGraphicsConfiguration() const override { return configuration; }
    const Ondrel::KittyPayloadLoader& kittyPayloadLoader() const override { return loader; }
    Ondrel::KittyGraphicsState& kittyGraphicsState() override { return state; }
    std::optional<Ondrel::KittyPlacementContext>& kittyPlacementContext() override { return context; }
    bool send8bit() const override { return eightBit; }
    void sendResponse(std::span<const uint8_t> bytes) override;
    std::optional<Ondrel::CellSizeInPixels> cellSizeInPixels() override { return cellSize; }
    void createImageFromBitmap(std::vector<uint8_t>& bytes, int64_t width, int64_t height) override;
    void createImage(const std::vector<uint8_t>& data, Ondrel::ImageSizeRequest width, Ondrel::ImageSizeRequest height,
                     bool preserveAspectRatio) override;
    void cmdIndex() override;
    void restrictCursor() override;
    void updateRange(int64_t row) override { redrawnRows.push_back(row); }

    int64_t cols_;
    int64_t rows_;
    Ondrel::KittyGraphicsConfiguration configuration;
    Ondrel::KittyPayloadLoader loader;
    Ondrel::Buffer normal;
    Ondrel::Buffer alt;
    bool altActive = false;
    Ondrel::KittyGraphicsState state;
    std::optional<Ondrel::KittyPlacementContext> context;
    bool eightBit = false;
    std::vector<std::vector<uint8_t>> responses;
    std::optional<Ondrel::CellSizeInPixels> cellSize = Ondrel::CellSizeInPixels{10, 20};
    bool rejectPlacements = false;
    std::vector<int64_t> redrawnRows;

    struct ImageCall {
        bool bitmap = false;
        std::vector<uint8_t> bytes;
        int64_t width = 0;
        int64_t height = 0;
        std::optional<Ondrel::KittyPlacementContext> context;
    };
    std::vector<ImageCall> imageCalls;

private:
    void insertImage(int64_t pixelWidth, int64_t pixelHeight);
};

} // namespace OndrelTest
