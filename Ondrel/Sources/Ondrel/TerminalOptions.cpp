/*
 * Builds a terminal's option set and maps cursor styles to and from text. The constructor stores
 * its arguments as given, except that the bidi paragraph row limit is raised to at least 1. Image
 * cache limits given as 64-bit byte counts pass through one shared clamp, both in the factory and
 * in the later setter, while a complete graphics configuration handed to the constructor is kept
 * unchanged.
 */
#include "Ondrel/TerminalOptions.h"

#include <algorithm>
#include <utility>

namespace Ondrel {

namespace {

// Clamping has to come before the narrowing cast: otherwise 4294967296 would turn into 0 and -1
// into the largest limit. Here they give 4294967295 and 0.
uint32_t clampToStorageLimit(int64_t bytes) {
    return static_cast<uint32_t>(std::clamp<int64_t>(bytes, 0, 0xFFFFFFFF));
}

} // namespace

std::string_view tagName(CursorStyle style) {
    switch (style) {
    case CursorStyle::blinkBlock: return "blinkBlock";
    case CursorStyle::steadyBlock: return "steadyBlock";
    case CursorStyle::blinkUnderline: return "blinkUnderline";
    case CursorStyle::steadyUnderline: return "steadyUnderline";
    case CursorStyle::blinkBar: return "blinkBar";
    case CursorStyle::steadyBar: return "steadyBar";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer; it is
    // then named like the first style.
    return "blinkBlock";
}

std::string_view displayName(CursorStyle style) {
    switch (style) {
    case CursorStyle::blinkBlock: return "Blinking Block";
    case CursorStyle::steadyBlock: return "Steady Block";
    case CursorStyle::blinkUnderline: return "Blinking Underline";
    case CursorStyle::steadyUnderline: return "Steady Underline";
    case CursorStyle::blinkBar: return "Blinking Bar";
    case CursorStyle::steadyBar: return "Steady Bar";
    }
    return "Blinking Block";
}

std::optional<CursorStyle> cursorStyleFromTagName(std::string_view name) {
    for (CursorStyle style : allCursorStyles) {
        // Reuses the forward mapping, so both directions agree. The match is exact and
        // case-sensitive: "blinkblock" or the display name "Blinking Block" finds nothing.
        if (tagName(style) == name) return style;
    }
    return std::nullopt;
}

TerminalOptions::TerminalOptions(int64_t cols, int64_t rows, bool convertEol, std::string termName,
                                 CursorStyle cursorStyle, bool screenReaderMode, int64_t scrollback,
                                 int64_t tabStopWidth, bool enableSixelReported,
                                 KittyGraphicsConfiguration kittyGraphics,
                                 Ansi256PaletteStrategy ansi256PaletteStrategy,
                                 RegionalIndicatorWidth regionalIndicatorWidth, BidiPresentationState initialBidiState,
                                 int64_t maximumBidiParagraphRows, bool initialBidiArrowKeySwap,
                                 int64_t maximumOscBytes)
    : cols(cols),
      rows(rows),
      convertEol(convertEol),
      termName(std::move(termName)),
      cursorStyle(cursorStyle),
      screenReaderMode(screenReaderMode),
      scrollback(scrollback),
      tabStopWidth(tabStopWidth),
      enableSixelReported(enableSixelReported),
      kittyGraphics(std::move(kittyGraphics)),
      ansi256PaletteStrategy(ansi256PaletteStrategy),
      regionalIndicatorWidth(regionalIndicatorWidth),
      initialBidiState(initialBidiState),
      maximumBidiParagraphRows(std::max<int64_t>(maximumBidiParagraphRows, 1)),
      initialBidiArrowKeySwap(initialBidiArrowKeySwap),
      maximumOscBytes(maximumOscBytes) {}

TerminalOptions TerminalOptions::withKittyImageCacheLimit(
    int64_t cols, int64_t rows, bool convertEol, std::string termName, CursorStyle cursorStyle,
    bool screenReaderMode, int64_t scrollback, int64_t tabStopWidth, bool enableSixelReported,
    int64_t kittyImageCacheLimitBytes, Ansi256PaletteStrategy ansi256PaletteStrategy,
    RegionalIndicatorWidth regionalIndicatorWidth, BidiPresentationState initialBidiState,
    int64_t maximumBidiParagraphRows, bool initialBidiArrowKeySwap) {
    // The OSC size limit is not a parameter of this factory, so it is taken from the shared
    // defaults.
    const TerminalOptions& defaults = defaultOptions();
    return TerminalOptions(cols, rows, convertEol, std::move(termName), cursorStyle, screenReaderMode, scrollback,
                           tabStopWidth, enableSixelReported,
                           KittyGraphicsConfiguration(clampToStorageLimit(kittyImageCacheLimitBytes)),
                           ansi256PaletteStrategy, regionalIndicatorWidth, initialBidiState,
                           maximumBidiParagraphRows, initialBidiArrowKeySwap, defaults.maximumOscBytes);
}

const TerminalOptions& TerminalOptions::defaultOptions() {
    // Built once, on the first call, and alive until the program ends, so callers may keep the
    // reference.
    static const TerminalOptions options;
    return options;
}

void TerminalOptions::setKittyImageCacheLimitBytes(int64_t bytes) {
    // Replaces the limit alone and keeps the rest of the graphics configuration, whereas the
    // factory starts from a new one.
    kittyGraphics.storageLimitBytes = clampToStorageLimit(bytes);
}

} // namespace Ondrel
