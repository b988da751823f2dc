#pragma once

// The Kitty graphics protocol bound to one `Terminal`: it owns the terminal's graphics state, its pending
// placement context and its payload loader, and answers the protocol's questions from the terminal's screens,
// settings, delegate and response channel. The terminal keeps one of these and forwards its Kitty entry
// points (command, clearing, relative upkeep after a scroll, dropping a transmission on reset) to it.

#include "Ondrel/Graphics/KittyGraphics.h"
#include "Ondrel/Graphics/KittyGraphicsHost.h"
#include "Ondrel/Graphics/KittyImageDecoder.h"

#include <memory>
#include <optional>
#include <span>

namespace Ondrel {

class Terminal;

class TerminalKittyGraphics final : public KittyGraphicsHost {
public:
    // `otherFormats` reads encoded images other than PNG (the view supplies one); without it only PNG is read.
    explicit TerminalKittyGraphics(Terminal& terminal, std::shared_ptr<const KittyImageDecoder> otherFormats = nullptr);

    void handleKittyGraphics(std::span<const uint8_t> payload);
    void clearKittyImages(Buffer& in, bool isAlternateBuffer);
    void clearAllKittyImages();
    void updateKittyRelativePlacementsForCurrentBuffer();
    // Reads encoded images other than PNG from now on (the view supplies one).
    void setOtherFormatsDecoder(std::shared_ptr<const KittyImageDecoder> decoder)
    {
        loader.setOtherFormatsDecoder(std::move(decoder));
    }
    // A full reset drops a chunked transmission in progress.
    void dropPendingTransmission() { state.pending.reset(); }

    KittyGraphicsState& kittyGraphicsState() override { return state; }
    std::optional<KittyPlacementContext>& kittyPlacementContext() override { return context; }

    int64_t cols() const override;
    int64_t rows() const override;
    Buffer& normalBuffer() override;
    Buffer& altBuffer() override;
    Buffer& buffer() override;
    const KittyGraphicsConfiguration& kittyGraphicsConfiguration() const override;
    const KittyPayloadLoader& kittyPayloadLoader() const override { return loader; }
    bool send8bit() const override;
    void sendResponse(std::span<const uint8_t> bytes) override;
    std::optional<CellSizeInPixels> cellSizeInPixels() override;
    void createImageFromBitmap(std::vector<uint8_t>& bytes, int64_t width, int64_t height) override;
    void createImage(const std::vector<uint8_t>& data, ImageSizeRequest width, ImageSizeRequest height,
                     bool preserveAspectRatio) override;
    void cmdIndex() override;
    void restrictCursor() override;
    void updateRange(int64_t row) override;

private:
    void syncConfiguration();

    Terminal& terminal;
    KittyGraphicsState state;
    std::optional<KittyPlacementContext> context;
    KittyPayloadLoader loader;
};

} // namespace Ondrel
