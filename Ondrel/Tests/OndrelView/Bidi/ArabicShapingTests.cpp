// Test labels: view
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "OndrelView/Bidi/ArabicShapingData.h"
#include "OndrelView/Bidi/BidiMirroringData.h"

using namespace Ondrel::TerminalBidi;

namespace {

// Checks Arabic letter shaping, joining types and mirrored display, first on short hand-written
// rows and then by comparing the built-in tables with the installed Unicode files. cellsOf puts
// each text into its own cell, numbered by position, shape runs shapeArabic over the row, and one
// builds an expected single-character result. Results line up with the input cells in reading
// order, and an empty one means that the cell gets no replacement text. The file comparisons work
// in both directions, so a missing entry fails as well as a surplus one.
std::vector<Cell> cellsOf(const std::vector<std::u32string>& texts) {
    std::vector<Cell> cells;
    for (size_t i = 0; i < texts.size(); i++) {
        cells.push_back(Cell{0, static_cast<int64_t>(i), 1, texts[i]});
    }
    return cells;
}

std::vector<std::optional<std::u32string>> shape(const std::vector<std::u32string>& texts) {
    return shapeArabic(cellsOf(texts));
}

// Returns an optional so that std::vector{one(...)} deduces the same vector type that shape
// returns.
std::optional<std::u32string> one(char32_t c) {
    return std::u32string(1, c);
}

// Data lines of a Unicode Character Database file: fields split on ';', trimmed, comments dropped.
std::vector<std::vector<std::string>> ucdLines(const std::string& name) {
    std::ifstream in("/usr/share/unicode/" + name);
    // The failure does not end the test; the returned list is then empty and the callers'
    // comparisons fail in turn.
    EXPECT_TRUE(in.good()) << "the unicode-data package provides " << name;
    std::vector<std::vector<std::string>> lines;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, ';')) {
            const auto first = field.find_first_not_of(' ');
            const auto last = field.find_last_not_of(' ');
            // A blank field becomes an empty string and is not dropped, because callers address
            // fields by index.
            fields.push_back(first == std::string::npos ? "" : field.substr(first, last - first + 1));
        }
        lines.push_back(fields);
    }
    return lines;
}

} // namespace

TEST(ArabicShapingTest, DualJoiningLettersTakeInitialMedialAndFinalForms) {
    // The first beh joins just to its successor and takes the initial form FE91; the second joins
    // just backwards and takes the final form FE90.
    EXPECT_EQ(shape({U"\u0628", U"\u0628"}), (std::vector{one(0xFE91), one(0xFE90)}));
    // Only the middle beh has a joining neighbour on both sides, which gives the medial form FE92.
    EXPECT_EQ(shape({U"\u0628", U"\u0628", U"\u0628"}), (std::vector{one(0xFE91), one(0xFE92), one(0xFE90)}));
    EXPECT_EQ(shape({U"\u0628"}), (std::vector{one(0xFE8F)}));
}

TEST(ArabicShapingTest, RightJoiningLetterBreaksTheJoinOnItsLeftSide) {
    // beh waw beh: the waw joins to the beh before it but not to the one after.
    EXPECT_EQ(shape({U"\u0628", U"\u0648", U"\u0628"}), (std::vector{one(0xFE91), one(0xFEEE), one(0xFE8F)}));
}

TEST(ArabicShapingTest, LamAlefBecomesOneLigatureCellAndABlank) {
    // The row keeps its length: the ligature takes the lam's cell and a space fills the alef's.
    EXPECT_EQ(shape({U"\u0644", U"\u0627"}), (std::vector{one(0xFEFB), one(U' ')}));
    // A beh before the lam joins to the ligature, which changes from the isolated FEFB to the
    // final FEFC.
    EXPECT_EQ(shape({U"\u0628", U"\u0644", U"\u0627"}), (std::vector{one(0xFE91), one(0xFEFC), one(U' ')}));
    // Another alef, U+0622, has a ligature of its own.
    EXPECT_EQ(shape({U"\u0644", U"\u0622"}), (std::vector{one(0xFEF5), one(U' ')}));
    // The ligature carries the lam's marks, then the alef's.
    EXPECT_EQ(shape({U"\u0644\u064E", U"\u0627\u0651"}), (std::vector<std::optional<std::u32string>>{
                                                            U"\uFEFB\u064E\u0651", one(U' ')}));
    // Lam followed by anything but an alef is an ordinary letter.
    EXPECT_EQ(shape({U"\u0644", U"\u0628"}), (std::vector{one(0xFEDF), one(0xFE90)}));
}

