// Test labels: ondrel
// Rows that go into the history keep their cells in a compact form. A compact row must read, and take every
// edit, exactly as the same row with all its cells: rows of every kind a history holds (a shell line, colour
// runs, wide characters, grapheme clusters, links and prompt codes, one repeated cell) are compacted, read
// every way a row can be read, and given each edit of the table, both fresh and after a read decoded them,
// and compared byte for byte with a copy that kept its cells. A terminal's history is compacted as it scrolls
// off the screen, reads as a screen that kept it shows it, and comes back whole when the full ring reuses it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Interpreter/TerminalTextExtraction.h"
#include "Ondrel/Search/SearchService.h"
#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;

namespace {

constexpr int64_t fixtureCols = 40;

CharData textCell(char c, Attribute attribute = {}) { return CharData(attribute, static_cast<int32_t>(c), 1); }

Attribute runColours(uint8_t fg, uint8_t bg) {
    Attribute a;
    a.fg = Attribute::Color::ansi256(fg);
    a.bg = Attribute::Color::ansi256(bg);
    return a;
}

// "short text" and blank cells after it, the way a shell line ends.
BufferLineRef shortRow() {
    auto line = BufferLine::make(fixtureCols);
    const std::string text = "short text";
    for (size_t i = 0; i < text.size(); i++) line->set(int64_t(i), textCell(text[i]));
    return line;
}

// Four runs of ten letters, each in its own colours, filling the row.
BufferLineRef colourRunsRow() {
    auto line = BufferLine::make(fixtureCols);
    for (int64_t i = 0; i < fixtureCols; i++) {
        line->set(i, textCell(char('A' + i % 26), runColours(uint8_t(16 + i / 10), 200)));
    }
    return line;
}

// Ideographs of two columns, each followed by its continuation cell, in colour; then blanks.
BufferLineRef wideRow() {
    auto line = BufferLine::make(fixtureCols);
    const Attribute green = runColours(2, 0);
    for (int64_t i = 0; i < 24; i += 2) {
        line->set(i, CharData(green, 0x4E2D + int32_t(i), 2));
        line->set(i + 1, CharData(green, 0, 0));
    }
    return line;
}

// An interned cluster, an emoji past U+FFFF, a hyperlink, prompt and input codes, an underline colour and a
// coloured blank tail.
BufferLineRef richRow() {
    Attribute underlined = runColours(5, 6);
    underlined.style = CharacterStyle::underline;
    underlined.underlineStyle = UnderlineStyle::curly;
    underlined.underlineColor = Attribute::Color::trueColor(1, 2, 3);
    auto line = BufferLine::make(fixtureCols, CharData(runColours(7, 1), 0, 1));
    CharData prompt = textCell('$');
    prompt.semanticContentCode = 1;
    line->set(0, prompt);
    CharData cluster(underlined, CharData::graphemeIndexBase + 1, 1);
    cluster.semanticContentCode = 5;
    line->set(2, cluster);
    line->set(3, CharData(underlined, 0x1F600, 2));
    line->set(4, CharData(underlined, 0, 0));
    for (int64_t i = 6; i < 14; i++) {
        CharData linked = textCell(char('a' + i), runColours(4, 0));
        linked.payload = TinyAtom{7};
        linked.semanticContentCode = 6;
        line->set(i, linked);
    }
    line->set(15, CharData(Attribute{}, 0x301, 0));
    return line;
}

// Every cell the same coloured blank.
BufferLineRef repeatedRow() { return BufferLine::make(fixtureCols, CharData(runColours(3, 4), 0, 1)); }

// A wide row of many short runs: more than the compact form's scan notes on its first pass.
BufferLineRef manyRunsRow() {
    auto line = BufferLine::make(200);
    for (int64_t i = 0; i < 200; i++) line->set(i, textCell(char('!' + i % 90), runColours(uint8_t(i / 3 % 7), 9)));
    return line;
}

const std::vector<std::pair<const char*, std::function<BufferLineRef()>>>& compactionFixtures() {
    static const std::vector<std::pair<const char*, std::function<BufferLineRef()>>> table = {
        {"a shell line", shortRow},
        {"colour runs", colourRunsRow},
        {"wide characters", wideRow},
        {"clusters, links and prompt codes", richRow},
        {"one repeated cell", repeatedRow},
        {"many short runs", manyRunsRow},
    };
    return table;
}

// Every field; with `sameLinks` false, only whether a cell has a link (two terminals number links apart).
bool sameCellFields(const CharData& a, const CharData& b, bool sameLinks = true) {
    const bool links = sameLinks ? a.payload.code == b.payload.code : (a.payload.code == 0) == (b.payload.code == 0);
    return a.code == b.code && a.width == b.width && links && a.semanticContentCode == b.semanticContentCode &&
           a.attribute == b.attribute;
}

bool sameRowCells(const BufferLine& a, const BufferLine& b, bool sameLinks = true) {
    if (a.count() != b.count()) return false;
    const std::vector<CharData> x = a.getData(), y = b.getData();
    for (size_t i = 0; i < x.size(); i++) {
        if (!sameCellFields(x[i], y[i], sameLinks)) return false;
    }
    return true;
}

std::string cellFields(const CharData& cell) {
    return std::to_string(cell.code) + "/" + std::to_string(cell.width) + "/" + std::to_string(cell.payload.code) +
           "/" + std::to_string(cell.semanticContentCode) + "/" + cell.attribute.toSgr();
}

// The row compacted, and whether it had to be read first (which decodes its cells).
BufferLineRef compactedCopy(const BufferLineRef& whole, bool readFirst) {
    BufferLineRef line = BufferLine::from(*whole);
    line->compact();
    if (readFirst) (void)(*line)[0];
    return line;
}

} // namespace

