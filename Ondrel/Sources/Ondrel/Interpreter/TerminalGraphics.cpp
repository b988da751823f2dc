// Where the inline-graphics protocols meet the terminal: sixel pictures (DCS q) are decoded when their
// string ends and handed to the host; Kitty graphics commands (APC G) and their image bookkeeping enter
// through the entry points below.

#include "Ondrel/Terminal.h"

#include "Ondrel/Graphics/SixelDecoder.h"
#include "Ondrel/Interpreter/TerminalKittyGraphics.h"

namespace Ondrel {

namespace {

// Registers the picture leaves undefined take the terminal's default ANSI colours, opaque.
std::vector<uint32_t> sixelDefaultColors(const ColorList& palette) {
    std::vector<uint32_t> colors;
    colors.reserve(palette.size());
    for (const auto& color : palette) {
        uint32_t red = color->red >> 8;
        uint32_t green = color->green >> 8;
        uint32_t blue = color->blue >> 8;
        colors.push_back(red << 24 | green << 16 | blue << 8 | 0xFF);
    }
    return colors;
}

// One DCS q string. The decoder only acts at `unhook()`, so a string the parser abandons shows nothing.
class SixelImageHandler : public DcsHandler {
public:
    explicit SixelImageHandler(Terminal& terminal)
        : decoder(
              [&terminal](const std::vector<uint8_t>& rgba, int64_t width, int64_t height) {
                  auto delegate = terminal.tdel.lock();
                  if (!delegate) return;
                  std::vector<uint8_t> pixels = rgba;
                  delegate->createImageFromBitmap(terminal, pixels, width, height);
              },
              sixelDefaultColors(terminal.defaultAnsiColors)) {}

    void hook(std::span<const uint8_t> collect, std::span<const int64_t> parameters, uint8_t flag) override {
        decoder.hook(collect, parameters, flag);
    }
    void put(std::span<const uint8_t> data) override { decoder.put(data); }
    void unhook() override { decoder.unhook(); }

private:
    SixelDecoder decoder;
};

}  // namespace

void Terminal::registerGraphicsDcsHandlers(EscapeSequenceParser& target) {
    Terminal* self = this;
    target.registerDcsHandler({}, 'q', [self] { return std::make_unique<SixelImageHandler>(*self); });
}

TerminalKittyGraphics& Terminal::kittyGraphics() {
    if (!kittyGraphicsBinding) kittyGraphicsBinding = std::make_shared<TerminalKittyGraphics>(*this);
    return *kittyGraphicsBinding;
}

KittyGraphicsState& Terminal::kittyGraphicsState() { return kittyGraphics().kittyGraphicsState(); }

std::optional<KittyPlacementContext>& Terminal::kittyPlacementContext() {
    return kittyGraphics().kittyPlacementContext();
}

void Terminal::handleKittyGraphics(ByteSpan payload) { kittyGraphics().handleKittyGraphics(payload); }

void Terminal::clearKittyImages(Buffer& in, bool isAlternateBuffer) {
    if (!kittyGraphicsBinding) return;
    kittyGraphicsBinding->clearKittyImages(in, isAlternateBuffer);
}

void Terminal::clearAllKittyImages() { kittyGraphics().clearAllKittyImages(); }

void Terminal::updateKittyRelativePlacementsForCurrentBuffer() {
    if (!kittyGraphicsBinding) return;
    kittyGraphicsBinding->updateKittyRelativePlacementsForCurrentBuffer();
}

}  // namespace Ondrel
