// Keys of the terminal view: Qt key events become the bytes the program expects, classic xterm sequences
// while the program has asked for no keyboard enhancements and Kitty keyboard protocol reports once it has.
// Keys that carry text go through the view's text entry (`insertText`), keys without text through its
// editing commands (`doCommand`), the way a desktop text input would route them. There is no Command key
// here: Ctrl and Alt combinations belong to the program, Super to the desktop, and the view keeps only its
// own copy and paste keys.

#include "OndrelView/View/TerminalView.h"

#include <QKeyEvent>
#include <QMetaObject>

#include <cstdio>
#include <unicode/uchar.h>

#include "Ondrel/Unicode/Bidi.h"
#include "Ondrel/Parser/EscapeSequences.h"
#include "Ondrel/Parser/ParserProfile.h"
#include "Ondrel/Selection/SelectionService.h"
#include "OndrelView/Keyboard/KeyMapping.h"
#include "OndrelView/Keyboard/KeyboardLayout.h"
#include "OndrelView/Bidi/TerminalBidi.h"

namespace Ondrel {

namespace {

using Key = KittyFunctionalKey;
using Mods = KittyKeyboardModifiers;
using Flags = KittyKeyboardFlags;
namespace Seq = EscapeSequences;

// Covers the C0 range, DEL and the C1 range 0x80 to 0x9F. Text containing one of these is not
// inserted as typed text.
bool isControlScalar(uint32_t scalar) { return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F); }

// Encodes one code point as UTF-8, so 0xE9 becomes the two bytes C3 A9.
std::string utf8(uint32_t scalar) {
    const QString text = QString::fromUcs4(reinterpret_cast<const char32_t*>(&scalar), 1);
    return text.toStdString();
}

std::optional<uint32_t> firstScalar(const QString& text) {
    // Goes through UCS-4 so that a character stored as a surrogate pair counts as one scalar, not
    // two halves.
    const auto scalars = text.toUcs4();
    if (scalars.isEmpty()) return std::nullopt;
    return scalars.front();
}

// One control character makes the whole text unprintable, and so does having no text at all.
bool isPrintable(const QString& text) {
    if (text.isEmpty()) return false;
    for (const uint scalar : text.toUcs4()) {
        if (isControlScalar(scalar)) return false;
    }
    return true;
}

// The keys whose character is a C0 control; Qt gives them key codes of its own.
std::optional<uint32_t> controlKeyScalar(int key) {
    // Keypad Enter shares the value of Return, and Backtab that of Tab; Shift is carried by the
    // modifiers, not by this scalar.
    switch (key) {
    case Qt::Key_Return: case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Tab: case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Backspace: return 0x7F;
    case Qt::Key_Escape: return 0x1B;
    default: return std::nullopt;
    }
}

// Qt's code of a character key is the character itself (upper case for letters).
std::optional<uint32_t> characterOfKey(int key) {
    // Qt's codes for keys without a character, such as arrows and function keys, start at
    // 0x01000000 and fall out here. Surrogates are not characters on their own and are refused
    // too.
    if (key < 0x20 || key > 0x10FFFF || (key >= 0xD800 && key <= 0xDFFF)) return std::nullopt;
    return static_cast<uint32_t>(key);
}

bool has(Qt::KeyboardModifiers modifiers, Qt::KeyboardModifier modifier) { return modifiers.testFlag(modifier); }

// Calls a method by name only if the object's meta-object knows it, so the view works without one.
// The lookup needs the signature with its parentheses, the call only the name. A direct connection
// runs the method before this returns.
void invokeIfPresent(QObject& object, const char* name) {
    const QByteArray signature = QByteArray(name) + "()";
    if (object.metaObject()->indexOfMethod(signature.constData()) < 0) return;
    QMetaObject::invokeMethod(&object, name, Qt::DirectConnection);
}

// The editing command a desktop text input binds a key without text to.
const char* commandForKey(int key) {
    // `doCommand` compares these names as strings, so a name changed here must change there too.
    // Null means the key is bound to no command and its text, if any, is used instead.
    switch (key) {
    case Qt::Key_Return: case Qt::Key_Enter: return "insertNewline:";
    case Qt::Key_Escape: return "cancelOperation:";
    case Qt::Key_Backspace: return "deleteBackward:";
    case Qt::Key_Tab: return "insertTab:";
    case Qt::Key_Backtab: return "insertBacktab:";
    case Qt::Key_Up: return "moveUp:";
    case Qt::Key_Down: return "moveDown:";
    case Qt::Key_Left: return "moveLeft:";
    case Qt::Key_Right: return "moveRight:";
    case Qt::Key_Home: return "scrollToBeginningOfDocument:";
    case Qt::Key_End: return "scrollToEndOfDocument:";
    case Qt::Key_PageUp: return "scrollPageUp:";
    case Qt::Key_PageDown: return "scrollPageDown:";
    case Qt::Key_Delete: return "deleteForward:";
    default: return nullptr;
    }
}

// The classic Control mapping of the key's character: one byte, or none.
std::vector<uint8_t> applyControlToEventCharacters(const std::string& characters) {
    // Anything but a single byte has no control code, which excludes every character outside
    // ASCII.
    if (characters.size() != 1) return {};
    const char c = characters[0];
    // Letters map to their place in the alphabet in either case: 'C' is 67 - 64 and 'c' is 99 -
    // 96, both 3.
    if (c >= 'A' && c <= 'Z') return {static_cast<uint8_t>(c - 64)};
    if (c >= 'a' && c <= 'z') return {static_cast<uint8_t>(c - 96)};
    switch (c) {
    case '\\': return {28};
    case '_': return {31};
    case ']': return {29};
    case '[': return {27};
    case '^': case '6': return {30};
    // This is one byte of value zero, unlike the empty result that stands for no mapping.
    case ' ': return {0};
    default: return {};
    }
}

enum class ViewKey { none, copy, paste };

ViewKey viewKeyOf(int key, Qt::KeyboardModifiers modifiers) {
    // The keypad and group flags say where a key sits or which layout is in use, so they must not
    // stop a combination from matching. The remaining modifiers have to match exactly: with Alt
    // added, Ctrl+Shift+C is no longer a view key.
    const Qt::KeyboardModifiers mods = modifiers & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (key == Qt::Key_C) return ViewKey::copy;
        if (key == Qt::Key_V) return ViewKey::paste;
    }
    if (mods == Qt::ShiftModifier && key == Qt::Key_Insert) return ViewKey::paste;
    return ViewKey::none;
}

}  // namespace

