// Test labels: view
// The view's keys and text input on the offscreen platform: Qt key and input-method events go in, the bytes
// the program would receive come out. The classic encodings are checked against the installed
// xterm-256color description (what programs look keys up in), the Kitty reports against the protocol's
// worked examples.

#include "OndrelView/View/TerminalView.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextCharFormat>

#include "Ondrel/Selection/SelectionService.h"
#include "OndrelView/Overlays/DictationOverlayTextView.h"
#include "Support/BufferTestSupport.h"
#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/SendRecorder.h"

namespace {

using OndrelViewTest::printable;
using OndrelViewTest::SendRecorder;

using namespace Ondrel;

// The tests share a fixture that owns a view and a recorder of what the view sends. Its helpers
// clear the recorder, deliver one Qt event directly to the view and, for keys and committed text,
// return the bytes that event caused. Terminal modes are switched by feeding the view the escape
// sequences a program would write, and options are set on the view itself. Both last until changed
// again, so the order of steps within a test matters.
const auto* terminalViewKeyboardFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Alt = Qt::AltModifier;
// Qt calls the Super key Meta. It is unrelated to optionAsMetaKey, which decides what Alt does.
constexpr auto Super = Qt::MetaModifier;
// This flag is all that tells a keypad key from its twin: Home with it is looked up as ka1,
// without it as khome.
constexpr auto Keypad = Qt::KeypadModifier;

// Counts the view's own copy and paste keys.
class HookedView : public TerminalView {
public:
    using TerminalView::TerminalView;
    int copies = 0;
    int pastes = 0;

protected:
    // The overrides replace the view's own handling and only count, so these tests neither read
    // nor change the clipboard.
    void copyFromKeyboard() override { ++copies; }
    void pasteFromKeyboard() override { ++pastes; }
};

// Asks tput for one capability and returns its raw bytes. Errors are discarded because some
// callers ask for names the entry may lack and treat the empty optional as the answer.
std::optional<std::string> capability(const std::string& name) {
    const std::string command = "tput -T xterm-256color " + name + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[256];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // tput exits with a failure for a capability it cannot find, so a missing one comes back as no
    // value and not as an empty string that a key sending nothing would match.
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

class TerminalViewKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<HookedView>();
        view->QWidget::resize(640, 400);
        recorder = std::make_shared<SendRecorder>();
        view->terminalDelegate = recorder;
    }

    // The bytes one key press sends.
    std::string press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {},
                      bool autoRepeat = false, quint32 scanCode = 0) {
        // Clearing first leaves exactly the bytes of this one event in the recorder.
        recorder->sends.clear();
        // As on X11, the modifiers are those held before the event, so a press of Shift itself is
        // passed without Shift. The scan code is what tells left and right modifier keys apart.
        QKeyEvent event(QEvent::KeyPress, key, mods, scanCode, 0, 0, text, autoRepeat);
        // sendEvent runs the handlers before it returns, so the bytes are already recorded, and
        // the event can live on the stack because it is not queued.
        QApplication::sendEvent(view.get(), &event);
        return recorder->all();
    }

    std::string release(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {},
                        bool autoRepeat = false, quint32 scanCode = 0) {
        recorder->sends.clear();
        QKeyEvent event(QEvent::KeyRelease, key, mods, scanCode, 0, 0, text, autoRepeat);
        QApplication::sendEvent(view.get(), &event);
        return recorder->all();
    }

    // Delivers finished text the way an input method does, with no key event before it; it also
    // ends a composition in progress.
    std::string commit(const QString& text) {
        recorder->sends.clear();
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(view.get(), &event);
        return recorder->all();
    }

    void preedit(const QString& text, int cursor = 0) {
        recorder->sends.clear();
        // The cursor attribute carries the caret's position within the composed text; its length
        // of 1 makes the caret visible.
        QInputMethodEvent event(text, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, cursor, 1)});
        QApplication::sendEvent(view.get(), &event);
    }

    // The trailing 1 makes the given flags replace the current ones, so 0 returns to the classic
    // encodings. Bit 1 disambiguates keys, 2 adds repeats and releases, 4 adds the shifted key, 8
    // reports all keys and 16 adds the text.
    void setKittyFlags(int flags) { view->feed("\x1b[=" + std::to_string(flags) + ";1u"); }

    std::unique_ptr<HookedView> view;
    std::shared_ptr<SendRecorder> recorder;
};

// Turns the modifier parameter of an xterm sequence back into Qt's flags. The parameter is one
// more than a bit sum of Shift 1, Alt 2 and Control 4: 6 gives 5, which is Shift with Control.
Qt::KeyboardModifiers modifiersOfParameter(int parameter) {
    const int bits = parameter - 1;
    Qt::KeyboardModifiers mods;
    if (bits & 1) mods |= Shift;
    if (bits & 2) mods |= Alt;
    if (bits & 4) mods |= Ctrl;
    return mods;
}

}  // namespace

// --- Classic encodings against terminfo

