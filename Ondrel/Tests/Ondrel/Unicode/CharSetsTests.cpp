// Test labels: ondrel
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "Ondrel/Unicode/CharSets.h"
#include "Ondrel/Unicode/UnicodeUtil.h"

namespace Ondrel {
namespace {

// Checks the character replacement tables, which are looked up by designator byte and hold only
// the bytes a set changes, so the table for B is empty. The helper fetches a table by its
// designator and throws for an unknown one. Some tests compare sample bytes or table addresses,
// while others walk the whole map to enforce rules that a newly added set must keep too.
const CharSets::TranslationTable& table(char designator) {
    return *CharSets::all().at(static_cast<uint8_t>(designator));
}

TEST(CharSets, DesignatorsAndTableSizes) {
    const std::map<char, size_t> sizes = {
        {'0', 31}, {'2', 31}, {'A', 1},  {'B', 0},  {'4', 9},  {'5', 9}, {'C', 9},  {'R', 9}, {'Q', 10},
        {'K', 8},  {'Y', 10}, {'6', 10}, {'E', 10}, {'Z', 8},  {'7', 10}, {'H', 10}, {'=', 12},
    };
    const auto& all = CharSets::all();
    // Equal counts, together with the lookup of each listed designator below, leave no room for an
    // unlisted one.
    EXPECT_EQ(all.size(), sizes.size());
    for (const auto& [designator, size] : sizes) {
        // This must stop the test on failure, since table would throw on the next line.
        ASSERT_TRUE(all.count(static_cast<uint8_t>(designator))) << designator;
        EXPECT_EQ(table(designator).size(), size) << designator;
    }
    EXPECT_FALSE(all.count('X'));
    EXPECT_FALSE(all.count('1'));
    EXPECT_EQ(&all, &CharSets::all());
}

TEST(CharSets, AliasesShareTheirSetsTable) {
    // Addresses are compared, not contents: an alias must point to the very same table, not to an
    // equal copy.
    EXPECT_EQ(&table('2'), &table('0'));
    EXPECT_EQ(&table('C'), &table('5'));
    EXPECT_EQ(&table('E'), &table('6'));
    EXPECT_EQ(&table('H'), &table('7'));
    std::set<const CharSets::TranslationTable*> distinct;
    for (const auto& [designator, entries] : CharSets::all()) {
        distinct.insert(entries);
    }
    // There are 17 designators and four of them are aliases, which leaves 13 tables.
    EXPECT_EQ(distinct.size(), 13u);
}

TEST(CharSets, LineDrawing) {
    const auto& graphics = table('0');
    const std::map<char, char32_t> samples = {
        {'`', U'\u25C6'}, {'a', U'\u2592'}, {'j', U'\u2518'}, {'k', U'\u2510'}, {'l', U'\u250C'}, {'m', U'\u2514'},
        {'n', U'\u253C'}, {'q', U'\u2500'}, {'t', U'\u251C'}, {'u', U'\u2524'}, {'v', U'\u2534'}, {'w', U'\u252C'},
        {'x', U'\u2502'}, {'o', U'\u23BA'}, {'s', U'\u23BD'}, {'{', U'\u03C0'}, {'~', U'\u00B7'},
    };
    for (const auto& [byte, scalar] : samples) {
        EXPECT_EQ(graphics.at(static_cast<uint8_t>(byte)), scalar) << byte;
    }
    // Exactly 0x60-0x7E is replaced; the underscore and everything below stay.
    for (int byte = 0; byte < 0x80; ++byte) {
        // The range 0x60 to 0x7E has 31 bytes, which agrees with the size expected above; 0x7F is
        // not replaced.
        EXPECT_EQ(graphics.count(static_cast<uint8_t>(byte)) == 1, byte >= 0x60 && byte <= 0x7E) << byte;
    }
}

TEST(CharSets, NationalSets) {
    // In set 4, ] becomes | while | becomes f, so a byte may be translated only once: looking the
    // result up again would turn ] into f.
    const std::vector<std::tuple<char, char, char32_t>> samples = {
        {'A', '#', U'\u00A3'}, {'4', '[', U'\u0133'}, {'4', '|', U'f'},      {'4', ']', U'|'},
        {'5', '^', U'\u00DC'}, {'R', '@', U'\u00E0'}, {'Q', '`', U'\u00F4'}, {'K', '~', U'\u00DF'},
        {'Y', '~', U'\u00EC'}, {'6', '\\', U'\u00D8'}, {'Z', '[', U'\u00A1'}, {'Z', ']', U'\u00BF'},
        {'7', '@', U'\u00C9'}, {'=', '#', U'\u00F9'}, {'=', '_', U'\u00E8'},
    };
    for (const auto& [designator, byte, scalar] : samples) {
        EXPECT_EQ(table(designator).at(static_cast<uint8_t>(byte)), scalar) << designator << " " << byte;
    }
    // National sets replace only the ISO 646 national positions, never letters, digits or controls.
    const std::string nationalPositions = "#@[\\]^_`{|}~";
    for (const auto& [designator, entries] : CharSets::all()) {
        // These two share the line drawing table, which replaces lowercase letters and would break
        // the rule.
        if (designator == '0' || designator == '2') {
            continue;
        }
        for (const auto& [byte, scalar] : *entries) {
            // The rule concerns the byte being replaced; the replacement itself may be a letter,
            // as the f in set 4 shows.
            EXPECT_NE(nationalPositions.find(static_cast<char>(byte)), std::string::npos) << designator << byte;
        }
    }
}

// A replacement takes the one cell of the byte it replaces, so none may be wide, combining or a control.
TEST(CharSets, EveryReplacementIsOneColumn) {
    // The line drawing sets are included here, unlike in the loop above.
    for (const auto& [designator, entries] : CharSets::all()) {
        for (const auto& [byte, scalar] : *entries) {
            EXPECT_EQ(UnicodeUtil::scalarWidth(scalar), 1) << designator << " " << byte;
        }
    }
}

}  // namespace
}  // namespace Ondrel
