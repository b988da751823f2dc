// Test labels: ondrel
#include <gtest/gtest.h>

#include <string>

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Support/BufferTestSupport.h"

using namespace Ondrel;
using OndrelTest::StdoutCapture;

namespace {

// Cells made here carry the default attribute, so tests that use them can compare codes and widths
// alone. For a double-width character pass width 2, then write a width 0 cell after it by hand, as
// the 0x4E2D cases do.
CharData letter(char32_t c, int8_t width = 1) { return CharData(Attribute{}, static_cast<int32_t>(c), width); }

// A row whose cells are the letters of `text` followed by null cells up to `cols`.
BufferLineRef rowOf(const std::string& text, int64_t cols) {
    // Keep `text` no longer than `cols`: set() moves an index past the end onto the last cell, so
    // "abc" in 2 columns would become "ac" and print a message on stdout.
    auto line = BufferLine::make(cols);
    // Going through unsigned char keeps a byte of 0x80 or above from being sign-extended into a
    // huge code where char is signed.
    for (size_t i = 0; i < text.size(); i++) line->set(static_cast<int64_t>(i), letter(static_cast<unsigned char>(text[i])));
    return line;
}

// Gives one character per cell, with '.' for a null cell, so columns can be read straight off the
// expected string. The cast keeps just the low byte: 0x4E2D would show as '-', so use this for
// rows of single-byte codes.
std::string codes(const BufferLine& line) {
    std::string s;
    for (int64_t i = 0; i < line.count(); i++) s += line[i].code == 0 ? '.' : static_cast<char>(line[i].code);
    return s;
}

// The smallest image that can be attached to a row. Its size is fixed and its column is the only
// state it holds.
struct TestImage : TerminalImage {
    int64_t pixelWidth() const override { return 10; }
    int64_t pixelHeight() const override { return 20; }
    int64_t col() const override { return column; }
    void setCol(int64_t c) override { column = c; }
    int64_t column = 0;
};

} // namespace

TEST(BufferLine, CreationAndIndependentCopy) {
    CharData fill = letter('x');
    auto line = BufferLine::make(4, fill, true);
    EXPECT_EQ(line->count(), 4);
    EXPECT_EQ(codes(*line), "xxxx");
    EXPECT_TRUE(line->isWrapped());
    EXPECT_EQ(line->generation(), 0u);

    auto nullLine = BufferLine::make(3);
    EXPECT_EQ(nullLine->getData().size(), 3u);
    EXPECT_EQ(nullLine->getData()[0].width, 1);
    EXPECT_EQ(nullLine->getData()[0].code, 0);

    // The row gets marks, a continuation group, a render mode and an image before the copy is
    // made, so a field that from() failed to carry over would show up below.
    line->setSemanticMark(SemanticPromptKind::initial, 1, 7);
    line->setSemanticHardContinuationGroup(3);
    line->setRenderMode(BufferLine::RenderLineMode::doubleWidth);
    line->attach(std::make_shared<TestImage>());
    // The copy takes content and presentation state but starts with both counters at 0 and no
    // owning buffer. Counter values therefore can't be compared between a row and its copy.
    auto copy = BufferLine::from(*line);
    EXPECT_EQ(copy->generation(), 0u);
    EXPECT_EQ(copy->recycleGeneration(), 0u);
    EXPECT_EQ(copy->owningBuffer(), nullptr);
    EXPECT_TRUE(copy->isWrapped());
    EXPECT_EQ(copy->renderMode(), BufferLine::RenderLineMode::doubleWidth);
    EXPECT_EQ(copy->semanticMarks().size(), 1u);
    EXPECT_EQ(copy->semanticHardContinuationGroup(), 3u);
    ASSERT_TRUE(copy->images.has_value());
    EXPECT_EQ(copy->images->size(), 1u);
    copy->set(0, letter('y'));
    EXPECT_EQ(codes(*line), "xxxx") << "the copy has its own cells";
    EXPECT_EQ(codes(*copy), "yxxx");
}