TEST_F(TerminalViewKeyboardTest, FunctionKeysSendWhatTerminfoSays) {
    // A machine without the terminfo entry fails the test here, instead of passing with nothing
    // compared.
    if (!capability("kf1")) FAIL() << "tput or the xterm-256color entry is missing (packages ncurses-bin, ncurses-term)";
    // kf1 … kf63 are F1–F12 in blocks of twelve: none, Shift, Control, Shift+Control, Alt, Shift+Alt.
    const Qt::KeyboardModifiers blocks[] = {{}, Shift, Ctrl, Shift | Ctrl, Alt, Shift | Alt};
    for (int n = 1; n <= 63; ++n) {
        const auto expected = capability("kf" + std::to_string(n));
        ASSERT_TRUE(expected) << "kf" << n;
        // For kf13, n - 1 is 12, which gives F1 in block 1, Shift; for kf63 it is 62, which gives
        // F3 in block 5, Shift with Alt. This needs Qt's function key codes to be consecutive.
        const int key = Qt::Key_F1 + (n - 1) % 12;
        EXPECT_EQ(printable(press(key, blocks[(n - 1) / 12])), printable(*expected)) << "kf" << n;
    }
}

TEST_F(TerminalViewKeyboardTest, EditingAndCursorKeysSendWhatTerminfoSaysWithAndWithoutKeypadTransmit) {
    if (!capability("kf1")) FAIL() << "tput or the xterm-256color entry is missing (packages ncurses-bin, ncurses-term)";
    struct Case {
        const char* capability;
        int key;
        Qt::KeyboardModifiers mods;
    };
    // With keypad transmit (smkx) on, as every curses program runs.
    const std::vector<Case> transmit = {
        {"kcuu1", Qt::Key_Up, {}},         {"kcud1", Qt::Key_Down, {}},        {"kcub1", Qt::Key_Left, {}},
        {"kcuf1", Qt::Key_Right, {}},      {"khome", Qt::Key_Home, {}},        {"kend", Qt::Key_End, {}},
        {"kich1", Qt::Key_Insert, {}},     {"kdch1", Qt::Key_Delete, {}},      {"kpp", Qt::Key_PageUp, {}},
        {"knp", Qt::Key_PageDown, {}},     {"kbs", Qt::Key_Backspace, {}},     {"kcbt", Qt::Key_Backtab, Shift},
        {"kent", Qt::Key_Enter, Keypad},   {"ka1", Qt::Key_Home, Keypad},      {"ka3", Qt::Key_PageUp, Keypad},
        {"kb2", Qt::Key_Clear, Keypad},    {"kc1", Qt::Key_End, Keypad},       {"kc3", Qt::Key_PageDown, Keypad},
    };
    const auto smkx = capability("smkx");
    ASSERT_TRUE(smkx);
    // Feeding the entry's own string switches the view as a program would, so the keys are checked
    // in the mode for which terminfo describes them.
    view->feed(*smkx);
    for (const Case& c : transmit) {
        const auto expected = capability(c.capability);
        ASSERT_TRUE(expected) << c.capability;
        EXPECT_EQ(printable(press(c.key, c.mods)), printable(*expected)) << c.capability;
    }

    // The modified forms are the same in both modes: kUP, kUP3 … kUP7 and their kin.
    const std::vector<std::pair<std::string, int>> modified = {
        {"kUP", Qt::Key_Up},   {"kDN", Qt::Key_Down}, {"kLFT", Qt::Key_Left}, {"kRIT", Qt::Key_Right},
        {"kHOM", Qt::Key_Home}, {"kEND", Qt::Key_End}, {"kIC", Qt::Key_Insert}, {"kDC", Qt::Key_Delete},
        {"kPRV", Qt::Key_PageUp}, {"kNXT", Qt::Key_PageDown},
    };
    const auto rmkx = capability("rmkx");
    ASSERT_TRUE(rmkx);
    for (bool keypadTransmit : {true, false}) {
        view->feed(keypadTransmit ? *smkx : *rmkx);
        for (const auto& [name, key] : modified) {
            // The parameter doubles as the name's suffix, except that Shift, 2, has none: kUP is
            // Shift+Up, kUP3 is Alt+Up and kUP5 is Control+Up.
            for (int parameter = 2; parameter <= 7; ++parameter) {
                const std::string capabilityName = parameter == 2 ? name : name + std::to_string(parameter);
                const auto expected = capability(capabilityName);
                if (!expected) continue;  // not every combination is described
                if (capabilityName == "kIC") {
                    // Shift+Insert is the view's own paste key.
                    const int pastes = view->pastes;
                    EXPECT_EQ(press(key, Shift), "");
                    // The count is compared with the one taken just before, because this case
                    // comes up twice, once in each keypad mode.
                    EXPECT_EQ(view->pastes, pastes + 1);
                    continue;
                }
                EXPECT_EQ(printable(press(key, modifiersOfParameter(parameter))), printable(*expected))
                    << capabilityName << (keypadTransmit ? " with smkx" : " without smkx");
            }
        }
    }

    // Without keypad transmit the cursor keys are the ANSI ones, and Page Up / Page Down stay with the view.
    const std::vector<std::pair<int, std::string>> normal = {
        {Qt::Key_Up, "\x1b[A"}, {Qt::Key_Down, "\x1b[B"}, {Qt::Key_Right, "\x1b[C"}, {Qt::Key_Left, "\x1b[D"},
        {Qt::Key_Home, "\x1b[H"}, {Qt::Key_End, "\x1b[F"}, {Qt::Key_PageUp, ""}, {Qt::Key_PageDown, ""},
    };
    // The loop above ends with rmkx, so the view is already out of keypad transmit here; swapping
    // its two passes would break these checks.
    for (const auto& [key, expected] : normal) EXPECT_EQ(printable(press(key)), printable(expected)) << key;
}

