// Test labels: graphics
// The Unicode placeholder decoder: its diacritic table checked against Debian's Unicode data, and the rules
// by which one cell, and a run of cells along a row, name an image, a placement and a cell of its grid.
#include "Ondrel/Graphics/KittyPlaceholder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Ondrel;
using Color = Attribute::Color;

namespace {

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ';')) fields.push_back(field);
    return fields;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The Unicode version each code point was assigned in, from DerivedAge.txt: major x 100 + minor.
std::vector<int> assignedVersions() {
    std::vector<int> versions(0x110000, 9999);
    std::ifstream file("/usr/share/unicode/DerivedAge.txt");
    std::string line;
    while (std::getline(file, line)) {
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        const auto fields = splitFields(line);
        const std::string range = trimmed(fields[0]);
        const auto dots = range.find("..");
        const auto first = std::stoul(range.substr(0, dots), nullptr, 16);
        const auto last = dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
        const std::string version = trimmed(fields[1]);
        const auto dot = version.find('.');
        const int value = std::stoi(version.substr(0, dot)) * 100 + std::stoi(version.substr(dot + 1));
        for (auto cp = first; cp <= last; cp++) versions[cp] = value;
    }
    return versions;
}

// The published rule, applied to Debian's unicode-data: marks of combining class 230 that have no
// decomposition and appear in no canonical decomposition of a character of Unicode 6.0 or earlier.
std::vector<char32_t> derivedDiacritics() {
    const std::vector<int> versions = assignedVersions();
    std::ifstream file("/usr/share/unicode/UnicodeData.txt");
    std::vector<std::pair<char32_t, bool>> candidates;
    std::set<char32_t> inCanonicalDecompositions;
    std::string line;
    while (std::getline(file, line)) {
        const auto fields = splitFields(line);
        if (fields.size() < 6) continue;
        const auto cp = static_cast<char32_t>(std::stoul(fields[0], nullptr, 16));
        if (versions[cp] > 600) continue;
        const std::string& decomposition = fields[5];
        if (!decomposition.empty() && decomposition.front() != '<') {
            std::stringstream parts(decomposition);
            std::string part;
            while (parts >> part) inCanonicalDecompositions.insert(static_cast<char32_t>(std::stoul(part, nullptr, 16)));
        }
        if (fields[3] == "230" && decomposition.empty()) candidates.emplace_back(cp, true);
    }
    std::vector<char32_t> result;
    for (const auto& [cp, _] : candidates) {
        if (!inCanonicalDecompositions.contains(cp)) result.push_back(cp);
    }
    return result;
}

std::u32string cluster(std::initializer_list<char32_t> diacritics) {
    std::u32string text(1, KittyPlaceholder::placeholderCharacter);
    text.append(diacritics);
    return text;
}

Attribute withColors(Color fg, std::optional<Color> underline = std::nullopt) {
    Attribute attribute;
    attribute.fg = fg;
    attribute.underlineColor = underline;
    return attribute;
}

constexpr char32_t d0 = 0x0305, d1 = 0x030D, d2 = 0x030E, d3 = 0x0310;

} // namespace

TEST(KittyPlaceholderDiacritics, TableHoldsThePublishedPointsAndMatchesTheDerivationFromUnicodeData) {
    const auto& table = KittyPlaceholder::diacritics();
    ASSERT_EQ(table.size(), 297u);
    const std::vector<char32_t> firstTwelve = {0x0305, 0x030D, 0x030E, 0x0310, 0x0312, 0x033D,
                                               0x033E, 0x033F, 0x0346, 0x034A, 0x034B, 0x034C};
    EXPECT_EQ(std::vector<char32_t>(table.begin(), table.begin() + 12), firstTwelve);
    EXPECT_EQ(table[294], 0x1D242u);
    EXPECT_EQ(table[295], 0x1D243u);
    EXPECT_EQ(table[296], 0x1D244u);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));

    const std::vector<char32_t> derived = derivedDiacritics();
    EXPECT_EQ(std::vector<char32_t>(table.begin(), table.end()), derived);

    for (size_t i = 0; i < table.size(); i++) EXPECT_EQ(KittyPlaceholder::diacriticIndex(table[i]), int64_t(i));
    EXPECT_FALSE(KittyPlaceholder::diacriticIndex(0x0301)); // composes (e acute), so not in the list
    EXPECT_FALSE(KittyPlaceholder::diacriticIndex(U'A'));
}