// Copies what later steps need into a value of its own, since `pendingKittyKeyEvent_` keeps the
// stroke beyond the handler that received the event.
TerminalView::KeyStroke TerminalView::keyStroke(const QKeyEvent& event) {
    KeyStroke stroke;
    stroke.key = event.key();
    stroke.modifiers = event.modifiers();
    stroke.text = event.text();
    stroke.nativeScanCode = event.nativeScanCode();
    stroke.nativeVirtualKey = event.nativeVirtualKey();
    stroke.nativeModifiers = event.nativeModifiers();
    stroke.isAutoRepeat = event.isAutoRepeat();
    return stroke;
}

// The layout is built on first use and kept until an event or a mismatch in `kittyTextEvent`
// resets it. The pointer may be null and must not be held across such a reset.
const KeyboardLayout* TerminalView::keyboardLayout() const {
    if (!keyboardLayout_) keyboardLayout_ = KeyMapping::currentKeyboardLayout();
    return keyboardLayout_.get();
}

namespace {

// The key's characters as if no modifier but Shift were held.
std::string charactersIgnoringModifiers(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    // Control keys are settled first, then printable text as typed. The key code is the last
    // resort: for Ctrl+C the text is the control byte 3, so the result comes from Key_C, lowered
    // to "c" because Shift is not held.
    if (const auto control = controlKeyScalar(key)) return std::string(1, static_cast<char>(*control));
    if (isPrintable(text)) return text.toStdString();
    auto character = characterOfKey(key);
    if (!character) return {};
    if (!has(modifiers, Qt::ShiftModifier)) {
        character = static_cast<uint32_t>(u_tolower(static_cast<UChar32>(*character)));
    }
    return utf8(*character);
}

}  // namespace

// --- Events

