/*
 * Gives the Kitty graphics engine its view of one terminal. Each entry point builds a short-lived
 * KittyGraphics around this object, so what must last from one command to the next stays in the
 * members here. The engine calls back through the host overrides, which read the terminal afresh
 * at each call and so follow a resize or a screen switch. The delegate is locked for each call;
 * once it is gone, pictures are dropped.
 */
#include "Ondrel/Interpreter/TerminalKittyGraphics.h"

#include "Ondrel/Terminal.h"

#include <algorithm>

namespace Ondrel {

// The terminal is kept by reference and must outlive this object.
TerminalKittyGraphics::TerminalKittyGraphics(Terminal& terminal, std::shared_ptr<const KittyImageDecoder> otherFormats)
    : terminal(terminal), loader(terminal.options.kittyGraphics, std::move(otherFormats))
{
}

void TerminalKittyGraphics::syncConfiguration()
{
    // Hosts may change the options after construction; the loader must judge by the current limits.
    if (!(loader.configuration() == terminal.options.kittyGraphics)) {
        loader.setConfiguration(terminal.options.kittyGraphics);
    }
}

void TerminalKittyGraphics::handleKittyGraphics(std::span<const uint8_t> payload)
{
    // Has to come before the command runs, as the command may load its payload under these limits.
    syncConfiguration();
    KittyGraphics(*this).handleKittyGraphics(payload);
}

void TerminalKittyGraphics::clearKittyImages(Buffer& in, bool isAlternateBuffer)
{
    KittyGraphics(*this).clearKittyImages(in, isAlternateBuffer);
}

void TerminalKittyGraphics::clearAllKittyImages()
{
    KittyGraphics(*this).clearAllKittyImages();
}

void TerminalKittyGraphics::updateKittyRelativePlacementsForCurrentBuffer()
{
    KittyGraphics(*this).updateKittyRelativePlacementsForCurrentBuffer();
}

int64_t TerminalKittyGraphics::cols() const { return terminal.cols; }
int64_t TerminalKittyGraphics::rows() const { return terminal.rows; }
Buffer& TerminalKittyGraphics::normalBuffer() { return *terminal.normalBuffer; }
Buffer& TerminalKittyGraphics::altBuffer() { return *terminal.altBuffer; }
Buffer& TerminalKittyGraphics::buffer() { return *terminal.buffer; }

const KittyGraphicsConfiguration& TerminalKittyGraphics::kittyGraphicsConfiguration() const
{
    return terminal.options.kittyGraphics;
}

bool TerminalKittyGraphics::send8bit() const { return terminal.cc.send8bit; }

void TerminalKittyGraphics::sendResponse(std::span<const uint8_t> bytes)
{
    terminal.sendResponse(bytes);
}

// An empty result covers both a missing delegate and a delegate that reports no size.
std::optional<CellSizeInPixels> TerminalKittyGraphics::cellSizeInPixels()
{
    auto delegate = terminal.tdel.lock();
    return delegate ? delegate->cellSizeInPixels(terminal) : std::nullopt;
}

void TerminalKittyGraphics::createImageFromBitmap(std::vector<uint8_t>& bytes, int64_t width, int64_t height)
{
    if (auto delegate = terminal.tdel.lock()) {
        delegate->createImageFromBitmap(terminal, bytes, width, height);
    }
}

void TerminalKittyGraphics::createImage(const std::vector<uint8_t>& data, ImageSizeRequest width,
                                        ImageSizeRequest height, bool preserveAspectRatio)
{
    if (auto delegate = terminal.tdel.lock()) {
        delegate->createImage(terminal, data, width, height, preserveAspectRatio);
    }
}

void TerminalKittyGraphics::cmdIndex() { terminal.cmdIndex(); }

void TerminalKittyGraphics::restrictCursor()
{
    Buffer& screen = *terminal.buffer;
    // With 80 columns, a cursor at x = 80 goes back to 79. The inner max keeps the upper bound at
    // 0 or more, because std::clamp is undefined when the bounds cross.
    screen.setX(std::clamp<int64_t>(screen.x(), 0, std::max<int64_t>(terminal.cols - 1, 0)));
    if (terminal.originMode) {
        screen.setY(std::clamp<int64_t>(screen.y(), screen.scrollTop(), screen.scrollBottom()));
    } else {
        screen.setY(std::clamp<int64_t>(screen.y(), 0, std::max<int64_t>(terminal.rows - 1, 0)));
    }
    // Runs after the clamp, so the row marked is the one the cursor ends on.
    terminal.updateRange(screen.y());
}

void TerminalKittyGraphics::updateRange(int64_t row) { terminal.updateRange(row); }

} // namespace Ondrel
