/*
 * Builds the replacement tables for designated character sets and the map that finds a table by
 * designator byte. The tables are statics inside the builder, and `all()` runs the builder once
 * and keeps its map, so both the map and the addresses in it stay valid for callers that hold on
 * to them. National sets list just the bytes that differ from ASCII.
 */
#include "Ondrel/Unicode/CharSets.h"

namespace Ondrel {

// The tables live as long as the process: the terminal keeps pointers to them in its slots.
std::unordered_map<uint8_t, const CharSets::TranslationTable*> CharSets::initAll() {
    // Keys cover '`' (0x60) to '~' (0x7E), so digits and upper-case letters have no entry here.
    // For example 'q' gives U+2500, and a run of q's becomes a horizontal line.
    static const TranslationTable decSpecialGraphics = {
        {'`', U'\u25C6'}, {'a', U'\u2592'}, {'b', U'\u2409'}, {'c', U'\u240C'}, {'d', U'\u240D'}, {'e', U'\u240A'},
        {'f', U'\u00B0'}, {'g', U'\u00B1'}, {'h', U'\u2424'}, {'i', U'\u240B'}, {'j', U'\u2518'}, {'k', U'\u2510'},
        {'l', U'\u250C'}, {'m', U'\u2514'}, {'n', U'\u253C'}, {'o', U'\u23BA'}, {'p', U'\u23BB'}, {'q', U'\u2500'},
        {'r', U'\u23BC'}, {'s', U'\u23BD'}, {'t', U'\u251C'}, {'u', U'\u2524'}, {'v', U'\u2534'}, {'w', U'\u252C'},
        {'x', U'\u2502'}, {'y', U'\u2264'}, {'z', U'\u2265'}, {'{', U'\u03C0'}, {'|', U'\u2260'}, {'}', U'\u00A3'},
        {'~', U'\u00B7'},
    };

    static const TranslationTable unitedKingdom = {
        {'#', U'\u00A3'},
    };

    // Empty but still needed, so that looking up 'B' finds a table instead of no entry.
    static const TranslationTable unitedStates = {};

    // Values are results, not further keys: ']' gives '|' while '|' gives 'f', so applying the
    // table twice would turn ']' into 'f'.
    static const TranslationTable dutch = {
        {'#', U'\u00A3'}, {'@', U'\u00BE'}, {'[', U'\u0133'}, {'\\', U'\u00BD'}, {']', U'|'},
        {'{', U'\u00A8'}, {'|', U'f'}, {'}', U'\u00BC'}, {'~', U'\u00B4'},
    };

    static const TranslationTable finnish = {
        {'[', U'\u00C4'}, {'\\', U'\u00D6'}, {']', U'\u00C5'}, {'^', U'\u00DC'}, {'`', U'\u00E9'},
        {'{', U'\u00E4'}, {'|', U'\u00F6'}, {'}', U'\u00E5'}, {'~', U'\u00FC'},
    };

    static const TranslationTable french = {
        {'#', U'\u00A3'}, {'@', U'\u00E0'}, {'[', U'\u00B0'}, {'\\', U'\u00E7'}, {']', U'\u00A7'},
        {'{', U'\u00E9'}, {'|', U'\u00F9'}, {'}', U'\u00E8'}, {'~', U'\u00A8'},
    };

    static const TranslationTable frenchCanadian = {
        {'@', U'\u00E0'}, {'[', U'\u00E2'}, {'\\', U'\u00E7'}, {']', U'\u00EA'}, {'^', U'\u00EE'},
        {'`', U'\u00F4'}, {'{', U'\u00E9'}, {'|', U'\u00F9'}, {'}', U'\u00E8'}, {'~', U'\u00FB'},
    };

    static const TranslationTable german = {
        {'@', U'\u00A7'}, {'[', U'\u00C4'}, {'\\', U'\u00D6'}, {']', U'\u00DC'},
        {'{', U'\u00E4'}, {'|', U'\u00F6'}, {'}', U'\u00FC'}, {'~', U'\u00DF'},
    };

    static const TranslationTable italian = {
        {'#', U'\u00A3'}, {'@', U'\u00A7'}, {'[', U'\u00B0'}, {'\\', U'\u00E7'}, {']', U'\u00E9'},
        {'`', U'\u00F9'}, {'{', U'\u00E0'}, {'|', U'\u00F2'}, {'}', U'\u00E8'}, {'~', U'\u00EC'},
    };

    static const TranslationTable norwegianDanish = {
        {'@', U'\u00C4'}, {'[', U'\u00C6'}, {'\\', U'\u00D8'}, {']', U'\u00C5'}, {'^', U'\u00DC'},
        {'`', U'\u00E4'}, {'{', U'\u00E6'}, {'|', U'\u00F8'}, {'}', U'\u00E5'}, {'~', U'\u00FC'},
    };

    static const TranslationTable spanish = {
        {'#', U'\u00A3'}, {'@', U'\u00A7'}, {'[', U'\u00A1'}, {'\\', U'\u00D1'}, {']', U'\u00BF'},
        {'{', U'\u00B0'}, {'|', U'\u00F1'}, {'}', U'\u00E7'},
    };

    static const TranslationTable swedish = {
        {'@', U'\u00C9'}, {'[', U'\u00C4'}, {'\\', U'\u00D6'}, {']', U'\u00C5'}, {'^', U'\u00DC'},
        {'`', U'\u00E9'}, {'{', U'\u00E4'}, {'|', U'\u00F6'}, {'}', U'\u00E5'}, {'~', U'\u00FC'},
    };

    static const TranslationTable swiss = {
        {'#', U'\u00F9'}, {'@', U'\u00E0'}, {'[', U'\u00E9'}, {'\\', U'\u00E7'}, {']', U'\u00EA'}, {'^', U'\u00EE'},
        {'_', U'\u00E8'}, {'`', U'\u00F4'}, {'{', U'\u00E4'}, {'|', U'\u00F6'}, {'}', U'\u00FC'}, {'~', U'\u00FB'},
    };

    // Holds addresses, not copies, which is why the tables above are static; automatic ones would
    // dangle once this function returns.
    std::unordered_map<uint8_t, const TranslationTable*> sets = {
        {'0', &decSpecialGraphics}, {'A', &unitedKingdom}, {'B', &unitedStates}, {'4', &dutch},
        {'5', &finnish},            {'R', &french},        {'Q', &frenchCanadian}, {'K', &german},
        {'Y', &italian},            {'6', &norwegianDanish}, {'Z', &spanish},  {'7', &swedish},
        {'=', &swiss},
    };
    // Aliases copy the pointer stored under the main key, so they must follow the initializer.
    // Reading with `at` throws on a missing main key, where `[]` would insert a null pointer.
    sets['2'] = sets.at('0');
    sets['C'] = sets.at('5');
    sets['E'] = sets.at('6');
    sets['H'] = sets.at('7');
    return sets;
}

const std::unordered_map<uint8_t, const CharSets::TranslationTable*>& CharSets::all() {
    // Initialisation of a local static runs once even when several threads make the first call
    // together.
    static const auto sets = initAll();
    return sets;
}

}  // namespace Ondrel
