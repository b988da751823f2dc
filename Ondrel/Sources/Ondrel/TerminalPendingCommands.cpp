// Dispatch routes whose commands are carried out by the modes, cursor, attribute, scrolling, editing,
// report, mouse, rectangle, column, OSC and shell-integration code, which this terminal does not have
// yet. Each logs its sequence through its table's fallback and leaves the state unchanged, exactly as
// an unknown sequence; a command moves out of this file when its real version arrives.

#include "Ondrel/Terminal.h"

namespace Ondrel {


// Control bytes and ESC sequences.

void Terminal::cmdBackspace() { pendingExecute(); }
void Terminal::cmdLineFeedBasic() { pendingExecute(); }
void Terminal::cmdCarriageReturn() { pendingExecute(); }
void Terminal::cmdIndex() { pendingEsc({}, 'D'); }
void Terminal::reverseIndex() { pendingEsc({}, 'M'); }
void Terminal::resetToInitialState() { pendingEsc({}, 'c'); }

// ESC 7 / ESC 8 come without parameters; CSI s / CSI u always carry at least one.
void Terminal::cmdSaveCursor(Pars pars, ByteSpan collect) {
    if (pars.empty()) {
        pendingEsc({}, '7');
    } else {
        pendingCsi('s', pars, collect);
    }
}

void Terminal::cmdRestoreCursor(Pars pars, ByteSpan collect) {
    if (pars.empty()) {
        pendingEsc({}, '8');
    } else {
        pendingCsi('u', pars, collect);
    }
}

namespace {
constexpr uint8_t hash[1] = {'#'};
}  // namespace

void Terminal::cmdSetDoubleHeightTop() { pendingEsc(hash, '3'); }
void Terminal::cmdSetDoubleHeightBottom() { pendingEsc(hash, '4'); }
void Terminal::cmdSingleWidthSingleHeight() { pendingEsc(hash, '5'); }
void Terminal::cmdDoubleWidthSingleHeight() { pendingEsc(hash, '6'); }
void Terminal::cmdScreenAlignmentPattern() { pendingEsc(hash, '8'); }

// Without scrolling, a line written past the bottom row stays on that row.
void Terminal::scroll(bool) {}

// CSI sequences.

void Terminal::cmdInsertChars(Pars pars, ByteSpan collect) { pendingCsi('@', pars, collect); }
void Terminal::cmdCursorUp(Pars pars, ByteSpan collect) { pendingCsi('A', pars, collect); }
void Terminal::cmdCursorDown(Pars pars, ByteSpan collect) { pendingCsi('B', pars, collect); }
void Terminal::cmdCursorForward(Pars pars, ByteSpan collect) { pendingCsi('C', pars, collect); }
void Terminal::cmdCursorBackward(Pars pars, ByteSpan collect) { pendingCsi('D', pars, collect); }
void Terminal::cmdCursorNextLine(Pars pars, ByteSpan collect) { pendingCsi('E', pars, collect); }
void Terminal::cmdCursorPrecedingLine(Pars pars, ByteSpan collect) { pendingCsi('F', pars, collect); }
void Terminal::cmdCursorCharAbsolute(Pars pars, ByteSpan collect) { pendingCsi('G', pars, collect); }
void Terminal::cmdCursorPosition(Pars pars, ByteSpan collect) { pendingCsi('H', pars, collect); }
void Terminal::cmdCursorForwardTab(Pars pars, ByteSpan collect) { pendingCsi('I', pars, collect); }
void Terminal::cmdEraseInDisplay(Pars pars, ByteSpan collect) { pendingCsi('J', pars, collect); }
void Terminal::cmdEraseInLine(Pars pars, ByteSpan collect) { pendingCsi('K', pars, collect); }
void Terminal::cmdInsertLines(Pars pars, ByteSpan collect) { pendingCsi('L', pars, collect); }
void Terminal::cmdDeleteLines(Pars pars, ByteSpan collect) { pendingCsi('M', pars, collect); }
void Terminal::cmdDeleteChars(Pars pars, ByteSpan collect) { pendingCsi('P', pars, collect); }
void Terminal::cmdSelectPresentationDirection(Pars pars, ByteSpan collect) { pendingCsi('S', pars, collect); }
void Terminal::cmdScrollUp(Pars pars, ByteSpan collect) { pendingCsi('S', pars, collect); }
void Terminal::cmdScrollDown(Pars pars, ByteSpan collect) { pendingCsi('T', pars, collect); }
void Terminal::cmdEraseChars(Pars pars, ByteSpan collect) { pendingCsi('X', pars, collect); }
void Terminal::cmdCursorBackwardTab(Pars pars, ByteSpan collect) { pendingCsi('Z', pars, collect); }
void Terminal::cmdCharPosAbsolute(Pars pars, ByteSpan collect) { pendingCsi('`', pars, collect); }
void Terminal::cmdHPositionRelative(Pars pars, ByteSpan collect) { pendingCsi('a', pars, collect); }
void Terminal::cmdRepeatPrecedingCharacter(Pars pars, ByteSpan collect) { pendingCsi('b', pars, collect); }
void Terminal::cmdLinePosAbsolute(Pars pars, ByteSpan collect) { pendingCsi('d', pars, collect); }
void Terminal::cmdVPositionRelative(Pars pars, ByteSpan collect) { pendingCsi('e', pars, collect); }
void Terminal::cmdHVPosition(Pars pars, ByteSpan collect) { pendingCsi('f', pars, collect); }
void Terminal::cmdTabClear(Pars pars, ByteSpan collect) { pendingCsi('g', pars, collect); }
void Terminal::cmdSetMode(Pars pars, ByteSpan collect) { pendingCsi('h', pars, collect); }
void Terminal::cmdResetMode(Pars pars, ByteSpan collect) { pendingCsi('l', pars, collect); }
void Terminal::cmdSelectCharacterPath(Pars pars, ByteSpan collect) { pendingCsi('k', pars, collect); }
void Terminal::cmdCsiM(Pars pars, ByteSpan collect) { pendingCsi('m', pars, collect); }
void Terminal::csiPHandler(Pars pars, ByteSpan collect) { pendingCsi('p', pars, collect); }
void Terminal::cmdSetCursorStyle(Pars pars, ByteSpan collect) { pendingCsi('q', pars, collect); }
void Terminal::cmdSetScrollRegion(Pars pars, ByteSpan collect) { pendingCsi('r', pars, collect); }
void Terminal::cmdSavePrivateModes(Pars pars, ByteSpan collect) { pendingCsi('s', pars, collect); }
void Terminal::cmdSetMargins(Pars pars, ByteSpan collect) { pendingCsi('s', pars, collect); }

// OSC strings.

void Terminal::oscChangeOrQueryColorIndex(ByteSpan) { pendingOsc(4); }
void Terminal::oscSetCurrentDocument(ByteSpan) { pendingOsc(6); }
void Terminal::oscSetCurrentDirectory(ByteSpan) { pendingOsc(7); }
void Terminal::oscHyperlink(ByteSpan) { pendingOsc(8); }
void Terminal::oscProgressReport(ByteSpan) { pendingOsc(9); }
void Terminal::oscClipboard(ByteSpan) { pendingOsc(52); }
void Terminal::oscResetColor(ByteSpan) { pendingOsc(104); }
void Terminal::oscSemanticPrompt(ByteSpan) { pendingOsc(133); }
void Terminal::oscNotification(ByteSpan) { pendingOsc(777); }
void Terminal::oscInlineImage(ByteSpan) { pendingOsc(1337); }
void Terminal::oscSetColors(ByteSpan, int64_t first) { pendingOsc(first); }

// Shell-integration bookkeeping around screen switches and resets: no prompt state is kept yet.
void Terminal::resetSemanticPromptState(bool) {}
void Terminal::semanticNoteAlternateScreenSwitch() {}

}  // namespace Ondrel
