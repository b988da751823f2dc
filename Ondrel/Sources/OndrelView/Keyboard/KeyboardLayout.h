#pragma once

// One compiled keyboard layout (an xkb keymap): which character each physical key types at its first
// level, without modifiers. The view asks it for a key's unshifted character on the user's layout and for
// the key's character on the US layout, which the Kitty keyboard protocol reports as the base-layout key.
// Keys are xkb key codes, the native scan codes of Qt's key events on X11 and Wayland.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct xkb_context;
struct xkb_keymap;
struct xcb_connection_t;

namespace Ondrel {

struct KeyboardLayoutNames {
    std::string rules;    // empty: the xkb default ("evdev")
    std::string model;    // empty: the xkb default ("pc105")
    std::string layout;   // e.g. "us", "de", or several separated by commas
    std::string variant;
    std::string options;
};

class KeyboardLayout {
public:
    // Compiles the layout; nothing when xkb does not know it.
    static std::shared_ptr<const KeyboardLayout> fromNames(const KeyboardLayoutNames& names);
    // The layout named by the XKB_DEFAULT_* environment variables, US when they are not set.
    static std::shared_ptr<const KeyboardLayout> fromEnvironment();
    // The keymap the X server uses for its core keyboard right now; nothing when the server lacks the XKB
    // extension. Compile it again after a layout change: it does not follow the server.
    static std::shared_ptr<const KeyboardLayout> fromX11(xcb_connection_t* connection);
    // The plain US layout, compiled once and shared; nothing when the xkb data is missing.
    static std::shared_ptr<const KeyboardLayout> us();

    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    // The character the key types at the first level of the given layout group (0 = first), or nothing
    // for keys without a printable character (modifiers, function keys, Return, Escape) and for keypad keys.
    std::optional<uint32_t> unshiftedCharacter(uint32_t keycode, uint32_t layoutIndex = 0) const;

    // How many layout groups the keymap has.
    uint32_t layoutCount() const;

private:
    KeyboardLayout(xkb_context* context, xkb_keymap* keymap) : context(context), keymap(keymap) {}
    static std::shared_ptr<const KeyboardLayout> compile(const KeyboardLayoutNames* names);

    xkb_context* context;
    xkb_keymap* keymap;
};

}  // namespace Ondrel