TEST(KittyPlaceholderDecoder, SingleCells) {
    const Attribute plain = withColors(Color::ansi256(42));
    EXPECT_FALSE(KittyPlaceholderDecoder::decode(U"A", plain, 0, 0, std::nullopt, std::nullopt));
    EXPECT_FALSE(KittyPlaceholderDecoder::decode(U"", plain, 0, 0, std::nullopt, std::nullopt));
    // The placeholder must come first; a diacritic before it is some other cluster.
    EXPECT_FALSE(KittyPlaceholderDecoder::decode(std::u32string{d0, KittyPlaceholder::placeholderCharacter}, plain, 0,
                                                 0, std::nullopt, std::nullopt));

    struct Case {
        std::u32string text;
        Attribute attribute;
        int64_t row, col;
        uint32_t imageId, placementId;
        int64_t msb;
    };
    const Case cases[] = {
        {cluster({}), plain, 0, 0, 42, 0, 0},
        {cluster({d0, d1}), plain, 0, 1, 42, 0, 0},
        {cluster({d2, d0, d3}), plain, 2, 0, (3u << 24) | 42, 0, 3},
        // Further diacritics after the third are ignored.
        {cluster({d1, d2, d0, d3}), plain, 1, 2, 42, 0, 0},
        // Marks outside the list are skipped and do not count.
        {cluster({0x0301, d1, 0x0301, d2}), plain, 1, 2, 42, 0, 0},
        {cluster({}), withColors(Color::trueColor(1, 2, 3)), 0, 0, 1 * 65536 + 2 * 256 + 3, 0, 0},
        {cluster({}), withColors(Color::defaultColor()), 0, 0, 0, 0, 0},
        {cluster({}), withColors(Color::defaultInvertedColor()), 0, 0, 0, 0, 0},
        {cluster({}), withColors(Color::ansi256(5), Color::ansi256(7)), 0, 0, 5, 7, 0},
        {cluster({}), withColors(Color::ansi256(5), Color::trueColor(0x12, 0x34, 0x56)), 0, 0, 5, 0x123456, 0},
        {cluster({}), withColors(Color::ansi256(5), Color::defaultColor()), 0, 0, 5, 0, 0},
        // Position 296 as the third diacritic: msb keeps 296, the id's top byte is capped at 255.
        {cluster({d0, d0, 0x1D244}), withColors(Color::trueColor(0xAA, 0xBB, 0xCC)), 0, 0, 0xFFAABBCC, 0, 296},
    };
    for (const Case& c : cases) {
        const auto cell = KittyPlaceholderDecoder::decode(c.text, c.attribute, 4, 9, std::nullopt, std::nullopt);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->row, 4);
        EXPECT_EQ(cell->col, 9);
        EXPECT_EQ(cell->placeholderRow, c.row) << cell->imageId;
        EXPECT_EQ(cell->placeholderCol, c.col) << cell->imageId;
        EXPECT_EQ(cell->imageId, c.imageId);
        EXPECT_EQ(cell->placementId, c.placementId);
        EXPECT_EQ(cell->msb, c.msb);
    }
}

