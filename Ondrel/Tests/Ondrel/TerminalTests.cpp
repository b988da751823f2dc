// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using P = std::pair<int64_t, int64_t>;
using OndrelTest::optionsWithSize;
using OndrelTest::rowText;
using OndrelTest::TerminalFixture;
using OndrelTest::captured;

// Drives a Terminal directly and checks the state it leaves: sizes and modes at start, screen
// switching, palette, cell reads, replies, dirty rows, hyperlink payloads and log lines. Most
// tests build a TerminalFixture, which pairs the terminal with a recording delegate, then feed
// bytes or call a method and read back rows, the cursor or what the delegate collected. Log checks
// wrap the call in captured and first set silentLog to false, because a new terminal is silent.
// Rows and columns passed to methods count from 0, while those inside escape sequences count from
// 1.
TEST(TerminalConstruction, SizesBelowTheMinimumAreRaised) {
    TerminalFixture f(optionsWithSize(1, 0));
    EXPECT_EQ(f.terminal->cols, 2);
    EXPECT_EQ(f.terminal->rows, 1);
    EXPECT_EQ(f.terminal->getBuffer().cols(), 2);
    EXPECT_EQ(f.terminal->getBuffer().rows(), 1);
}

TEST(TerminalConstruction, StartsWithPowerOnModesAndAnEmptyAlternateScreen) {
    TerminalFixture f(optionsWithSize(100, 30));
    Terminal& t = *f.terminal;
    EXPECT_EQ(t.cols, 100);
    EXPECT_EQ(t.rows, 30);
    EXPECT_TRUE(t.wraparound());
    EXPECT_FALSE(t.insertMode());
    EXPECT_FALSE(t.originMode);
    EXPECT_FALSE(t.isCurrentBufferAlternate());
    EXPECT_EQ(t.getNormalBuffer().lines().count(), 30);
    // The alternate buffer already knows its width but holds no lines until activateAltBuffer
    // fills it.
    EXPECT_EQ(t.getAltBuffer().lines().count(), 0);
    EXPECT_EQ(t.getAltBuffer().cols(), 100);
    EXPECT_EQ(t.lastCharIndex, 0x400001);
    // Construction itself reports the mouse mode once, so a test that counts later changes starts
    // from 1.
    EXPECT_EQ(f.delegate->mouseModeChanges, 1);
    EXPECT_TRUE(t.silentLog);
    EXPECT_FALSE(t.getUpdateRange().has_value());
    EXPECT_EQ(t.ansiColors.size(), 256u);
    // Scroll bottom and right margin are inclusive indexes: 30 rows end at 29 and 100 columns at
    // 99.
    EXPECT_EQ(t.getNormalBuffer().scrollBottom(), 29);
    EXPECT_EQ(t.getNormalBuffer().marginRight(), 99);
}

// The title is kept in the terminal itself, so it must be set even with nobody to notify. The
// first BEL is a bell of its own; the second one ends the OSC string.
TEST(TerminalConstruction, WorksWithoutADelegate) {
    Terminal t(std::weak_ptr<TerminalDelegate>(), optionsWithSize(20, 5));
    t.feed(std::string_view("hello\x07\x1b]0;title\x07"));
    EXPECT_EQ(rowText(t, 0), "hello");
    EXPECT_EQ(t.terminalTitle, "title");
    t.sendResponse(std::string_view("ignored"));
}

// The terminal is given a weak reference, so the reset destroys the delegate. There is nothing to
// compare: the test passes if the bell and the reply run without touching the dead object.
TEST(TerminalConstruction, ADelegateThatWentAwayIsSkipped) {
    auto delegate = std::make_shared<OndrelTest::RecordingTerminalDelegate>();
    Terminal t(delegate, optionsWithSize(20, 5));
    delegate.reset();
    t.feed(std::string_view("\x07"));
    t.sendResponse(std::string_view("x"));
}

