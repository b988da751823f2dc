// The control-function tables: every control byte, ESC, CSI and OSC sequence the parser completes is
// routed to the terminal command that carries it out, or to the fallback that logs it. The few
// behaviours that are no more than a flag or a shift live here too.

#include "Ondrel/Terminal.h"
#include "Ondrel/Interpreter/ControlParameters.h"

#include <algorithm>

namespace Ondrel {

namespace {


// The text of strict UTF-8; absent for anything else (overlong forms, surrogates, truncated sequences).
std::optional<std::string> decodeUtf8(std::span<const uint8_t> data) {
    // Checks one sequence per round and gives up at the first bad byte, so the result is the whole
    // text or nothing.
    size_t i = 0;
    while (i < data.size()) {
        uint8_t b = data[i];
        // The lead byte gives the length. 0xC0, 0xC1, bytes above 0xF4 and stray continuation
        // bytes get 0, which is rejected below together with a sequence that runs past the end.
        size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3
                 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
        if (n == 0 || i + n > data.size()) return std::nullopt;
        // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC.
        uint32_t v = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; k++) {
            uint8_t c = data[i + k];
            if ((c & 0xC0) != 0x80) return std::nullopt;
            v = (v << 6) | (c & 0x3F);
        }
        // Indexed by length, this is the smallest value that needs that many bytes. E0 80 80
        // decodes to 0, below 0x800, and is refused as overlong. The lead byte alone cannot rule
        // out such forms, surrogates such as ED A0 80, or values above 0x10FFFF such as F4 90 80
        // 80.
        static constexpr uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (v < minimum[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
        i += n;
    }
    // The input is already valid UTF-8, so its bytes are copied as they are; the decoded values
    // served only for checking.
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

std::string decimalList(std::span<const uint8_t> values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); i++) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Control bytes

void Terminal::dispatchExecute(uint8_t code) {
    switch (code) {
    case 0x07: cmdBell(); break;
    case 0x08: cmdBackspace(); break;
    case 0x09: cmdTab(); break;
    // Vertical tab and form feed act as line feeds.
    case 0x0A:
    case 0x0B:
    case 0x0C: cmdLineFeedBasic(); break;
    case 0x0D: cmdCarriageReturn(); break;
    case 0x0E: cmdShiftOut(); break;
    case 0x0F: cmdShiftIn(); break;
    // The 8-bit controls are the one-byte forms of ESC sequences whose final byte is 0x40 lower:
    // 0x84 is ESC D, 0x85 is ESC E and 0x88 is ESC H. They must stay in step with dispatchEsc.
    // Other codes are dropped without a log entry.
    case 0x84: cmdIndex(); break;
    case 0x85: cmdNextLine(); break;
    case 0x88: cmdTabSet(); break;
    default: break;
    }
}

void Terminal::cmdBell() {
    withDelegate([&](TerminalDelegate& d) { d.bell(*this); });
}

void Terminal::cmdTab() { buffer->setX(buffer->nextTabStop(marginMode(), -1)); }

void Terminal::cmdTabSet() { buffer->tabSet(buffer->x()); }

void Terminal::cmdNextLine() {
    // The left margin counts as the start of the line only when origin mode and margins are both
    // on. The column is set before cmdIndex, so any scrolling there happens with the cursor
    // already at its new column.
    if (originMode && marginMode()) {
        buffer->setX(buffer->marginLeft());
    } else {
        buffer->setX(0);
    }
    cmdIndex();
}

// ---------------------------------------------------------------------------------------------------------
// ESC sequences

void Terminal::dispatchEsc(ByteSpan collect, uint8_t final) {
    if (collect.empty()) {
        switch (final) {
        case '6': cmdBackIndex(); return;
        // The empty arguments matter: the save and restore commands do nothing when collect is not
        // empty.
        case '7': cmdSaveCursor({}, {}); return;
        case '8': cmdRestoreCursor({}, {}); return;
        case '9': cmdForwardIndex(); return;
        case '=': cmdKeypadApplicationMode(); return;
        case '>': cmdKeypadNumericMode(); return;
        case 'D': cmdIndex(); return;
        case 'E': cmdNextLine(); return;
        case 'H': cmdTabSet(); return;
        case 'M': reverseIndex(); return;
        // This is the string terminator. It has no effect of its own, but it is listed so that it
        // does not reach the fallback.
        case '\\': return;
        case 'c': cmdReset(); return;
        case 'n':
        case '}': setgLevel(2); return;
        case 'o':
        case '|': setgLevel(3); return;
        case '~': setgLevel(1); return;
        default: break;
        }
        escHandlerFallback(collect, final);
        return;
    }
    if (collect.size() == 1) {
        switch (collect[0]) {
        case '(':
        case ')':
        case '*':
        case '+':
        case '-':
        case '.':
        case '/':
            // The intermediate says which charset slot is meant and the final byte which set, so
            // both are passed on. A final byte that names no known set leaves the switch and ends
            // in the fallback, as do the other unmatched pairs below.
            if (CharSets::all().contains(final)) {
                const uint8_t designation[2] = {collect[0], final};
                selectCharset(designation);
                return;
            }
            break;
        case '#':
            switch (final) {
            case '3': cmdSetDoubleHeightTop(); return;
            case '4': cmdSetDoubleHeightBottom(); return;
            case '5': cmdSingleWidthSingleHeight(); return;
            case '6': cmdDoubleWidthSingleHeight(); return;
            case '8': cmdScreenAlignmentPattern(); return;
            default: break;
            }
            break;
        case '%':
            if (final == '@' || final == 'G') {
                cmdSelectDefaultCharset();
                return;
            }
            break;
        case ' ':
            if (final == 'F') {
                cmdSet7BitControls();
                return;
            }
            if (final == 'G') {
                cmdSet8BitControls();
                return;
            }
            break;
        default: break;
        }
    }
    escHandlerFallback(collect, final);
}

void Terminal::cmdReset() {
    // The parser is cleared along with the terminal, so that no collected state outlives the
    // reset.
    parser.reset();
    resetToInitialState();
}

void Terminal::cmdSelectDefaultCharset() {
    setgLevel(0);
    setgCharset(0, nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// CSI sequences

void Terminal::dispatchCsi(uint8_t final, Pars pars, ByteSpan collect) {
    // The final byte picks the command. Most commands get the intermediate bytes and judge them
    // themselves; the branches here are for final bytes that stand for different functions
    // depending on those bytes.
    switch (final) {
    case '@': cmdInsertChars(pars, collect); return;
    case 'A': cmdCursorUp(pars, collect); return;
    case 'B': cmdCursorDown(pars, collect); return;
    case 'C': cmdCursorForward(pars, collect); return;
    case 'D': cmdCursorBackward(pars, collect); return;
    case 'E': cmdCursorNextLine(pars, collect); return;
    case 'F': cmdCursorPrecedingLine(pars, collect); return;
    case 'G': cmdCursorCharAbsolute(pars, collect); return;
    case 'H': cmdCursorPosition(pars, collect); return;
    case 'I': cmdCursorForwardTab(pars, collect); return;
    case 'J': cmdEraseInDisplay(pars, collect); return;
    case 'K': cmdEraseInLine(pars, collect); return;
    case 'L': cmdInsertLines(pars, collect); return;
    case 'M': cmdDeleteLines(pars, collect); return;
    case 'P': cmdDeleteChars(pars, collect); return;
    case 'S':
        // A space before the S makes this a direction command instead of a scroll.
        if (collectIs(collect, ' ')) {
            cmdSelectPresentationDirection(pars, collect);
        } else {
            cmdScrollUp(pars, collect);
        }
        return;
    case 'T':
        // T with any other intermediate is ignored without a log entry; it must not scroll the
        // screen.
        if (collect.empty()) {
            cmdScrollDown(pars, collect);
        } else if (collectIs(collect, '>')) {
            cmdXtermTitleModeReset(pars);
        }
        return;
    case 'X': cmdEraseChars(pars, collect); return;
    case 'Z': cmdCursorBackwardTab(pars, collect); return;
    case '`': cmdCharPosAbsolute(pars, collect); return;
    case 'a': cmdHPositionRelative(pars, collect); return;
    case 'b': cmdRepeatPrecedingCharacter(pars, collect); return;
    case 'c': cmdSendDeviceAttributes(pars, collect); return;
    case 'd': cmdLinePosAbsolute(pars, collect); return;
    case 'e': cmdVPositionRelative(pars, collect); return;
    case 'f': cmdHVPosition(pars, collect); return;
    case 'g': cmdTabClear(pars, collect); return;
    case 'h': cmdSetMode(pars, collect); return;
    case 'l': cmdResetMode(pars, collect); return;
    case 'k':
        if (collectIs(collect, ' ')) cmdSelectCharacterPath(pars, collect);
        return;
    case 'm': cmdCsiM(pars, collect); return;
    case 'n': cmdDeviceStatus(pars, collect); return;
    case 'p': csiPHandler(pars, collect); return;
    case 'q':
        // Everything but the '>' form goes to the cursor style command, which receives collect and
        // so can tell the remaining forms apart.
        if (collectIs(collect, '>')) {
            cmdXTVERSION(pars, collect);
        } else {
            cmdSetCursorStyle(pars, collect);
        }
        return;
    case 'r':
        if (collectIs(collect, '?')) {
            cmdRestorePrivateModes(pars);
        } else {
            cmdSetScrollRegion(pars, collect);
        }
        return;
    case 's':
        if (collectIs(collect, '>')) {
            cmdSetShiftEscape(pars);
        } else if (collectIs(collect, '?')) {
            cmdSavePrivateModes(pars, collect);
        } else if (collect.empty()) {
            // A bare CSI s has two meanings, and the margin mode decides: while it is on, the
            // sequence sets the left and right margins, otherwise it saves the cursor. The test
            // has to stay here, because cmdSaveCursor does not look at the mode.
            if (marginMode()) {
                cmdSetMargins(pars, collect);
            } else {
                cmdSaveCursor(pars, collect);
            }
        }
        return;
    case 't':
        if (collect.empty()) {
            cmdWindowOptions(pars, collect);
        } else if (collectIs(collect, '>')) {
            cmdXtermTitleModeSet(pars);
        } else {
            log("Unhandled csiT " + decimalList(collect));
        }
        return;
    case 'u':
        // The keyboard protocol shares this final byte and is asked first; a true result means it
        // has dealt with the sequence. Of what it declines, only a bare CSI u restores the cursor.
        if (handleKittyKeyboardProtocol(pars, collect)) return;
        if (collect.empty()) cmdRestoreCursor(pars, collect);
        return;
    case 'v': csiCopyRectangularArea(pars, collect); return;
    case 'x': csiX(pars, collect); return;
    case 'y': cmdDECRQCRA(pars, collect); return;
    case 'z': csiZ(pars, collect); return;
    case '{': csiOpenBrace(pars, collect); return;
    case '}': csiCloseBrace(pars, collect); return;
    // cmdDeleteColumns acts only on the form with the apostrophe and sends every other '~'
    // sequence to the fallback itself.
    case '~': cmdDeleteColumns(pars, collect); return;
    default: break;
    }
    csiHandlerFallback(pars, collect, final);
}

void Terminal::setXtermTitleModes(Pars pars, bool value) {
    // One sequence may change several flags: parameters 0 and 2 set xtermTitleSetHex and
    // xtermTitleSetUtf together. Unknown numbers are skipped without stopping the rest.
    for (int64_t p : pars) {
        switch (p) {
        case 0: xtermTitleSetHex = value; break;
        case 1: xtermTitleQueryHex = value; break;
        case 2: xtermTitleSetUtf = value; break;
        case 3: xtermTitleQueryUtf = value; break;
        default: break;
        }
    }
}

void Terminal::cmdSetShiftEscape(Pars pars) {
    // An absent parameter, or one other than 0 and 1, leaves the setting alone.
    if (pars.empty()) return;
    if (pars[0] == 0) mouseShiftCapture = false;
    if (pars[0] == 1) mouseShiftCapture = true;
}

void Terminal::cmdRestorePrivateModes(Pars pars) {
    // The changes are gathered in a copy and applied once at the end, so that several modes in one
    // sequence cause a single pass over the paragraph and a single redraw.
    BidiPresentationState state = currentBidiState;
    std::vector<BidiStateProperty> changed;
    for (int64_t p : pars) {
        auto saved = savedBidiPrivateModes.find(p);
        // A mode that was never saved has nothing to go back to and keeps its present value.
        if (saved == savedBidiPrivateModes.end()) continue;
        switch (p) {
        // This flag is not part of the presentation state, so it takes effect at once and is not
        // added to changed. If it is the only mode restored, the function returns below without a
        // redraw.
        case 1243: bidiArrowKeySwap = saved->second; break;
        case 2500:
            state.boxMirroring = saved->second;
            changed.push_back(BidiStateProperty::boxMirroring);
            break;
        case 2501:
            state.autodetectDirection = saved->second;
            changed.push_back(BidiStateProperty::autodetectDirection);
            break;
        default: break;
        }
    }
    if (changed.empty()) return;
    currentBidiState = state;
    // Both buffers get the new defaults, so switching between the normal and alternate screen does
    // not bring back the older state.
    normalBuffer->defaultBidiState = state;
    altBuffer->defaultBidiState = state;
    applyCurrentBidiStateAtParagraphStart(changed);
    updateFullScreen();
}

void Terminal::applyCurrentBidiStateAtParagraphStart(const std::vector<BidiStateProperty>& properties) {
    Buffer& screen = *buffer;
    // This is the absolute row of the cursor. The paragraph changes only if the cursor is in
    // column 0 of an existing row that does not continue the row above; anywhere else the
    // paragraph has already begun and keeps its state.
    int64_t n = screen.y() + screen.yBase();
    if (screen.x() != 0 || n < 0 || n >= screen.lines().count()) return;
    if (screen.lines()[n]->isWrapped()) return;

    // Starting from the row's own state and copying just the listed properties keeps whatever else
    // the paragraph had set.
    BidiPresentationState state = screen.lines()[n]->bidiState();
    for (BidiStateProperty property : properties) {
        switch (property) {
        case BidiStateProperty::supportMode: state.supportMode = currentBidiState.supportMode; break;
        case BidiStateProperty::autodetectDirection:
            state.autodetectDirection = currentBidiState.autodetectDirection;
            break;
        case BidiStateProperty::fallbackDirection:
            state.fallbackDirection = currentBidiState.fallbackDirection;
            break;
        case BidiStateProperty::boxMirroring: state.boxMirroring = currentBidiState.boxMirroring; break;
        }
    }
    screen.lines()[n]->setBidiState(state);
    // A paragraph is a row and the wrapped rows after it, and all of them must carry the same
    // state. If rows n + 1 and n + 2 are wrapped and n + 3 is not, rows n to n + 2 are changed.
    for (int64_t row = n + 1; row < screen.lines().count() && screen.lines()[row]->isWrapped(); row++) {
        screen.lines()[row]->setBidiState(state);
    }
}

// ---------------------------------------------------------------------------------------------------------
// OSC strings (after the parser's registry of embedder handlers)

void Terminal::dispatchOsc(int64_t code, ByteSpan data) {
    switch (code) {
    case 0:
    case 2: oscSetTitle(data); return;
    case 1: oscSetIconTitle(data); return;
    case 4: oscChangeOrQueryColorIndex(data); return;
    case 6: oscSetCurrentDocument(data); return;
    case 7: oscSetCurrentDirectory(data); return;
    case 8: oscHyperlink(data); return;
    case 9: oscProgressReport(data); return;
    // These three share one handler, which needs the code to know which colour the data is about.
    case 10:
    case 11:
    case 12: oscSetColors(data, code); return;
    case 52: oscClipboard(data); return;
    case 104: oscResetColor(data); return;
    // The absent colour tells the delegate to drop the cursor colour a program had set.
    case 112: withDelegate([&](TerminalDelegate& d) { d.setCursorColor(*this, std::nullopt); }); return;
    case 133: oscSemanticPrompt(data); return;
    case 777: oscNotification(data); return;
    case 1337: oscInlineImage(data); return;
    default: break;
    }
    oscHandlerFallback(code);
}

void Terminal::oscSetTitle(ByteSpan data) {
    // Data that is not valid UTF-8 gives an empty title rather than keeping the old one, and the
    // delegate is told either way. The field is set first, so a delegate that reads it during the
    // call sees the new title.
    terminalTitle = decodeUtf8(data).value_or(std::string());
    withDelegate([&](TerminalDelegate& d) { d.setTerminalTitle(*this, terminalTitle); });
}

void Terminal::oscSetIconTitle(ByteSpan data) {
    iconTitle = decodeUtf8(data).value_or(std::string());
    withDelegate([&](TerminalDelegate& d) { d.setTerminalIconTitle(*this, iconTitle); });
}

}  // namespace Ondrel
