// Test labels: ondrel
#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Ondrel/Unicode/UnicodeUtil.h"
#include "Ondrel/Unicode/UnicodeWidthData.h"

namespace Ondrel {

// Compares character widths, presentation choices and UTF-8 lead-byte classes with hand-picked
// values, with the width rules computed directly, with ICU's decoder and with the Unicode files
// under /usr/share/unicode. The struct opens computeColumnWidth to the tests, so that the cached
// tables can be held against the rules they are filled from. Most data files pass through readUcd,
// which turns lines into ranges with fields; scalarsOf expands expected exceptions into sets and
// inTable looks a scalar up in a range table. Tests that read files first assert a minimum number
// of entries, since a missing or cut file would otherwise leave little to compare.
struct UnicodeUtilTestAccess {
    static int64_t computeColumnWidth(char32_t rune) { return UnicodeUtil::computeColumnWidth(rune); }
};

namespace {

using LH = UnicodeUtil::LH;

// One data line of a Unicode Character Database file: the code point range of field 0 and the
// remaining fields, trimmed.
struct UcdLine {
    // Both ends are inclusive; a line that names a single code point has lo equal to hi.
    char32_t lo;
    char32_t hi;
    // The code point field is already removed, so index 0 here is field 1 of the file.
    std::vector<std::string> fields;
};

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    // A text of only blanks has to return here, because substr throws when it starts at npos.
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t");
    // Both positions are inclusive, hence the extra 1: " W " has begin 1 and end 1, which gives a
    // length of 1.
    return text.substr(begin, end - begin + 1);
}

std::vector<UcdLine> readUcd(const std::string& path) {
    std::ifstream file(path);
    // ASSERT macros need a function that returns void, so this failure does not stop the test.
    // With no open file the loop below reads nothing and the result is empty, which the callers'
    // size checks then catch.
    EXPECT_TRUE(file.is_open()) << path << " is missing (the unicode-data package provides it)";
    std::vector<UcdLine> lines;
    std::string line;
    while (std::getline(file, line)) {
        // Without a '#' find returns npos, and substr then keeps the whole line.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        // An empty field between two semicolons is kept as an empty string, so the later fields
        // stay at their indexes.
        while (std::getline(stream, field, ';')) {
            fields.push_back(trim(field));
        }
        // Taken as a copy, since the erase below destroys the element it comes from. The line is
        // not empty here, so there is a first field.
        const std::string range = fields.front();
        fields.erase(fields.begin());
        const auto dots = range.find("..");
        // "3400..4DBF" gives lo 0x3400 and hi 0x4DBF. For "00AD" dots is npos, so the whole text
        // is parsed and hi takes the value of lo.
        const auto lo = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
        const auto hi = dots == std::string::npos ? lo : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
        lines.push_back({lo, hi, fields});
    }
    return lines;
}

// Expands inclusive ranges into single scalars, so that a mismatch is reported by code point and
// not by how the ranges happen to be cut.
std::set<char32_t> scalarsOf(std::initializer_list<LH> ranges) {
    std::set<char32_t> scalars;
    for (const LH& range : ranges) {
        for (char32_t c = range.lo; c <= range.hi; ++c) {
            scalars.insert(c);
        }
    }
    return scalars;
}

template <size_t N>
bool inTable(const std::array<LH, N>& table, char32_t rune) {
    // bisearch takes the index of the last range and not the number of ranges, hence N - 1.
    return UnicodeUtil::bisearch(rune, table, static_cast<int64_t>(N) - 1) == 1;
}

std::string hex(char32_t c) {
    char text[16];
    // Pads to at least four digits: 0x41 becomes U+0041, while 0x10FFFF keeps its six. Even eight
    // digits with the prefix and the final null fit into 16 bytes.
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

TEST(UnicodeUtil, ScalarWidths) {
    // Many rows sit on both sides of a change: U+115F is 2 but U+1160 is 0, and U+3FFFD is 2 but
    // U+3FFFE is 1. NUL gives 0 where the other controls give -1, and the soft hyphen U+00AD gives
    // 1 although format characters such as U+200D give 0.
    const std::vector<std::pair<char32_t, int64_t>> cases = {
        {0x0000, 0},  {0x0007, -1}, {0x001F, -1}, {0x007F, -1}, {0x0085, -1}, {0x009F, -1}, {0x0020, 1},
        {0x007E, 1},  {0x00A0, 1},  {0x00AD, 1},  {0x0301, 0},  {0xFE0F, 0},  {0xFE0E, 0},  {0xE0100, 0},
        {0x200B, 0},  {0x200D, 0},  {0x2060, 0},  {0xFEFF, 0},  {0xE0041, 0}, {0x2028, 0},  {0x2029, 0},
        {0x20DD, 0},  {0x0903, 0},  {0x1100, 2},  {0x115F, 2},  {0x1160, 0},  {0x11FF, 0},  {0x1200, 1},
        {0xAC00, 2},  {0xD7A3, 2},  {0xD7B0, 0},  {0xD7FF, 0},  {0x3000, 2},  {0xFF01, 2},  {0xFF61, 1},
        {0xFF3E, 2},  {0xFF40, 2},  {0xFFE3, 2},  {0x005E, 1},  {0x02C2, 1},  {0x1F1E6, 2}, {0x1F1FF, 2},
        {0x1F3FB, 0}, {0x1F3FF, 0}, {0x1F600, 2}, {0x2764, 1},  {0x231A, 2},  {0x20000, 2}, {0x3FFFD, 2},
        {0x3FFFE, 1}, {0xE000, 1},  {0x10FFFD, 1}, {0x00E9, 1}, {0x4E00, 2},  {0x2630, 2},  {0x4DC0, 2},
    };
    for (const auto& [rune, width] : cases) {
        EXPECT_EQ(UnicodeUtil::scalarWidth(rune), width) << hex(rune);
    }
}

TEST(UnicodeUtil, LowPlaneTableAgreesWithTheRules) {
    const auto& table = UnicodeUtil::lowPlaneWidths();
    // Equal addresses show that both calls return the same table and not a fresh copy.
    EXPECT_EQ(&table, &UnicodeUtil::lowPlaneWidths());
    for (char32_t rune = 0; rune < 0x2000; ++rune) {
        // ASSERT ends the test at the first wrong scalar, so one wrong rule does not print
        // thousands of messages.
        ASSERT_EQ(table[rune], UnicodeUtilTestAccess::computeColumnWidth(rune)) << hex(rune);
        ASSERT_EQ(UnicodeUtil::scalarWidth(rune), table[rune]) << hex(rune);
    }
}

// The print path reads widths from a table filled block by block; every scalar must read what the rules
// say, whichever block was filled first.
TEST(UnicodeUtil, TraitsTableAgreesWithTheRulesForEveryScalar) {
    // These are read before the ascending sweep and in no ascending order, so the sweep also
    // passes through blocks that were filled before their lower neighbours.
    for (char32_t rune : {char32_t(0x10FFFF), char32_t(0x4E00), char32_t(0x1F600)}) {
        ASSERT_EQ(UnicodeUtil::traitsWidth(UnicodeUtil::scalarTraits(rune)),
                  UnicodeUtilTestAccess::computeColumnWidth(rune)) << hex(rune);
    }
    // Runs over the whole code space, surrogates included, so the lookup must give an answer for
    // them too.
    for (char32_t rune = 0; rune < 0x110000; ++rune) {
        const uint8_t traits = UnicodeUtil::scalarTraits(rune);
        ASSERT_EQ(UnicodeUtil::traitsWidth(traits), UnicodeUtilTestAccess::computeColumnWidth(rune)) << hex(rune);
        ASSERT_EQ(UnicodeUtil::scalarWidth(rune), UnicodeUtil::traitsWidth(traits)) << hex(rune);
        // The flag must be set for exactly the 26 regional indicators, so a stray bit on another
        // scalar fails as well.
        ASSERT_EQ((traits & UnicodeUtil::regionalIndicator) != 0, rune >= 0x1F1E6 && rune <= 0x1F1FF) << hex(rune);
    }
    // The regional indicator U+1F1E6 is false here: it has a flag of its own and does not join
    // merely by what it is. The skin tone modifier U+1F3FB does join, like marks and variation
    // selectors.
    const std::vector<std::pair<char32_t, bool>> joins = {
        {0x0301, true}, {0x3099, true}, {0x200D, true}, {0xFE0F, true}, {0xFE0E, true}, {0xE0100, true},
        {0x1F3FB, true}, {0x180B, true}, {0x0041, false}, {0x4E00, false}, {0x3002, false}, {0x1F600, false},
        {0x1F1E6, false}, {0xAC00, false},
    };
    for (const auto& [rune, expected] : joins) {
        EXPECT_EQ((UnicodeUtil::scalarTraits(rune) & UnicodeUtil::joinsPrevious) != 0, expected) << hex(rune);
    }
}

TEST(UnicodeUtil, RangeTablesAreSortedAndDisjoint) {
    auto check = [](std::span<const LH> table) {
        for (size_t i = 0; i < table.size(); ++i) {
            EXPECT_LE(table[i].lo, table[i].hi) << i;
            // The first range has no predecessor, and i - 1 would wrap around for an unsigned
            // zero. Ranges that touch, such as 1 to 2 and 3 to 4, pass; a shared end does not.
            if (i > 0) {
                EXPECT_GT(table[i].lo, table[i - 1].hi) << i;
            }
        }
    };
    check(UnicodeWidthData::eastAsianWide);
    check(UnicodeWidthData::emojiVs16Base);
    // The order check cannot notice a range lost at either end, so the outermost values are pinned
    // here.
    EXPECT_EQ(UnicodeWidthData::eastAsianWide.front().lo, 0x1100u);
    EXPECT_EQ(UnicodeWidthData::eastAsianWide.back().hi, 0x3FFFDu);
    EXPECT_EQ(UnicodeWidthData::emojiVs16Base.front().lo, 0x23u);
    EXPECT_EQ(UnicodeWidthData::emojiVs16Base.back().hi, 0x1F6F3u);
}

TEST(UnicodeUtil, BinarySearch) {
    const std::array<LH, 4> table = {{{10, 20}, {30, 30}, {40, 45}, {100, 200}}};
    // Tries both ends of ranges, the values just outside them and the one-element range 30, where
    // an off-by-one in the search would show.
    const std::vector<std::pair<uint32_t, int64_t>> cases = {
        {9, 0}, {10, 1}, {20, 1}, {21, 0}, {29, 0}, {30, 1}, {31, 0}, {42, 1}, {46, 0}, {100, 1}, {200, 1}, {201, 0},
    };
    for (const auto& [rune, expected] : cases) {
        EXPECT_EQ(UnicodeUtil::bisearch(rune, table, 3), expected) << rune;
    }
    // `max` bounds the search: ranges after it are not looked at.
    EXPECT_EQ(UnicodeUtil::bisearch(150, table, 2), 0);
    // The bound is inclusive: 42 lies in the range at index 2 and is still found with max 2.
    EXPECT_EQ(UnicodeUtil::bisearch(42, table, 2), 1);
    EXPECT_EQ(UnicodeUtil::bisearch(15, table, 0), 1);
    // Caller errors answer 0 instead of reading outside the table.
    EXPECT_EQ(UnicodeUtil::bisearch(15, std::span<const LH>(), 0), 0);
    // The last valid index is 3. Since 150 does lie in the table, the 0 comes from refusing the
    // bound and not from a failed search.
    EXPECT_EQ(UnicodeUtil::bisearch(150, table, 4), 0);
    EXPECT_EQ(UnicodeUtil::bisearch(15, table, -1), 0);
}

// Every code point listed in the installed Unicode 15.0 EastAsianWidth.txt (plus the blocks the file says
// default to W) is wide by the table exactly when it is W or F there, except where the table follows a
// later Unicode version.
TEST(UnicodeUtil, WideTableMatchesEastAsianWidthFile) {
    const auto lines = readUcd("/usr/share/unicode/EastAsianWidth.txt");
    ASSERT_GT(lines.size(), 1000u);
    std::map<char32_t, bool> fileWide;
    for (const UcdLine& line : lines) {
        const std::string& value = line.fields.at(0);
        for (char32_t c = line.lo; c <= line.hi; ++c) {
            // Narrow code points are stored too, as false, so the comparison also catches a table
            // that is wide where it should not be.
            fileWide[c] = value == "W" || value == "F";
        }
    }
    for (const LH& block : {LH{0x3400, 0x4DBF}, LH{0x4E00, 0x9FFF}, LH{0xF900, 0xFAFF}, LH{0x20000, 0x2FFFD},
                            LH{0x30000, 0x3FFFD}}) {
        for (char32_t c = block.lo; c <= block.hi; ++c) {
            // try_emplace leaves an existing entry alone, so the default applies just to code
            // points the file does not list.
            fileWide.try_emplace(c, true);
        }
    }

    // Narrow in Unicode 15.0, wide since Unicode 16.0: trigrams and digrams, Yijing hexagrams and
    // Tai Xuan Jing symbols.
    const std::set<char32_t> widenedLater = scalarsOf({
        {0x2630, 0x2637}, {0x268A, 0x268F}, {0x4DC0, 0x4DFF}, {0x1D300, 0x1D356}, {0x1D360, 0x1D376},
    });

    // Collecting the differences and comparing the whole set fails both on an unexpected
    // difference and on an expected one that is gone.
    std::set<char32_t> differences;
    for (const auto& [c, wide] : fileWide) {
        // Just the keys of fileWide are checked; a code point that is neither listed nor in a
        // default block is not compared.
        if (inTable(UnicodeWidthData::eastAsianWide, c) != wide) {
            differences.insert(c);
        }
    }
    EXPECT_EQ(differences, widenedLater);

    // The regional indicators are narrow in the file and in the table; the width rules make them wide.
    for (char32_t c = 0x1F1E6; c <= 0x1F1FF; ++c) {
        EXPECT_FALSE(fileWide.at(c));
        EXPECT_FALSE(inTable(UnicodeWidthData::eastAsianWide, c));
        EXPECT_EQ(UnicodeUtil::scalarWidth(c), 2);
    }
}

// Width by category, read from the installed UnicodeData.txt rather than from the property library.
TEST(UnicodeUtil, CategoryWidthsMatchUnicodeDataFile) {
    const auto lines = readUcd("/usr/share/unicode/UnicodeData.txt");
    ASSERT_GT(lines.size(), 30000u);
    size_t checked = 0;
    for (const UcdLine& line : lines) {
        // UnicodeData.txt gives one code point per line and marks large blocks by their first and
        // last line, so the inside of those blocks is not checked here.
        const char32_t c = line.lo;
        const std::string& category = line.fields.at(1);
        // Stays empty for categories whose width this test does not judge, such as letters, which
        // may be narrow or wide.
        std::optional<int64_t> expected;
        if (category == "Mn" || category == "Mc" || category == "Me" || category == "Zl" || category == "Zp") {
            expected = 0;
        } else if (category == "Cf") {
            // The soft hyphen U+00AD is the one format character expected to take a column.
            expected = c == 0xAD ? 1 : 0;
        } else if (category == "Cc") {
            expected = c == 0 ? 0 : -1;
        } else if (category == "Sk" && c >= 0x1F3FB && c <= 0x1F3FF) {
            // Just the skin tone modifiers are judged among Sk; others, such as U+005E, leave
            // expected empty.
            expected = 0;
        }
        if (expected) {
            ++checked;
            EXPECT_EQ(UnicodeUtil::scalarWidth(c), *expected) << hex(c) << " " << category;
        }
    }
    // Guards against a category read from the wrong field, which would match no branch and check
    // nothing.
    EXPECT_GT(checked, 2000u);
}

// The bases of the emoji-style sequences in the installed Unicode 15.0 emoji-variation-sequences.txt are
// all in the table; the table also holds the bases that later Unicode versions added.
TEST(UnicodeUtil, EmojiVariationBasesMatchSequenceFile) {
    std::ifstream file("/usr/share/unicode/emoji/emoji-variation-sequences.txt");
    ASSERT_TRUE(file.is_open());
    std::set<char32_t> fileBases;
    std::string line;
    while (std::getline(file, line)) {
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        // The first field of this file holds two code points, so it is split at blanks and not by
        // readUcd: "2764 FE0F ; ..." gives base 2764 and selector FE0F. The FE0E lines, which ask
        // for text style, are passed over.
        std::stringstream stream(line);
        std::string base;
        std::string selector;
        stream >> base >> selector;
        if (selector == "FE0F") {
            fileBases.insert(static_cast<char32_t>(std::stoul(base, nullptr, 16)));
        }
    }
    ASSERT_GT(fileBases.size(), 300u);

    std::set<char32_t> tableBases;
    for (const LH& range : UnicodeWidthData::emojiVs16Base) {
        for (char32_t c = range.lo; c <= range.hi; ++c) {
            tableBases.insert(c);
        }
    }
    for (char32_t c : fileBases) {
        EXPECT_TRUE(inTable(UnicodeWidthData::emojiVs16Base, c)) << hex(c);
    }
    // The loop above shows that the table holds the file's bases; this set is the surplus.
    // Comparing it exactly fixes the table from both sides.
    std::set<char32_t> addedLater;
    for (char32_t c : tableBases) {
        if (!fileBases.count(c)) {
            addedLater.insert(c);
        }
    }
    EXPECT_EQ(addedLater, scalarsOf({{0x23EB, 0x23EC}, {0x23F0, 0x23F0}, {0x26CE, 0x26CE}, {0x2705, 0x2705},
                                     {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
                                     {0x2754, 0x2755}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF}}));
    // Searching with the last index finds the last range; a scalar beyond it is not found.
    EXPECT_EQ(UnicodeUtil::bisearch(0x1F6F3, UnicodeWidthData::emojiVs16Base, 182), 1);
    EXPECT_EQ(UnicodeUtil::bisearch(0x1F6F4, UnicodeWidthData::emojiVs16Base, 182), 0);
}

TEST(UnicodeUtil, TextPresentation) {
    EXPECT_TRUE(UnicodeUtil::prefersTextPresentation(U"\u2764"));
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U"\u2764\uFE0F"));
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U"\U0001F600"));
    // U+00A9 is an emoji without emoji presentation, but it lies below U+0100, where the answer is
    // false.
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U"\u00A9"));
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U"A"));
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U""));
    // The text selector U+FE0E is appended when the cluster prefers text presentation; the other
    // clusters below come back unchanged.
    EXPECT_EQ(UnicodeUtil::textPresentationAdjusted(U"\u263A"), U"\u263A\uFE0E");
    EXPECT_EQ(UnicodeUtil::textPresentationAdjusted(U"A"), U"A");
    EXPECT_EQ(UnicodeUtil::textPresentationAdjusted(U"\U0001F600"), U"\U0001F600");
    // A selector is already present, so no second one is added.
    EXPECT_EQ(UnicodeUtil::textPresentationAdjusted(U"\u2764\uFE0F"), U"\u2764\uFE0F");
}

