// Dispatch routes whose commands are carried out by the modes, cursor, attribute, scrolling, editing,
// report, mouse, rectangle, column, OSC and shell-integration code, which this terminal does not have
// yet. Each logs its sequence through its table's fallback and leaves the state unchanged, exactly as
// an unknown sequence; a command moves out of this file when its real version arrives.

#include "Ondrel/Terminal.h"

namespace Ondrel {


// Control bytes and ESC sequences.

void Terminal::cmdBackIndex() { pendingEsc({}, '6'); }
void Terminal::cmdForwardIndex() { pendingEsc({}, '9'); }


// CSI sequences.

void Terminal::cmdSendDeviceAttributes(Pars pars, ByteSpan collect) { pendingCsi('c', pars, collect); }
void Terminal::cmdDeviceStatus(Pars pars, ByteSpan collect) { pendingCsi('n', pars, collect); }
void Terminal::cmdXTVERSION(Pars pars, ByteSpan collect) { pendingCsi('q', pars, collect); }
void Terminal::cmdWindowOptions(Pars pars, ByteSpan collect) { pendingCsi('t', pars, collect); }
void Terminal::csiCopyRectangularArea(Pars pars, ByteSpan collect) { pendingCsi('v', pars, collect); }
void Terminal::csiX(Pars pars, ByteSpan collect) { pendingCsi('x', pars, collect); }
void Terminal::cmdDECRQCRA(Pars pars, ByteSpan collect) { pendingCsi('y', pars, collect); }
void Terminal::csiZ(Pars pars, ByteSpan collect) { pendingCsi('z', pars, collect); }
void Terminal::csiOpenBrace(Pars pars, ByteSpan collect) { pendingCsi('{', pars, collect); }
void Terminal::csiCloseBrace(Pars pars, ByteSpan collect) { pendingCsi('}', pars, collect); }
void Terminal::cmdDeleteColumns(Pars pars, ByteSpan collect) { pendingCsi('~', pars, collect); }

// The Kitty keyboard requests carry a prefix; without one the sequence is SCORC.
bool Terminal::handleKittyKeyboardProtocol(Pars pars, ByteSpan collect) {
    if (collect.empty()) return false;
    pendingCsi('u', pars, collect);
    return true;
}

// OSC strings.

void Terminal::oscSemanticPrompt(ByteSpan) { pendingOsc(133); }

// Shell-integration bookkeeping around screen switches and resets: no prompt state is kept yet.
void Terminal::resetSemanticPromptState(bool) {}
void Terminal::semanticNoteAlternateScreenSwitch() {}

}  // namespace Ondrel
