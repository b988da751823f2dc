#pragma once

// The vocabulary of shell integration (OSC 133): what kind of prompt a row shows, what a cell holds
// (prompt, typed input or command output), where the shell's input stands, and how prompt clicks are
// routed. Plain values; cells store the content as a one-byte code.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Ondrel {

enum class SemanticPromptKind : uint8_t {
    initial,
    right,
    continuation,
    secondary,
};

// The one-letter value of OSC 133's `k` option.
std::string_view tagName(SemanticPromptKind kind);
std::string_view description(SemanticPromptKind kind);

struct SemanticContent {
    enum class Case : uint8_t { prompt, none, input, output };

    Case kind = Case::none;
    // Meaningful only when `kind` is `prompt`; kept at `initial` otherwise so that equality is plain.
    SemanticPromptKind promptKind = SemanticPromptKind::initial;

    static constexpr SemanticContent prompt(SemanticPromptKind k) { return {Case::prompt, k}; }
    static constexpr SemanticContent none() { return {Case::none, SemanticPromptKind::initial}; }
    static constexpr SemanticContent input() { return {Case::input, SemanticPromptKind::initial}; }
    static constexpr SemanticContent output() { return {Case::output, SemanticPromptKind::initial}; }

    bool isPrompt() const { return kind == Case::prompt; }

    // The cell content code: 0 none, 1-4 the prompt kinds, 5 input, 6 output; 7 and above read as none.
    uint8_t code() const;
    static SemanticContent fromCode(uint8_t code);

    std::string description() const;

    friend bool operator==(const SemanticContent&, const SemanticContent&) = default;
};

enum class SemanticInputState : uint8_t {
    idle,
    prompt,     // a prompt is being drawn
    armed,      // the user is typing a command
    submitted,  // the command was sent or its output began
};

enum class SemanticPromptCursorClickMode : uint8_t {
    line,
    multiple,
    conservativeVertical,
    smartVertical,
};

struct SemanticPromptClickMode {
    enum class Case : uint8_t { cursorKeys, none, clickEventsAbsolute, clickEventsRelative };

    Case kind = Case::none;
    // Meaningful only when `kind` is `cursorKeys`.
    SemanticPromptCursorClickMode cursorMode = SemanticPromptCursorClickMode::line;

    static constexpr SemanticPromptClickMode cursorKeys(SemanticPromptCursorClickMode mode) {
        return {Case::cursorKeys, mode};
    }
    static constexpr SemanticPromptClickMode none() { return {Case::none, SemanticPromptCursorClickMode::line}; }
    static constexpr SemanticPromptClickMode clickEventsAbsolute() {
        return {Case::clickEventsAbsolute, SemanticPromptCursorClickMode::line};
    }
    static constexpr SemanticPromptClickMode clickEventsRelative() {
        return {Case::clickEventsRelative, SemanticPromptCursorClickMode::line};
    }

    friend bool operator==(const SemanticPromptClickMode&, const SemanticPromptClickMode&) = default;
};

// A prompt mark on a row: where a prompt of some kind starts and which prompt group it belongs to.
struct SemanticMark {
    SemanticPromptKind kind = SemanticPromptKind::initial;
    int64_t column = 0;
    uint64_t group = 0;

    friend bool operator==(const SemanticMark&, const SemanticMark&) = default;
};

} // namespace Ondrel