// A row decoded left to right the way the view does it: each cell gets the previous decoded cell and its
// attribute, or nothing after a cell that was not a placeholder.
std::vector<std::optional<KittyPlaceholderCell>> decodeRow(
    const std::vector<std::pair<std::u32string, Attribute>>& cells, int64_t row = 3) {
    std::vector<std::optional<KittyPlaceholderCell>> out;
    std::optional<KittyPlaceholderCell> previous;
    std::optional<Attribute> previousAttribute;
    for (size_t col = 0; col < cells.size(); col++) {
        auto cell = KittyPlaceholderDecoder::decode(cells[col].first, cells[col].second, row, int64_t(col), previous,
                                                    previousAttribute);
        previous = cell;
        previousAttribute = cell ? std::optional<Attribute>(cells[col].second) : std::nullopt;
        out.push_back(cell);
    }
    return out;
}

TEST(KittyPlaceholderDecoder, RunsContinueByPositionAndColours) {
    const Attribute image7 = withColors(Color::ansi256(7), Color::ansi256(2));
    const Attribute image8 = withColors(Color::ansi256(8), Color::ansi256(2));
    const Attribute otherPlacement = withColors(Color::ansi256(7), Color::ansi256(3));
    const Attribute noPlacement = withColors(Color::ansi256(7));

    // Row 1, column 2 with msb 5, then bare cells count the columns up and inherit the msb.
    auto cells = decodeRow({{cluster({d1, d2, 0x033D}), image7}, {cluster({}), image7}, {cluster({}), image7},
                            {cluster({}), image7}});
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(cells[i]);
        EXPECT_EQ(cells[i]->placeholderRow, 1);
        EXPECT_EQ(cells[i]->placeholderCol, 2 + i);
        EXPECT_EQ(cells[i]->msb, 5);
        EXPECT_EQ(cells[i]->imageId, (5u << 24) | 7);
        EXPECT_EQ(cells[i]->placementId, 2u);
    }

    struct Case {
        const char* what;
        Attribute second;
        std::u32string secondText;
        int64_t row, col, msb;
    };
    const Case breaks[] = {
        {"a different foreground starts again", image8, cluster({}), 0, 0, 0},
        {"a different underline colour starts again", otherPlacement, cluster({}), 0, 0, 0},
        {"an underline colour against none starts again", noPlacement, cluster({}), 0, 0, 0},
        {"a row diacritic equal to the previous row continues", image7, cluster({d1}), 1, 4, 5},
        {"a row diacritic that differs gets column 0", image7, cluster({d3}), 3, 0, 0},
        {"row and the next column continue with the msb", image7, cluster({d1, 0x0312}), 1, 4, 5},
        {"row and a column that skips lose the msb", image7, cluster({d1, 0x033D}), 1, 5, 0},
        {"three diacritics set everything", image7, cluster({d0, d0, d1}), 0, 0, 1},
    };
    for (const Case& c : breaks) {
        auto row = decodeRow({{cluster({d1, d3, 0x033D}), image7}, {c.secondText, c.second}});
        ASSERT_TRUE(row[1]) << c.what;
        EXPECT_EQ(row[1]->placeholderRow, c.row) << c.what;
        EXPECT_EQ(row[1]->placeholderCol, c.col) << c.what;
        EXPECT_EQ(row[1]->msb, c.msb) << c.what;
    }

    // A cell that is not a placeholder breaks the run; so does a gap or another row.
    auto gap = decodeRow({{cluster({d1, d1}), image7}, {U"x", image7}, {cluster({}), image7}});
    EXPECT_FALSE(gap[1]);
    EXPECT_EQ(gap[2]->placeholderCol, 0);
    const auto first = KittyPlaceholderDecoder::decode(cluster({d1, d1}), image7, 3, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(KittyPlaceholderDecoder::decode(cluster({}), image7, 3, 2, first, image7)->placeholderCol, 0);
    EXPECT_EQ(KittyPlaceholderDecoder::decode(cluster({}), image7, 4, 1, first, image7)->placeholderCol, 0);
    // A previous cell without its attribute cannot be continued.
    EXPECT_EQ(KittyPlaceholderDecoder::decode(cluster({}), image7, 3, 1, first, std::nullopt)->placeholderCol, 0);
}
