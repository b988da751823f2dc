/*
 * Turns the raw output of the two probe runs into checked capabilities, or into nothing at the
 * first departure from the expected form. parse() bounds the input, then parseVersion() and
 * parseAlgorithms() decode it strictly as UTF-8 and test it scalar by scalar. Both must succeed
 * before a value is built, so no half-filled result leaves this code.
 */
#include "Kelvary/Services/SSH/SSHClientCapabilities.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"

#include <cstdint>
#include <utility>

namespace Kelvary {

namespace {

struct DecodedCharacter {
    char32_t scalar = 0;
    std::size_t length = 0; // bytes; 0 for an ill-formed sequence
};

// One Unicode scalar at `offset`; overlong forms, surrogates and values past U+10FFFF are ill-formed.
DecodedCharacter decodeAt(std::string_view text, std::size_t offset)
{
    // `offset` must lie inside the text, since the lead byte is read before any length check.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[offset + i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t scalar = 0;
    char32_t minimum = 0;
    // The lead byte's high bits give the length and its low bits start the scalar. C3 A9 starts
    // with 3 and becomes (3 << 6) | 0x29 = 0xE9.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte standing where a lead byte belongs, or a lead of F8 and above.
        return {};
    }
    if (offset + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        scalar = (scalar << 6) | (byte(i) & 0x3F);
    }
    // `minimum` catches overlong forms: C1 81 yields 0x41, below the 0x80 that two bytes must
    // reach.
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return {};
    return {scalar, length};
}

bool isLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The text split into its scalars with their byte lengths, or nothing when it is not well-formed UTF-8.
std::optional<std::vector<DecodedCharacter>> decode(std::string_view text)
{
    std::vector<DecodedCharacter> characters;
    for (std::size_t offset = 0; offset < text.size();) {
        const DecodedCharacter character = decodeAt(text, offset);
        if (character.length == 0) return std::nullopt;
        characters.push_back(character);
        offset += character.length;
    }
    return characters;
}

bool isAlgorithmCharacter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '.'
        || c == '_' || c == '-';
}

std::optional<std::string> parseVersion(std::string_view output)
{
    // The whole output is checked before trimming, so ill-formed bytes at its edges are refused
    // too.
    if (!decode(output)) return std::nullopt;
    std::string version = trimmed(output);
    // Decoded again after trimming, because the length limit counts the scalars of the trimmed
    // text, not its bytes.
    const auto characters = decode(version);
    if (!characters || characters->size() > SSHClientCapabilities::maximumVersionLength) return std::nullopt;
    if (version.rfind("OpenSSH_", 0) != 0) return std::nullopt;
    for (const auto& character : *characters) {
        // Trimming comes first so that the newline ending ssh's output does not count as a second
        // line.
        if (isLineBreak(character.scalar)) return std::nullopt;
    }
    return version;
}

std::optional<std::set<std::string>> parseAlgorithms(std::string_view output)
{
    const auto characters = decode(output);
    if (!characters) return std::nullopt;
    std::set<std::string> algorithms;
    std::size_t lines = 0;
    std::string line;
    bool lineValid = true;
    // Closes the current line and returns false when the whole output must be refused. Lines are
    // counted before the set removes duplicates, so 257 lines fail even if two of them are equal.
    const auto endLine = [&]() {
        if (line.empty()) return true; // blank lines are dropped
        ++lines;
        if (!lineValid || line.size() > SSHClientCapabilities::maximumAlgorithmLength) return false;
        if (lines > SSHClientCapabilities::maximumAlgorithmCount) return false;
        algorithms.insert(std::move(line));
        line.clear();
        return true;
    };
    std::size_t offset = 0;
    for (const auto& character : *characters) {
        // CR and LF each end a line; for "a\r\nb" the LF closes an empty line, which endLine
        // drops.
        if (isLineBreak(character.scalar)) {
            if (!endLine()) return std::nullopt;
            lineValid = true;
        } else {
            // Kept for its length even when refused, so that a refused line is never mistaken for a blank one.
            if (!isAlgorithmCharacter(character.scalar)) lineValid = false;
            line.append(output.substr(offset, character.length));
        }
        offset += character.length;
    }
    // The last line may lack a line break, so it is closed here. Output with nothing but blank
    // lines is refused rather than taken as an empty set.
    if (!endLine() || lines == 0) return std::nullopt;
    return algorithms;
}

} // namespace

std::optional<SSHClientCapabilities> SSHClientCapabilities::parse(std::string_view versionOutput,
                                                                  std::string_view algorithmOutput)
{
    // Checked before decoding, which stores one entry per scalar, so the input size also bounds
    // that memory.
    if (versionOutput.size() > maximumInputBytes || algorithmOutput.size() > maximumInputBytes) return std::nullopt;
    auto version = parseVersion(versionOutput);
    if (!version) return std::nullopt;
    auto algorithms = parseAlgorithms(algorithmOutput);
    if (!algorithms) return std::nullopt;
    return SSHClientCapabilities{std::move(*version), std::move(*algorithms)};
}

std::vector<std::string> SSHClientCapabilities::postQuantumAlgorithms() const
{
    std::vector<std::string> names;
    // Walks the policy's list and only looks names up in the set, whose own order is alphabetical.
    for (auto name : SSHPostQuantumPolicy::postQuantumKeyExchangeNames) {
        if (keyExchangeAlgorithms.count(std::string(name)) != 0) names.emplace_back(name);
    }
    return names;
}

SSHCapabilityQueryResult SSHCapabilityQueryResult::available(SSHClientCapabilities capabilities)
{
    SSHCapabilityQueryResult result;
    result.capabilities_ = std::move(capabilities);
    return result;
}

} // namespace Kelvary
