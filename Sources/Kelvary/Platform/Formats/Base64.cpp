/*
 * Turns bytes into Base64 text and back for two alphabets, with results in ordinary or secret
 * buffers. Encoding runs through `encodeSymbols`, which hands out one character at a time so that
 * the caller decides where it is stored. Decoding first settles which symbols count, then derives
 * the exact output length from their number, and only then fills a buffer of that size. The public
 * functions differ just in alphabet, padding and buffer type. A text that breaks a rule at one of
 * these stages gives nullopt, never a partial result.
 */
#include "Kelvary/Platform/Formats/Base64.h"

#include <array>
#include <cstdint>
#include <span>

namespace Kelvary::Base64 {

namespace {

constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlSafeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<std::int8_t, 256>;

// Maps each byte value to its symbol's index, 0 to 63, or to -1 when it is not in the alphabet.
// The negative mark is what `decodeInto` tests for.
constexpr DecodeTable makeTable(std::string_view alphabet)
{
    DecodeTable table{};
    for (auto& entry : table) {
        entry = -1;
    }
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr DecodeTable standardTable = makeTable(standardAlphabet);
constexpr DecodeTable urlSafeTable = makeTable(urlSafeAlphabet);

// Hands each symbol of the text to `put`, in order.
template <typename Put>
void encodeSymbols(ByteView bytes, std::string_view alphabet, bool pad, Put put)
{
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, read as four 6-bit indices from the top. "Man" is 0x4D616E,
        // which gives 19, 22, 5, 46 and so "TWFu".
        std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        put(alphabet[(group >> 18) & 0x3F]);
        put(alphabet[(group >> 12) & 0x3F]);
        put(alphabet[(group >> 6) & 0x3F]);
        put(alphabet[group & 0x3F]);
    }
    std::size_t rest = bytes.size() - i;
    // Leftover bytes are shifted to the top of the group, so the missing low bits are zero, as
    // `decodeInto` demands. "M" gives 19, 16 and "TQ==".
    if (rest == 1) {
        std::uint32_t group = bytes[i] << 16;
        put(alphabet[(group >> 18) & 0x3F]);
        put(alphabet[(group >> 12) & 0x3F]);
        if (pad) {
            put('=');
            put('=');
        }
    } else if (rest == 2) {
        // "Ma" gives 19, 22, 4 and "TWE=".
        std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
        put(alphabet[(group >> 18) & 0x3F]);
        put(alphabet[(group >> 12) & 0x3F]);
        put(alphabet[(group >> 6) & 0x3F]);
        if (pad) put('=');
    }
}

std::string encodeWith(ByteView bytes, std::string_view alphabet, bool pad)
{
    std::string text;
    // Exact for padded text and an upper bound for unpadded: one byte reserves 4 characters, of
    // which the unpadded form uses 2.
    text.reserve((bytes.size() + 2) / 3 * 4);
    encodeSymbols(bytes, alphabet, pad, [&](char symbol) { text.push_back(symbol); });
    return text;
}

// Number of decoded bytes of a canonical text, or nothing when its length cannot be one.
std::optional<std::size_t> decodedLength(std::string_view symbols)
{
    // Six symbols are one full group and two more, so 3 + 1 = 4 bytes. A remainder of 1 carries
    // only 6 bits, too few for a byte.
    switch (symbols.size() % 4) {
    case 0: return symbols.size() / 4 * 3;
    case 2: return symbols.size() / 4 * 3 + 1;
    case 3: return symbols.size() / 4 * 3 + 2;
    default: return std::nullopt;
    }
}

// Decodes `symbols` (the text without padding) into `output`, which has exactly the decoded length.
bool decodeInto(std::string_view symbols, const DecodeTable& table, std::span<std::uint8_t> output)
{
    std::size_t out = 0;
    std::size_t i = 0;
    auto value = [&](std::size_t index) { return table[static_cast<unsigned char>(symbols[index])]; };
    for (; i + 4 <= symbols.size(); i += 4) {
        int a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
        // The invalid mark -1 has its sign bit set, so the OR is negative as soon as one of the
        // four is invalid.
        if ((a | b | c | d) < 0) return false;
        std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
        output[out++] = static_cast<std::uint8_t>(group >> 16);
        output[out++] = static_cast<std::uint8_t>(group >> 8);
        output[out++] = static_cast<std::uint8_t>(group);
    }
    std::size_t rest = symbols.size() - i;
    if (rest == 2) {
        int a = value(i), b = value(i + 1);
        // Two symbols hold 12 bits for one byte, so the low 4 must be zero. "TQ" (19, 16) decodes
        // to 0x4D, while "TR" (19, 17) is refused; otherwise several texts would decode to the
        // same byte.
        if ((a | b) < 0 || (b & 0x0F) != 0) return false;
        output[out++] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    } else if (rest == 3) {
        int a = value(i), b = value(i + 1), c = value(i + 2);
        // Three symbols hold 18 bits for two bytes, so the low 2 must be zero: "TWE" ends in 4 and
        // passes, "TWF" ends in 5 and is refused.
        if ((a | b | c) < 0 || (c & 0x03) != 0) return false;
        output[out++] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
        output[out++] = static_cast<std::uint8_t>(((b & 0x0F) << 4) | (c >> 2));
    }
    return out == output.size();
}

// The symbols of a padded standard text, with its padding checked and removed.
std::optional<std::string_view> paddedSymbols(std::string_view text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two signs are taken off the end, and one that remains is an error: "====" still has
    // "==" left and is refused. Empty text passes and decodes to an empty buffer.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string_view symbols = text.substr(0, text.size() - padding);
    if (symbols.find('=') != std::string_view::npos) return std::nullopt;
    if (!text.empty() && (symbols.size() % 4) == 1) return std::nullopt;
    return symbols;
}

// Takes an optional so that a refusal by the padding step passes straight through as nullopt.
template <typename Buffer>
std::optional<Buffer> decodeSymbols(std::optional<std::string_view> symbols, const DecodeTable& table)
{
    if (!symbols) return std::nullopt;
    auto length = decodedLength(*symbols);
    if (!length) return std::nullopt;
    Buffer buffer(*length);
    std::span<std::uint8_t> output(buffer.data(), *length);
    if (!decodeInto(*symbols, table, output)) return std::nullopt;
    return buffer;
}

// Needs no check for "=": that character is not in the URL-safe table, so `decodeInto` refuses
// padded text.
std::optional<std::string_view> unpaddedSymbols(std::string_view text)
{
    return text;
}

} // namespace

std::string encode(ByteView bytes)
{
    return encodeWith(bytes, standardAlphabet, true);
}

SecretBytes encodeSecret(ByteView bytes)
{
    // Sized up front and filled in place, so the text never passes through a growing std::string.
    // This relies on `encodedLength` matching the number of symbols that `encodeSymbols` puts with
    // padding on.
    SecretBytes text(encodedLength(bytes.size()));
    std::size_t next = 0;
    encodeSymbols(bytes, standardAlphabet, true, [&](char symbol) { text.data()[next++] = static_cast<std::uint8_t>(symbol); });
    return text;
}

std::size_t encodedLength(std::size_t byteCount)
{
    return (byteCount + 2) / 3 * 4;
}

std::optional<Bytes> decode(std::string_view text)
{
    return decodeSymbols<Bytes>(paddedSymbols(text), standardTable);
}

std::optional<SecretBytes> decodeSecret(std::string_view text)
{
    return decodeSymbols<SecretBytes>(paddedSymbols(text), standardTable);
}

std::string encodeURLSafeUnpadded(ByteView bytes)
{
    return encodeWith(bytes, urlSafeAlphabet, false);
}

std::optional<Bytes> decodeURLSafeUnpadded(std::string_view text)
{
    return decodeSymbols<Bytes>(unpaddedSymbols(text), urlSafeTable);
}

std::optional<SecretBytes> decodeURLSafeUnpaddedSecret(std::string_view text)
{
    return decodeSymbols<SecretBytes>(unpaddedSymbols(text), urlSafeTable);
}

} // namespace Kelvary::Base64