TEST(TerminalBuffers, AlternateScreenRoundTrip) {
    TerminalFixture f(optionsWithSize(20, 5));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("abc"));
    t.activateAltBuffer(std::nullopt);
    ASSERT_TRUE(t.isCurrentBufferAlternate());
    EXPECT_EQ(t.getAltBuffer().lines().count(), 5);
    // The cursor position is carried over to the alternate screen, which is why the text fed next
    // starts at column 3 behind three blanks.
    EXPECT_EQ(t.getCursorLocation(), P(3, 0));
    t.feed(std::string_view("xy"));
    EXPECT_EQ(rowText(t, 0), "   xy");

    // A second switch changes nothing.
    t.getAltBuffer().setX(4);
    // The column was set to 4 by hand because the real cursor stood at 5: a repeated switch that
    // copied the cursor again would overwrite the 4.
    t.activateAltBuffer(std::nullopt);
    EXPECT_EQ(t.getCursorLocation().first, 4);

    // Passing true also drops the alternate screen's lines. The cursor travels back too, so the
    // normal screen resumes at column 4, not at the 3 it was left with.
    t.activateNormalBuffer(true);
    EXPECT_FALSE(t.isCurrentBufferAlternate());
    EXPECT_EQ(t.getCursorLocation(), P(4, 0));
    EXPECT_EQ(t.getAltBuffer().lines().count(), 0);
    t.activateAltBuffer(std::nullopt);
    // The lines were dropped, so the second visit starts blank instead of showing the earlier
    // "xy".
    EXPECT_EQ(rowText(t, 0), "");
    t.activateNormalBuffer(false);
    EXPECT_EQ(rowText(t, 0), "abc");
}

TEST(TerminalBuffers, AlternateScreenIsFilledWithTheGivenAttribute) {
    TerminalFixture f(optionsWithSize(10, 3));
    Attribute fill;
    fill.bg = Attribute::Color::ansi256(4);
    f.terminal->activateAltBuffer(fill);
    // Row 2, column 5 was never written, so its colour can only come from the fill.
    EXPECT_EQ(f.terminal->getCharData(5, 2)->attribute.bg, Attribute::Color::ansi256(4));
}

TEST(TerminalBuffers, ResizeKeepsTheSavedCursorAtItsDistanceFromTheCursor) {
    TerminalFixture f(optionsWithSize(10, 6));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("abcdefghijklmnopqrstuvwxy"));  // wraps onto three rows
    ASSERT_EQ(t.getCursorLocation(), P(5, 2));
    t.getNormalBuffer().setY(4);
    t.getNormalBuffer().savedY = 5;
    // Widening to 30 columns joins the three wrapped rows into one, which removes two rows above
    // the cursor. The cursor goes from 4 to 2 and the saved row from 5 to 3, so the saved one
    // stays one row below.
    t.resizeBuffers(30, 6);
    EXPECT_EQ(rowText(t, 0), "abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(t.getNormalBuffer().y(), 2);
    EXPECT_EQ(t.getNormalBuffer().savedY, 3);
}

TEST(TerminalPalette, OnlySixteenColoursAreInstalled) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    Color before = *t.ansiColors[0];
    ColorList fifteen, seventeen, sixteen;
    for (int i = 0; i < 15; i++) fifteen.push_back(std::make_shared<Color>(1, 2, 3));
    seventeen = fifteen;
    seventeen.push_back(std::make_shared<Color>(1, 2, 3));
    seventeen.push_back(std::make_shared<Color>(1, 2, 3));
    // Neither list has exactly 16 entries, so both calls must leave the palette as it was.
    t.installPalette(fifteen);
    t.installPalette(seventeen);
    EXPECT_EQ(*t.ansiColors[0], before);
    // Each entry gets its own red value, so reading 0x3333 at index 3 also proves that the order
    // is kept.
    for (int i = 0; i < 16; i++) sixteen.push_back(std::make_shared<Color>(0x1111 * i, 0, 0));
    t.installPalette(sixteen);
    EXPECT_EQ(*t.ansiColors[3], Color(0x3333, 0, 0));
    EXPECT_EQ(t.ansiColors.size(), 256u);
    // Installing a palette sends no colour notification, unlike setting the foreground below.
    EXPECT_TRUE(f.delegate->colorChanges.empty());
}

// Palette entries are shared pointers, so a write through one changes every holder of the same
// Color. Each terminal therefore needs its own Color objects, separate from other terminals and
// from the built-in list.
TEST(TerminalPalette, ChangingOnePaletteEntryDoesNotReachOtherTerminals) {
    TerminalFixture a;
    TerminalFixture b;
    a.terminal->ansiColors[1]->red = 7;
    EXPECT_NE(b.terminal->ansiColors[1]->red, 7);
    EXPECT_NE(Color::terminalAppColors()[1]->red, 7);
}

