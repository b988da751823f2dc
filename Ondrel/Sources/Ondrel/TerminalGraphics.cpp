// Where the inline-graphics protocols meet the terminal: sixel pictures (DCS q) are decoded when their
// string ends and handed to the host; Kitty graphics commands (APC G) and their image bookkeeping enter
// through the entry points below.

#include "Ondrel/Terminal.h"

#include "Ondrel/SixelDecoder.h"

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

// The Kitty command grammar, image store and placements are not part of this terminal yet: the command
// is logged as an APC the terminal does not carry out.
void Terminal::handleKittyGraphics(ByteSpan) { apcHandlerFallback('G'); }

// Until Kitty commands are carried out no Kitty image can sit on a line, so there is nothing to remove.
void Terminal::clearKittyImages(Buffer&, bool) {}

void Terminal::clearAllKittyImages() {
    for (Buffer* screen : {buffer.get(), altBuffer.get()}) {
        for (int64_t row = 0; row < screen->lines().count(); row++) screen->clearImagesFromLine(row);
    }
    updateRange(buffer->scrollTop());
    updateRange(buffer->scrollBottom());
}

}  // namespace Ondrel
