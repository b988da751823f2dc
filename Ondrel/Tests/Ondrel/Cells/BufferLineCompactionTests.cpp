// Test labels: ondrel
// Rows that go into the history keep only their cells before the trailing run of equal cells. A compacted row
// must read, and take every edit, exactly as the same row with all its cells: each edit of the table is made
// to both and the cells compared. A terminal's history rows are compacted as they scroll off the screen, keep
// their text, and come back whole when the full ring reuses them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;

namespace {

constexpr int64_t cols = 40;

CharData letter(char c, Attribute attribute = {}) { return CharData(attribute, static_cast<int32_t>(c), 1); }

// "short text" and blank cells after it, the way a shell line ends.
BufferLineRef shortRow() {
    auto line = BufferLine::make(cols);
    const std::string text = "short text";
    for (size_t i = 0; i < text.size(); i++) line->set(int64_t(i), letter(text[i]));
    return line;
}

bool sameCells(const BufferLine& a, const BufferLine& b) {
    if (a.count() != b.count()) return false;
    const std::vector<CharData> x = a.getData(), y = b.getData();
    for (size_t i = 0; i < x.size(); i++) {
        if (std::memcmp(&x[i], &y[i], sizeof(CharData)) != 0) return false;
    }
    return true;
}

} // namespace

TEST(BufferLineCompaction, ACompactedRowReadsAsBefore) {
    const BufferLineRef whole = shortRow();
    const BufferLineRef compacted = BufferLine::from(*whole);
    const uint64_t generation = compacted->generation();
    compacted->compact();
    EXPECT_EQ(compacted->storedCount(), 10);
    EXPECT_EQ(compacted->count(), cols);
    EXPECT_EQ(compacted->generation(), generation) << "compacting changes nothing a renderer keys on";
    EXPECT_TRUE(sameCells(*whole, *compacted));
    EXPECT_EQ(compacted->translateToString(true), "short text");
    EXPECT_EQ(compacted->translateToString(false), whole->translateToString(false));
    EXPECT_EQ(compacted->getTrimmedLength(), 10);
    EXPECT_EQ((*compacted)[cols + 5].code, (*whole)[cols + 5].code) << "reads past the end read the last cell";
    EXPECT_FALSE(compacted->hasContent(20));
    EXPECT_TRUE(BufferLine::from(*compacted)->translateToString(true) == "short text");

    // A row that ends in text, or whose blank run is short, keeps all its cells.
    auto full = BufferLine::make(cols);
    for (int64_t i = 0; i < cols; i++) full->set(i, letter(char('a' + i % 26)));
    full->compact();
    EXPECT_EQ(full->storedCount(), cols);
    auto nearlyFull = BufferLine::make(cols);
    for (int64_t i = 0; i < cols - 3; i++) nearlyFull->set(i, letter('x'));
    nearlyFull->compact();
    EXPECT_EQ(nearlyFull->storedCount(), cols);

    // A coloured blank tail is kept as its cell, and read back with its colour.
    Attribute red;
    red.bg = Attribute::Color::ansi256(1);
    auto coloured = BufferLine::make(cols, CharData(red, 0, 1));
    coloured->set(0, letter('$'));
    coloured->compact();
    EXPECT_EQ(coloured->storedCount(), 1);
    EXPECT_EQ((*coloured)[30].attribute, red);
}