TEST_F(TerminalViewKeyboardTest, ControlAltAndSpecialKeysInTheClassicRegime) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        std::string expected;
    };
    // The text is what Qt would attach to the key, such as the control character for Control+A.
    // Some literals are split, as in "\x1b" "a", because the a would otherwise be read as part of
    // the hexadecimal escape, and the NUL of Control+Space is built by length because a plain
    // literal would end at it.
    const std::vector<Case> cases = {
        {Qt::Key_A, {}, "a", "a"},
        {Qt::Key_A, Shift, "A", "A"},
        {0xE9, {}, QString::fromUtf8("é"), "\xC3\xA9"},
        {Qt::Key_Return, {}, "\r", "\r"},
        {Qt::Key_Enter, {}, "\r", "\r"},
        {Qt::Key_Tab, {}, "\t", "\t"},
        {Qt::Key_Backtab, Shift, {}, "\x1b[Z"},
        {Qt::Key_Escape, {}, "\x1b", "\x1b"},
        {Qt::Key_Backspace, {}, "\x08", "\x7f"},
        {Qt::Key_Backspace, Ctrl, {}, "\x08"},
        {Qt::Key_A, Ctrl, "\x01", "\x01"},
        {Qt::Key_Z, Ctrl | Shift, "\x1a", "\x1a"},
        {Qt::Key_Space, Ctrl, {}, std::string(1, '\0')},
        {Qt::Key_6, Ctrl, "\x1e", "\x1e"},
        {Qt::Key_AsciiCircum, Ctrl | Shift, "\x1e", "\x1e"},
        {Qt::Key_BracketLeft, Ctrl, "\x1b", "\x1b"},
        {Qt::Key_At, Ctrl | Shift, std::string(1, '\0').c_str(), ""},
        {Qt::Key_Return, Ctrl, "\r", ""},
        {Qt::Key_Left, Ctrl, {}, "\x1b[1;5D"},
        {Qt::Key_A, Alt, "a", "\x1b" "a"},
        {Qt::Key_A, Alt | Shift, "A", "\x1b" "A"},
        {Qt::Key_A, Ctrl | Alt, "\x01", "\x1b" "a"},
        {Qt::Key_Backspace, Alt, {}, "\x1b\x7f"},
        {Qt::Key_Left, Alt, {}, "\x1b[1;3D"},
        {Qt::Key_Delete, {}, {}, "\x1b[3~"},
        {Qt::Key_PageUp, Shift, {}, "\x1b[5;2~"},
        {Qt::Key_1, Keypad, "1", "1"},
        {Qt::Key_End, Keypad, {}, "\x1b[F"},
        // Super belongs to the desktop.
        {Qt::Key_A, Super, "a", ""},
    };
    for (const Case& c : cases) {
        // With Alt, the result is ESC followed by what the key sends without it. Control+Alt+A
        // gives ESC and a plain "a", not ESC and the control character.
        EXPECT_EQ(printable(press(c.key, c.mods, c.text)), printable(c.expected))
            << "key " << std::hex << c.key << " mods " << c.mods.toInt();
    }

    view->optionAsMetaKey = false;
    // Alt is then the desktop's: its text is typed, and function keys lose the modifier.
    EXPECT_EQ(press(0xE5, Alt, QString::fromUtf8("å")), "\xC3\xA5");
    EXPECT_EQ(printable(press(Qt::Key_F1, Alt)), printable("\x1bOP"));
    EXPECT_EQ(printable(press(Qt::Key_Delete, Alt)), printable("\x1b[3~"));
    // The same key sent \x1b[1;3D in the table above, while Alt still counted as a modifier.
    EXPECT_EQ(printable(press(Qt::Key_Left, Alt)), printable("\x1b[D"));

    // Alt is made meta again so that only the Backspace option differs from the defaults; it
    // changes the key from 0x7f to 0x08.
    view->optionAsMetaKey = true;
    view->backspaceSendsControlH = true;
    EXPECT_EQ(printable(press(Qt::Key_Backspace)), printable("\x08"));
}

TEST_F(TerminalViewKeyboardTest, SuperAltOTogglesAltAsMeta) {
    EXPECT_EQ(press(Qt::Key_O, Super | Alt, "o"), "");
    EXPECT_FALSE(view->optionAsMetaKey);
    // The second press comes with the Kitty protocol on, where Super and Alt could be reported to
    // the program. The view still takes the key for itself and switches the setting back.
    setKittyFlags(1);
    EXPECT_EQ(press(Qt::Key_O, Super | Alt, "o"), "");
    EXPECT_TRUE(view->optionAsMetaKey);
}