TEST(BufferLine, OutOfRangeAccessIsClampedToTheLastCell) {
    auto line = BufferLine::make(80);
    StdoutCapture capture;
    line->set(200, letter('Z'));
    // The captured text is taken before the reads below, so the expected message covers the single
    // set() call. Index 200 in an 80-column row lands on column 79.
    std::string out = capture.finish();
    EXPECT_EQ(out, "BufferLine: You passed an index out of range, adjusting to prevent crash, but you should debug\n");
    EXPECT_EQ((*line)[79].code, 'Z');
    EXPECT_EQ((*line)[500].code, 'Z');

    // A row without cells has no last cell to clamp to, so the write is dropped and the read
    // yields a null code.
    auto empty = BufferLine::make(0);
    empty->set(0, letter('a'));
    EXPECT_EQ(empty->count(), 0);
    EXPECT_EQ((*empty)[0].code, 0);
}

TEST(BufferLine, TrimmedLengthAndContent) {
    auto line = rowOf("ab", 80);
    EXPECT_EQ(line->getTrimmedLength(), 2);
    // A wide character takes two cells: its code sits in column 78 and a cell of code 0 and width
    // 0 follows it. The trimmed length must include the character's full width, 78 + 2 = 80,
    // although the last cell holds no code.
    line->set(78, letter(0x4E2D, 2));
    CharData trailing;
    trailing.setValue(0, 0);
    line->set(79, trailing);
    EXPECT_EQ(line->getTrimmedLength(), 80);

    auto spaces = rowOf("a  ", 10);
    EXPECT_EQ(spaces->getTrimmedLength(), 3) << "a trailing space counts";
    EXPECT_EQ(BufferLine::make(5)->getTrimmedLength(), 0);

    // Content and trimmed length answer different questions. A background colour alone makes a
    // cell count as content, while trimming looks for character codes.
    auto blank = BufferLine::make(5);
    EXPECT_FALSE(blank->hasAnyContent());
    CharData coloured;
    coloured.attribute.bg = Attribute::Color::ansi256(1);
    blank->set(4, coloured);
    EXPECT_TRUE(blank->hasContent(4));
    EXPECT_TRUE(blank->hasAnyContent());
    EXPECT_EQ(blank->getTrimmedLength(), 0) << "colour alone is not text";
}

TEST(BufferLine, TranslateToString) {
    auto line = rowOf("hello", 10);
    EXPECT_EQ(line->translateToString(true), "hello");
    // The end column is exclusive: 1 to 3 gives columns 1 and 2. With trimming on, a range wholly
    // beyond the text, such as 6 to 9 after five letters, gives an empty string.
    EXPECT_EQ(line->translateToString(true, 1, 3), "el");
    EXPECT_EQ(line->translateToString(true, 6, 9), "");
    // Without trimming, null cells come out as NUL bytes. The expected string needs its explicit
    // length of 4, because a plain literal would end at the first NUL.
    EXPECT_EQ(line->translateToString(false, 3, 7), std::string("lo\0\0", 4));
    EXPECT_EQ(line->translateToString(false, 4, 2), "");

    auto wide = BufferLine::make(4);
    wide->set(0, letter(0x4E2D, 2));
    CharData trailing;
    trailing.setValue(0, 0);
    wide->set(1, trailing);
    wide->set(2, letter('x'));
    // An end of -1 means the end of the row. The last flag decides whether the width 0 cell behind
    // a wide character is left out or written as a NUL, which makes the second result 3 + 1 + 1 =
    // 5 bytes.
    EXPECT_EQ(wide->translateToString(true, 0, -1, true), "\xE4\xB8\xAD" "x");
    EXPECT_EQ(wide->translateToString(true, 0, -1, false), std::string("\xE4\xB8\xAD\0x", 5));
    EXPECT_EQ(wide->translateToString(true, 1, -1, true), "x") << "a continuation cell at the start is skipped";

    auto grapheme = BufferLine::make(2);
    // Code 0x400001 is not a character by itself. Without a provider to turn the cell into text it
    // becomes a space; with one, the provider's string is used, and that may be several bytes
    // long.
    grapheme->set(0, CharData(Attribute{}, 0x400001, 1));
    EXPECT_EQ(grapheme->translateToString(true), " ");
    auto provider = [](const CharData& c) { return c.code == 0x400001 ? std::string("e\xCC\x81") : std::string("?"); };
    EXPECT_EQ(grapheme->translateToString(true, 0, -1, false, provider), "e\xCC\x81");
    EXPECT_EQ(rowOf("ab", 3)->debugDescription(), std::string("ab\0", 3));
}

