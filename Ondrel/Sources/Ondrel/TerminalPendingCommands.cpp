// Dispatch routes whose commands are carried out by the modes, cursor, attribute, scrolling, editing,
// report, mouse, rectangle, column, OSC and shell-integration code, which this terminal does not have
// yet. Each logs its sequence through its table's fallback and leaves the state unchanged, exactly as
// an unknown sequence; a command moves out of this file when its real version arrives.

#include "Ondrel/Terminal.h"

namespace Ondrel {


// OSC strings.

void Terminal::oscSemanticPrompt(ByteSpan) { pendingOsc(133); }

// Shell-integration bookkeeping around screen switches and resets: no prompt state is kept yet.
void Terminal::resetSemanticPromptState(bool) {}
void Terminal::semanticNoteAlternateScreenSwitch() {}

}  // namespace Ondrel
