/*
 * Sends text in up to three separate writes, deciding on the paste markers once so that they
 * always pair.
 */
#include "OndrelView/TerminalView.h"

#include "Ondrel/EscapeSequences.h"

namespace Ondrel {

void TerminalView::insertText(std::string_view text, bool isPaste) {
    const bool bracketed = isPaste && terminal_->bracketedPasteMode;
    if (bracketed) send(EscapeSequences::bracketedPasteStart());
    send(text);
    if (bracketed) send(EscapeSequences::bracketedPasteEnd());
}

}  // namespace Ondrel