// Against the installed emoji-data.txt: exactly the scalars from U+0100 up with Emoji and without
// Emoji_Presentation prefer the text look.
TEST(UnicodeUtil, TextPresentationMatchesEmojiDataFile) {
    const auto lines = readUcd("/usr/share/unicode/emoji/emoji-data.txt");
    std::set<char32_t> emoji;
    std::set<char32_t> presentation;
    for (const UcdLine& line : lines) {
        const std::string& property = line.fields.at(0);
        for (char32_t c = line.lo; c <= line.hi; ++c) {
            // The file lists further properties, which are ignored. A scalar may appear under both
            // of these, so each has its own set.
            if (property == "Emoji") {
                emoji.insert(c);
            } else if (property == "Emoji_Presentation") {
                presentation.insert(c);
            }
        }
    }
    ASSERT_GT(emoji.size(), 1000u);
    for (char32_t c = 0; c < 0x20000; ++c) {
        // U+2764 is in emoji alone and gives true, U+1F600 is in both sets and gives false, and
        // the digit U+0031 is an emoji too but falls below 0x100.
        const bool expected = c >= 0x100 && emoji.count(c) && !presentation.count(c);
        const std::u32string cluster(1, c);
        ASSERT_EQ(UnicodeUtil::prefersTextPresentation(cluster), expected) << hex(c);
    }
}