TEST(ArabicShapingTest, JoinersAndNonJoinersBetweenLetters) {
    // U+200C breaks the join although it is neither a letter nor a space: both behs are isolated,
    // and its own cell gets no replacement.
    EXPECT_EQ(shape({U"\u0628", U"\u200C", U"\u0628"}),
              (std::vector{one(0xFE8F), std::optional<std::u32string>{}, one(0xFE8F)}));
    // The tatweel U+0640 joins on both sides without changing its own look, so the behs take the
    // same forms as if they were neighbours.
    EXPECT_EQ(shape({U"\u0628", U"\u0640", U"\u0628"}),
              (std::vector{one(0xFE91), std::optional<std::u32string>{}, one(0xFE90)}));
    // A combining mark in a cell of its own is skipped when looking for neighbours.
    EXPECT_EQ(shape({U"\u0628", U"\u064B", U"\u0628"}),
              (std::vector{one(0xFE91), std::optional<std::u32string>{}, one(0xFE90)}));
    // A letter's own marks stay with its form.
    EXPECT_EQ(shape({U"\u0628\u0650", U"\u0628"}),
              (std::vector<std::optional<std::u32string>>{U"\uFE91\u0650", one(0xFE90)}));
}

TEST(ArabicShapingTest, HamzaIsAlwaysIsolatedAndOtherScriptsAreLeftAlone) {
    // The hamza also separates its neighbours, so both behs are isolated as they would be beside a
    // space.
    EXPECT_EQ(shape({U"\u0628", U"\u0621", U"\u0628"}), (std::vector{one(0xFE8F), one(0xFE80), one(0xFE8F)}));
    // The empty text checks that a cell without any character is passed over too.
    const auto latin = shape({U"a", U"1", U" ", U"", U"\u05D0"});
    for (const auto& display : latin) {
        EXPECT_FALSE(display.has_value());
    }
    // A space or Latin letter between two behs breaks their join.
    EXPECT_EQ(shape({U"\u0628", U" ", U"\u0628"}),
              (std::vector{one(0xFE8F), std::optional<std::u32string>{}, one(0xFE8F)}));
    // A joining letter without presentation forms still joins its neighbours.
    EXPECT_EQ(shape({U"\u0628", U"\u0750", U"\u0628"}),
              (std::vector{one(0xFE91), std::optional<std::u32string>{}, one(0xFE90)}));
}

TEST(ArabicShapingTest, FormsTableHoldsTheSingleLetterPresentationForms) {
    const auto& forms = unicode17Forms();
    EXPECT_EQ(forms.size(), 76u);
    struct Row {
        char32_t letter, isolated, final;
        // Empty for letters that do not join onward, such as alef U+0627.
        std::optional<char32_t> initial, medial;
    };
    // For a letter without a final form the table repeats the isolated one: hamza U+0621 has FE80
    // in both places.
    const Row rows[] = {
        {0x0621, 0xFE80, 0xFE80, {}, {}},         {0x0627, 0xFE8D, 0xFE8E, {}, {}},
        {0x0628, 0xFE8F, 0xFE90, 0xFE91, 0xFE92}, {0x0644, 0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0},
        {0x0649, 0xFEEF, 0xFEF0, 0xFBE8, 0xFBE9}, {0x06CC, 0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF},
        {0x06D3, 0xFBB0, 0xFBB1, {}, {}},         {0x0677, 0xFBDD, 0xFBDD, {}, {}},
    };
    for (const Row& row : rows) {
        // Has to come before at, which throws for a missing letter.
        ASSERT_TRUE(forms.contains(row.letter)) << std::hex << uint32_t(row.letter);
        const auto& f = forms.at(row.letter);
        EXPECT_EQ(f.isolated, row.isolated);
        EXPECT_EQ(f.final, row.final);
        EXPECT_EQ(f.initial, row.initial);
        EXPECT_EQ(f.medial, row.medial);
    }
}

