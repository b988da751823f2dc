// Dispatch routes whose commands are carried out by the modes, cursor, attribute, scrolling, editing,
// report, mouse, rectangle, column, OSC and shell-integration code, which this terminal does not have
// yet. Each logs its sequence through its table's fallback and leaves the state unchanged, exactly as
// an unknown sequence; a command moves out of this file when its real version arrives.

#include "Ondrel/Terminal.h"

namespace Ondrel {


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