TEST(UnicodeUtil, LeadByteTable) {
    // The rows cover all 256 byte values without a gap. In a lead-byte entry the low half is the
    // sequence length and the high half picks a second-byte range: 0x13 means three bytes with
    // range 1. 0xF0 and 0xF1 are whole markers and are not split that way.
    const std::vector<std::tuple<int, int, uint8_t>> rows = {
        {0x00, 0x7F, 0xF0}, {0x80, 0xC1, 0xF1}, {0xC2, 0xDF, 0x02}, {0xE0, 0xE0, 0x13}, {0xE1, 0xEC, 0x03},
        {0xED, 0xED, 0x23}, {0xEE, 0xEF, 0x03}, {0xF0, 0xF0, 0x34}, {0xF1, 0xF3, 0x04}, {0xF4, 0xF4, 0x44},
        {0xF5, 0xFF, 0xF1},
    };
    for (const auto& [lo, hi, entry] : rows) {
        // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would not
        // end.
        for (int b = lo; b <= hi; ++b) {
            EXPECT_EQ(UnicodeUtil::first[static_cast<size_t>(b)], entry) << b;
        }
    }
}

// The lead-byte classes accept exactly the sequences ICU's UTF-8 decoder takes as well formed.
TEST(UnicodeUtil, LeadByteTableAgreesWithIcuDecoder) {
    for (int lead = 0xC0; lead <= 0xFF; ++lead) {
        const uint8_t entry = UnicodeUtil::first[static_cast<size_t>(lead)];
        for (int second = 0x80; second <= 0xBF; ++second) {
            // The last two bytes are valid continuation bytes, so acceptance depends on the lead
            // and second byte alone.
            const uint8_t bytes[4] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(second), 0x80, 0x80};
            int32_t length = 0;
            UChar32 c = 0;
            // U8_NEXT moves length past the bytes it consumed and sets c to a negative value for
            // an ill-formed sequence.
            U8_NEXT(bytes, length, 4, c);
            const bool icuAccepts = c >= 0;
            bool tableAccepts = false;
            int expectedLength = 0;
            // The two markers carry no range index, so such a lead stays rejected with whatever
            // second byte follows.
            if (entry != 0xF1 && entry != 0xF0) {
                const auto& range = UnicodeUtil::secondByteRanges.at(entry >> 4);
                expectedLength = entry & 0x0F;
                // For lead 0xE0 the range must begin at 0xA0, because a lower second byte would be
                // an overlong form that ICU rejects.
                tableAccepts = second >= range[0] && second <= range[1];
            }
            ASSERT_EQ(tableAccepts, icuAccepts) << std::hex << lead << " " << second;
            // For rejected input ICU's count says how far it skipped, which the table does not
            // describe.
            if (icuAccepts) {
                EXPECT_EQ(length, expectedLength) << std::hex << lead << " " << second;
            }
        }
    }
}

}  // namespace
}  // namespace Ondrel