TEST(BufferLine, InsertCellsWithinTheMargin) {
    auto line = rowOf("abcdefghijklmnopqrst", 20);
    line->setSemanticMark(SemanticPromptKind::initial, 6, 1);
    line->setSemanticMark(SemanticPromptKind::right, 9, 1);
    line->setSemanticMark(SemanticPromptKind::secondary, 12, 1);
    auto before = line->generation();
    // The right margin, column 9, is inclusive. Three blanks go in at column 5, f and g move to
    // columns 8 and 9, h, i and j fall off at the margin, and k onwards stays put.
    line->insertCells(5, 3, 9, letter('_'));
    EXPECT_EQ(codes(*line), "abcde___fgklmnopqrst");
    EXPECT_GT(line->generation(), before);
    const auto& marks = line->semanticMarks();
    ASSERT_EQ(marks.size(), 3u);
    // Marks move with their cells but stop at the margin: 6 + 3 = 9, and 9 + 3 = 12 is held at 9.
    // The mark at 12 lies outside the margin and keeps its column. Two marks of different kinds
    // may share a column.
    EXPECT_EQ(marks[0].column, 9);
    EXPECT_EQ(marks[0].kind, SemanticPromptKind::initial);
    EXPECT_EQ(marks[1].column, 9);
    EXPECT_EQ(marks[2].column, 12);

    auto whole = rowOf("abcdefghij", 10);
    // Only three cells remain from column 7 to the margin, so a count of 5 acts as 3.
    whole->insertCells(7, 5, 9, letter('_'));
    EXPECT_EQ(codes(*whole), "abcdefg___");
    auto wrapped = rowOf("abcdefghij", 10);
    // The margin at column 9 gives a width of 10, and 12 modulo 10 is 2.
    wrapped->insertCells(12, 1, 9, letter('_'));
    EXPECT_EQ(codes(*wrapped), "ab_cdefghi") << "the position is taken modulo the margin width";
}

TEST(BufferLine, DeleteCellsPilesMarksAtThePosition) {
    auto line = rowOf("abcdefghijklmnopqrst", 20);
    line->setSemanticMark(SemanticPromptKind::initial, 2, 1);
    line->setSemanticMark(SemanticPromptKind::right, 9, 1);
    line->setSemanticMark(SemanticPromptKind::secondary, 15, 1);
    // A count of 100 is cut to the eight cells from column 2 to the margin. The mark at 9 belonged
    // to a deleted cell and falls back to the deletion column; the one beyond the margin stays.
    line->deleteCells(2, 100, 9, letter('_'));
    EXPECT_EQ(codes(*line), "ab________klmnopqrst");
    EXPECT_EQ(line->semanticMarks()[0].column, 2);
    EXPECT_EQ(line->semanticMarks()[1].column, 2);
    EXPECT_EQ(line->semanticMarks()[2].column, 15);

    auto partial = rowOf("abcdefghij", 10);
    // Columns 1 and 2 go, d to g move left by two, and the gap opens at columns 5 and 6, just
    // inside the margin.
    partial->deleteCells(1, 2, 6, letter('_'));
    EXPECT_EQ(codes(*partial), "adefg__hij");
}

