/*
 * Models a prompt click as three small value types that can all be built and compared at compile
 * time. A set of modifier keys is kept as bits in one byte; a behaviour pairs a case with such a
 * set; a snapshot records the pointer's state as plain fields. Nothing here decides whether a
 * click is sent on: these types only carry the facts, and their defaulted equality compares every
 * field.
 */
#pragma once

// What the view tells the terminal about a click inside a shell prompt: the modifiers held, whether
// prompt clicks are wanted at all (or only with a modifier), and what the pointer did between press and
// release, so that double clicks, drags and clicks that end a selection are never sent to the shell.

#include <cstdint>
#include <initializer_list>

namespace Ondrel {

struct SemanticPromptClickModifiers {
    uint8_t rawValue = 0;

    // Declared here and defined after the struct, because the type is still incomplete inside its
    // own body and cannot hold constexpr members of itself.
    static const SemanticPromptClickModifiers shift;
    static const SemanticPromptClickModifiers control;
    static const SemanticPromptClickModifiers option;
    static const SemanticPromptClickModifiers command;

    constexpr SemanticPromptClickModifiers() = default;
    constexpr explicit SemanticPromptClickModifiers(uint8_t raw) : rawValue(raw) {}
    // Merges the members with OR, so duplicates do no harm: {shift, option} gives 1 | 4 = 5, and
    // an empty list gives 0.
    constexpr SemanticPromptClickModifiers(std::initializer_list<SemanticPromptClickModifiers> members) {
        for (auto m : members) rawValue |= m.rawValue;
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    // True when all bits of `m` are set, not just one of them; an empty `m` is therefore contained
    // in every set.
    constexpr bool contains(SemanticPromptClickModifiers m) const { return (rawValue & m.rawValue) == m.rawValue; }
    constexpr SemanticPromptClickModifiers unionWith(SemanticPromptClickModifiers m) const {
        return SemanticPromptClickModifiers(uint8_t(rawValue | m.rawValue));
    }
    constexpr SemanticPromptClickModifiers intersection(SemanticPromptClickModifiers m) const {
        return SemanticPromptClickModifiers(uint8_t(rawValue & m.rawValue));
    }
    constexpr SemanticPromptClickModifiers subtracting(SemanticPromptClickModifiers m) const {
        return SemanticPromptClickModifiers(uint8_t(rawValue & ~m.rawValue));
    }
    constexpr void insert(SemanticPromptClickModifiers m) { rawValue |= m.rawValue; }
    // `~` works on a promoted int, so the cast cuts the mask back to one byte before it is
    // applied.
    constexpr void remove(SemanticPromptClickModifiers m) { rawValue &= uint8_t(~m.rawValue); }

    friend constexpr bool operator==(SemanticPromptClickModifiers, SemanticPromptClickModifiers) = default;
};

inline constexpr SemanticPromptClickModifiers SemanticPromptClickModifiers::shift{uint8_t(1)};
inline constexpr SemanticPromptClickModifiers SemanticPromptClickModifiers::control{uint8_t(2)};
inline constexpr SemanticPromptClickModifiers SemanticPromptClickModifiers::option{uint8_t(4)};
inline constexpr SemanticPromptClickModifiers SemanticPromptClickModifiers::command{uint8_t(8)};

struct SemanticPromptClickBehavior {
    enum class Case : uint8_t { requireModifier, disabled, enabled };

    Case kind = Case::enabled;
    // Meaningful only for `requireModifier`.
    SemanticPromptClickModifiers modifiers;

    static constexpr SemanticPromptClickBehavior requireModifier(SemanticPromptClickModifiers m) {
        return {Case::requireModifier, m};
    }
    // Leaves the modifiers empty; since equality compares them for every case, two disabled
    // behaviours with different sets would not be equal.
    static constexpr SemanticPromptClickBehavior disabled() { return {Case::disabled, {}}; }
    static constexpr SemanticPromptClickBehavior enabled() { return {Case::enabled, {}}; }

    friend constexpr bool operator==(const SemanticPromptClickBehavior&, const SemanticPromptClickBehavior&) = default;
};

struct SemanticPromptPointerSnapshot {
    bool selectionWasActive = false;
    bool didDrag = false;
    int64_t clickCount = 0;
    bool pressWasSemanticEligible = false;

    friend constexpr bool operator==(const SemanticPromptPointerSnapshot&,
                                     const SemanticPromptPointerSnapshot&) = default;
};

} // namespace Ondrel