TEST(TerminalPalette, ForegroundAssignmentNotifiesOnceAndRebuildsOnce) {
    TerminalFixture f;
    // The palette rebuild this triggers must not add a notification of its own.
    f.terminal->setForegroundColor(Color(1, 2, 3));
    EXPECT_EQ(f.terminal->foregroundColor(), Color(1, 2, 3));
    // base16Lab (the default) derives the palette from the default colours.
    EXPECT_EQ(f.delegate->colorChanges.size(), 1u);
}

TEST(TerminalAccessors, OutOfRangeReadsAreAbsent) {
    TerminalFixture f(optionsWithSize(10, 3));
    Terminal& t = *f.terminal;
    EXPECT_EQ(t.getLine(-1), nullptr);
    EXPECT_EQ(t.getLine(3), nullptr);
    EXPECT_FALSE(t.getCharData(10, 0).has_value());
    EXPECT_FALSE(t.getCharData(-1, 0).has_value());
    EXPECT_FALSE(t.getCharacter(0, 5).has_value());
    // With no history there are just the three screen lines, so index 2 is the last one and 3 is
    // absent.
    ASSERT_NE(t.getScrollInvariantLine(2), nullptr);
    EXPECT_EQ(t.getScrollInvariantLine(3), nullptr);
    EXPECT_EQ(t.getTopVisibleRow(), 0);
}

TEST(TerminalAccessors, AColumnBeyondAShortLineReadsItsLastCell) {
    TerminalFixture f(optionsWithSize(10, 3));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("abcde"));
    CharData fill;
    // The line now has 5 cells in a terminal 10 columns wide. Column 9 is still a valid column and
    // falls back to cell 4, the "e"; column 10 would be absent, as in the test above.
    t.getLine(0)->resize(5, fill);
    auto cell = t.getCharData(9, 0);
    ASSERT_TRUE(cell.has_value());
    EXPECT_EQ(cell->code, 'e');
    EXPECT_EQ(t.getCharacter(9, 0), std::u32string(U"e"));
}

// --- Replies, logging, dirty rows

TEST(TerminalReplies, ItemsAreJoinedIntoOneSend) {
    TerminalFixture f;
    // A byte vector, a string and a single byte are appended in argument order and leave as one
    // reply: ESC and [, then 1;1, then R.
    f.terminal->sendResponse(std::vector<uint8_t>{0x1B, 0x5B}, std::string("1;1"), uint8_t(0x52));
    ASSERT_EQ(f.delegate->sent.size(), 1u);
    EXPECT_EQ(f.delegate->sentText(), "\x1b[1;1R");
}

TEST(TerminalReplies, AnUnsupportedItemIsSkippedAndLogged) {
    TerminalFixture f;
    f.terminal->silentLog = false;
    // A plain int is not an accepted item, while the uint8_t in the test above is. The items
    // around it are still sent.
    std::string out = captured([&] { f.terminal->sendResponse(std::string("a"), 42, std::string("b")); });
    EXPECT_EQ(f.delegate->sentText(), "ab");
    EXPECT_EQ(out, "Info: Do not know how to handle type 42\n");

    f.terminal->silentLog = true;
    out = captured([&] { f.terminal->sendResponse(3.5); });
    EXPECT_EQ(out, "");
    ASSERT_EQ(f.delegate->sent.size(), 2u);
    // A reply with no usable item still reaches the delegate, as an empty send.
    EXPECT_TRUE(f.delegate->sent[1].empty());
}

TEST(TerminalReplies, TextRepliesGoOutAsUtf8) {
    TerminalFixture f;
    f.terminal->sendResponse(std::string_view("é"));
    EXPECT_EQ(f.delegate->sentText(), "\xC3\xA9");
}