TEST(BufferLine, ResizeAndMarksClamp) {
    auto line = rowOf("abcdef", 6);
    line->setSemanticMark(SemanticPromptKind::initial, 5, 1);
    auto gen = line->generation();
    line->resize(6, letter('x'));
    EXPECT_EQ(line->generation(), gen) << "same width: nothing at all";
    line->resize(8, letter('x'));
    EXPECT_EQ(codes(*line), "abcdefxx");
    EXPECT_EQ(line->semanticMarks()[0].column, 5);
    // Narrowing keeps a mark whose cell is cut off by moving it to the new last column, here from
    // 5 to 2. At width 0 there is no column left for it, so the marks are dropped.
    line->resize(3, letter('x'));
    EXPECT_EQ(codes(*line), "abc");
    EXPECT_EQ(line->semanticMarks()[0].column, 2);
    line->resize(0, letter('x'));
    EXPECT_EQ(line->count(), 0);
    EXPECT_TRUE(line->semanticMarks().empty());
    line->resize(2, letter('y'));
    EXPECT_EQ(codes(*line), "yy");

    auto clampMe = rowOf("abc", 5);
    clampMe->setSemanticMark(SemanticPromptKind::initial, -3, 1);
    clampMe->setSemanticMark(SemanticPromptKind::right, 40, 1);
    clampMe->marksClampTo(5);
    EXPECT_EQ(clampMe->semanticMarks()[0].column, 0);
    EXPECT_EQ(clampMe->semanticMarks()[1].column, 4);
    auto noMarks = rowOf("abc", 5);
    gen = noMarks->generation();
    // With no marks on the row, shifting and clamping must leave the generation alone, since
    // nothing has changed.
    noMarks->marksShift(0, 3, 4);
    noMarks->marksClampTo(2);
    EXPECT_EQ(noMarks->generation(), gen);
}

TEST(BufferLine, SetSemanticMarkKeepsOnePerKindSorted) {
    auto line = rowOf("", 10);
    line->setSemanticMark(SemanticPromptKind::initial, 5, 1);
    line->setSemanticMark(SemanticPromptKind::right, 2, 1);
    // A second mark of the same kind replaces the first, column and group included. The list is
    // ordered by column, not by insertion, so the mark at column 2 comes first.
    line->setSemanticMark(SemanticPromptKind::initial, 8, 2);
    ASSERT_EQ(line->semanticMarks().size(), 2u);
    EXPECT_EQ(line->semanticMarks()[0], (SemanticMark{SemanticPromptKind::right, 2, 1}));
    EXPECT_EQ(line->semanticMarks()[1], (SemanticMark{SemanticPromptKind::initial, 8, 2}));
    line->setSemanticHardContinuationGroup(4);
    line->destroySemanticState();
    EXPECT_TRUE(line->semanticMarks().empty());
    EXPECT_FALSE(line->semanticHardContinuationGroup().has_value());
}

TEST(BufferLine, FillReplaceAndClear) {
    auto line = rowOf("abcdef", 6);
    // replaceCells() takes an exclusive end and cuts it to the row width, so 100 acts as 6 and 3
    // to 3 is an empty range. fill() takes a start and a length instead: 1, 2 covers columns 1 and
    // 2.
    line->replaceCells(4, 100, letter('-'));
    EXPECT_EQ(codes(*line), "abcd--");
    auto gen = line->generation();
    line->replaceCells(3, 3, letter('!'));
    EXPECT_EQ(line->generation(), gen);
    line->fill(letter('q'), 1, 2);
    EXPECT_EQ(codes(*line), "aqqd--");
    line->fill(letter('z'));
    EXPECT_EQ(codes(*line), "zzzzzz");

    line->setIsWrapped(true);
    line->setSemanticMark(SemanticPromptKind::initial, 1, 1);
    // Attaching an image changes what the row shows, so its counter moves.
    auto beforeImage = line->generation();
    line->attach(std::make_shared<TestImage>());
    EXPECT_GT(line->generation(), beforeImage);
    auto recycled = line->recycleGeneration();
    Attribute red;
    red.bg = Attribute::Color::ansi256(1);
    // Clearing gives every cell the new attribute, drops the images and raises the recycle counter
    // by one. The wrap flag and the marks survive, so a caller that wants them gone must reset
    // them itself.
    line->clear(red);
    EXPECT_EQ(line->recycleGeneration(), recycled + 1);
    EXPECT_FALSE(line->images.has_value());
    EXPECT_TRUE(line->isWrapped());
    EXPECT_EQ(line->semanticMarks().size(), 1u);
    EXPECT_EQ(line->getTrimmedLength(), 0);
    EXPECT_EQ((*line)[3].attribute, red);
    EXPECT_EQ((*line)[3].width, 1);
}

