/*
 * Accepts the entire box-drawing range outright; elsewhere a code point must have a powerline
 * shape or block rectangles.
 */
#include "OndrelView/Glyphs/CustomGlyphRenderItems.h"

#include "OndrelView/Glyphs/PowerlineRenderer.h"

namespace Ondrel::CustomGlyphs {

bool isCustomGlyph(uint32_t codePoint) {
    if (codePoint >= 0x2500 && codePoint <= 0x257F) {
        return true;
    }
    return PowerlineRenderer::glyph(codePoint).has_value() || BlockElementMapping::rects(codePoint).has_value();
}

} // namespace Ondrel::CustomGlyphs
