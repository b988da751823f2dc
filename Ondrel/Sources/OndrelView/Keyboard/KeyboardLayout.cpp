/*
 * Builds keyboard layouts with xkbcommon, from names, from the environment or from the X server,
 * and looks up the character a physical key types. A successful factory hands its context and
 * keymap to a new KeyboardLayout, whose destructor releases both; a failed one returns null. After
 * that the object is only read, through const methods.
 */
#include "OndrelView/Keyboard/KeyboardLayout.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace Ondrel {

namespace {

// xkb converts many keypad keysyms to ordinary characters, KP_7 to '7' for example, so
// unshiftedCharacter needs this test to leave them out.
bool isKeypadKeysym(xkb_keysym_t sym) { return sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal; }

// The pointer borrows the string's buffer, so the names must outlive the xkb call that reads it.
const char* orNull(const std::string& value) { return value.empty() ? nullptr : value.c_str(); }

}  // namespace

std::shared_ptr<const KeyboardLayout> KeyboardLayout::compile(const KeyboardLayoutNames* names) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return nullptr;
    xkb_keymap* keymap = nullptr;
    if (names) {
        const xkb_rule_names ruleNames{orNull(names->rules), orNull(names->model), orNull(names->layout),
                                       orNull(names->variant), orNull(names->options)};
        keymap = xkb_keymap_new_from_names(context, &ruleNames, XKB_KEYMAP_COMPILE_NO_FLAGS);
    } else {
        keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    // The constructor is private, which rules out make_shared. The new object takes over the
    // references to context and keymap, so neither is released here.
    return std::shared_ptr<const KeyboardLayout>(new KeyboardLayout(context, keymap));
}

std::shared_ptr<const KeyboardLayout> KeyboardLayout::fromNames(const KeyboardLayoutNames& names) {
    return compile(&names);
}

std::shared_ptr<const KeyboardLayout> KeyboardLayout::fromEnvironment() { return compile(nullptr); }

std::shared_ptr<const KeyboardLayout> KeyboardLayout::fromX11(xcb_connection_t* connection) {
    if (!connection) return nullptr;
    // This must succeed on the connection before the other xkb_x11 calls are made.
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        return nullptr;
    }
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0) return nullptr;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return nullptr;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::shared_ptr<const KeyboardLayout>(new KeyboardLayout(context, keymap));
}

std::shared_ptr<const KeyboardLayout> KeyboardLayout::us() {
    // The first result is kept for the rest of the process, a null one included, so a failed
    // compilation is not tried again.
    static const auto layout = fromNames({"evdev", "pc105", "us", "", ""});
    return layout;
}

KeyboardLayout::~KeyboardLayout() {
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
}

uint32_t KeyboardLayout::layoutCount() const { return xkb_keymap_num_layouts(keymap); }

std::optional<uint32_t> KeyboardLayout::unshiftedCharacter(uint32_t keycode, uint32_t layoutIndex) const {
    if (keycode < xkb_keymap_min_keycode(keymap) || keycode > xkb_keymap_max_keycode(keymap)) return std::nullopt;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, keycode);
    // A key without groups has no symbols, and the modulo below would divide by zero. With two
    // groups, index 3 becomes 1.
    if (layouts == 0) return std::nullopt;
    // A key with fewer groups than the keymap wraps the group into its range, as xkb does by default.
    const xkb_layout_index_t layout = layoutIndex % layouts;
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, 0, &syms) < 1 || !syms) return std::nullopt;
    if (isKeypadKeysym(syms[0])) return std::nullopt;
    // The result is 0 for a keysym without a character, which the first range below rejects
    // together with the C0 controls.
    const uint32_t character = xkb_keysym_to_utf32(syms[0]);
    if (character < 0x20 || (character >= 0x7F && character <= 0x9F)) return std::nullopt;
    return character;
}

}  // namespace Ondrel