TEST(ArabicShapingTest, FormsAgreeWithTheCompatibilityDecompositionsOfTheInstalledDatabase) {
    std::map<char32_t, std::map<std::string, char32_t>> expected;
    for (const auto& fields : ucdLines("UnicodeData.txt")) {
        const char32_t cp = std::stoul(fields[0], nullptr, 16);
        // Other blocks carry tagged decompositions as well; just the two Arabic presentation
        // blocks count here.
        const bool presentationBlock = (cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF);
        std::stringstream decomposition(fields[5]);
        std::string tag, base, extra;
        decomposition >> tag >> base >> extra;
        // The decomposition "<initial> 0628" fills tag and base and is kept. The ligature FEFB,
        // "<isolated> 0644 0627", also fills extra and is skipped, and a mapping without a tag
        // leaves base empty.
        if (!presentationBlock || base.empty() || !extra.empty()) {
            continue;
        }
        if (tag == "<isolated>" || tag == "<final>" || tag == "<initial>" || tag == "<medial>") {
            expected[std::stoul(base, nullptr, 16)].emplace(tag, cp);
        }
    }
    // With equal sizes, finding each expected letter below also proves that the table holds no
    // others.
    ASSERT_EQ(expected.size(), unicode17Forms().size());
    for (const auto& [letter, tags] : expected) {
        const auto& f = unicode17Forms().at(letter);
        EXPECT_EQ(f.isolated, tags.at("<isolated>"));
        // Mirrors the table's rule that a letter without a final form repeats its isolated one.
        EXPECT_EQ(f.final, tags.contains("<final>") ? tags.at("<final>") : tags.at("<isolated>"));
        EXPECT_EQ(f.initial, tags.contains("<initial>") ? std::optional(tags.at("<initial>")) : std::nullopt);
        EXPECT_EQ(f.medial, tags.contains("<medial>") ? std::optional(tags.at("<medial>")) : std::nullopt);
    }
}

TEST(ArabicShapingTest, JoiningRangesAreSortedMaximalAndMatchTheInstalledDatabase) {
    const auto ranges = unicode17JoiningRanges();
    ASSERT_EQ(ranges.size(), 157u);
    for (size_t i = 1; i < ranges.size(); i++) {
        EXPECT_LT(ranges[i - 1].last, ranges[i].first);
        // Neighbouring ranges of one type must have been merged into one, so equal types are
        // allowed just across a gap.
        const bool adjacentSameType =
            ranges[i - 1].last + 1 == ranges[i].first && ranges[i - 1].joining == ranges[i].joining;
        EXPECT_FALSE(adjacentSameType) << std::hex << uint32_t(ranges[i].first);
    }

    // The installed file is Unicode 15.0; these letters were added later and are not in it.
    const std::set<char32_t> addedAfter15{0x088F, 0x10EC2, 0x10EC3, 0x10EC4, 0x10EC6, 0x10EC7};
    const std::map<std::string, Joining> types{{"U", Joining::none},     {"T", Joining::transparent},
                                               {"C", Joining::causing},  {"R", Joining::right},
                                               {"L", Joining::left},     {"D", Joining::dual}};
    std::set<char32_t> listed;
    for (const auto& fields : ucdLines("ArabicShaping.txt")) {
        const char32_t cp = std::stoul(fields[0], nullptr, 16);
        listed.insert(cp);
        // Field 2 is the joining type; at throws for a letter the map does not know, so a new type
        // cannot slip through.
        const Joining want = types.at(fields[2]);
        const Joining got = joiningType(cp);
        if (want == Joining::none) {
            // A character listed as U may also come out as transparent, as U+200C does in the next
            // test.
            EXPECT_TRUE(got == Joining::none || got == Joining::transparent) << std::hex << uint32_t(cp);
        } else {
            EXPECT_EQ(got, want) << std::hex << uint32_t(cp);
        }
    }
    std::set<char32_t> missingFrom15;
    for (const auto& range : ranges) {
        for (char32_t cp = range.first; cp <= range.last; cp++) {
            // The reverse direction: whatever the ranges cover but the file does not list must be
            // exactly the later additions.
            if (!listed.contains(cp)) {
                missingFrom15.insert(cp);
            }
        }
    }
    EXPECT_EQ(missingFrom15, addedAfter15);
}

