// Test labels: view
// The classic key encodings checked against the terminal descriptions the child programs actually use:
// `tput` reads the installed terminfo database, so a capability a program looks up is exactly the bytes
// the encoder has to send.

#include "OndrelView/Keyboard/KittyKeyboardEncoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Ondrel;

namespace {

using Mods = KittyKeyboardModifiers;
using Key = KittyFunctionalKey;

// The value of one string capability, or nothing when the entry lacks it.
std::optional<std::string> capability(const std::string& terminal, const std::string& name) {
    const std::string command = "tput -T " + terminal + " " + name + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[256];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) return std::nullopt;
    return out;
}

std::string bytes(const std::optional<std::vector<uint8_t>>& encoded) {
    if (!encoded) return "<none>";
    return std::string(encoded->begin(), encoded->end());
}

KittyKeyEvent key(Key k, Mods mods = {}, std::optional<std::string> text = std::nullopt) {
    KittyKeyEvent event;
    event.key = KittyKey::functional(k);
    event.modifiers = mods;
    event.text = std::move(text);
    return event;
}

KittyKeyboardEncoder encoder(bool keypadTransmit) {
    KittyKeyboardEncoder result;
    result.applicationCursor = keypadTransmit;
    result.applicationKeypad = keypadTransmit;
    return result;
}

Key functionKey(int n) { return static_cast<Key>(static_cast<int>(Key::f1) + n - 1); }

class KittyKeyboardTerminfoTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (!capability("xterm-256color", "kf1")) FAIL() << "tput or the xterm-256color entry is missing (packages ncurses-bin, ncurses-term)";
    }
};

}  // namespace

TEST_F(KittyKeyboardTerminfoTests, FunctionKeysMatchEveryCapability) {
    // kf1 … kf63 are F1–F12 in blocks of twelve with none, Shift, Control, Shift+Control, Alt, Shift+Alt.
    const Mods blocks[] = {{}, Mods::shift, Mods::ctrl, {Mods::shift, Mods::ctrl}, Mods::alt, {Mods::shift, Mods::alt}};
    int checked = 0;
    for (int n = 1; n <= 63; ++n) {
        const auto expected = capability("xterm-256color", "kf" + std::to_string(n));
        ASSERT_TRUE(expected.has_value()) << "kf" << n;
        const Key k = functionKey((n - 1) % 12 + 1);
        const Mods mods = blocks[(n - 1) / 12];
        EXPECT_EQ(bytes(encoder(false).encode(key(k, mods))), *expected) << "kf" << n;
        EXPECT_EQ(bytes(encoder(true).encode(key(k, mods))), *expected) << "kf" << n << " in keypad mode";
        if (n <= 35) {
            EXPECT_EQ(bytes(encoder(false).encode(key(functionKey(n)))), *expected) << "F" << n;
        }
        if (n > 12 && n <= 35) {
            // F13 and above are the same capabilities, whatever the modifiers.
            EXPECT_EQ(bytes(encoder(false).encode(key(functionKey(n), Mods::ctrl))), *expected) << "F" << n;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 63);
}

TEST_F(KittyKeyboardTerminfoTests, KeypadTransmitModeIsApplicationCursorAndKeypad) {
    // smkx turns on DECCKM and DECKPAM, the two modes the encoder is given; rmkx turns them off.
    EXPECT_EQ(capability("xterm-256color", "smkx"), std::string("\x1b[?1h\x1b="));
    EXPECT_EQ(capability("xterm-256color", "rmkx"), std::string("\x1b[?1l\x1b>"));
}

TEST_F(KittyKeyboardTerminfoTests, CursorAndEditingKeys) {
    struct Case {
        const char* name;
        Key key;
        Mods mods;
    };
    const Case cursorKeys[] = {
        {"kcuu1", Key::up, {}}, {"kcud1", Key::down, {}}, {"kcuf1", Key::right, {}},
        {"kcub1", Key::left, {}}, {"khome", Key::home, {}}, {"kend", Key::end, {}},
    };
    // With smkx (application modes) against xterm-256color; without it against the entry that describes
    // xterm with cursor keys in normal mode.
    for (const auto& c : cursorKeys) {
        EXPECT_EQ(bytes(encoder(true).encode(key(c.key))), capability("xterm-256color", c.name)) << c.name;
        EXPECT_EQ(bytes(encoder(false).encode(key(c.key))), capability("xterm-noapp", c.name)) << c.name;
    }

    const Case editingAndModified[] = {
        {"kich1", Key::insert, {}}, {"kdch1", Key::delete_, {}}, {"kpp", Key::pageUp, {}},
        {"knp", Key::pageDown, {}}, {"kcbt", Key::tab, Mods::shift}, {"kbs", Key::backspace, {}},
        {"kUP", Key::up, Mods::shift}, {"kUP3", Key::up, Mods::alt}, {"kUP5", Key::up, Mods::ctrl},
        {"kUP6", Key::up, {Mods::shift, Mods::ctrl}}, {"kUP7", Key::up, {Mods::alt, Mods::ctrl}},
        {"kDN", Key::down, Mods::shift}, {"kDN5", Key::down, Mods::ctrl},
        {"kLFT", Key::left, Mods::shift}, {"kLFT5", Key::left, Mods::ctrl},
        {"kRIT", Key::right, Mods::shift}, {"kRIT3", Key::right, Mods::alt},
        {"kHOM", Key::home, Mods::shift}, {"kHOM5", Key::home, Mods::ctrl},
        {"kEND", Key::end, Mods::shift}, {"kEND5", Key::end, Mods::ctrl},
        {"kIC", Key::insert, Mods::shift}, {"kIC5", Key::insert, Mods::ctrl},
        {"kDC", Key::delete_, Mods::shift}, {"kDC3", Key::delete_, Mods::alt},
        {"kPRV", Key::pageUp, Mods::shift}, {"kPRV5", Key::pageUp, Mods::ctrl},
        {"kNXT", Key::pageDown, Mods::shift}, {"kNXT5", Key::pageDown, Mods::ctrl},
    };
    for (const auto& c : editingAndModified) {
        const auto expected = capability("xterm-256color", c.name);
        ASSERT_TRUE(expected.has_value()) << c.name;
        EXPECT_EQ(bytes(encoder(false).encode(key(c.key, c.mods))), *expected) << c.name;
        EXPECT_EQ(bytes(encoder(true).encode(key(c.key, c.mods))), *expected) << c.name << " in keypad mode";
    }
}

TEST_F(KittyKeyboardTerminfoTests, KeypadInApplicationMode) {
    struct Case {
        const char* name;
        Key key;
    };
    // The corner and centre keys of the keypad, and its Enter key, as sent after smkx.
    const Case cases[] = {
        {"ka1", Key::keypadHome}, {"ka3", Key::keypadPageUp}, {"kb2", Key::keypadBegin},
        {"kc1", Key::keypadEnd}, {"kc3", Key::keypadPageDown}, {"kent", Key::keypadEnter},
        {"ka1", Key::keypad7}, {"ka3", Key::keypad9}, {"kb2", Key::keypad5}, {"kc1", Key::keypad1},
        {"kc3", Key::keypad3},
    };
    for (const auto& c : cases) {
        const auto expected = capability("xterm-256color", c.name);
        ASSERT_TRUE(expected.has_value()) << c.name;
        EXPECT_EQ(bytes(encoder(true).encode(key(c.key))), *expected) << c.name;
    }
}