// The handler replies while "B" is still waiting to be parsed, and the delegate feeds "X" from
// inside that send. The nested feed must only queue its bytes: the row reads "A" both before and
// after it, and ends as "ABX". Parsing at once would give "AXB".
TEST(TerminalReplies, AHostAnsweringByFeedingAgainIsParsedAfterTheCurrentChunk) {
    TerminalFixture f(optionsWithSize(20, 3));
    Terminal& t = *f.terminal;
    t.registerOscHandler(5000, [&](std::span<const uint8_t>) { t.sendResponse(std::string_view("reply")); });
    std::vector<std::string> screenAtSend;
    f.delegate->onSend = [&](Terminal& source, const std::vector<uint8_t>&) {
        screenAtSend.push_back(rowText(source, 0));
        source.feed(std::string_view("X"));
        screenAtSend.push_back(rowText(source, 0));
    };
    t.feed(std::string_view("A\x1b]5000;q\x07" "B"));
    EXPECT_EQ(screenAtSend, (std::vector<std::string>{"A", "A"}));
    EXPECT_EQ(rowText(t, 0), "ABX");
}

TEST(TerminalDirtyRows, RangesGrowAndClear) {
    TerminalFixture f(optionsWithSize(80, 24));
    Terminal& t = *f.terminal;
    EXPECT_FALSE(t.getUpdateRange());
    t.updateRange(5, false);
    t.updateRange(2, false);
    // The range covers both marked rows and those between them; the order of the calls does not
    // matter.
    EXPECT_EQ(t.getUpdateRange(), P(2, 5));
    EXPECT_EQ(t.getScrollInvariantUpdateRange(), P(2, 5));
    t.clearUpdateRange();
    EXPECT_FALSE(t.getUpdateRange());
    EXPECT_FALSE(t.getScrollInvariantUpdateRange());

    t.updateFullScreen();
    // The end here is the row count, 24, one more than the last row index.
    EXPECT_EQ(t.getUpdateRange(), P(0, 24));
    t.clearUpdateRange();

    // Passing true marks the visible range only and leaves the scroll-invariant one unset.
    t.updateRange(3, true);
    EXPECT_EQ(t.getUpdateRange(), P(3, 3));
    EXPECT_FALSE(t.getScrollInvariantUpdateRange());
}

TEST(TerminalDirtyRows, NegativeRowsOnlyReachTheScrollInvariantRange) {
    TerminalFixture f(optionsWithSize(80, 24));
    Terminal& t = *f.terminal;
    t.getBuffer().setYDisp(10);
    t.updateRange(-1, false);
    EXPECT_FALSE(t.getUpdateRange());
    // The scroll-invariant row is the given row plus yDisp: -1 + 10 = 9. The visible range has no
    // place for a negative row.
    EXPECT_EQ(t.getScrollInvariantUpdateRange(), P(9, 9));
}

TEST(TerminalDirtyRows, PrintingMarksTheCursorRows) {
    TerminalFixture f(optionsWithSize(10, 5));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("abcdefghijkl"));  // row 0 and, after the wrap, row 1
    EXPECT_EQ(t.getUpdateRange(), P(0, 1));
    t.clearUpdateRange();
    // A non-ASCII character has to mark its row just as the ASCII run did.
    t.feed(std::string_view("\xC3\xA9"));
    EXPECT_EQ(t.getUpdateRange(), P(1, 1));
}

TEST(TerminalFeed, TextIsFedAsUtf8) {
    TerminalFixture f(optionsWithSize(10, 2));
    f.terminal->feed(std::string_view("日本"));
    EXPECT_EQ(rowText(*f.terminal, 0), "日本");
    // Each of the two characters is two columns wide, so the cursor stands at 4.
    EXPECT_EQ(f.terminal->getCursorLocation().first, 4);
    std::vector<uint8_t> bytes{'o', 'k'};
    f.terminal->feed(bytes);
    // The byte overload of feed and parse itself act alike, each adding one "ok".
    f.terminal->parse(std::span<const uint8_t>(bytes));
    EXPECT_EQ(rowText(*f.terminal, 0), "日本okok");
}

