// The Kitty keyboard protocol's flag requests (CSI > u push, CSI < u pop, CSI = u set, CSI ? u query).
// Each screen keeps its own flags and a bounded stack of earlier values; the view reads the active flags.

#include <string>

#include "Ondrel/Terminal.h"

namespace Ondrel {

namespace {

constexpr size_t keyboardStackLimit = 16;

KittyKeyboardFlags masked(int64_t value) {
    return KittyKeyboardFlags(static_cast<int>(value & KittyKeyboardFlags::knownMask.rawValue));
}

}  // namespace

bool Terminal::handleKittyKeyboardProtocol(Pars pars, ByteSpan collect) {
    if (collect.size() != 1) return false;
    KeyboardModeState& state = isCurrentBufferAlternate() ? keyboardModeAlt : keyboardModeNormal;
    switch (collect[0]) {
    case '>': {
        KittyKeyboardFlags value = pars.empty() ? KittyKeyboardFlags() : masked(pars[0]);
        if (state.stack.size() >= keyboardStackLimit) state.stack.erase(state.stack.begin());
        state.stack.push_back(state.flags);
        state.flags = value;
        return true;
    }
    case '<': {
        int64_t n = pars.empty() ? 1 : std::max<int64_t>(pars[0], 1);
        if (static_cast<int64_t>(state.stack.size()) < n) {
            state.flags = KittyKeyboardFlags();
            state.stack.clear();
            return true;
        }
        auto newSize = state.stack.size() - static_cast<size_t>(n);
        state.flags = state.stack[newSize];
        state.stack.resize(newSize);
        return true;
    }
    case '=': {
        KittyKeyboardFlags value = pars.empty() ? KittyKeyboardFlags() : masked(pars[0]);
        int64_t mode = pars.size() >= 2 ? pars[1] : 1;
        if (mode == 1) {
            state.flags = value;
        } else if (mode == 2) {
            state.flags = state.flags | value;
        } else if (mode == 3) {
            state.flags = KittyKeyboardFlags(state.flags.rawValue & ~value.rawValue);
        }
        return true;
    }
    case '?':
        sendResponse(cc.csi(), "?" + std::to_string(state.flags.rawValue) + "u");
        return true;
    default:
        return false;
    }
}

}  // namespace Ondrel
