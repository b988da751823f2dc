#pragma once

// What the Kitty graphics protocol needs of the terminal it runs in: its screens and size, its settings and
// payload loader, its graphics state and placement context, the response channel to the program, the
// delegate's image calls and a few cursor operations. The terminal implements it; tests drive the protocol
// through their own.

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Graphics/KittyGraphicsConfiguration.h"
#include "Ondrel/Graphics/KittyGraphicsState.h"
#include "Ondrel/Graphics/KittyPayloadLoader.h"
#include "Ondrel/Graphics/KittyPlacement.h"
#include "Ondrel/TerminalDelegate.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Ondrel {

class KittyGraphicsHost {
public:
    virtual ~KittyGraphicsHost() = default;

    virtual int64_t cols() const = 0;
    virtual int64_t rows() const = 0;
    virtual Buffer& normalBuffer() = 0;
    virtual Buffer& altBuffer() = 0;
    // The active screen: the alternate buffer itself while the alternate screen is shown.
    virtual Buffer& buffer() = 0;

    virtual const KittyGraphicsConfiguration& kittyGraphicsConfiguration() const = 0;
    virtual const KittyPayloadLoader& kittyPayloadLoader() const = 0;
    virtual KittyGraphicsState& kittyGraphicsState() = 0;
    virtual std::optional<KittyPlacementContext>& kittyPlacementContext() = 0;

    // Whether replies use the 8-bit C1 introducers.
    virtual bool send8bit() const = 0;
    // Bytes for the program; without a delegate nothing is sent.
    virtual void sendResponse(std::span<const uint8_t> bytes) = 0;

    // The delegate's calls; without a delegate they answer nothing and do nothing.
    virtual std::optional<CellSizeInPixels> cellSizeInPixels() = 0;
    virtual void createImageFromBitmap(std::vector<uint8_t>& bytes, int64_t width, int64_t height) = 0;
    virtual void createImage(const std::vector<uint8_t>& data, ImageSizeRequest width, ImageSizeRequest height,
                             bool preserveAspectRatio) = 0;

    // IND: the cursor down one row, scrolling the region at its bottom margin.
    virtual void cmdIndex() = 0;
    // Clamps the cursor to the screen (to the region in origin mode).
    virtual void restrictCursor() = 0;
    // Marks a screen row for redrawing.
    virtual void updateRange(int64_t row) = 0;

    bool isAlternateBufferActive() { return &buffer() == &altBuffer(); }
};

} // namespace Ondrel