TEST_F(TerminalViewKeyboardTest, PageKeysScrollTheHistoryOrGoToTheProgramOnTheAlternateScreen) {
    // More lines than the screen holds are needed, since without history Page Up would have
    // nowhere to go.
    for (int i = 0; i < 200; ++i) view->feed("line " + std::to_string(i) + "\r\n");
    Buffer& buffer = view->getTerminal().getBuffer();
    ASSERT_GT(buffer.yBase(), 0);
    const int64_t live = buffer.yDisp();
    const int64_t rows = view->getTerminal().rows;

    EXPECT_EQ(press(Qt::Key_PageUp), "");
    // One press moves by exactly one screen of rows, so a single Page Down returns to the live
    // position.
    EXPECT_EQ(buffer.yDisp(), live - rows);
    EXPECT_TRUE(view->userScrolling);
    EXPECT_EQ(press(Qt::Key_PageDown), "");
    EXPECT_EQ(buffer.yDisp(), live);
    // Typing brings the caret back into view.
    press(Qt::Key_PageUp);
    EXPECT_EQ(press(Qt::Key_X, {}, "x"), "x");
    EXPECT_EQ(buffer.yDisp(), live);

    // The alternate screen has no history to scroll, so the same keys now reach the program.
    view->feed("\x1b[?1049h");
    EXPECT_EQ(printable(press(Qt::Key_PageUp)), printable("\x1b[5~"));
    EXPECT_EQ(printable(press(Qt::Key_PageDown)), printable("\x1b[6~"));
}

// --- Kitty keyboard protocol

TEST_F(TerminalViewKeyboardTest, KittyRegimeReportsKeysUnderTheProgramsFlags) {
    struct Case {
        int flags;
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        std::string expected;
    };
    // A report holds the key code, the modifiers plus one and the text. Shift+A under 8 | 16 is
    // 97;2;65: the unshifted "a", Shift as 1 + 1, and "A" as text. Adding 4 puts the shifted key
    // after the code, as 97:65. Under flag 1 alone, plain text and a plain Return stay as they
    // were.
    const std::vector<Case> cases = {
        {1, Qt::Key_A, {}, "a", "a"},
        {1, Qt::Key_A, Shift, "A", "A"},
        {1, Qt::Key_A, Ctrl, "\x01", "\x1b[97;5u"},
        {1, Qt::Key_A, Alt, "a", "\x1b[97;3u"},
        {1, Qt::Key_Escape, {}, "\x1b", "\x1b[27u"},
        {1, Qt::Key_Return, {}, "\r", "\r"},
        {1, Qt::Key_Return, Ctrl, "\r", "\x1b[13;5u"},
        {1, Qt::Key_Tab, Shift, {}, "\x1b[9;2u"},
        {1, Qt::Key_Backtab, Shift, {}, "\x1b[9;2u"},
        {1, Qt::Key_Up, {}, {}, "\x1b[A"},
        {1, Qt::Key_Up, Shift, {}, "\x1b[1;2A"},
        {1, Qt::Key_F5, {}, {}, "\x1b[15~"},
        {1, Qt::Key_PageUp, {}, {}, "\x1b[5~"},
        {8 | 16, Qt::Key_A, Shift, "A", "\x1b[97;2;65u"},
        {4 | 8 | 16, Qt::Key_A, Shift, "A", "\x1b[97:65;2;65u"},
        {8, Qt::Key_A, {}, "a", "\x1b[97u"},
        {8, Qt::Key_Return, {}, "\r", "\x1b[13u"},
        {1, Qt::Key_Backspace, Ctrl, {}, "\x1b[127;5u"},
    };
    for (const Case& c : cases) {
        // Set before each press because the rows differ in their flags, and the flags of the row
        // before would still be in force.
        setKittyFlags(c.flags);
        EXPECT_EQ(printable(press(c.key, c.mods, c.text)), printable(c.expected))
            << "flags " << c.flags << " key " << std::hex << c.key << " mods " << c.mods.toInt();
    }
    setKittyFlags(1);
    view->backspaceSendsControlH = true;
    // The option holds in this regime too, as an unmodified Backspace is still sent as a plain
    // byte under flag 1.
    EXPECT_EQ(printable(press(Qt::Key_Backspace)), printable("\x08"));
}

