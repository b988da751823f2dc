#pragma once

// How right-to-left text is presented: who orders it (the terminal by the bidirectional algorithm, or
// the application), which base direction applies, and whether box drawing mirrors. These values travel
// from the options to the terminal, its screens and every row, where the renderer reads them.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Ondrel {

enum class BidiDirection : uint8_t { leftToRight, rightToLeft };

enum class BidiSupportMode : uint8_t {
    implicit,  // the terminal reorders each paragraph for display
    explicit_, // the application already put the text in display order
};

enum class BidiPresentationMode : uint8_t {
    implicitLeftToRight,
    implicitRightToLeft,
    implicitAutoLeftToRight,
    implicitAutoRightToLeft,
    explicitLeftToRight,
    explicitRightToLeft,
};

// A property of the view: whether the renderer honours each row's state or lays every row out left to
// right in stored order.
enum class BidiHostPolicy : uint8_t { respectTerminal, legacyLeftToRight };

struct BidiPresentationState {
    BidiSupportMode supportMode = BidiSupportMode::implicit;
    bool autodetectDirection = true;
    BidiDirection fallbackDirection = BidiDirection::leftToRight;
    bool boxMirroring = false;

    static const BidiPresentationState defaultState;

    BidiPresentationMode presentationMode() const;

    friend bool operator==(const BidiPresentationState&, const BidiPresentationState&) = default;
};

inline constexpr BidiPresentationState BidiPresentationState::defaultState{};

} // namespace Ondrel

template <>
struct std::hash<Ondrel::BidiPresentationState> {
    size_t operator()(const Ondrel::BidiPresentationState& s) const noexcept {
        return static_cast<size_t>(s.supportMode) | static_cast<size_t>(s.autodetectDirection) << 1
            | static_cast<size_t>(s.fallbackDirection) << 2 | static_cast<size_t>(s.boxMirroring) << 3;
    }
};