TEST(BufferLineCompaction, ACompactRowReadsEveryWayAsTheRowItWas) {
    for (const auto& [name, make] : compactionFixtures()) {
        const BufferLineRef whole = make();
        const BufferLineRef line = BufferLine::from(*whole);
        const uint64_t generation = line->generation();
        line->compact();
        ASSERT_TRUE(line->isCompact()) << name;
        const size_t compactBytes = line->cellBytes();
        EXPECT_LT(compactBytes * 2, whole->cellBytes()) << name << ": the compact form is the point";
        EXPECT_EQ(line->generation(), generation) << name << ": compacting changes nothing a renderer keys on";

        // Reads that leave the compact form alone.
        EXPECT_TRUE(sameRowCells(*whole, *line)) << name;
        const int64_t count = whole->count();
        std::vector<CharData> scratch;
        const std::span<const CharData> cells = line->readCells(scratch);
        ASSERT_EQ(int64_t(cells.size()), count) << name;
        for (int64_t i = 0; i < count; i++) {
            EXPECT_EQ(cellFields(line->cell(i)), cellFields((*whole)[i])) << name << " cell " << i;
            EXPECT_TRUE(sameCellFields(cells[size_t(i)], (*whole)[i])) << name << " cell " << i;
            EXPECT_EQ(line->hasContent(i), whole->hasContent(i)) << name << " cell " << i;
        }
        EXPECT_EQ(cellFields(line->cell(count + 5)), cellFields(whole->cell(count + 5))) << name << ": past the end";
        EXPECT_EQ(line->getTrimmedLength(), whole->getTrimmedLength()) << name;
        EXPECT_EQ(line->hasAnyContent(), whole->hasAnyContent()) << name;
        EXPECT_EQ(line->hasPayload(), whole->hasPayload()) << name;
        for (bool trim : {false, true}) {
            for (bool skip : {false, true}) {
                EXPECT_EQ(line->translateToString(trim, 1, -1, skip), whole->translateToString(trim, 1, -1, skip))
                    << name << " trim " << trim << " skip " << skip;
            }
        }
        EXPECT_EQ(line->debugDescription(), whole->debugDescription()) << name;
        EXPECT_TRUE(sameRowCells(*BufferLine::from(*line), *whole)) << name << ": a copy of a compact row";
        // Spans copied out of it, starting inside runs and in the tail, as a reflow copies them.
        for (const auto& [from, to, len] : std::vector<std::tuple<int64_t, int64_t, int64_t>>{
                 {0, 0, fixtureCols}, {3, 1, 9}, {7, 20, 20}, {13, 0, 27}, {35, 2, 5}}) {
            auto fromCompact = BufferLine::make(count);
            auto fromWhole = BufferLine::make(count);
            fromCompact->copyFrom(*line, from, to, len);
            fromWhole->copyFrom(*whole, from, to, len);
            EXPECT_TRUE(sameRowCells(*fromCompact, *fromWhole)) << name << ": copied from " << from;
        }
        EXPECT_EQ(line->cellBytes(), compactBytes) << name << ": none of these reads kept cells decoded";

        // A read by reference decodes the row; letting the cells go leaves it compact and the same.
        EXPECT_TRUE(sameCellFields((*line)[count + 5], (*whole)[count + 5])) << name;
        for (int64_t i = 0; i < count; i++) {
            EXPECT_TRUE(sameCellFields((*line)[i], (*whole)[i])) << name << " cell " << i;
        }
        EXPECT_GT(line->cellBytes(), compactBytes) << name;
        EXPECT_TRUE(line->isCompact()) << name;
        line->releaseDecoded();
        EXPECT_EQ(line->cellBytes(), compactBytes) << name;
        EXPECT_TRUE(sameRowCells(*whole, *line)) << name;
    }

    // A row whose cells all differ in more than their character is not worth compacting.
    auto varied = BufferLine::make(fixtureCols);
    for (int64_t i = 0; i < fixtureCols; i++) varied->set(i, textCell('x', runColours(uint8_t(i), uint8_t(i))));
    varied->compact();
    EXPECT_FALSE(varied->isCompact());
}