TEST_F(TerminalViewKeyboardTest, KittyReleasesRepeatsAndModifierKeys) {
    setKittyFlags(1 | 2);
    // Without all keys reported: text keys report no release, other keys and Control combinations do.
    EXPECT_EQ(release(Qt::Key_A, {}, "a"), "");
    // The number after the colon is the kind of event, 2 for a repeat and 3 for a release; a first
    // press has none. The modifier field is written out as 1, no modifiers, so that the colon has
    // something to follow.
    EXPECT_EQ(printable(release(Qt::Key_Up)), printable("\x1b[1;1:3A"));
    EXPECT_EQ(printable(release(Qt::Key_A, Ctrl, "\x01")), printable("\x1b[97;5:3u"));
    // Return is an exception to the rule above: even with Control its release is held back until
    // all keys are reported, as they are further down.
    EXPECT_EQ(release(Qt::Key_Return, Ctrl, "\r"), "");
    EXPECT_EQ(printable(press(Qt::Key_Up, {}, {}, true)), printable("\x1b[1;1:2A"));

    setKittyFlags(2 | 8);
    EXPECT_EQ(printable(press(Qt::Key_A, {}, "a")), printable("\x1b[97u"));
    EXPECT_EQ(printable(press(Qt::Key_A, {}, "a", true)), printable("\x1b[97;1:2u"));
    // X11 repeats as release and press pairs; only the final release is one.
    EXPECT_EQ(release(Qt::Key_A, {}, "a", true), "");
    EXPECT_EQ(printable(release(Qt::Key_A, {}, "a")), printable("\x1b[97;1:3u"));
    EXPECT_EQ(printable(release(Qt::Key_Return, {}, "\r")), printable("\x1b[13;1:3u"));

    // Modifier keys, left and right told apart by their key codes; the modifiers as they stand afterwards.
    EXPECT_EQ(printable(press(Qt::Key_Shift, {}, {}, false, 50)), printable("\x1b[57441;2u"));
    EXPECT_EQ(printable(release(Qt::Key_Shift, Shift, {}, false, 50)), printable("\x1b[57441;1:3u"));
    EXPECT_EQ(printable(press(Qt::Key_Shift, {}, {}, false, 62)), printable("\x1b[57447;2u"));
    // Shift was already down and Control joins it: 1 + 1 + 4 is 6.
    EXPECT_EQ(printable(press(Qt::Key_Control, Shift, {}, false, 37)), printable("\x1b[57442;6u"));
    // A held modifier key repeats in Qt, but that is not passed on, although repeats of other keys
    // are.
    EXPECT_EQ(press(Qt::Key_Shift, Shift, {}, true, 50), "");

    // Alt is reported as alt even when it is not meta.
    view->optionAsMetaKey = false;
    EXPECT_EQ(printable(press(Qt::Key_Alt, {}, {}, false, 64)), printable("\x1b[57443;3u"));

    // Without events, no releases at all.
    setKittyFlags(8);
    // Flag 8 reports the press of a modifier key, but a release needs flag 2 as well.
    EXPECT_EQ(release(Qt::Key_Shift, Shift, {}, false, 50), "");
    EXPECT_EQ(release(Qt::Key_Up), "");
    // And with no flags, modifier keys send nothing.
    setKittyFlags(0);
    EXPECT_EQ(press(Qt::Key_Shift, {}, {}, false, 50), "");
}

TEST_F(TerminalViewKeyboardTest, KittyTextWithAltAsTextAndTextWithoutKey) {
    setKittyFlags(8);
    view->optionAsMetaKey = false;
    // A character composed with Alt is text, even with all keys reported.
    EXPECT_EQ(press(0xE5, Alt, QString::fromUtf8("å")), "\xC3\xA5");

    // Text that no key produced: plain without all keys reported, a key-less report with them.
    EXPECT_EQ(printable(commit("x")), printable("\x1b[0u"));
    setKittyFlags(8 | 16);
    // The modifier field stays empty, and the text follows as decimal code points joined by a
    // colon: 20013 and 25991 for the two characters.
    EXPECT_EQ(printable(commit(QString::fromUtf8("中文"))), printable("\x1b[0;;20013:25991u"));
    setKittyFlags(1);
    // Without flag 8 the text goes out as plain UTF-8.
    EXPECT_EQ(commit(QString::fromUtf8("中文")), "中文");
}

// --- Paste

TEST_F(TerminalViewKeyboardTest, BracketedPasteWrapsTheTextInThreeSends) {
    // Until the program turns bracketed paste on, the text goes out alone in a single send.
    view->insertText("echo hi\n", true);
    ASSERT_EQ(recorder->sends.size(), 1u);
    EXPECT_EQ(recorder->sends[0], "echo hi\n");

    view->feed("\x1b[?2004h");
    // The second set of flags reports all keys, yet pasted text must still arrive as it is between
    // the markers and not as key reports.
    for (int flags : {0, 1 | 8}) {
        setKittyFlags(flags);
        recorder->sends.clear();
        view->insertText("echo hi\n", true);
        ASSERT_EQ(recorder->sends.size(), 3u) << flags;
        EXPECT_EQ(recorder->sends[0], "\x1b[200~");
        EXPECT_EQ(recorder->sends[1], "echo hi\n");
        EXPECT_EQ(recorder->sends[2], "\x1b[201~");
    }
}

TEST_F(TerminalViewKeyboardTest, BracketedPasteCannotEndThePasteEarly) {
    view->feed("\x1b[?2004h");
    // The text holds an end marker spelled with ESC, two control characters, and the one-byte form
    // of ESC [ both as UTF-8 and as a bare byte. Line ends, tab, 0x7f and the accented letter are
    // there to show what must survive.
    const std::string hostile = std::string("a\x1b[201~touch marker\r\n\tb\x03\x04\x7f") + "\xC2\x9B" "201~" +
                                "\x9B" "c\xC3\xA9";
    for (int flags : {0, 1}) {
        setKittyFlags(flags);
        recorder->sends.clear();
        view->insertText(hostile, true);
        ASSERT_EQ(recorder->sends.size(), 3u);
        // Only the introducing bytes and the controls 0x03 and 0x04 are gone, so the marker is
        // left as the harmless text "[201~". Had ESC stayed, the program would take the rest of
        // the text for typed keys.
        EXPECT_EQ(printable(recorder->sends[1]), printable("a[201~touch marker\r\n\tb\x7f" "201~c\xC3\xA9")) << flags;
    }
    // Outside paste mode the program gets the text as it is: it asked for no protection.
    view->feed("\x1b[?2004l");
    setKittyFlags(0);
    recorder->sends.clear();
    view->insertText("a\x1b[201~b", true);
    EXPECT_EQ(recorder->all(), "a\x1b[201~b");
}

