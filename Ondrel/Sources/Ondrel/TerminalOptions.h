#pragma once

// The configuration a host creates a terminal with: size, terminal type, cursor style, scrollback, tab width,
// what the device-attributes reply announces, image-protocol limits, palette strategy, regional-indicator
// width, bidirectional-text settings and the OSC payload cap. A plain value; the terminal keeps its own copy.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Ondrel/Unicode/Bidi.h"
#include "Ondrel/Cells/Colors.h"
#include "Ondrel/Graphics/InlineImageConfiguration.h"
#include "Ondrel/Graphics/KittyGraphicsConfiguration.h"

namespace Ondrel {

// Cursor shape and blinking, in the order of the DECSCUSR parameters that select them (0 and 1 both
// select `blinkBlock`, 2 `steadyBlock`, ... 6 `steadyBar`).
enum class CursorStyle : uint8_t {
    blinkBlock,
    steadyBlock,
    blinkUnderline,
    steadyUnderline,
    blinkBar,
    steadyBar,
};

inline constexpr std::array<CursorStyle, 6> allCursorStyles{
    CursorStyle::blinkBlock,     CursorStyle::steadyBlock, CursorStyle::blinkUnderline,
    CursorStyle::steadyUnderline, CursorStyle::blinkBar,   CursorStyle::steadyBar,
};

// The case name ("blinkBlock"), the form settings store.
std::string_view tagName(CursorStyle style);
// The name shown to people ("Blinking Block").
std::string_view displayName(CursorStyle style);
// The style whose tag name is exactly `tagName` (case-sensitive); display names are not accepted.
std::optional<CursorStyle> cursorStyleFromTagName(std::string_view tagName);

// Column width of regional-indicator symbols (U+1F1E6 to U+1F1FF).
enum class RegionalIndicatorWidth : uint8_t {
    wide,   // a cluster that computes as two columns keeps two
    narrow, // a lone regional indicator takes one column; a flag widens to two when the column to its right exists
};

struct TerminalOptions {
    static constexpr int64_t defaultMaximumOscBytes = 0x4100000;

    int64_t cols = 80;
    int64_t rows = 25;
    // Initial line-feed/new-line mode, also what full and soft reset restore.
    bool convertEol = false;
    std::string termName = "xterm-256color";
    // The terminal's copy holds the current style: DECSCUSR writes it.
    CursorStyle cursorStyle = CursorStyle::blinkBlock;
    // Carried for the host; the engine does not read it.
    bool screenReaderMode = false;
    int64_t scrollback = 500;
    int64_t tabStopWidth = 8;
    bool enableSixelReported = true;
    KittyGraphicsConfiguration kittyGraphics;
    InlineImageConfiguration inlineImages;
    Ansi256PaletteStrategy ansi256PaletteStrategy = Ansi256PaletteStrategy::base16Lab;
    RegionalIndicatorWidth regionalIndicatorWidth = RegionalIndicatorWidth::wide;
    // Set at construction and restored by full and soft reset.
    BidiPresentationState initialBidiState;
    // Most wrapped rows the renderer joins into one bidirectional paragraph.
    int64_t maximumBidiParagraphRows = 500;
    bool initialBidiArrowKeySwap = false;
    // Longest OSC payload the parser collects; a longer one is dropped.
    int64_t maximumOscBytes = defaultMaximumOscBytes;

    // Every field at its default (the value of `defaultOptions()`).
    TerminalOptions() = default;

    // Stores every field as given, except that `maximumBidiParagraphRows` below 1 becomes 1. The field
    // setters themselves store values unchecked.
    TerminalOptions(int64_t cols, int64_t rows, bool convertEol, std::string termName, CursorStyle cursorStyle,
                    bool screenReaderMode, int64_t scrollback, int64_t tabStopWidth, bool enableSixelReported,
                    KittyGraphicsConfiguration kittyGraphics, InlineImageConfiguration inlineImages,
                    Ansi256PaletteStrategy ansi256PaletteStrategy,
                    RegionalIndicatorWidth regionalIndicatorWidth, BidiPresentationState initialBidiState,
                    int64_t maximumBidiParagraphRows, bool initialBidiArrowKeySwap, int64_t maximumOscBytes);

    // For hosts that only size the Kitty image store: the Kitty configuration keeps every other setting at
    // its default with no local media allowed, the cache limit is clamped as by
    // `setKittyImageCacheLimitBytes`, and the inline-image limits and the OSC cap are the default ones.
    static TerminalOptions withKittyImageCacheLimit(int64_t cols, int64_t rows, bool convertEol, std::string termName,
                                                    CursorStyle cursorStyle, bool screenReaderMode, int64_t scrollback,
                                                    int64_t tabStopWidth, bool enableSixelReported,
                                                    int64_t kittyImageCacheLimitBytes,
                                                    Ansi256PaletteStrategy ansi256PaletteStrategy,
                                                    RegionalIndicatorWidth regionalIndicatorWidth,
                                                    BidiPresentationState initialBidiState,
                                                    int64_t maximumBidiParagraphRows, bool initialBidiArrowKeySwap);

    // The options a host gets when it asks for none in particular; built once, never changed.
    static const TerminalOptions& defaultOptions();

    // The Kitty image store's limit in signed terms; writing clamps into 0 ... 0xFFFFFFFF.
    int64_t kittyImageCacheLimitBytes() const { return kittyGraphics.storageLimitBytes; }
    void setKittyImageCacheLimitBytes(int64_t bytes);
};

} // namespace Ondrel