TEST(BufferLineCompaction, EveryEditOfACompactRowGivesWhatItGivesAWholeRow) {
    Attribute blue;
    blue.fg = Attribute::Color::ansi256(4);
    const CharData fill = textCell(' ', blue);
    const std::vector<std::pair<const char*, std::function<void(BufferLine&)>>> edits = {
        {"set inside the row", [](BufferLine& l) { l.set(3, textCell('Q')); }},
        {"set in the tail", [](BufferLine& l) { l.set(30, textCell('Q')); }},
        {"set past the end", [](BufferLine& l) { l.set(fixtureCols + 2, textCell('Q')); }},
        {"fill", [&](BufferLine& l) { l.fill(fill); }},
        {"fill a range in the tail", [&](BufferLine& l) { l.fill(fill, 25, 5); }},
        {"replace cells across the row", [&](BufferLine& l) { l.replaceCells(8, 14, fill); }},
        {"clear", [&](BufferLine& l) { l.clear(blue); }},
        {"insert cells", [&](BufferLine& l) { l.insertCells(2, 3, fixtureCols - 1, fill); }},
        {"delete cells", [&](BufferLine& l) { l.deleteCells(2, 3, fixtureCols - 1, fill); }},
        {"grow with blank cells", [](BufferLine& l) { l.resize(fixtureCols + 20, CharData::Null); }},
        {"grow with other cells", [&](BufferLine& l) { l.resize(fixtureCols + 20, fill); }},
        {"shrink within the tail", [](BufferLine& l) { l.resize(30, CharData::Null); }},
        {"shrink into the text", [](BufferLine& l) { l.resize(5, CharData::Null); }},
        {"shrink, then grow back", [](BufferLine& l) {
             l.resize(5, CharData::Null);
             l.resize(fixtureCols + 10, CharData::Null);
         }},
        {"grow with blank cells, then shrink", [](BufferLine& l) {
             l.resize(fixtureCols + 10, CharData::Null);
             l.resize(fixtureCols - 3, CharData::Null);
         }},
        {"copy a span from another row", [](BufferLine& l) {
             const BufferLineRef other = colourRunsRow();
             l.copyFrom(*other, 0, 20, 8);
         }},
        {"copy a span within the row", [](BufferLine& l) { l.copyFrom(l, 0, 15, 12); }},
        {"copy a whole row", [](BufferLine& l) { l.copyFrom(*BufferLine::make(fixtureCols, textCell('z'))); }},
    };
    for (const auto& [rowName, make] : compactionFixtures()) {
        for (bool readFirst : {false, true}) {
            for (const auto& [name, edit] : edits) {
                const BufferLineRef whole = make();
                const BufferLineRef line = compactedCopy(whole, readFirst);
                const std::string what = std::string(rowName) + (readFirst ? ", read, " : ", ") + name;
                const uint64_t generation = line->generation();
                edit(*whole);
                edit(*line);
                EXPECT_GT(line->generation(), generation) << what;
                EXPECT_TRUE(sameRowCells(*whole, *line)) << what << ": " << line->translateToString() << " | "
                                                      << whole->translateToString();
                EXPECT_EQ(line->getTrimmedLength(), whole->getTrimmedLength()) << what;
                // An edited row holds what was written, also once decoded cells are let go.
                line->releaseDecoded();
                EXPECT_TRUE(sameRowCells(*whole, *line)) << what << ", after letting decoded cells go";
                for (int64_t i = 0; i < line->count(); i++) {
                    ASSERT_TRUE(sameCellFields((*line)[i], (*whole)[i])) << what << " cell " << i;
                }
            }
        }
    }

    // Copying out of a compact row leaves it compact and holding no cells.
    const BufferLineRef source = BufferLine::from(*shortRow());
    source->compact();
    const size_t compactBytes = source->cellBytes();
    auto target = BufferLine::make(fixtureCols);
    target->copyFrom(*source, 0, 0, fixtureCols);
    EXPECT_EQ(source->cellBytes(), compactBytes);
    EXPECT_EQ(target->translateToString(true), "short text");
    // Growing with the tail's own cell keeps the compact form: a history rewrapped wider stays small.
    source->resize(fixtureCols * 2, CharData::Null);
    EXPECT_TRUE(source->isCompact());
    EXPECT_EQ(source->cellBytes(), compactBytes);
    EXPECT_EQ(source->count(), fixtureCols * 2);
    EXPECT_EQ(source->translateToString(true), "short text");
}