TEST_F(TerminalViewKeyboardTest, APasteNeverBelongsToTheKeyPressedBeforeIt) {
    setKittyFlags(8);
    // Return ends in an editing command and leaves its key pending.
    press(Qt::Key_Return, {}, "\r");
    recorder->sends.clear();
    view->insertText("x", true);
    // With the key still pending, the report would name Return, 13, instead of 0.
    EXPECT_EQ(printable(recorder->all()), printable("\x1b[0u"));
}

// --- Shortcuts and focus

TEST_F(TerminalViewKeyboardTest, TabAndControlKeysStayWithTheView) {
    // Qt sends this event before it looks for a matching shortcut. If the widget accepts it, the
    // key arrives as an ordinary press; otherwise a shortcut of the application may take it.
    const auto overridden = [&](int key, Qt::KeyboardModifiers mods) {
        QKeyEvent event(QEvent::ShortcutOverride, key, mods);
        // Events start out accepted, so without this the lambda would return true even for keys
        // the view never looked at.
        event.ignore();
        QApplication::sendEvent(view.get(), &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(overridden(Qt::Key_W, Ctrl));
    EXPECT_TRUE(overridden(Qt::Key_Tab, {}));
    EXPECT_TRUE(overridden(Qt::Key_Q, Alt));
    EXPECT_TRUE(overridden(Qt::Key_F1, {}));
    EXPECT_TRUE(overridden(Qt::Key_C, Ctrl | Shift));
    // The application's own shortcuts.
    EXPECT_FALSE(overridden(Qt::Key_T, Ctrl | Shift));
    EXPECT_FALSE(overridden(Qt::Key_PageDown, Ctrl));
    EXPECT_FALSE(overridden(Qt::Key_3, Alt));
    EXPECT_FALSE(overridden(Qt::Key_Equal, Ctrl));
    EXPECT_FALSE(overridden(Qt::Key_0, Ctrl));

    // Tab is not focus traversal, even with another focusable widget beside the view.
    QWidget window;
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    view->setParent(&window);
    window.show();
    // With the view focused and another widget able to take focus, a Tab that Qt used for
    // traversal would move the focus and send no bytes.
    view->setFocus();
    EXPECT_EQ(press(Qt::Key_Tab, {}, "\t"), "\t");
    EXPECT_EQ(printable(press(Qt::Key_Backtab, Shift)), printable("\x1b[Z"));
    // The window deletes its children when it goes out of scope, and the fixture owns the view as
    // well. Detaching it keeps it from being deleted twice, so nothing above may return early.
    view->setParent(nullptr);
}

TEST_F(TerminalViewKeyboardTest, CopyAndPasteKeysAreTheViewsOwn) {
    setKittyFlags(2 | 8);
    EXPECT_EQ(press(Qt::Key_C, Ctrl | Shift, "\x03"), "");
    // The release has to be swallowed like the press, since with flags 2 and 8 the program would
    // otherwise see a key go up that never went down.
    EXPECT_EQ(release(Qt::Key_C, Ctrl | Shift, "\x03"), "");
    EXPECT_EQ(press(Qt::Key_V, Ctrl | Shift, "\x16"), "");
    EXPECT_EQ(press(Qt::Key_Insert, Shift), "");
    EXPECT_EQ(view->copies, 1);
    // One paste came from Control+Shift+V and one from Shift+Insert.
    EXPECT_EQ(view->pastes, 2);
    // Plain Control+C is the program's.
    setKittyFlags(0);
    EXPECT_EQ(press(Qt::Key_C, Ctrl, "\x03"), "\x03");
}

TEST_F(TerminalViewKeyboardTest, KeysEndTheSelection) {
    // The view owns the terminal, so the shared pointer gets a deleter that does nothing; the
    // default one would delete it a second time.
    auto terminal = std::shared_ptr<Terminal>(&view->getTerminal(), [](Terminal*) {});
    auto selection = SelectionService::create(terminal);
    view->feed("hello world");
    selection->setSelection(Position(0, 0), Position(5, 0));
    ASSERT_TRUE(selection->active());
    // A modifier key alone leaves the selection in place; it takes a key that types something to
    // end it.
    press(Qt::Key_Shift, {}, {}, false, 50);
    EXPECT_TRUE(selection->active());
    press(Qt::Key_X, {}, "x");
    EXPECT_FALSE(selection->active());
}

// --- Editing commands

TEST_F(TerminalViewKeyboardTest, EditingCommandsFallBackToFixedSequences) {
    struct Case {
        const char* selector;
        std::string normal;
        std::string application;
    };
    // The two columns are for normal and application cursor keys. The page commands depend on the
    // mode as well: an empty string means nothing is sent, as with scrollPageUp: in normal mode.
    const std::vector<Case> cases = {
        {"insertNewline:", "\r", "\r"},
        {"cancelOperation:", "\x1b", "\x1b"},
        {"deleteBackward:", "\x7f", "\x7f"},
        {"moveUp:", "\x1b[A", "\x1bOA"},
        {"moveLeft:", "\x1b[D", "\x1bOD"},
        {"insertTab:", "\t", "\t"},
        {"insertBacktab:", "\x1b[Z", "\x1b[Z"},
        {"moveToBeginningOfLine:", "\x1b[H", "\x1bOH"},
        {"scrollToEndOfDocument:", "\x1b[F", "\x1bOF"},
        {"moveToLeftEndOfLine:", "\x1b" "b", "\x1b" "b"},
        {"moveToRightEndOfLine:", "\x1b" "f", "\x1b" "f"},
        {"pageDownAndModifySelection:", "\x1b[6~", ""},
        {"scrollPageUp:", "", "\x1b[5~"},
    };
    for (bool application : {false, true}) {
        // Sent in both passes, because the mode stays on the view between them.
        view->feed(application ? "\x1b[?1h" : "\x1b[?1l");
        for (const Case& c : cases) {
            recorder->sends.clear();
            view->doCommand(c.selector);
            EXPECT_EQ(printable(recorder->all()), printable(application ? c.application : c.normal))
                << c.selector << (application ? " application" : "");
        }
    }
    // In the Kitty regime the same commands are reported as keys.
    view->feed("\x1b[?1l");
    setKittyFlags(1);
    recorder->sends.clear();
    view->doCommand("moveToLeftEndOfLine:");
    // This command keeps its two fixed bytes even here, while cancelOperation: becomes the report
    // of the Escape key, code 27.
    EXPECT_EQ(printable(recorder->all()), printable("\x1b" "b"));
    recorder->sends.clear();
    view->doCommand("cancelOperation:");
    EXPECT_EQ(printable(recorder->all()), printable("\x1b[27u"));

    // The capture has to be in place before the command runs, because a selector that is not
    // handled shows up only as a line on standard output.
    OndrelTest::StdoutCapture capture;
    recorder->sends.clear();
    view->doCommand("transpose:");
    EXPECT_EQ(capture.finish(), "Unhandle selector transpose:\n");
    EXPECT_EQ(recorder->all(), "");
}

TEST_F(TerminalViewKeyboardTest, HorizontalCommandsFollowARightToLeftParagraph) {
    view->getTerminal().bidiArrowKeySwap = true;
    // An explicit right-to-left line (BDSM off, SPD right-to-left).
    view->feed("\x1b[8l\x1b[3 S");
    // Four Hebrew letters, so the caret's line has right-to-left text.
    view->feed("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
    // Only the fallback of the commands follows the paragraph, as while an input method composes.
    view->setMarkedText("x", {1, 0});
    recorder->sends.clear();
    view->doCommand("moveLeft:");
    // Kept in its own string because the recorder is cleared for the second run. With the swap on,
    // left goes out as the right arrow, ending in C; with it off, as D.
    const std::string swapped = recorder->all();
    view->getTerminal().bidiArrowKeySwap = false;
    recorder->sends.clear();
    view->doCommand("moveLeft:");
    EXPECT_EQ(printable(recorder->all()), printable("\x1b[D"));
    EXPECT_EQ(printable(swapped), printable("\x1b[C"));
    // The arrow keys themselves are never swapped.
    view->unmarkText();
    view->getTerminal().bidiArrowKeySwap = true;
    // The option is on again and the composition is over, so what is checked is the key itself: it
    // still sends D.
    EXPECT_EQ(printable(press(Qt::Key_Left)), printable("\x1b[D"));
}

// --- Marked text

TEST_F(TerminalViewKeyboardTest, MarkedTextIsShownAtTheCaretAndNeverSent) {
    view->show();
    // Four characters leave the caret in column 4, which the overlay's first line is measured
    // against below.
    view->feed("$ ls");
    const QSizeF cell = *view->cellDimension();
    preedit(QString::fromUtf8("にほ"), 2);
    EXPECT_EQ(recorder->all(), "");
    ASSERT_TRUE(view->hasMarkedText());
    // The range counts positions within the marked text alone, starting at 0, whatever is already
    // on the screen.
    EXPECT_EQ(view->markedRange(), (TerminalView::TextRange{0, 2}));
    const DictationOverlayTextView* overlay = view->markedTextOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->text(), QString::fromUtf8("にほ"));
    EXPECT_EQ(overlay->x(), 4);
    EXPECT_EQ(overlay->y(), 0);
    EXPECT_NEAR(overlay->height(), cell.height(), 1);
    // The first line starts at the caret's column.
    const auto lines = overlay->lineRects();
    ASSERT_EQ(lines.size(), 1);
    // Line rectangles are relative to the overlay, so its own offset is added before comparing
    // with the caret's column.
    EXPECT_NEAR(overlay->x() + lines[0].left(), 4 * cell.width(), 0.5);
    EXPECT_EQ(overlay->overlayBackgroundColor, view->viewColors().nativeBackgroundColor());
    EXPECT_EQ(overlay->textColor(), view->viewColors().nativeForegroundColor());

    // Long marked text wraps to the left edge, the overlay growing downwards from the caret row.
    preedit(QString(200, QChar('x')));
    // The overlay is fetched anew after each change, so the test does not depend on the same
    // object being kept.
    overlay = view->markedTextOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_GT(overlay->lineRects().size(), 1);
    EXPECT_EQ(overlay->y(), 0);
    EXPECT_NEAR(overlay->lineRects()[1].left(), 0, 0.5);

    EXPECT_EQ(commit(QString::fromUtf8("日本")), "日本");
    EXPECT_FALSE(view->hasMarkedText());
    EXPECT_EQ(view->markedTextOverlay(), nullptr);
    // Once the composition is over, the range has no place at all, which differs from an empty
    // range at 0.
    EXPECT_EQ(view->markedRange().location, TerminalView::TextRange::notFound);

    // Reverse video swaps the overlay's colours.
    view->feed("\x1b[?5h");
    preedit("k");
    ASSERT_NE(view->markedTextOverlay(), nullptr);
    EXPECT_EQ(view->markedTextOverlay()->overlayBackgroundColor, view->viewColors().nativeForegroundColor());

    // An input method that clears its text ends the composition without sending anything.
    preedit("");
    EXPECT_EQ(view->markedTextOverlay(), nullptr);
    EXPECT_EQ(recorder->all(), "");
}

TEST_F(TerminalViewKeyboardTest, ComposingHoldsBackModifierReportsUntilTheCompositionEnds) {
    setKittyFlags(8);
    // The second argument puts the caret after the first character with nothing selected.
    view->setMarkedText(QString::fromUtf8("ㅎ"), {1, 0});
    EXPECT_EQ(press(Qt::Key_Shift, {}, {}, false, 50), "");
    // An empty marked text removes the overlay but the composition goes on.
    view->setMarkedText(QString(), {0, 0});
    EXPECT_EQ(view->markedTextOverlay(), nullptr);
    // Having marked text and composing are separate states: there is none here, yet the Shift
    // press that follows is still held back.
    EXPECT_FALSE(view->hasMarkedText());
    EXPECT_EQ(press(Qt::Key_Shift, {}, {}, false, 50), "");
    view->unmarkText();
    EXPECT_EQ(printable(press(Qt::Key_Shift, {}, {}, false, 50)), printable("\x1b[57441;2u"));
    // A composition ended by committing text ends it as well.
    view->setMarkedText("a", {1, 0});
    commit("a");
    EXPECT_EQ(printable(press(Qt::Key_Shift, {}, {}, false, 50)), printable("\x1b[57441;2u"));
}

TEST_F(TerminalViewKeyboardTest, InputMethodQueriesAnswerFromTheCaretAndTheMarkedText) {
    view->feed("abc\r\nde");
    const QSizeF cell = *view->cellDimension();
    const int64_t cols = view->getTerminal().cols;
    // Offsets count cells row by row. The caret is in row 1, column 2, so its offset is one full
    // row plus 2, with length 0 as nothing is selected.
    EXPECT_EQ(view->selectedRange(), (TerminalView::TextRange{cols + 2, 0}));
    EXPECT_EQ(view->inputMethodQuery(Qt::ImCursorRectangle).toRectF(),
              QRectF(2 * cell.width(), cell.height(), cell.width(), cell.height()));
    EXPECT_TRUE(view->inputMethodQuery(Qt::ImEnabled).toBool());
    EXPECT_FALSE(view->inputMethodQuery(Qt::ImSurroundingText).isValid());

    // A backwards selection gives the same range as the forward one.
    auto terminal = std::shared_ptr<Terminal>(&view->getTerminal(), [](Terminal*) {});
    auto selection = SelectionService::create(terminal);
    // The start lies after the end here, as when dragging upwards. In reading order the range runs
    // from offset 3 to cols + 1, a length of cols - 2, or 78 in 80 columns.
    selection->setSelection(Position(3, 0), Position(1, 1));
    const auto backwards = view->selectedRange();
    selection->setSelection(Position(1, 1), Position(3, 0));
    EXPECT_EQ(view->selectedRange(), backwards);
    EXPECT_EQ(backwards, (TerminalView::TextRange{3, cols - 2}));
    selection->setActive(false);

    EXPECT_EQ(view->attributedSubstring({0, 1}), std::nullopt);
    view->setMarkedText("hello", {5, 0});
    TerminalView::TextRange actual;
    // The text has positions 0 to 4, so 5 is already past it. A location of notFound and an empty
    // range give nothing either.
    EXPECT_EQ(view->attributedSubstring({5, 1}), std::nullopt);
    EXPECT_EQ(view->attributedSubstring({TerminalView::TextRange::notFound, 1}), std::nullopt);
    EXPECT_EQ(view->attributedSubstring({2, 0}), std::nullopt);
    // A range that starts inside the text but runs past it is cut: ten characters from 2 become
    // the three that are left, and the second argument reports the range actually used.
    EXPECT_EQ(view->attributedSubstring({2, 10}, &actual), QString("llo"));
    EXPECT_EQ(actual, (TerminalView::TextRange{2, 3}));

    EXPECT_EQ(view->characterIndex(QPointF(2.5 * cell.width(), 1.5 * cell.height())), cols + 2);
    // A point to the right of the grid is not held to the last column. Three columns past the edge
    // of row 0 gives cols + 3, the same offset as column 3 of row 1.
    EXPECT_EQ(view->characterIndex(QPointF((cols + 3.5) * cell.width(), 0)), cols + 3);

    // Without a window there is no screen rectangle; with one it is the caret's, whatever the range.
    EXPECT_EQ(view->firstRect({0, 1}, &actual), QRect());
    EXPECT_EQ(actual, (TerminalView::TextRange{0, 1}));
    view->show();
    const QRect caret = view->firstRect({3, 2});
    // The caret is in row 1, column 2, although the range asked for starts at 3. Cell sizes can be
    // fractional, so the rectangle is widened to whole pixels before its corner is mapped to the
    // screen.
    const QRect local = QRectF(2 * cell.width(), cell.height(), cell.width(), cell.height()).toAlignedRect();
    EXPECT_EQ(caret.topLeft(), view->mapToGlobal(local.topLeft()));
}
