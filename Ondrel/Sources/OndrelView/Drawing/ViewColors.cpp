/*
 * Resolves cell attribute colours to QColor and holds the native, caret and selection colours.
 * Lookups enter at mapColor, which turns to the palette cache, the true-colour cache or the native
 * pair. Setters store the new value before they call the host, so a host that reads back during
 * the call sees the new state. Palette entries are cached on first use, so a palette change has to
 * empty them before the repaint looks them up again.
 */
#include "OndrelView/Drawing/ViewColors.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QPalette>

#include "OndrelView/Drawing/ColorBridge.h"

namespace Ondrel {

namespace {

// qGuiApp is null until a QGuiApplication exists, so the desktop palette is read only after that
// check; without an application a fixed colour is used.
QColor desktopSelectionColor() {
    if (qGuiApp) return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    return QColor(48, 140, 198);
}

QColor opaque(QColor color) {
    color.setAlphaF(1.0);
    return color;
}

}  // namespace

// Writes the native colours straight into the fields, so construction makes no call on the host.
ViewColors::ViewColors(Host& host)
    : host_(host),
      nativeFg_(ColorBridge::make(*Color::defaultForeground())),
      nativeBg_(ColorBridge::make(*Color::defaultBackground())) {
    caret_.defaultCaretColor = desktopSelectionColor();
    caret_.caretColor = caret_.defaultCaretColor;
}

// With bright colours, bold code 1 becomes 9 while bold 7 stays 7; without them, code 9 becomes 1.
uint8_t ViewColors::paletteIndex(uint8_t code, bool isBold, bool useBrightColors) {
    if (useBrightColors) return isBold && code < 7 ? static_cast<uint8_t>(code + 8) : code;
    return code >= 8 ? static_cast<uint8_t>(code - 8) : code;
}

QColor ViewColors::mapColor(Attribute::Color color, bool isFg, bool isBold, bool useBrightColors) {
    const bool reverse = host_.reverseColors();
    switch (color.kind) {
    case Attribute::Color::Kind::ansi256:
        return paletteColor(paletteIndex(color.code(), isBold, useBrightColors), isFg);
    case Attribute::Color::Kind::trueColor:
        return trueColor(color);
    // Reverse video swaps the pair: with it on, a foreground compares true with true and gets
    // nativeBg_.
    case Attribute::Color::Kind::defaultColor:
        // Kept as stored, so a translucent background stays translucent.
        return isFg != reverse ? nativeFg_ : nativeBg_;
    // Picks the opposite of the case above, so a foreground without reverse video gets nativeBg_.
    // Alpha is forced to 1 because text drawn in a translucent background colour would be
    // see-through.
    case Attribute::Color::Kind::defaultInvertedColor:
        return opaque(isFg == reverse ? nativeFg_ : nativeBg_);
    }
    return nativeFg_;
}

// The fallback colour is returned but not cached, so an entry the host's palette gains later is
// picked up at the next lookup.
QColor ViewColors::paletteColor(uint8_t index, bool isFg) {
    if (colors_[index]) return *colors_[index];
    const ColorList& palette = host_.ansiColors();
    if (index >= palette.size() || !palette[index]) {
        // A palette shorter than 256 entries has nothing to cache; the default colour keeps text readable.
        return isFg ? nativeFg_ : nativeBg_;
    }
    colors_[index] = ColorBridge::make(*palette[index]);
    return *colors_[index];
}

QColor ViewColors::trueColor(Attribute::Color color) {
    if (const auto found = trueColors_.find(color); found != trueColors_.end()) return found->second;
    // Programs can emit any number of distinct colours: start over rather than grow without bound.
    if (trueColors_.size() >= trueColorCacheLimit) trueColors_.clear();
    // The limit was applied before this insert, so the map never exceeds it: the 4097th distinct
    // colour empties the map and becomes its only entry.
    const QColor made(color.red, color.green, color.blue);
    trueColors_.emplace(color, made);
    return made;
}

// The terminal's echo of this change has been through ColorBridge in both directions; the flag
// drops it, so nativeFg_ keeps exactly the colour the caller gave.
void ViewColors::setNativeForegroundColor(const QColor& color) {
    if (settingFg_) return;
    settingFg_ = true;
    nativeFg_ = color;
    host_.setTerminalForegroundColor(ColorBridge::getTerminalColor(color));
    settingFg_ = false;
}

void ViewColors::setNativeBackgroundColor(const QColor& color) {
    if (settingBg_) return;
    settingBg_ = true;
    nativeBg_ = color;
    host_.setTerminalBackgroundColor(ColorBridge::getTerminalColor(color));
    // Under reverse video the effective background is nativeFg_, not the colour just stored.
    host_.backgroundColorChanged(effectiveNativeBackgroundColor());
    settingBg_ = false;
}

// The reference is to a member, so its value changes with later setter calls; copy it to keep it.
const QColor& ViewColors::effectiveNativeForegroundColor() const {
    return host_.reverseColors() ? nativeBg_ : nativeFg_;
}

const QColor& ViewColors::effectiveNativeBackgroundColor() const {
    return host_.reverseColors() ? nativeFg_ : nativeBg_;
}

// The flag outranks the stored colour: after a reset caret_.caretColor holds the desktop selection
// colour, yet the caret is drawn in the effective foreground.
QColor ViewColors::effectiveCaretColor() const {
    return cursorColorIsDefault_ ? effectiveNativeForegroundColor() : caret_.caretColor;
}

QColor ViewColors::effectiveCaretTextColor() const {
    if (cursorTextColorIsDefault_) return effectiveNativeBackgroundColor();
    return caret_.caretTextColor.value_or(effectiveNativeForegroundColor());
}

void ViewColors::setBackgroundOpacity(double opacity) {
    // Not a number is handled first because its comparisons are all false and clamp would pass it
    // through. An opacity of 1.4 becomes 1.0.
    const double alpha = std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0);
    QColor background = nativeBg_;
    // Alpha is replaced, not multiplied, so setting 0.5 twice still gives 0.5.
    background.setAlphaF(static_cast<float>(alpha));
    setNativeBackgroundColor(background);
    colorsChanged();
}