TEST(BufferLineCompaction, EveryEditOfACompactedRowGivesWhatItGivesAWholeRow) {
    Attribute blue;
    blue.fg = Attribute::Color::ansi256(4);
    const CharData fill = letter(' ', blue);
    const std::vector<std::pair<const char*, std::function<void(BufferLine&)>>> edits = {
        {"set inside the stored cells", [](BufferLine& l) { l.set(3, letter('Q')); }},
        {"set in the tail", [](BufferLine& l) { l.set(30, letter('Q')); }},
        {"set past the end", [](BufferLine& l) { l.set(cols + 2, letter('Q')); }},
        {"fill", [&](BufferLine& l) { l.fill(fill); }},
        {"fill a range in the tail", [&](BufferLine& l) { l.fill(fill, 25, 5); }},
        {"replace cells across the boundary", [&](BufferLine& l) { l.replaceCells(8, 14, fill); }},
        {"clear", [&](BufferLine& l) { l.clear(blue); }},
        {"insert cells", [&](BufferLine& l) { l.insertCells(2, 3, cols - 1, fill); }},
        {"delete cells", [&](BufferLine& l) { l.deleteCells(2, 3, cols - 1, fill); }},
        {"grow with blank cells", [](BufferLine& l) { l.resize(cols + 20, CharData::Null); }},
        {"grow with other cells", [&](BufferLine& l) { l.resize(cols + 20, fill); }},
        {"shrink within the tail", [](BufferLine& l) { l.resize(20, CharData::Null); }},
        {"shrink into the stored cells", [](BufferLine& l) { l.resize(5, CharData::Null); }},
        {"copy a span from another row", [](BufferLine& l) {
             const BufferLineRef other = shortRow();
             l.copyFrom(*other, 0, 20, 8);
         }},
        {"copy a span within the row", [](BufferLine& l) { l.copyFrom(l, 0, 15, 12); }},
        {"copy a whole row", [](BufferLine& l) { l.copyFrom(*BufferLine::make(cols, letter('z'))); }},
    };
    for (const auto& [name, edit] : edits) {
        const BufferLineRef whole = shortRow();
        const BufferLineRef compacted = shortRow();
        compacted->compact();
        ASSERT_LT(compacted->storedCount(), cols);
        edit(*whole);
        edit(*compacted);
        EXPECT_TRUE(sameCells(*whole, *compacted)) << name << ": " << compacted->translateToString() << " | "
                                                   << whole->translateToString();
        EXPECT_EQ(compacted->getTrimmedLength(), whole->getTrimmedLength()) << name;
    }

    // Copying out of a compacted row leaves it compacted.
    const BufferLineRef source = shortRow();
    source->compact();
    auto target = BufferLine::make(cols);
    target->copyFrom(*source, 0, 0, cols);
    EXPECT_EQ(source->storedCount(), 10);
    EXPECT_EQ(target->translateToString(true), "short text");
    // Growing with the tail's own cell keeps the short form: a history rewrapped to a wider screen stays small.
    source->resize(cols * 2, CharData::Null);
    EXPECT_EQ(source->storedCount(), 10);
    EXPECT_EQ(source->count(), cols * 2);
}

TEST(BufferLineCompaction, TheHistoryOfATerminalIsKeptShortAndWhole) {
    auto delegate = std::make_shared<OndrelTest::RecordingTerminalDelegate>();
    TerminalOptions options;
    options.cols = 80;
    options.rows = 5;
    options.scrollback = 50;
    Terminal terminal(delegate, options);
    std::string output;
    for (int i = 1; i <= 200; i++) output += std::to_string(i) + "\r\n";
    terminal.feed(output);

    Buffer& buffer = terminal.getBuffer();
    ASSERT_TRUE(buffer.lines().isFull());
    ASSERT_EQ(buffer.yBase(), 50);
    for (int64_t row = 0; row < buffer.yBase(); row++) {
        const BufferLine& line = *buffer.lines()[row];
        // The ring reused its rows: each was cleared, written and compacted again as it left the screen.
        EXPECT_EQ(line.translateToString(true), std::to_string(147 + row)) << "row " << row;
        EXPECT_LE(line.storedCount(), 3) << "row " << row;
        EXPECT_EQ(line.count(), 80);
    }
    // The rows on the screen keep all their cells: they are written to.
    EXPECT_EQ(buffer.lines()[buffer.yBase()]->storedCount(), 80);
    EXPECT_EQ(buffer.lines()[buffer.yBase()]->translateToString(true), "197");
}
