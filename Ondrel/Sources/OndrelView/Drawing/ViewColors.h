#pragma once

// The colours a terminal view paints with: how a cell's attribute colour becomes a QColor through the
// terminal's palette (with per-index and per-value caches), the view's default foreground and background
// kept in step with the terminal's, background opacity, caret and selection colours, and what happens when
// the terminal reports a colour change. The view owns one and answers its `Host` questions.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QColor>

#include "Ondrel/Cells/Attribute.h"
#include "Ondrel/Cells/Colors.h"

namespace Ondrel {

class ViewColors {
public:
    // What the colours need of the terminal and of the view around them. The terminal calls back into the
    // view from its colour setters; the view forwards those calls to `setForegroundColor` and friends.
    class Host {
    public:
        virtual ~Host() = default;
        // The terminal's current 256-entry palette.
        virtual const ColorList& ansiColors() const = 0;
        // Reverse video (DEC private mode 5).
        virtual bool reverseColors() const = 0;
        virtual void setTerminalForegroundColor(const Color& color) = 0;
        virtual void setTerminalBackgroundColor(const Color& color) = 0;
        // Replaces the terminal's 16 base colours and rebuilds its palette without notifying the view.
        virtual void installTerminalPalette(const std::vector<Color>& colors) = 0;
        // Text-attribute caches built from these colours must be rebuilt.
        virtual void attributeCachesInvalidated() {}
        // The colour the view's background is filled with.
        virtual void backgroundColorChanged(const QColor& effectiveBackground) {}
        // Every visible row must be repainted.
        virtual void fullScreenRefreshRequested() {}
        virtual void caretNeedsDisplay() {}
    };

    // Replaces a run's foreground colour; given the run's attribute and its mapped colours.
    using DisplayForegroundTransform =
        std::function<QColor(const Attribute& attribute, const QColor& foreground, const QColor& background)>;

    // What the caret paints with. Its defaults follow the desktop's selection colour.
    struct CaretColors {
        QColor defaultCaretColor;
        QColor caretColor;
        std::optional<QColor> defaultCaretTextColor;
        std::optional<QColor> caretTextColor;
    };

    static constexpr size_t trueColorCacheLimit = 4096;

    // Starts with the terminal's built-in default colours as native colours, the values the terminal
    // reports to a new view anyway, so they can be read before the first report.
    explicit ViewColors(Host& host);

    // The colour of one attribute colour. Foregrounds pass the attribute's bold flag and the view's
    // `useBrightColors`; backgrounds pass false and true.
    QColor mapColor(Attribute::Color color, bool isFg, bool isBold, bool useBrightColors);
    // The palette entry a palette colour is drawn with. With bright colours, bold 0 ... 6 move to the
    // bright half (7 stays 7); without them every bright code moves down by 8 and the row builder uses
    // the bold face instead.
    static uint8_t paletteIndex(uint8_t code, bool isBold, bool useBrightColors);

    const QColor& nativeForegroundColor() const { return nativeFg_; }
    const QColor& nativeBackgroundColor() const { return nativeBg_; }
    // Stores the colour and hands it to the terminal, whose notification repaints. A call made while the
    // same setter runs (the terminal's notification of this very change) is ignored.
    void setNativeForegroundColor(const QColor& color);
    void setNativeBackgroundColor(const QColor& color);

    const QColor& effectiveNativeForegroundColor() const;
    const QColor& effectiveNativeBackgroundColor() const;
    QColor effectiveCaretColor() const;
    QColor effectiveCaretTextColor() const;

    double backgroundOpacity() const { return nativeBg_.alphaF(); }
    // Clamped to [0, 1]; not a number means opaque.
    void setBackgroundOpacity(double opacity);

    // Stored only: colours built before the next cache reset keep the old choice.
    bool useBrightColors() const { return useBrightColors_; }
    void setUseBrightColors(bool useBrightColors) { useBrightColors_ = useBrightColors; }

    const DisplayForegroundTransform& displayForegroundTransform() const { return displayForegroundTransform_; }
    void setDisplayForegroundTransform(DisplayForegroundTransform transform);

    bool customBlockGlyphs() const { return customBlockGlyphs_; }
    void setCustomBlockGlyphs(bool enabled);
    bool antiAliasCustomBlockGlyphs() const { return antiAliasCustomBlockGlyphs_; }
    void setAntiAliasCustomBlockGlyphs(bool enabled);

    const QColor& selectedTextBackgroundColor() const { return selectedTextBackgroundColor_; }
    void setSelectedTextBackgroundColor(const QColor& color);
    const QColor& selectedTextForegroundColor() const { return selectedTextForegroundColor_; }
    void setSelectedTextForegroundColor(const QColor& color);

    const CaretColors& caretColors() const { return caret_; }
    const QColor& caretColor() const { return caret_.caretColor; }
    void setCaretColor(const QColor& color);
    const std::optional<QColor>& caretTextColor() const { return caret_.caretTextColor; }
    void setCaretTextColor(const std::optional<QColor>& color);
    bool cursorColorIsDefault() const { return cursorColorIsDefault_; }
    bool cursorTextColorIsDefault() const { return cursorTextColorIsDefault_; }

    // Exactly 16 colours become the terminal's base palette; any other count installs nothing. The palette
    // cache is emptied and the view repaints either way.
    void installColors(const std::vector<Color>& colors);
    // The desktop's text and base colours as the native colours.
    void configureNativeColors();
    // Attribute caches dropped, background refilled, whole screen repainted.
    void colorsChanged();
    // Empties the palette and true-colour caches (a font change does this as well as a colour change).
    void resetCaches();

    // Reactions to the terminal. `idx` absent: the whole palette changed; an index outside 0 ... 255
    // empties nothing but still repaints.
    void colorChanged(std::optional<int64_t> idx);
    void setForegroundColor(const Color& color);
    void setBackgroundColor(const Color& color);
    // Present colours become the caret's own; absent ones return to the defaults (the effective foreground
    // and background of the view).
    void setCursorColor(const std::optional<Color>& color, const std::optional<Color>& textColor);
    // The program set (OSC 12) or reset (OSC 112) the cursor colour: the caret takes it, and its text
    // colour returns to the default.
    void cursorColorReported(const std::optional<Color>& color);

    // Cache contents, for the row builder's diagnostics and for tests.
    const std::optional<QColor>& cachedPaletteColor(uint8_t index) const { return colors_[index]; }
    size_t trueColorCacheSize() const { return trueColors_.size(); }
    bool isTrueColorCached(Attribute::Color color) const { return trueColors_.contains(color); }

private:
    Host& host_;
    std::array<std::optional<QColor>, 256> colors_;
    std::unordered_map<Attribute::Color, QColor> trueColors_;
    QColor nativeFg_;
    QColor nativeBg_;
    bool settingFg_ = false;
    bool settingBg_ = false;
    bool useBrightColors_ = true;
    DisplayForegroundTransform displayForegroundTransform_;
    bool customBlockGlyphs_ = true;
    bool antiAliasCustomBlockGlyphs_ = false;
    QColor selectedTextBackgroundColor_{0, 166, 178};
    QColor selectedTextForegroundColor_{Qt::black};
    bool cursorColorIsDefault_ = true;
    bool cursorTextColorIsDefault_ = true;
    CaretColors caret_;

    QColor paletteColor(uint8_t index, bool isFg);
    QColor trueColor(Attribute::Color color);
};

}  // namespace Ondrel