TEST(BufferLine, CopyWithinOneRowDoesNotSmear) {
    auto line = rowOf("abcdefghij", 10);
    // The arguments are source column, destination column and length. The spans overlap, so the
    // copy must act as if the source were read first: a plain left-to-right loop would give
    // "abababahij". The second case overlaps the other way.
    line->copyFrom(*line, 0, 2, 5);
    EXPECT_EQ(codes(*line), "ababcdehij");
    auto left = rowOf("abcdefghij", 10);
    left->copyFrom(*left, 3, 0, 5);
    EXPECT_EQ(codes(*left), "defghfghij");

    auto clipped = rowOf("abcdefghij", 10);
    auto source = rowOf("XYZ", 3);
    // The length is limited by both rows: the source has two cells left from column 1, and the
    // target has two from column 8.
    clipped->copyFrom(*source, 1, 8, 10);
    EXPECT_EQ(codes(*clipped), "abcdefghYZ");
    auto gen = clipped->generation();
    clipped->copyFrom(*source, -1, 0, 2);
    clipped->copyFrom(*source, 0, -1, 2);
    EXPECT_EQ(clipped->generation(), gen) << "negative columns do nothing";
}

TEST(BufferLine, CopyFromLineReusesTheBlock) {
    auto target = rowOf("abcdefgh", 8);
    target->setRenderMode(BufferLine::RenderLineMode::doubledTop);
    auto source = rowOf("xyz", 3);
    source->setIsWrapped(true);
    source->setSemanticMark(SemanticPromptKind::right, 1, 3);
    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    source->setBidiState(rtl);
    // Copying a whole line takes the source's width, wrap flag, bidi state and marks, but the
    // target keeps its own render mode.
    target->copyFrom(*source);
    EXPECT_EQ(target->count(), 3);
    EXPECT_EQ(codes(*target), "xyz");
    EXPECT_TRUE(target->isWrapped());
    EXPECT_EQ(target->bidiState(), rtl);
    EXPECT_EQ(target->semanticMarks().size(), 1u);
    EXPECT_EQ(target->renderMode(), BufferLine::RenderLineMode::doubledTop);
    // Growing again must fill with the given cell. The letters d, e and f once held in these
    // columns must not reappear.
    target->resize(6, letter('+'));
    EXPECT_EQ(codes(*target), "xyz+++");

    auto small = rowOf("ab", 2);
    small->copyFrom(*rowOf("longer", 6));
    EXPECT_EQ(codes(*small), "longer");
}

class BufferLineMarks : public ::testing::Test {
protected:
    // The viewport rows have to be filled in first, since row() dereferences the entries of
    // lines() directly.
    BufferLineMarks() : buffer(10, 5, 8, 10) { buffer.fillViewportRows(); }
    BufferLine& row(int64_t r) { return *buffer.lines()[r]; }
    Buffer buffer;
};