TEST(TerminalPayload, GarbageCollectionReleasesOnlyAtomsNoCellUses) {
    TerminalFixture f(optionsWithSize(10, 2));
    Terminal& t = *f.terminal;
    t.activeHyperlink = Terminal::HyperlinkPending{"https://example.org/a"};
    t.feed(std::string_view("ab"));
    // The atom is taken when the first cell is printed, and the cells that follow share it.
    ASSERT_EQ(t.payloadCodes.size(), 1u);
    uint16_t used = *t.payloadCodes.begin();
    EXPECT_EQ(t.getCharData(0, 0)->payload.code, used);
    EXPECT_EQ(t.getCharData(1, 0)->payload.code, used);

    // A hyperlink that encloses no character never takes an atom.
    t.activeHyperlink = Terminal::HyperlinkPending{"https://example.org/b"};
    EXPECT_EQ(t.payloadCodes.size(), 1u);

    t.activeHyperlink = Terminal::HyperlinkPending{"https://example.org/c"};
    t.feed(std::string_view("c"));
    ASSERT_EQ(t.payloadCodes.size(), 2u);
    t.activeHyperlink.reset();
    // The link was closed first, so after this neither the terminal nor a cell refers to the
    // second atom, yet its code stays in payloadCodes until the collection below.
    t.getLine(0)->set(2, CharData());  // the only cell of the second link is gone

    t.garbageCollectPayload();
    EXPECT_EQ(t.payloadCodes, std::unordered_set<uint16_t>{used});
    // The atom still in use must also keep its value, or the link in the first two cells would be
    // lost.
    EXPECT_TRUE(TinyAtom{used}.target().has_value());
}

TEST(TerminalLog, FallbackLinesAreWrittenOnlyWhenNotSilent) {
    TerminalFixture f(optionsWithSize(20, 3));
    Terminal& t = *f.terminal;
    EXPECT_EQ(captured([&] { t.feed(std::string_view("\x1b[?1;2N\x1bN\x1b]4242;x\x07\x1b_Qabc\x1b\\")); }), "");

    t.silentLog = false;
    // Collected bytes are logged as decimal codes: ? is 63, > is 62, ( is 40 and # is 35. The APC
    // byte E9 is logged as the character U+00E9, which is C3 A9 in UTF-8.
    struct Case {
        const char* input;
        const char* line;
    } cases[] = {
        {"\x1b[?1;2N", "Info: Ondrel: Unknown CSI Code (collect=[63] code=N pars=[1, 2])\n"},
        {"\x1b[>4i", "Info: Ondrel: Unknown CSI Code (collect=[62] code=i pars=[4])\n"},
        {"\x1bN", "Info: Ondrel: Unknown ESC Code: ESC + N txt=[]\n"},
        {"\x1b(x", "Info: Ondrel: Unknown ESC Code: ESC + x txt=[40]\n"},
        {"\x1b#9", "Info: Ondrel: Unknown ESC Code: ESC + 9 txt=[35]\n"},
        {"\x1b(" "\x28" "0", "Info: Ondrel: Unknown ESC Code: ESC + 0 txt=[40, 40]\n"},
        {"\x1b]4242;x\x07", "Info: Ondrel: Unknown OSC code: 4242\n"},
        {"\x1b_Qabc\x1b\\", "Info: Ondrel: Unknown APC code: Q\n"},
        {"\x1b_\xE9\x1b\\", "Info: Ondrel: Unknown APC code: \xC3\xA9\n"},
        {"\x1b[?t", "Info: Unhandled csiT [63]\n"},
        {"\x1b[:", "Info: Ondrel: Parsing error, state: Ondrel.ParsingState\n"},
    };
    // All cases share one terminal, so each sequence must also leave the parser ready for the
    // next.
    for (const auto& c : cases) {
        EXPECT_EQ(captured([&] { t.feed(std::string_view(c.input)); }), c.line) << c.input;
    }
}

TEST(TerminalLog, OversizedOscIsDroppedWithOneLine) {
    TerminalOptions options = optionsWithSize(20, 3);
    options.maximumOscBytes = 8;
    TerminalFixture f(options);
    Terminal& t = *f.terminal;
    t.silentLog = false;
    // The limit counts the bytes between the introducer and the BEL: "0;123456" is exactly 8 and
    // is accepted. One more digit makes 9, and the whole sequence is dropped, so the old title
    // stays.
    EXPECT_EQ(captured([&] { t.feed(std::string_view("\x1b]0;123456\x07")); }), "");
    EXPECT_EQ(t.terminalTitle, "123456");
    EXPECT_EQ(captured([&] { t.feed(std::string_view("\x1b]0;1234567\x07")); }),
              "Info: Ondrel: OSC sequence exceeded maximum size and was dropped\n");
    EXPECT_EQ(t.terminalTitle, "123456");
}
