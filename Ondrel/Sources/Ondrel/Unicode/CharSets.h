// Translation tables of the 94-character sets a program can designate into G0-G3 (ESC ( 0 and the like),
// keyed by the final byte of the designating sequence. A byte a table has no entry for prints unchanged,
// so an empty table is plain ASCII. The terminal keeps the slots; this only holds the tables.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace Ondrel {

struct CharSets {
    CharSets() = delete;

    // Byte to the one scalar shown in its place.
    using TranslationTable = std::unordered_map<uint8_t, char32_t>;

    // Designator final byte to its table. Aliases (2, C, E, H) point at the very table of their set.
    // Built on first use and never changed, so it may be read from any thread.
    static const std::unordered_map<uint8_t, const TranslationTable*>& all();

private:
    static std::unordered_map<uint8_t, const TranslationTable*> initAll();
};

}  // namespace Ondrel