TEST_F(BufferLineMarks, WholeRowCopyCarriesTheOriginMark) {
    row(1).setSemanticMark(SemanticPromptKind::initial, 2, 1);
    row(1).setSemanticHardContinuationGroup(1);
    // The buffer refers to its prompt start row by shared pointer, so this names row 1 as the
    // origin. Copying the row must redirect that pointer as well as move the mark.
    buffer.semanticPromptStartLine = buffer.lines()[1];
    ASSERT_TRUE(buffer.rawSemanticOrigin().has_value());

    row(3).copyFrom(row(1), 0, 0, 10);
    EXPECT_EQ(buffer.semanticPromptStartLine.get(), &row(3));
    ASSERT_EQ(row(3).semanticMarks().size(), 1u);
    EXPECT_EQ(row(3).semanticMarks()[0].column, 2);
    EXPECT_EQ(row(3).semanticHardContinuationGroup(), 1u);
    EXPECT_TRUE(row(1).semanticMarks().empty());
    EXPECT_FALSE(row(1).semanticHardContinuationGroup().has_value());
    auto origin = buffer.rawSemanticOrigin();
    ASSERT_TRUE(origin.has_value());
    EXPECT_EQ(origin->line.get(), &row(3));
    EXPECT_EQ(origin->column, 2);
}

TEST_F(BufferLineMarks, NonOriginMarkDoesNotReplaceAnExistingOne) {
    row(0).setSemanticMark(SemanticPromptKind::initial, 1, 1);
    row(2).setSemanticMark(SemanticPromptKind::initial, 7, 2);
    buffer.semanticPromptStartLine = buffer.lines()[4];
    row(4).setSemanticMark(SemanticPromptKind::initial, 0, 3);

    // The copy covers columns 0 to 4, so the mark at 7 is not overwritten by position. It wins
    // over the incoming one of the same kind because row 0 is not the origin row.
    row(2).copyFrom(row(0), 0, 0, 5);
    ASSERT_EQ(row(2).semanticMarks().size(), 1u);
    EXPECT_EQ(row(2).semanticMarks()[0].column, 7);
    EXPECT_EQ(row(2).semanticMarks()[0].group, 2u);
    EXPECT_TRUE(row(0).semanticMarks().empty()) << "the moved mark leaves its source";
    EXPECT_EQ(buffer.semanticPromptStartLine.get(), &row(4));
}

TEST_F(BufferLineMarks, OriginMarkReplacesANonOriginMark) {
    row(0).setSemanticMark(SemanticPromptKind::initial, 3, 5);
    buffer.semanticPromptStartLine = buffer.lines()[0];
    row(2).setSemanticMark(SemanticPromptKind::initial, 1, 4);
    // Here the source is the origin row, so its mark displaces the one of the same kind at column
    // 1, even though that lies outside the copied span. Its new column is 3 - 2 + 6 = 7.
    row(2).copyFrom(row(0), 2, 6, 3);
    ASSERT_EQ(row(2).semanticMarks().size(), 1u);
    EXPECT_EQ(row(2).semanticMarks()[0], (SemanticMark{SemanticPromptKind::initial, 7, 5}));
    EXPECT_EQ(buffer.semanticPromptStartLine.get(), &row(2));
}

TEST_F(BufferLineMarks, MarksMoveWithinTheSameRow) {
    row(0).setSemanticMark(SemanticPromptKind::initial, 1, 1);
    row(0).setSemanticMark(SemanticPromptKind::right, 6, 1);
    buffer.semanticPromptStartLine = buffer.lines()[0];
    // Columns 0 to 2 go to 4 to 6. The initial mark moves from 1 to 5, the right mark at 6 is in
    // the destination and goes, and the origin pointer stays on this row.
    row(0).copyFrom(row(0), 0, 4, 3);
    ASSERT_EQ(row(0).semanticMarks().size(), 1u) << "marks in the destination span are overwritten";
    EXPECT_EQ(row(0).semanticMarks()[0], (SemanticMark{SemanticPromptKind::initial, 5, 1}));
    EXPECT_EQ(buffer.semanticPromptStartLine.get(), &row(0));
}