TEST(BufferLineCompaction, TheHistoryOfATerminalIsKeptCompactAndWhole) {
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
        EXPECT_TRUE(line.isCompact()) << "row " << row;
        EXPECT_LT(line.cellBytes(), 80u) << "row " << row;
        EXPECT_EQ(line.count(), 80);
    }
    // The rows on the screen keep all their cells: they are written to.
    EXPECT_FALSE(buffer.lines()[buffer.yBase()]->isCompact());
    EXPECT_EQ(buffer.lines()[buffer.yBase()]->translateToString(true), "197");
}

TEST(BufferLineCompaction, AColouredHistoryReadsAsAScreenThatKeptItShowsIt) {
    // Coloured lines with wide characters and a link: the same output into a screen tall enough to keep it
    // all, and into a short screen that hands it to its history.
    std::string output;
    for (int i = 0; i < 60; i++) {
        output += "\x1b[38;5;" + std::to_string(16 + i) + ";48;5;" + std::to_string(100 + i % 7) + "mline " +
                  std::to_string(i) + " \x1b[1;4m中文\x1b[22;24m ";
        if (i % 5 == 0) output += "\x1b]8;;https://example.org/" + std::to_string(i) + "\x1b\\link\x1b]8;;\x1b\\";
        output += std::string(size_t(i % 30), '=') + "\x1b[0m\r\n";
    }
    auto delegate = std::make_shared<OndrelTest::RecordingTerminalDelegate>();
    auto terminalWith = [&](int64_t rows) {
        TerminalOptions options;
        options.cols = 60;
        options.rows = rows;
        options.scrollback = 200;
        auto terminal = std::make_unique<Terminal>(delegate, options);
        terminal->feed(output);
        return terminal;
    };
    const auto tall = terminalWith(70);
    const auto shortScreen = terminalWith(5);
    Buffer& kept = tall->getBuffer();
    Buffer& history = shortScreen->getBuffer();
    ASSERT_EQ(kept.yBase(), 0);
    ASSERT_EQ(history.yBase(), 56);

    for (int64_t row = 0; row < history.yBase(); row++) {
        const BufferLine& line = *history.lines()[row];
        ASSERT_TRUE(line.isCompact()) << "row " << row;
        EXPECT_LT(line.cellBytes() * 4, kept.lines()[row]->cellBytes()) << "row " << row;
        EXPECT_TRUE(sameRowCells(line, *kept.lines()[row], false))
            << "row " << row << ": " << line.translateToString(true);
    }

    // Searching the history, and copying all of it, read every row without keeping their cells decoded.
    size_t compactBytes = 0;
    for (int64_t row = 0; row < history.yBase(); row++) compactBytes += history.lines()[row]->cellBytes();
    EXPECT_EQ(getText(*shortScreen, Position(0, 0), Position(59, 59)),
              getText(*tall, Position(0, 0), Position(59, 59)));
    SearchService search(std::shared_ptr<Terminal>(shortScreen.get(), [](Terminal*) {}));
    const std::optional<SearchResult> found = search.findNext("line 7 中文");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->row, 7);
    EXPECT_EQ(found->col, 0);
    size_t afterwards = 0;
    for (int64_t row = 0; row < history.yBase(); row++) afterwards += history.lines()[row]->cellBytes();
    EXPECT_EQ(afterwards, compactBytes);

    // Rows the view reads while scrolled back are decoded until the viewport moves on.
    history.setYDisp(10);
    for (int64_t row = 10; row < 15; row++) EXPECT_EQ((*history.lines()[row])[6].code, kept.lines()[row]->cell(6).code);
    EXPECT_GT(history.lines()[10]->cellBytes(), kept.lines()[10]->cellBytes() / 2);
    history.setYDisp(20);
    afterwards = 0;
    for (int64_t row = 0; row < history.yBase(); row++) afterwards += history.lines()[row]->cellBytes();
    EXPECT_EQ(afterwards, compactBytes);

    // The links in the history stay alive through a collection of unused ones.
    const size_t links = shortScreen->payloadCodes.size();
    ASSERT_EQ(links, 12u);
    shortScreen->garbageCollectPayload();
    EXPECT_EQ(shortScreen->payloadCodes.size(), links);
    EXPECT_TRUE(sameRowCells(*history.lines()[5], *kept.lines()[5], false));
}

