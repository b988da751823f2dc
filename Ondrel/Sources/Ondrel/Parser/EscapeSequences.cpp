/*
 * Hands out byte sequences from static storage. The key sequences are function-local statics,
 * built on first call and returned by const reference, so callers share one vector and need no
 * lock once it exists. The paste markers can be replaced at run time, so they sit in mutable
 * storage behind one mutex and are returned by copy. The `CC` members only choose between constant
 * arrays and return spans over them, so a reply's introducer costs no allocation.
 */
#include "Ondrel/Parser/EscapeSequences.h"

#include <mutex>
#include <utility>

namespace Ondrel {

namespace EscapeSequences {

namespace {

constexpr uint8_t ESC = 0x1B;

// Created on first use, so static initialisers elsewhere can call the marker functions whatever
// the initialisation order. One mutex covers both markers.
std::mutex& pasteMarkerMutex() {
    static std::mutex mutex;
    return mutex;
}

// The reference is to the live, mutable marker: hold `pasteMarkerMutex()` for as long as it is
// used.
Bytes& pasteStartStorage() {
    static Bytes bytes{ESC, '[', '2', '0', '0', '~'};
    return bytes;
}

Bytes& pasteEndStorage() {
    static Bytes bytes{ESC, '[', '2', '0', '1', '~'};
    return bytes;
}

}  // namespace

const Bytes& cmdNewLine() { static const Bytes bytes{0x0A}; return bytes; }
const Bytes& cmdRet() { static const Bytes bytes{0x0D}; return bytes; }
const Bytes& cmdEsc() { static const Bytes bytes{ESC}; return bytes; }
const Bytes& cmdDel() { static const Bytes bytes{0x7F}; return bytes; }
const Bytes& cmdDelKey() { static const Bytes bytes{ESC, '[', '3', '~'}; return bytes; }
const Bytes& cmdTab() { static const Bytes bytes{0x09}; return bytes; }
const Bytes& cmdBackTab() { static const Bytes bytes{ESC, '[', 'Z'}; return bytes; }
const Bytes& cmdInsert() { static const Bytes bytes{ESC, '[', '2', '~'}; return bytes; }
const Bytes& cmdPageUp() { static const Bytes bytes{ESC, '[', '5', '~'}; return bytes; }
const Bytes& cmdPageDown() { static const Bytes bytes{ESC, '[', '6', '~'}; return bytes; }
const Bytes& moveUpNormal() { static const Bytes bytes{ESC, '[', 'A'}; return bytes; }
const Bytes& moveDownNormal() { static const Bytes bytes{ESC, '[', 'B'}; return bytes; }
const Bytes& moveRightNormal() { static const Bytes bytes{ESC, '[', 'C'}; return bytes; }
const Bytes& moveLeftNormal() { static const Bytes bytes{ESC, '[', 'D'}; return bytes; }
const Bytes& moveHomeNormal() { static const Bytes bytes{ESC, '[', 'H'}; return bytes; }
const Bytes& moveEndNormal() { static const Bytes bytes{ESC, '[', 'F'}; return bytes; }
// The application forms differ from the normal ones only in the second byte, 'O' in place of '['.
const Bytes& moveUpApp() { static const Bytes bytes{ESC, 'O', 'A'}; return bytes; }
const Bytes& moveDownApp() { static const Bytes bytes{ESC, 'O', 'B'}; return bytes; }
const Bytes& moveRightApp() { static const Bytes bytes{ESC, 'O', 'C'}; return bytes; }
const Bytes& moveLeftApp() { static const Bytes bytes{ESC, 'O', 'D'}; return bytes; }
const Bytes& moveHomeApp() { static const Bytes bytes{ESC, 'O', 'H'}; return bytes; }
const Bytes& moveEndApp() { static const Bytes bytes{ESC, 'O', 'F'}; return bytes; }
// In xterm's encoding the second parameter is 1 plus the modifier bits; Control is 4, hence 5.
const Bytes& controlLeft() { static const Bytes bytes{ESC, '[', '1', ';', '5', 'D'}; return bytes; }
const Bytes& controlRight() { static const Bytes bytes{ESC, '[', '1', ';', '5', 'C'}; return bytes; }
const Bytes& emacsBack() { static const Bytes bytes{ESC, 'b'}; return bytes; }
const Bytes& emacsForward() { static const Bytes bytes{ESC, 'f'}; return bytes; }

// The index is the key number minus one. The numeric codes have gaps (F5 is 15 but F6 is 17, F10
// is 21 but F11 is 23), so they are listed, not computed.
const std::vector<Bytes>& cmdF() {
    static const std::vector<Bytes> keys{
        {ESC, 'O', 'P'},
        {ESC, 'O', 'Q'},
        {ESC, 'O', 'R'},
        {ESC, 'O', 'S'},
        {ESC, '[', '1', '5', '~'},
        {ESC, '[', '1', '7', '~'},
        {ESC, '[', '1', '8', '~'},
        {ESC, '[', '1', '9', '~'},
        {ESC, '[', '2', '0', '~'},
        {ESC, '[', '2', '1', '~'},
        {ESC, '[', '2', '3', '~'},
        {ESC, '[', '2', '4', '~'},
    };
    return keys;
}

Bytes bracketedPasteStart() {
    std::lock_guard lock(pasteMarkerMutex());
    // The returned copy is made before the lock is released, so a concurrent replacement cannot
    // change it.
    return pasteStartStorage();
}

Bytes bracketedPasteEnd() {
    std::lock_guard lock(pasteMarkerMutex());
    return pasteEndStorage();
}

void setBracketedPasteStart(Bytes bytes) {
    std::lock_guard lock(pasteMarkerMutex());
    // An empty vector is stored like any other, and later reads then return no bytes.
    pasteStartStorage() = std::move(bytes);
}

void setBracketedPasteEnd(Bytes bytes) {
    std::lock_guard lock(pasteMarkerMutex());
    pasteEndStorage() = std::move(bytes);
}

}  // namespace EscapeSequences

namespace {

constexpr uint8_t csi7[] = {0x1B, '['};
constexpr uint8_t dcs7[] = {0x1B, 'P'};
constexpr uint8_t osc7[] = {0x1B, ']'};
constexpr uint8_t apc7[] = {0x1B, '_'};
constexpr uint8_t st7[] = {0x1B, '\\'};
// Each 8-bit form is the second byte of its 7-bit form plus 0x40: '[' is 0x5B, giving 0x9B.
constexpr uint8_t csi8[] = {0x9B};
constexpr uint8_t dcs8[] = {0x90};
constexpr uint8_t osc8[] = {0x9D};
constexpr uint8_t apc8[] = {0x9F};
constexpr uint8_t st8[] = {0x9C};

}  // namespace

// The two arrays differ in length and so in type; the explicit span gives the conditional a common
// type.
std::span<const uint8_t> CC::csi() const { return send8bit ? std::span<const uint8_t>(csi8) : csi7; }
std::span<const uint8_t> CC::dcs() const { return send8bit ? std::span<const uint8_t>(dcs8) : dcs7; }
std::span<const uint8_t> CC::osc() const { return send8bit ? std::span<const uint8_t>(osc8) : osc7; }
std::span<const uint8_t> CC::apc() const { return send8bit ? std::span<const uint8_t>(apc8) : apc7; }
std::span<const uint8_t> CC::st() const { return send8bit ? std::span<const uint8_t>(st8) : st7; }

}  // namespace Ondrel
