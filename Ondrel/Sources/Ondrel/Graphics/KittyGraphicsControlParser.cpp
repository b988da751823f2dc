/*
 * Splits a command at its first semicolon into control items and payload, then fills a control
 * record from the comma-separated items. The kind of each key decides how its value is checked: as
 * one ASCII letter, an unsigned 32-bit number or a signed one. A bad value for a known key sets
 * invalidControl and leaves the field as it was, and parsing goes on. Unknown keys and items
 * without a one-byte key are skipped without setting that flag. When a key repeats, the last valid
 * value wins.
 */
#include "Ondrel/Graphics/KittyGraphicsControlParser.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace Ondrel {

namespace {

enum class ValueKind { letter, unsignedNumber, signedNumber };

// Keys are case-sensitive, so s and S are different settings. A new key needs an entry here and a
// case in applyLetter or applyNumber: without the entry it is ignored, and without the case its
// value is checked and then dropped.
std::optional<ValueKind> kindOfKey(uint8_t key)
{
    static constexpr std::string_view letters = "atod";
    static constexpr std::string_view unsignedKeys = "CIOPQSUXYcfhimpqrsvwxy";
    static constexpr std::string_view signedKeys = "HVz";
    char k = static_cast<char>(key);
    if (letters.find(k) != std::string_view::npos) {
        return ValueKind::letter;
    }
    if (unsignedKeys.find(k) != std::string_view::npos) {
        return ValueKind::unsignedNumber;
    }
    if (signedKeys.find(k) != std::string_view::npos) {
        return ValueKind::signedNumber;
    }
    return std::nullopt;
}

bool isAsciiLetter(uint8_t byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// Sign and magnitude of a decimal text; the magnitude saturates just above 32 bits so that huge values fail
// the range checks instead of wrapping.
struct DecimalText {
    bool negative = false;
    uint64_t magnitude = 0;
};

std::optional<DecimalText> readDecimal(std::span<const uint8_t> value)
{
    DecimalText result;
    size_t i = 0;
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
        result.negative = value[0] == '-';
        i = 1;
    }
    // Catches both an empty text and a sign with no digits after it.
    if (i == value.size()) {
        return std::nullopt;
    }
    for (; i < value.size(); i++) {
        uint8_t byte = value[i];
        if (byte < '0' || byte > '9') {
            return std::nullopt;
        }
        // Capping at each digit also keeps the next multiplication by 10 well inside 64 bits,
        // however long the text is.
        result.magnitude = std::min<uint64_t>(result.magnitude * 10 + (byte - '0'), 0x1FFFFFFFFull);
    }
    return result;
}

std::optional<int64_t> parseUnsigned(std::span<const uint8_t> value)
{
    // The length limit counts signs and leading zeros: "4294967295" has 10 characters and passes,
    // while "+4294967295" is refused although its value fits.
    if (value.empty() || value.size() > 10) {
        return std::nullopt;
    }
    std::optional<DecimalText> text = readDecimal(value);
    // "-0" is accepted as 0, but "-1" is refused.
    if (!text || text->magnitude > 0xFFFFFFFFull || (text->negative && text->magnitude != 0)) {
        return std::nullopt;
    }
    return static_cast<int64_t>(text->magnitude);
}

std::optional<int64_t> parseSigned(std::span<const uint8_t> value)
{
    // Eleven characters are just enough for "-2147483648".
    if (value.empty() || value.size() > 11) {
        return std::nullopt;
    }
    std::optional<DecimalText> text = readDecimal(value);
    if (!text) {
        return std::nullopt;
    }
    if (text->negative) {
        // The negative side reaches one further than the positive: 2147483648 is valid only with a
        // minus sign. The magnitude is widened to 64 bits before it is negated, so the lowest
        // value does not overflow.
        if (text->magnitude > 0x80000000ull) {
            return std::nullopt;
        }
        return -static_cast<int64_t>(text->magnitude);
    }
    if (text->magnitude > 0x7FFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<int64_t>(text->magnitude);
}

std::optional<uint32_t> idOf(int64_t value)
{
    if (value == 0) {
        return std::nullopt;
    }
    // The cast loses nothing, because id keys are read by parseUnsigned and stay within 32 bits.
    // An explicit 0 also clears an id set earlier in the same command.
    return static_cast<uint32_t>(value);
}

void applyLetter(KittyGraphicsControl& control, uint8_t key, char letter)
{
    switch (key) {
    case 'a': control.action = letter; break;
    case 't': control.transmission = letter; break;
    case 'o': control.compression = letter; break;
    case 'd': control.deleteMode = letter; break;
    default: break;
    }
}

void applyNumber(KittyGraphicsControl& control, uint8_t key, int64_t value, int64_t& moreValue)
{
    switch (key) {
    case 'q': control.suppressResponses = value; break;
    case 'f': control.format = value; break;
    case 's': control.width = value; break;
    case 'v': control.height = value; break;
    case 'x': control.cropX = value; break;
    case 'y': control.cropY = value; break;
    case 'w': control.cropWidth = value; break;
    case 'h': control.cropHeight = value; break;
    case 'S': control.dataSize = value; break;
    case 'O': control.dataOffset = value; break;
    case 'i': control.imageId = idOf(value); break;
    case 'I': control.imageNumber = idOf(value); break;
    case 'p': control.placementId = idOf(value); break;
    case 'P': control.parentImageId = idOf(value); break;
    case 'Q': control.parentPlacementId = idOf(value); break;
    case 'H': control.offsetH = value; break;
    case 'V': control.offsetV = value; break;
    case 'X': control.pixelOffsetX = value; break;
    case 'Y': control.pixelOffsetY = value; break;
    case 'U': control.unicodePlaceholder = value; break;
    case 'z': control.zIndex = value; break;
    case 'm': moreValue = value; break;
    case 'c': control.columns = value; break;
    case 'r': control.rows = value; break;
    case 'C': control.cursorPolicy = value; break;
    default: break;
    }
}

} // namespace

KittyGraphicsParsedCommand parseKittyGraphicsControl(std::span<const uint8_t> data)
{
    KittyGraphicsParsedCommand result;
    // Only the first semicolon separates; later ones belong to the payload.
    auto semicolon = std::find(data.begin(), data.end(), static_cast<uint8_t>(';'));
    std::span<const uint8_t> controlPart(data.begin(), semicolon);
    if (semicolon != data.end()) {
        result.payload = std::span<const uint8_t>(semicolon + 1, data.end());
    }

    // Held apart until all items are read, because t may come after m: "m=1,t=f" has to end with
    // more at 0. Any other non-zero m with direct transmission becomes 1.
    int64_t moreValue = 0;
    auto itemStart = controlPart.begin();
    // An empty control part still makes one pass with an empty item, which is skipped; so does the
    // empty item after a trailing comma. The loop ends at the break below.
    while (itemStart <= controlPart.end()) {
        auto itemEnd = std::find(itemStart, controlPart.end(), static_cast<uint8_t>(','));
        std::span<const uint8_t> item(itemStart, itemEnd);
        auto equals = std::find(item.begin(), item.end(), static_cast<uint8_t>('='));
        // Exactly one byte must stand before the first equals sign, so "ab=1" and "=5" are passed
        // over.
        if (equals != item.end() && equals - item.begin() == 1) {
            uint8_t key = item[0];
            std::span<const uint8_t> value(equals + 1, item.end());
            if (std::optional<ValueKind> kind = kindOfKey(key)) {
                if (*kind == ValueKind::letter) {
                    // Both "a=" and "a=tt" fail here and mark the command invalid.
                    if (value.size() == 1 && isAsciiLetter(value[0])) {
                        applyLetter(result.control, key, static_cast<char>(value[0]));
                    } else {
                        result.invalidControl = true;
                    }
                } else {
                    std::optional<int64_t> number =
                        *kind == ValueKind::signedNumber ? parseSigned(value) : parseUnsigned(value);
                    if (number) {
                        applyNumber(result.control, key, *number, moreValue);
                    } else {
                        result.invalidControl = true;
                    }
                }
            }
        }
        // Must come before the step past the comma, since there is no comma to skip after the last
        // item.
        if (itemEnd == controlPart.end()) {
            break;
        }
        itemStart = itemEnd + 1;
    }
    // Only data sent inside the escape sequence can arrive in chunks.
    result.control.more = (moreValue != 0 && result.control.transmission == 'd') ? 1 : 0;
    return result;
}

} // namespace Ondrel
