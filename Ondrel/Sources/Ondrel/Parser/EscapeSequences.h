// Fixed byte sequences shared by the terminal and its host: what a host sends to the child program for
// special keys and around a bracketed paste (`EscapeSequences`), and the terminal's choice between 7-bit
// and 8-bit control introducers in the replies it sends (`CC`).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Ondrel {

namespace EscapeSequences {

using Bytes = std::vector<uint8_t>;

const Bytes& cmdNewLine();
const Bytes& cmdRet();
const Bytes& cmdEsc();
const Bytes& cmdDel();
const Bytes& cmdDelKey();
const Bytes& cmdTab();
const Bytes& cmdBackTab();
const Bytes& cmdInsert();
const Bytes& cmdPageUp();
const Bytes& cmdPageDown();

// Cursor, Home and End keys: the `...Normal` forms while cursor-key mode is normal, the `...App` forms
// while application cursor-key mode (DECCKM) is set.
const Bytes& moveUpNormal();
const Bytes& moveDownNormal();
const Bytes& moveRightNormal();
const Bytes& moveLeftNormal();
const Bytes& moveHomeNormal();
const Bytes& moveEndNormal();
const Bytes& moveUpApp();
const Bytes& moveDownApp();
const Bytes& moveRightApp();
const Bytes& moveLeftApp();
const Bytes& moveHomeApp();
const Bytes& moveEndApp();

const Bytes& controlLeft();
const Bytes& controlRight();
const Bytes& emacsBack();
const Bytes& emacsForward();

// F1 (index 0) to F12 (index 11). There is nothing for F13 and above.
const std::vector<Bytes>& cmdF();

// The markers sent around pasted text while bracketed-paste mode (2004) is set. A host may replace
// either; later reads return the replacement. Safe to call from any thread.
Bytes bracketedPasteStart();
Bytes bracketedPasteEnd();
void setBracketedPasteStart(Bytes bytes);
void setBracketedPasteEnd(Bytes bytes);

}  // namespace EscapeSequences

// Which control introducers the terminal's replies open with: the single C1 bytes while `send8bit` is
// set, the two-byte ESC forms otherwise.
struct CC {
    bool send8bit = false;

    std::span<const uint8_t> csi() const;
    std::span<const uint8_t> dcs() const;
    std::span<const uint8_t> osc() const;
    std::span<const uint8_t> apc() const;
    std::span<const uint8_t> st() const;

    bool operator==(const CC&) const = default;
};

}  // namespace Ondrel
