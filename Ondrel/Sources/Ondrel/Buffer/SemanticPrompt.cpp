/*
 * Converts shell-integration values to and from their compact forms: one-letter tags, readable
 * names, and the one-byte code that Buffer stamps into each cell it writes. code() and fromCode()
 * are inverses and must change together.
 */
#include "Ondrel/Buffer/SemanticPrompt.h"

namespace Ondrel {

std::string_view tagName(SemanticPromptKind kind) {
    switch (kind) {
    case SemanticPromptKind::initial: return "i";
    case SemanticPromptKind::right: return "r";
    case SemanticPromptKind::continuation: return "c";
    case SemanticPromptKind::secondary: return "s";
    }
    // Reached only by a value outside the enumerators, which then counts as initial.
    return "i";
}

std::string_view description(SemanticPromptKind kind) {
    switch (kind) {
    case SemanticPromptKind::initial: return "initial";
    case SemanticPromptKind::right: return "right";
    case SemanticPromptKind::continuation: return "continuation";
    case SemanticPromptKind::secondary: return "secondary";
    }
    return "initial";
}

uint8_t SemanticContent::code() const {
    switch (kind) {
    case Case::none: return 0;
    // Relies on the declaration order of SemanticPromptKind: secondary is 3, so it becomes 4,
    // which fromCode() turns back into secondary. Reordering the enumerators would break this.
    case Case::prompt: return static_cast<uint8_t>(1 + static_cast<uint8_t>(promptKind));
    case Case::input: return 5;
    case Case::output: return 6;
    }
    return 0;
}

SemanticContent SemanticContent::fromCode(uint8_t code) {
    switch (code) {
    case 1: return prompt(SemanticPromptKind::initial);
    case 2: return prompt(SemanticPromptKind::right);
    case 3: return prompt(SemanticPromptKind::continuation);
    case 4: return prompt(SemanticPromptKind::secondary);
    case 5: return input();
    case 6: return output();
    default: return none();
    }
}

std::string SemanticContent::description() const {
    switch (kind) {
    case Case::none: return "none";
    case Case::input: return "input";
    case Case::output: return "output";
    // Qualified because the member function of the same name hides the free one here.
    case Case::prompt: return "prompt(" + std::string(Ondrel::description(promptKind)) + ")";
    }
    return "none";
}

} // namespace Ondrel