TEST(BufferLineCompaction, EditedRowsCompactToWhatTheyHold) {
    // Rows written, then edited on the screen before they leave it: compacting finds their trailing run from
    // what the edits touched, so every edit must leave the row reading the same once compact.
    Attribute blue;
    blue.bg = Attribute::Color::ansi256(4);
    const CharData fill = textCell(' ', blue);
    const std::vector<std::pair<const char*, std::function<void(BufferLine&)>>> edits = {
        {"nothing", [](BufferLine&) {}},
        {"set the last cell", [](BufferLine& l) { l.set(fixtureCols - 1, textCell('Q')); }},
        {"set far into the tail", [](BufferLine& l) { l.set(33, textCell('Q')); }},
        {"set past the end", [](BufferLine& l) { l.set(fixtureCols + 2, textCell('Q')); }},
        {"fill", [&](BufferLine& l) { l.fill(fill); }},
        {"fill a range in the tail", [&](BufferLine& l) { l.fill(fill, 25, 5); }},
        {"fill to the end", [&](BufferLine& l) { l.fill(fill, 30, fixtureCols); }},
        {"replace cells in the tail", [&](BufferLine& l) { l.replaceCells(20, 24, fill); }},
        {"clear, then write", [&](BufferLine& l) {
             l.clear(blue);
             l.set(2, textCell('w'));
         }},
        {"insert cells, text pushed into the tail", [&](BufferLine& l) { l.insertCells(0, 20, fixtureCols - 1, fill); }},
        {"insert cells within a margin", [](BufferLine& l) { l.insertCells(1, 4, 30, textCell('i')); }},
        {"delete cells, other cells brought in", [&](BufferLine& l) { l.deleteCells(0, 2, fixtureCols - 1, fill); }},
        {"grow with other cells", [&](BufferLine& l) { l.resize(fixtureCols + 20, fill); }},
        {"shrink into the text", [](BufferLine& l) { l.resize(5, CharData::Null); }},
        {"copy a span into the tail", [](BufferLine& l) { l.copyFrom(*colourRunsRow(), 0, 28, 8); }},
        {"copy a span within the row, into the tail", [](BufferLine& l) { l.copyFrom(l, 0, 25, 12); }},
        {"copy a whole row", [](BufferLine& l) { l.copyFrom(*colourRunsRow()); }},
    };
    for (const auto& [rowName, make] : compactionFixtures()) {
        for (const auto& [name, edit] : edits) {
            const std::string what = std::string(rowName) + ", " + name;
            const BufferLineRef line = make();
            edit(*line);
            const BufferLineRef whole = BufferLine::from(*line);
            for (const BufferLineRef& compacted : {line, BufferLine::from(*line)}) {
                compacted->compact();
                EXPECT_TRUE(sameRowCells(*whole, *compacted)) << what << ": " << compacted->translateToString();
                compacted->releaseDecoded();
                for (int64_t i = 0; i < whole->count(); i++) {
                    ASSERT_EQ(cellFields(compacted->cell(i)), cellFields(whole->cell(i))) << what << " cell " << i;
                }
            }
        }
    }
}