bool TerminalView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as an ordinary press instead of
        // triggering a matching shortcut. Keys meant for the application are passed on unaccepted.
        if (!isApplicationShortcut(*key)) {
            key->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyboardLayoutChange:
    case QEvent::FocusIn:
        // The user may have switched layouts anywhere while the view was not looking.
        keyboardLayout_.reset();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Refusing to move the focus lets Tab and Shift+Tab arrive as key presses for the program.
bool TerminalView::focusNextPrevChild(bool) { return false; }

// Decides which combinations stay with the window's shortcuts. All others are claimed by `event`
// before a shortcut can take them.
bool TerminalView::isApplicationShortcut(const QKeyEvent& event) const {
    const Qt::KeyboardModifiers mods = event.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    const int key = event.key();
    const bool ctrl = mods == Qt::ControlModifier;
    const bool ctrlShift = mods == (Qt::ControlModifier | Qt::ShiftModifier);
    // Ctrl+Shift with a letter belongs to the application, except for C and V, which are the
    // view's copy and paste.
    if (ctrlShift && key >= Qt::Key_A && key <= Qt::Key_Z) return viewKeyOf(key, mods) == ViewKey::none;
    if (ctrl && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) return true;
    if (mods == Qt::AltModifier && key >= Qt::Key_0 && key <= Qt::Key_9) return true;
    // Plus needs Shift on many layouts, so the zoom keys are recognised with and without it.
    if ((ctrl || ctrlShift) && (key == Qt::Key_Equal || key == Qt::Key_Plus || key == Qt::Key_Minus)) return true;
    if (ctrl && key == Qt::Key_0) return true;
    return false;
}

void TerminalView::copyFromKeyboard() { invokeIfPresent(*this, "copy"); }

void TerminalView::pasteFromKeyboard() { invokeIfPresent(*this, "paste"); }

// True means the key was used up by the view and nothing goes to the program.
bool TerminalView::handleViewKey(const KeyStroke& stroke) {
    switch (viewKeyOf(stroke.key, stroke.modifiers)) {
    case ViewKey::copy: copyFromKeyboard(); return true;
    case ViewKey::paste: pasteFromKeyboard(); return true;
    case ViewKey::none: return false;
    }
    return false;
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    const ParserProfile::Scope profile("View.Key", "ViewProfile");
    // Comparing the counter before and after tells whether this key sent anything. Only then is
    // the next display marked to be painted at once; a key that just copies or scrolls leaves
    // normal pacing alone.
    const uint64_t sendsBefore = userInputSends_;
    handleKeyPress(event);
    if (userInputSends_ != sendsBefore) {
        paintNextDisplayNow_ = true;
        keyInputSent();
    }
}

void TerminalView::handleKeyPress(QKeyEvent* event) {
    const KeyStroke stroke = keyStroke(*event);
    // View keys come before `deactivateSelection`, or copy would find its selection already
    // dropped.
    if (handleViewKey(stroke)) return;
    // A modifier on its own also leaves early, so pressing Ctrl or Shift on the way to the copy
    // key does not clear the selection.
    if (const auto modifier = KeyMapping::kittyModifierKey(*event)) {
        modifierKeyChanged(stroke, *modifier, true);
        return;
    }
    deactivateSelection();
    if (terminal_->keyboardEnhancementFlags().isEmpty()) {
        legacyKeyDown(*event, stroke);
    } else {
        kittyKeyDown(*event, stroke);
    }
}

// Tries the cases in a fixed order: Super, encoded functional keys, Alt as meta, Control, the
// remaining functional keys, then plain text. Each case returns, so moving one changes which bytes
// a combination sends.
void TerminalView::legacyKeyDown(QKeyEvent& event, const KeyStroke& stroke) {
    const Qt::KeyboardModifiers mods = stroke.modifiers;
    const bool command = has(mods, Qt::MetaModifier);
    const bool option = has(mods, Qt::AltModifier);
    const bool control = has(mods, Qt::ControlModifier);
    const auto functional = KeyMapping::kittyFunctionalKey(stroke.key, has(mods, Qt::KeypadModifier));
    const std::string characters = charactersIgnoringModifiers(stroke.key, mods, stroke.text);
    const auto interpret = [&] {
        // Ignoring the event lets Qt offer it to the parent widget.
        if (!interpretKeyEvent(stroke)) event.ignore();
    };

    // `interpretKeyEvent` declines everything with Super held, so these keys end up ignored and go
    // to the desktop. Only Alt+Super+O passes this test, to reach the toggle below.
    if (command && !(option && characters == "o")) {
        interpret();
        return;
    }
    if (!command && (!option || optionAsMetaKey) && functional) {
        const bool paging = *functional == Key::pageUp || *functional == Key::pageDown;
        const bool plain = !has(mods, Qt::ShiftModifier) && !(option && optionAsMetaKey) && !control;
        // Paging without modifiers scrolls the view unless the program has switched on application
        // cursor mode, in which case the key is encoded for it.
        if (paging && plain && !terminal_->applicationCursor) {
            if (*functional == Key::pageUp) {
                keyboardPageUp();
            } else {
                keyboardPageDown();
            }
            return;
        }
        const auto type = stroke.isAutoRepeat ? KittyKeyboardEventType::repeatPress : KittyKeyboardEventType::press;
        const auto text = KeyMapping::kittyTextForFunctionalKey(*functional, stroke.text);
        // When the encoder has no bytes for the key, control falls through to the classic branches
        // below.
        if (sendKittyEvent(kittyFunctionalEvent(stroke, *functional, type, text))) return;
    }
    if (option && command) {
        // Switches Alt between acting as meta and composing text, then lets the event go
        // unaccepted because Super is held.
        if (characters == "o") optionAsMetaKey = !optionAsMetaKey;
        interpret();
        return;
    }
    if (optionAsMetaKey && option) {
        if (characters.empty()) return;
        if (stroke.key == Qt::Key_Right) {
            send(Seq::emacsForward());
        } else if (stroke.key == Qt::Key_Left) {
            send(Seq::emacsBack());
        } else {
            // Meta is sent as an ESC prefix: Alt+x gives 1B 78. The left and right arrows send the
            // word-motion sequences instead.
            send(Seq::cmdEsc());
            send(characters);
        }
        return;
    }
    if (control) {
        if (characters.empty()) {
            interpret();
            return;
        }
        if (stroke.key == Qt::Key_Right) {
            send(Seq::controlRight());
        } else if (stroke.key == Qt::Key_Left) {
            send(Seq::controlLeft());
        } else if (stroke.key == Qt::Key_Backspace) {
            // Control+Backspace is ^H, as in the classic key table.
            send(std::string_view("\x08", 1));
        } else {
            // The characters without Control are mapped, so Ctrl+C arrives here as "c" and leaves
            // as the byte 3.
            const auto bytes = applyControlToEventCharacters(characters);
            send(std::span<const uint8_t>(bytes));
        }
        return;
    }
    if (functional) {
        const int index = static_cast<int>(*functional);
        // Relies on f1 to f12 standing next to each other in the enum in order, as in the sequence
        // table: f3 is at index 2.
        if (index >= static_cast<int>(Key::f1) && index <= static_cast<int>(Key::f12)) {
            send(Seq::cmdF()[static_cast<size_t>(index - static_cast<int>(Key::f1))]);
        } else if (*functional == Key::delete_) {
            send(Seq::cmdDelKey());
        } else if (*functional == Key::pageUp) {
            keyboardPageUp();
        } else if (*functional == Key::pageDown) {
            keyboardPageDown();
        } else {
            // Arrows, Home, End and the like are left to the editing commands, which choose
            // between normal and application sequences.
            interpret();
        }
        return;
    }
    // What is left is ordinary typing, which becomes an editing command or inserted text.
    interpret();
}

void TerminalView::kittyKeyDown(QKeyEvent& event, const KeyStroke& stroke) {
    const Flags flags = terminal_->keyboardEnhancementFlags();
    const Qt::KeyboardModifiers mods = stroke.modifiers;
    const bool option = has(mods, Qt::AltModifier);
    // A stroke left over from an earlier key would lend its modifiers to this one's command.
    pendingKittyKeyEvent_.reset();

    // Here the toggle uses up the key and sends nothing.
    if (option && has(mods, Qt::MetaModifier) && charactersIgnoringModifiers(stroke.key, mods, stroke.text) == "o") {
        optionAsMetaKey = !optionAsMetaKey;
        return;
    }
    // Without the event-reporting flag a held key is reported as a series of plain presses.
    const bool repeating = flags.contains(Flags::reportEvents) && stroke.isAutoRepeat;
    const auto type = repeating ? KittyKeyboardEventType::repeatPress : KittyKeyboardEventType::press;

    if (const auto functional = KeyMapping::kittyFunctionalKey(stroke.key, has(mods, Qt::KeypadModifier))) {
        const auto text = KeyMapping::kittyTextForFunctionalKey(*functional, stroke.text);
        // If the encoder declines, the key may still be handled as a chord or as text below.
        if (sendKittyEvent(kittyFunctionalEvent(stroke, *functional, type, text))) return;
    }
    if (has(mods, Qt::ControlModifier) || (option && optionAsMetaKey)) {
        // Control and meta chords produce no text to insert, so they are encoded from the key
        // itself, with no text attached.
        const auto textEvent = kittyTextEvent(stroke, type, std::nullopt);
        if (textEvent && sendKittyEvent(*textEvent)) return;
    }
    const bool reportRepeat = stroke.isAutoRepeat && flags.contains(Flags::reportEvents)
        && flags.contains(Flags::reportAllKeys);
    // Stored before the key is interpreted, because `doCommand` receives only a command name and
    // takes the modifiers from here.
    pendingKittyKeyEvent_ = PendingKittyKeyEvent{
        stroke, reportRepeat ? KittyKeyboardEventType::repeatPress : KittyKeyboardEventType::press};
    if (!interpretKeyEvent(stroke)) event.ignore();
}

void TerminalView::keyReleaseEvent(QKeyEvent* event) {
    // X11 repeats a held key as release and press pairs; the key is still down.
    if (event->isAutoRepeat()) {
        event->ignore();
        return;
    }
    const KeyStroke stroke = keyStroke(*event);
    // The press of a view key was never sent to the program, so its release is not reported
    // either.
    if (viewKeyOf(stroke.key, stroke.modifiers) != ViewKey::none) return;
    if (const auto modifier = KeyMapping::kittyModifierKey(*event)) {
        modifierKeyChanged(stroke, *modifier, false);
        return;
    }
    // A release the program is not told of is still the view's: left unaccepted, Qt would offer it to every
    // widget up to the window, each with its filters, on every key.
    const Flags flags = terminal_->keyboardEnhancementFlags();
    if (!flags.contains(Flags::reportEvents)) {
        event->accept();
        return;
    }
    const bool allKeys = flags.contains(Flags::reportAllKeys);
    const bool option = has(stroke.modifiers, Qt::AltModifier);
    const auto functional = KeyMapping::kittyFunctionalKey(stroke.key, has(stroke.modifiers, Qt::KeypadModifier));
    // With Control held the silence for text keys does not apply, as the press was reported as a
    // key and not as text.
    if (!has(stroke.modifiers, Qt::ControlModifier)) {
        // Without all keys reported, text keys report no release (unless Alt makes them meta keys).
        const bool textKeysSilent = !allKeys && !(optionAsMetaKey && option);
        if (textKeysSilent && !functional) {
            event->accept();
            return;
        }
    }
    if (functional) {
        sendKittyEvent(kittyFunctionalEvent(stroke, *functional, KittyKeyboardEventType::release, std::nullopt));
    } else if (const auto release = kittyTextEvent(stroke, KittyKeyboardEventType::release, std::nullopt)) {
        // These are Tab, Enter and Backspace. Their release is reported only when the program
        // asked for all keys, while the release of a letter that got this far is sent in any case.
        const bool keepsNoRelease = release->key.kind == KittyKey::Kind::unicode
            && (release->key.scalar == 9 || release->key.scalar == 13 || release->key.scalar == 127);
        if (allKeys || !keepsNoRelease) sendKittyEvent(*release);
    }
    QWidget::keyReleaseEvent(event);
}

void TerminalView::modifierKeyChanged(const KeyStroke& stroke, KittyFunctionalKey key, bool pressed) {
    // A held modifier repeats on some servers; it is still the same press.
    if (stroke.isAutoRepeat) return;
    const Flags flags = terminal_->keyboardEnhancementFlags();
    // Modifiers on their own are reported only when all keys are, and not while an input method is
    // composing.
    if (!flags.contains(Flags::reportAllKeys) || kittyIsComposing_) return;
    if (!pressed && !flags.contains(Flags::reportEvents)) return;

    // The modifiers as they stand after the change, Alt as alt whatever `optionAsMetaKey` says.
    Mods mods = kittyModifiers(stroke, true);
    // The bit of the key that changed, with left and right alike; Meta keys count as super.
    Mods own;
    switch (key) {
    case Key::leftShift: case Key::rightShift: own = Mods::shift; break;
    case Key::leftControl: case Key::rightControl: own = Mods::ctrl; break;
    case Key::leftAlt: case Key::rightAlt: own = Mods::alt; break;
    case Key::leftSuper: case Key::rightSuper: case Key::leftMeta: case Key::rightMeta: own = Mods::super; break;
    default: break;
    }
    // Sets or clears that bit explicitly instead of relying on whether the event's own state
    // includes the change. Pressing Shift with Ctrl held reports ctrl and shift; letting go of
    // Shift reports ctrl alone.
    mods = pressed ? (mods | own) : mods.subtracting(own);

    KittyKeyEvent event;
    event.key = KittyKey::functional(key);
    event.modifiers = mods;
    event.eventType = pressed ? KittyKeyboardEventType::press : KittyKeyboardEventType::release;
    event.composing = false;
    sendKittyEvent(event);
}

// True means the key was handled, false that the caller should ignore the event.
bool TerminalView::interpretKeyEvent(const KeyStroke& stroke) {
    if (has(stroke.modifiers, Qt::MetaModifier)) return false;
    // Commands are looked up before text because Return, Tab, Backspace and Escape also carry
    // text, a control character that must not be inserted.
    if (const char* command = commandForKey(stroke.key)) {
        doCommand(command);
        return true;
    }
    if (stroke.text.isEmpty()) return false;
    // Text with control characters is dropped, yet the key still counts as handled.
    if (isPrintable(stroke.text)) insertText(stroke.text.toStdString(), false);
    return true;
}

// --- Kitty events

KittyKeyboardModifiers TerminalView::kittyModifiers(const KeyStroke& stroke, bool altAsMeta) const {
    // Qt's modifier flags have no Caps Lock, so it is read from the native state.
    return KeyMapping::kittyModifiers(stroke.modifiers, altAsMeta,
                                      KeyMapping::capsLockFromNativeModifiers(stroke.nativeModifiers));
}

// Finds the unshifted key in three steps: a fixed control scalar, the keyboard layout by scan
// code, and last the characters of the event. Null only when none of them gives a character.
std::optional<KittyKeyEvent> TerminalView::kittyTextEvent(const KeyStroke& stroke, KittyKeyboardEventType eventType,
                                                          std::optional<std::string> text) const {
    std::optional<uint32_t> key = controlKeyScalar(stroke.key);
    if (!key && stroke.nativeScanCode != 0) {
        // The group picks the active layout among those configured, so the same scan code can give
        // a Latin or a Cyrillic letter.
        const uint32_t group = KeyMapping::layoutIndexFromNativeModifiers(stroke.nativeModifiers);
        const auto unshifted = [&]() -> std::optional<uint32_t> {
            const KeyboardLayout* layout = keyboardLayout();
            if (!layout) return std::nullopt;
            return KeyMapping::kittyUnshiftedKey(*layout, stroke.nativeScanCode, group);
        };
        key = unshifted();
        // Without modifiers Qt's key is the key's character on the server's current keymap; a layout that
        // disagrees was compiled before the keymap changed.
        const auto typed = characterOfKey(stroke.key);
        const bool plainKey = !has(stroke.modifiers, Qt::ShiftModifier)
            && !has(stroke.modifiers, Qt::GroupSwitchModifier);
        // Only letters are compared, since Qt reports them in upper case. If Qt says 'Q' but the
        // cached layout gives 'a', 'A' differs from 'Q', so the layout is dropped, loaded again
        // and asked once more.
        if (plainKey && typed && u_isalpha(static_cast<UChar32>(*typed)) && key
            && static_cast<uint32_t>(u_toupper(static_cast<UChar32>(*key))) != *typed) {
            keyboardLayout_.reset();
            key = unshifted();
        }
    }
    if (!key) {
        const std::string characters = charactersIgnoringModifiers(stroke.key, stroke.modifiers, stroke.text);
        key = firstScalar(QString::fromStdString(characters));
        if (!key) return std::nullopt;
        // The protocol identifies a key by its unshifted character, so an upper-case result is
        // lowered.
        key = static_cast<uint32_t>(u_tolower(static_cast<UChar32>(*key)));
    }

    KittyKeyEvent event;
    event.key = KittyKey::unicode(*key);
    event.modifiers = kittyModifiers(stroke, optionAsMetaKey);
    event.eventType = eventType;
    event.text = std::move(text);
    if (has(stroke.modifiers, Qt::ShiftModifier)) {
        // With Control also held the text is a control character, so the key code, upper case for
        // letters, stands in for the shifted character.
        event.shiftedKey = isPrintable(stroke.text) ? firstScalar(stroke.text) : characterOfKey(stroke.key);
    }
    // A scan code of 0 means the event came without one, so no base layout key can be looked up.
    if (stroke.nativeScanCode != 0) event.baseLayoutKey = KeyMapping::kittyBaseLayoutKey(stroke.nativeScanCode, *key);
    event.composing = kittyIsComposing_;
    return event;
}

// Functional keys are named by the protocol itself, so neither layout nor shifted character is
// needed.
KittyKeyEvent TerminalView::kittyFunctionalEvent(const KeyStroke& stroke, KittyFunctionalKey key,
                                                 KittyKeyboardEventType eventType,
                                                 std::optional<std::string> text) const {
    KittyKeyEvent event;
    event.key = KittyKey::functional(key);
    event.modifiers = kittyModifiers(stroke, optionAsMetaKey);
    event.eventType = eventType;
    event.text = std::move(text);
    event.composing = kittyIsComposing_;
    return event;
}

// The encoder is set up from the terminal's current modes for each event, so a mode change applies
// to the next key. False means nothing was sent, and callers then try their next way of handling
// the key.
bool TerminalView::sendKittyEvent(const KittyKeyEvent& event) {
    KittyKeyboardEncoder encoder;
    encoder.flags = terminal_->keyboardEnhancementFlags();
    encoder.applicationCursor = terminal_->applicationCursor;
    encoder.applicationKeypad = terminal_->applicationKeypad;
    encoder.backspaceSendsControlH = backspaceSendsControlH;
    const auto bytes = encoder.encode(event);
    if (!bytes) return false;
    send(std::span<const uint8_t>(*bytes));
    return true;
}

// --- Editing commands

void TerminalView::doCommand(std::string_view selector) {
    const bool cursorApp = terminal_->applicationCursor;
    // The first stage tries the Kitty encoder and the second sends the classic sequence. The first
    // is skipped only while composing with no enhancements active.
    if (!(terminal_->keyboardEnhancementFlags().isEmpty() && kittyIsComposing_)) {
        // A command that comes without a stored stroke is encoded without modifiers.
        Mods mods = pendingKittyKeyEvent_ ? kittyModifiers(pendingKittyKeyEvent_->event, optionAsMetaKey) : Mods();
        std::optional<Key> key;
        if (selector == "insertNewline:") key = Key::enter;
        else if (selector == "cancelOperation:") key = Key::escape;
        else if (selector == "deleteBackward:") key = Key::backspace;
        else if (selector == "moveUp:") key = Key::up;
        else if (selector == "moveDown:") key = Key::down;
        else if (selector == "moveLeft:") key = Key::left;
        else if (selector == "moveRight:") key = Key::right;
        else if (selector == "insertTab:") key = Key::tab;
        else if (selector == "insertBacktab:") {
            key = Key::tab;
            // Backtab is Tab with Shift; inserting the flag is harmless when the stroke already
            // has it.
            mods.insert(Mods::shift);
        } else if (selector == "moveToBeginningOfLine:" || selector == "scrollToBeginningOfDocument:") key = Key::home;
        else if (selector == "moveToEndOfLine:" || selector == "scrollToEndOfDocument:") key = Key::end;
        else if (selector == "scrollPageUp:" || selector == "pageUp:") {
            // Outside application cursor mode paging scrolls the view and is not encoded, even
            // when enhancements are active.
            if (!cursorApp) {
                keyboardPageUp();
                return;
            }
            key = Key::pageUp;
        } else if (selector == "scrollPageDown:" || selector == "pageDown:") {
            if (!cursorApp) {
                // On the alternate screen page down goes to the program as a sequence; on the main
                // screen it scrolls by one screen of rows.
                if (terminal_->isCurrentBufferAlternate()) {
                    send(Seq::cmdPageDown());
                } else {
                    keyboardScrollLines(terminal_->rows);
                }
                return;
            }
            key = Key::pageDown;
        }
        if (key) {
            KittyKeyEvent event;
            event.key = KittyKey::functional(*key);
            event.modifiers = mods;
            event.composing = kittyIsComposing_;
            // Returning only on success lets a key the encoder declines continue to the classic
            // sequences.
            if (sendKittyEvent(event)) return;
        }
    }

    if (selector == "insertNewline:") {
        send(Seq::cmdRet());
    } else if (selector == "cancelOperation:") {
        send(Seq::cmdEsc());
    } else if (selector == "deleteBackward:") {
        // The explicit length sends exactly one byte, chosen by the same setting the encoder is
        // given.
        send(std::string_view(backspaceSendsControlH ? "\x08" : "\x7f", 1));
    } else if (selector == "moveUp:") {
        send(cursorApp ? Seq::moveUpApp() : Seq::moveUpNormal());
    } else if (selector == "moveDown:") {
        send(cursorApp ? Seq::moveDownApp() : Seq::moveDownNormal());
    } else if (selector == "moveLeft:" || selector == "moveRight:") {
        sendHorizontalKey(selector == "moveLeft:");
    } else if (selector == "insertTab:") {
        send(Seq::cmdTab());
    } else if (selector == "insertBacktab:") {
        send(Seq::cmdBackTab());
    } else if (selector == "moveToBeginningOfLine:" || selector == "scrollToBeginningOfDocument:") {
        send(cursorApp ? Seq::moveHomeApp() : Seq::moveHomeNormal());
    } else if (selector == "moveToEndOfLine:" || selector == "scrollToEndOfDocument:") {
        send(cursorApp ? Seq::moveEndApp() : Seq::moveEndNormal());
    } else if (selector == "scrollPageUp:" || selector == "pageUp:") {
        if (cursorApp) {
            send(Seq::cmdPageUp());
        } else {
            keyboardPageUp();
        }
    } else if (selector == "scrollPageDown:" || selector == "pageDown:") {
        if (!cursorApp && !terminal_->isCurrentBufferAlternate()) {
            keyboardScrollLines(terminal_->rows);
        } else {
            send(Seq::cmdPageDown());
        }
    } else if (selector == "pageDownAndModifySelection:") {
        if (!cursorApp) send(Seq::cmdPageDown());
    } else if (selector == "moveToLeftEndOfLine:") {
        send(Seq::emacsBack());
    } else if (selector == "moveToRightEndOfLine:") {
        send(Seq::emacsForward());
    } else {
        // The selector is a string_view and may lack a terminating zero, so its length is passed
        // along.
        std::printf("Unhandle selector %.*s\n", static_cast<int>(selector.size()), selector.data());
        std::fflush(stdout);
    }
}

void TerminalView::sendHorizontalKey(bool left) {
    Buffer& buffer = terminal_->getBuffer();
    // The row is counted from the top of the history, the way the buffer's lines are indexed.
    const int64_t row = buffer.yBase() + buffer.y();
    BidiDirection direction = BidiDirection::leftToRight;
    // The direction is worked out only when the bidi policy asks for it and the cursor's row
    // exists; otherwise left to right stands and nothing is swapped.
    if (bidiHostPolicy != BidiHostPolicy::legacyLeftToRight && row >= 0 && row < buffer.lines().count()) {
        TerminalBidi::TextSource source;
        source.character = [this](int32_t code) { return terminal_->character(code); };
        source.maximumParagraphRows = terminal_->options.maximumBidiParagraphRows;
        direction = TerminalBidi::paragraphDirection(row, buffer, terminal_->cols, source,
                                                     cellMetrics_.fontSet().identity);
    }
    const bool swap = direction == BidiDirection::rightToLeft && terminal_->bidiArrowKeySwap;
    // Swapping inverts the request: left becomes right and right becomes left in a right-to-left
    // paragraph, and without a swap `left` passes through unchanged.
    const bool sendLeft = left != swap;
    if (terminal_->applicationCursor) {
        send(sendLeft ? Seq::moveLeftApp() : Seq::moveRightApp());
    } else {
        send(sendLeft ? Seq::moveLeftNormal() : Seq::moveRightNormal());
    }
}

// --- Selection and scrolling

void TerminalView::deactivateSelection() {
    bool changed = false;
    // The terminal holds its selections weakly, so each is locked first and those already gone are
    // passed over. One repaint at the end covers them all, and none happens if nothing was active.
    for (const auto& weak : terminal_->selections) {
        if (const auto selection = weak.lock(); selection && selection->active()) {
            selection->setActive(false);
            changed = true;
        }
    }
    if (changed) update();
}

void TerminalView::keyboardPageUp() { pageUp(); }

void TerminalView::keyboardPageDown() { pageDown(); }

// Positive counts scroll down and negative ones up by their size, so -3 calls `scrollUp(3)`. Zero
// does nothing.
void TerminalView::keyboardScrollLines(int64_t lines) {
    if (lines > 0) scrollDown(lines);
    if (lines < 0) scrollUp(-lines);
}

}  // namespace Ondrel