// Uses colorsChanged rather than a bare repaint, because cached attributes may have been built
// with the previous transform.
void ViewColors::setDisplayForegroundTransform(DisplayForegroundTransform transform) {
    displayForegroundTransform_ = std::move(transform);
    colorsChanged();
}

// Requests a repaint only; the attribute caches are left alone, unlike after a colour change.
void ViewColors::setCustomBlockGlyphs(bool enabled) {
    customBlockGlyphs_ = enabled;
    host_.fullScreenRefreshRequested();
}

void ViewColors::setAntiAliasCustomBlockGlyphs(bool enabled) {
    antiAliasCustomBlockGlyphs_ = enabled;
    host_.fullScreenRefreshRequested();
}

void ViewColors::setSelectedTextBackgroundColor(const QColor& color) {
    selectedTextBackgroundColor_ = color;
    host_.fullScreenRefreshRequested();
}

void ViewColors::setSelectedTextForegroundColor(const QColor& color) {
    selectedTextForegroundColor_ = color;
    host_.fullScreenRefreshRequested();
}

// Clears the flag even if the colour equals the default, so the caret stops following the
// foreground until setCursorColor is called without a colour.
void ViewColors::setCaretColor(const QColor& color) {
    cursorColorIsDefault_ = false;
    caret_.caretColor = color;
    host_.caretNeedsDisplay();
}

void ViewColors::setCaretTextColor(const std::optional<QColor>& color) {
    cursorTextColorIsDefault_ = !color.has_value();
    caret_.caretTextColor = color;
    host_.caretNeedsDisplay();
}

void ViewColors::installColors(const std::vector<Color>& colors) {
    if (colors.size() == 16) host_.installTerminalPalette(colors);
    // The host installs the palette without notifying the view, so old colours would keep being
    // drawn if the cache were not emptied here.
    colors_.fill(std::nullopt);
    colorsChanged();
}

void ViewColors::configureNativeColors() {
    const QPalette palette = qGuiApp ? QGuiApplication::palette() : QPalette();
    setNativeForegroundColor(palette.color(QPalette::Active, QPalette::Text));
    setNativeBackgroundColor(palette.color(QPalette::Active, QPalette::Base));
}

// Attribute caches go first, so that rows repainted on the last call are built from the new
// colours.
void ViewColors::colorsChanged() {
    host_.attributeCachesInvalidated();
    host_.backgroundColorChanged(effectiveNativeBackgroundColor());
    host_.fullScreenRefreshRequested();
}

void ViewColors::resetCaches() {
    colors_.fill(std::nullopt);
    trueColors_.clear();
}

void ViewColors::colorChanged(std::optional<int64_t> idx) {
    if (!idx) {
        colors_.fill(std::nullopt);
    } else if (*idx >= 0 && *idx < static_cast<int64_t>(colors_.size())) {
        // The range check above has to come before this cast, since -1 would turn into a huge
        // index. True colours stay cached because they depend only on their own components.
        colors_[static_cast<size_t>(*idx)].reset();
    }
    colorsChanged();
}

// The repaint is requested even when the setter's guard ignored the colour, which is how a change
// begun in setNativeForegroundColor reaches the screen.
void ViewColors::setForegroundColor(const Color& color) {
    setNativeForegroundColor(ColorBridge::make(color));
    colorsChanged();
}

void ViewColors::setBackgroundColor(const Color& color) {
    setNativeBackgroundColor(ColorBridge::make(color));
    colorsChanged();
}

void ViewColors::setCursorColor(const std::optional<Color>& color, const std::optional<Color>& textColor) {
    if (color) {
        setCaretColor(ColorBridge::make(*color));
    } else {
        // The fields are written directly because setCaretColor would clear the flag again.
        cursorColorIsDefault_ = true;
        caret_.caretColor = caret_.defaultCaretColor;
        host_.caretNeedsDisplay();
    }
    if (textColor) {
        setCaretTextColor(ColorBridge::make(*textColor));
    } else {
        // setCaretTextColor would derive the flag from whether the default holds a value; here it
        // must be set in either case.
        cursorTextColorIsDefault_ = true;
        caret_.caretTextColor = caret_.defaultCaretTextColor;
        host_.caretNeedsDisplay();
    }
}

void ViewColors::cursorColorReported(const std::optional<Color>& color) {
    setCursorColor(color, std::nullopt);
}

}  // namespace Ondrel