TEST(BufferLineCompaction, AFullHistoryThatReusesItsRowsReadsAsOneThatNeverFilled) {
    // The rows a full history reuses for new bottom lines take the cell blocks of rows that just left the
    // screen: long lines, short ones, blank ones, lines in colour, lines that wrap and lines erased in another
    // background, one after the other, must read the same as in a history that never had to reuse a row.
    std::string output;
    for (int i = 0; i < 300; i++) {
        switch (i % 9) {
        case 0: output += std::string(30, char('A' + i % 26)) + "\r\n"; break;
        case 1: output += "x\r\n"; break;
        case 2: output += "\r\n"; break;
        case 3: output += "\x1b[44m\r\n\x1b[0m"; break;
        case 4: output += "\x1b[41mred " + std::to_string(i) + "\x1b[K\x1b[0m\r\n"; break;
        case 5: output += std::string(45, '=') + std::to_string(i) + "\r\n"; break;
        case 6: output += "\x1b[38;5;" + std::to_string(i % 200) + "m中文 " + std::to_string(i) + "\x1b[0m\r\n"; break;
        case 7: output += "\x1b[43m\x1b[2K\x1b[0mpadded\r\n"; break;
        default: output += std::string(size_t(i % 31), '.') + "\r\n"; break;
        }
    }
    auto delegate = std::make_shared<OndrelTest::RecordingTerminalDelegate>();
    auto terminalWith = [&](int64_t scrollback) {
        TerminalOptions options;
        options.cols = 30;
        options.rows = 4;
        options.scrollback = scrollback;
        auto terminal = std::make_unique<Terminal>(delegate, options);
        terminal->feed(output);
        return terminal;
    };
    const auto reusing = terminalWith(7);
    const auto keeping = terminalWith(1000);
    auto& small = reusing->getBuffer().lines();
    auto& large = keeping->getBuffer().lines();
    ASSERT_TRUE(small.isFull());
    ASSERT_FALSE(large.isFull());
    const int64_t offset = large.count() - small.count();
    for (int64_t row = 0; row < small.count(); row++) {
        EXPECT_TRUE(sameRowCells(*small[row], *large[offset + row]))
            << "row " << row << ": " << small[row]->translateToString() << " | "
            << large[offset + row]->translateToString();
    }
}

TEST(BufferLineCompaction, AResizedHistoryReflowsAsAScreenThatKeptItAndStaysCompact) {
    // Long coloured lines that wrap, then resized narrower and wider: a short screen whose rows went into
    // the history rewraps them as a tall screen that kept them all on show does.
    std::string output;
    for (int i = 0; i < 30; i++) {
        output += "\x1b[38;5;" + std::to_string(20 + i) + "m" + std::to_string(i) + ":";
        for (int c = 0; c < 10 + (i * 13) % 90; c++) output += char('a' + (i + c) % 26);
        output += (i % 4 == 0 ? "寬字" : "") + std::string("\x1b[0m\r\n");
    }
    auto delegate = std::make_shared<OndrelTest::RecordingTerminalDelegate>();
    auto terminalWith = [&](int64_t rows) {
        TerminalOptions options;
        options.cols = 50;
        options.rows = rows;
        options.scrollback = 500;
        auto terminal = std::make_unique<Terminal>(delegate, options);
        terminal->feed(output);
        return terminal;
    };
    const auto tall = terminalWith(200);
    const auto shortScreen = terminalWith(4);
    auto allText = [](Terminal& terminal) {
        Buffer& b = terminal.getBuffer();
        std::string text;
        for (int64_t row = 0; row < b.lines().count(); row++) {
            text += b.lines()[row]->translateToString(true) + (b.lines()[row]->isWrapped() ? "+" : "|");
        }
        return text;
    };
    auto trimmedOfBlankRows = [](std::string text) {
        while (text.size() >= 1 && text.back() == '|' && (text.size() == 1 || text[text.size() - 2] == '|')) {
            text.pop_back();
        }
        return text;
    };
    for (const auto& [newCols, name] : std::vector<std::pair<int, const char*>>{{23, "narrower"}, {71, "wider"}}) {
        tall->resize(newCols, 200);
        shortScreen->resize(newCols, 4);
        EXPECT_EQ(trimmedOfBlankRows(allText(*shortScreen)), trimmedOfBlankRows(allText(*tall))) << name;
        Buffer& history = shortScreen->getBuffer();
        ASSERT_GT(history.yBase(), 20) << name;
        for (int64_t row = 0; row < history.yBase(); row++) {
            const BufferLine& line = *history.lines()[row];
            EXPECT_TRUE(line.isCompact()) << name << " row " << row;
            EXPECT_EQ(line.count(), newCols) << name << " row " << row;
            EXPECT_LT(line.cellBytes(), size_t(newCols) * sizeof(CharData)) << name << " row " << row;
        }
    }
}
