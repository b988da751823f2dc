#pragma once

// One screen cell: the character (a scalar, or an index into the terminal's grapheme table), the columns
// it covers, its attribute, a payload atom (hyperlink) and its shell-integration content code. A plain
// fixed-size value: rows fill, copy and shift cells with raw memory moves.

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "Ondrel/Cells/Attribute.h"
#include "Ondrel/Buffer/SemanticPrompt.h"
#include "Ondrel/Unicode/TinyAtom.h"

namespace Ondrel {

struct CharData {
    // Codes above this are indexes into the owning terminal's grapheme table, the first being one more.
    static constexpr int32_t graphemeIndexBase = 0x400000;
    static constexpr int32_t maxScalar = 0x10FFFF;

    int32_t code = 0;
    int8_t width = 1;
    TinyAtom payload{};
    uint8_t semanticContentCode = 0;
    Attribute attribute{};

    // The cell a row is filled with when it is created without a fill cell.
    static CharData Null;

    constexpr CharData() = default;
    constexpr CharData(Attribute attr, int32_t code, int8_t width)
        : code(code), width(width), attribute(attr) {}

    bool hasPayload() const { return payload.code != 0; }
    std::optional<std::any> getPayload() const { return payload.target(); }
    void setPayload(TinyAtom atom) { payload = atom; }

    SemanticContent semanticContent() const { return SemanticContent::fromCode(semanticContentCode); }
    void setSemanticContent(SemanticContent content) { semanticContentCode = content.code(); }

    bool isSimpleRune() const { return code < graphemeIndexBase; }

    // The scalar of a simple code. Grapheme indexes, codes past the Unicode range and surrogates read as
    // a space; code 0 reads as U+0000. Grapheme clusters are resolved only through the terminal.
    char32_t getCharacter() const;

    void setValue(int32_t newCode, int32_t size) {
        code = newCode;
        width = static_cast<int8_t>(size);
    }

    std::string debugDescription() const;

    // Appends the UTF-8 form of a scalar; values that are not scalars append nothing.
    static void appendUtf8(std::string& out, char32_t scalar);
};

static_assert(std::is_trivially_copyable_v<CharData>, "rows move cells with raw memory copies");
static_assert(std::is_standard_layout_v<CharData>);

} // namespace Ondrel