TEST(ArabicShapingTest, UnlistedMarksAndFormatCharactersAreTransparent) {
    EXPECT_EQ(joiningType(0x064B), Joining::transparent); // fathatan, Mn
    EXPECT_EQ(joiningType(0x20DD), Joining::transparent); // enclosing circle, Me
    EXPECT_EQ(joiningType(0x200C), Joining::transparent); // ZWNJ, Cf (the shaping pass treats it first)
    // The zero width joiner is a format character like U+200C, but its own type takes precedence
    // over the general rule for them.
    EXPECT_EQ(joiningType(0x200D), Joining::causing);
    EXPECT_EQ(joiningType(U'a'), Joining::none);
    EXPECT_EQ(joiningType(0x0621), Joining::none);
    EXPECT_EQ(joiningType(0x1E94B), Joining::transparent);
    EXPECT_EQ(joiningType(0x10FFFF), Joining::none);
}

TEST(BidiMirroringTest, MirrorTableMatchesTheInstalledDatabaseAndIsSymmetric) {
    const auto& mirror = unicode17Mirror();
    EXPECT_EQ(mirror.size(), 428u);
    for (const auto& [a, b] : mirror) {
        // The partner must itself be a key, so a glyph mirrored twice comes back to where it
        // started.
        ASSERT_TRUE(mirror.contains(b));
        EXPECT_EQ(mirror.at(b), a);
    }
    // The Unicode 15.0 file has exactly the same pairs: no deliberate differences.
    std::map<char32_t, char32_t> installed;
    for (const auto& fields : ucdLines("BidiMirroring.txt")) {
        installed.emplace(std::stoul(fields[0], nullptr, 16), std::stoul(fields[1], nullptr, 16));
    }
    // Copied into the same map type as installed, so that the comparison covers keys and values
    // whatever container the table uses.
    const std::map<char32_t, char32_t> ours(mirror.begin(), mirror.end());
    EXPECT_EQ(installed, ours);
}

TEST(BidiMirroringTest, MirroredDisplayOfCells) {
    EXPECT_EQ(mirroredDisplay(U"(", false), U")");
    EXPECT_EQ(mirroredDisplay(U"<", false), U">");
    EXPECT_EQ(mirroredDisplay(U"\u00AB", false), U"\u00BB");
    EXPECT_EQ(mirroredDisplay(U"\u2264", false), U"\u2265");
    // A bracket that carries a combining mark gets no mirrored display, although the bare one
    // does.
    EXPECT_EQ(mirroredDisplay(U"(\u0301", false), std::nullopt);
    EXPECT_EQ(mirroredDisplay(U"a", true), std::nullopt);
    EXPECT_EQ(mirroredDisplay(U"\u250C", false), std::nullopt);
    // The second argument turns on box-drawing mirroring: the corner U+250C becomes U+2510 with
    // true and gets no replacement with false.
    EXPECT_EQ(mirroredDisplay(U"\u250C", true), U"\u2510");
    EXPECT_EQ(mirroredDisplay(U"\u257A", true), U"\u2578");
    EXPECT_EQ(boxMirror().size(), 38u);
}
