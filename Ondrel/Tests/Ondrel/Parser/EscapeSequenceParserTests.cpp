// Test labels: ondrel
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Ondrel/Parser/EscapeSequenceParser.h"
#include "Support/ParserEventRecorder.h"

using namespace Ondrel;
using OndrelTest::bytesOf;
using OndrelTest::ParserEventRecorder;
using Events = std::vector<std::string>;

namespace {

// Runs byte strings through EscapeSequenceParser and checks the calls it makes, which the recorder
// turns into a list of text events. make() builds a parser and attaches the recorder to it; feed()
// then parses chunks and returns the events in order. The parser keeps its state between two
// feed() calls, so a test can split a sequence across them, and the table-driven tests call make()
// before each case to start from ground with handler ids counting from 1.
class ParserTest : public testing::Test {
protected:
    void SetUp() override { make(); }

    // Ends with a parser that has the recorder's slots attached, replacing any earlier parser and
    // whatever a test had changed on it. The two caps default to the parser's own limits; tests
    // pass small ones to reach them with short strings.
    void make(int64_t maximumOscBytes = EscapeSequenceParser::defaultMaximumOscBytes,
              int64_t maximumApcBytes = EscapeSequenceParser::defaultMaximumApcBytes) {
        // The old parser goes first: destroying a DCS handler it still holds records an event,
        // which the clear() below then wipes. The other way round, that event would show up in the
        // next case.
        parser.reset();
        recorder.clear();
        // Expected lists name handlers by number, such as dcs-hook#1, so the count restarts with
        // each parser.
        recorder.nextHandlerId = 1;
        parser = std::make_unique<EscapeSequenceParser>(maximumOscBytes, maximumApcBytes);
        recorder.attach(*parser);
    }

    // Feeds the chunks in order and returns what they produced, print-state resets left out.
    Events feed(std::initializer_list<std::string> chunks) {
        // Clears the events but not the handler count: a second feed() in the same test goes on
        // numbering where the first stopped.
        recorder.clear();
        for (const std::string& chunk : chunks) parser->parse(chunk);
        return recorder.withoutResets();
    }
    Events feed(const std::string& chunk) { return feed({chunk}); }

    // Declared first so that it outlives the parser and the handlers the parser still holds.
    ParserEventRecorder recorder;
    std::unique_ptr<EscapeSequenceParser> parser;
};

std::string repeat(const std::string& text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i) result += text;
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// The table, described a second time from what each state does, independently of the building rules.

using S = ParserState;
using A = ParserAction;

// The two states that collect a payload. CAN, SUB, ESC and bytes from 0x80 up follow their own
// rules there. sosPmApcString is left out in spite of its name, because its bytes are skipped and
// not stored.
bool isString(S state) { return state == S::oscString || state == S::apcString; }
bool in(int byte, int low, int high) { return byte >= low && byte <= high; }
// The C0 controls without CAN (0x18), SUB (0x1A) and ESC (0x1B), which expectedEntry settles for
// every state before it asks this.
bool isC0(int byte) { return in(byte, 0x00, 0x17) || byte == 0x19 || in(byte, 0x1C, 0x1F); }

// Gives the action and next state the table must hold for byte c, from 0 to 0xA0, in state s. The
// order of the checks matters: CAN, SUB, ESC and the high bytes are decided first for all states,
// and the switch sees what is left.
std::pair<A, S> expectedEntry(S s, int c) {
    if (c == 0x18 || c == 0x1A) {
        // In a string CAN ends it and SUB is dropped without leaving it; elsewhere both run as
        // controls and return to ground. CAN shares stringEnd with BEL and ESC, yet the string
        // must not be delivered: "\x1b]2;ab\x18z" below yields just "print z".
        if (isString(s)) return c == 0x18 ? std::pair{A::stringEnd, S::ground} : std::pair{A::ignore, s};
        return {A::execute, S::ground};
    }
    if (c == 0x1B) {
        // The entry says ground, but the ESC that ends a string also begins a new sequence:
        // "\x1b]2;t\x1b[1m" must give the OSC and then "csi m". The table entry alone therefore
        // does not describe where the parser ends up; the same holds for the dcsUnhook entry
        // below.
        if (isString(s)) return {A::stringEnd, S::ground};
        if (s == S::dcsPassthrough) return {A::dcsUnhook, S::ground};
        return {A::clear, S::escape};
    }
    if (c >= 0x80) {
        // Inside OSC and APC strings every such byte is payload.
        if (isString(s)) return {A::stringPut, s};
        // 0xA0 stands for the whole range 0xA0 to 0xFF. The table holds an error here for ground,
        // csiIgnore and dcsPassthrough too, while the event tests expect the parser to print such
        // bytes in ground, swallow them in csiIgnore and pass them on as payload in
        // dcsPassthrough.
        if (c == 0xA0) return {A::error, S::ground};
        // The 8-bit introducers start their sequence from any state outside a string. Coming from
        // dcsPassthrough this is no dcsUnhook, so the running DCS is abandoned: its handler is
        // destroyed without being unhooked.
        if (c == 0x90) return {A::clear, S::dcsEntry};
        if (c == 0x98 || c == 0x9E) return {A::ignore, S::sosPmApcString};
        if (c == 0x9B) return {A::clear, S::csiEntry};
        // The 8-bit ST finishes a DCS properly and ends SOS, PM and ignored DCS strings silently.
        // In OSC and APC it never gets here, being payload.
        if (c == 0x9C) return s == S::dcsPassthrough ? std::pair{A::dcsUnhook, S::ground} : std::pair{A::ignore, S::ground};
        if (c == 0x9D) return {A::stringStart, S::oscString};
        if (c == 0x9F) return {A::stringStart, S::apcString};
        return {A::execute, S::ground};
    }
    // What remains is 7-bit without CAN, SUB and ESC. The last return of a sequence state
    // therefore covers its final bytes, 0x40 to 0x7E for CSI and DCS, and 0x30 to 0x7E after ESC,
    // less the introducers handled above it.
    switch (s) {
    case S::ground:
        if (isC0(c)) return {A::execute, s};
        if (c == 0x7F) return {A::error, s};
        return {A::print, s};
    case S::escape:
        if (isC0(c)) return {A::execute, s};
        if (in(c, 0x20, 0x2F)) return {A::collect, S::escapeIntermediate};
        if (c == 0x50) return {A::clear, S::dcsEntry};
        if (c == 0x58 || c == 0x5E) return {A::ignore, S::sosPmApcString};
        if (c == 0x5B) return {A::clear, S::csiEntry};
        if (c == 0x5D) return {A::stringStart, S::oscString};
        if (c == 0x5F) return {A::stringStart, S::apcString};
        if (c == 0x7F) return {A::ignore, s};
        return {A::escDispatch, S::ground};
    case S::escapeIntermediate:
        if (isC0(c)) return {A::execute, s};
        if (in(c, 0x20, 0x2F)) return {A::collect, s};
        if (c == 0x7F) return {A::ignore, s};
        return {A::escDispatch, S::ground};
    case S::csiEntry:
        if (isC0(c)) return {A::execute, s};
        if (in(c, 0x20, 0x2F)) return {A::collect, S::csiIntermediate};
        if (in(c, 0x30, 0x39) || c == 0x3B) return {A::param, S::csiParam};
        // A colon needs a parameter before it, so it is an error here, while csiParam takes it as
        // a separator for sub-parameters.
        if (c == 0x3A) return {A::error, S::ground};
        // A prefix such as '?' counts only as the first byte after the introducer. Later, in
        // csiParam, the same bytes send the sequence to csiIgnore, so "\x1b[?25h" dispatches and
        // "\x1b[1?2h" does not.
        if (in(c, 0x3C, 0x3F)) return {A::collect, S::csiParam};
        if (c == 0x7F) return {A::ignore, s};
        return {A::csiDispatch, S::ground};
    case S::csiParam:
        if (isC0(c)) return {A::execute, s};
        if (in(c, 0x20, 0x2F)) return {A::collect, S::csiIntermediate};
        if (in(c, 0x30, 0x3B)) return {A::param, s};
        if (in(c, 0x3C, 0x3F)) return {A::ignore, S::csiIgnore};
        if (c == 0x7F) return {A::ignore, s};
        return {A::csiDispatch, S::ground};
    case S::csiIntermediate:
        if (isC0(c)) return {A::execute, s};
        if (in(c, 0x20, 0x2F)) return {A::collect, s};
        if (in(c, 0x30, 0x3F)) return {A::ignore, S::csiIgnore};
        if (c == 0x7F) return {A::ignore, s};
        return {A::csiDispatch, S::ground};
    case S::csiIgnore:
        if (isC0(c)) return {A::execute, s};
        // The final byte closes the ignored sequence without a dispatch. Leaving here at the right
        // byte is what lets the text after it print again.
        if (in(c, 0x40, 0x7E)) return {A::ignore, S::ground};
        return {A::ignore, s};
    case S::sosPmApcString:
    case S::dcsIgnore:
        // Nothing in the 7-bit range ends these states, BEL included. They are left through the
        // checks at the top: ESC, CAN, SUB or a high byte.
        return {A::ignore, s};
    case S::oscString:
    case S::apcString:
        if (c == 0x07) return {A::stringEnd, S::ground};
        // C0 controls in a string are neither stored nor run, so "a\nb" arrives as "ab". DEL is
        // above this range and is stored.
        if (c < 0x20) return {A::ignore, s};
        return {A::stringPut, s};
    case S::dcsEntry:
        // Before the hook, C0 controls are dropped instead of executed, unlike in a CSI: a line
        // feed inside "\x1bP$\nq" leaves no event.
        if (isC0(c) || c == 0x7F) return {A::ignore, s};
        if (in(c, 0x20, 0x2F)) return {A::collect, S::dcsIntermediate};
        // DCS has no sub-parameters: a colon, here or in dcsParam, discards the whole string.
        if (c == 0x3A) return {A::ignore, S::dcsIgnore};
        if (in(c, 0x30, 0x39) || c == 0x3B) return {A::param, S::dcsParam};
        if (in(c, 0x3C, 0x3F)) return {A::collect, S::dcsParam};
        return {A::dcsHook, S::dcsPassthrough};
    case S::dcsParam:
        if (isC0(c) || c == 0x7F) return {A::ignore, s};
        if (in(c, 0x20, 0x2F)) return {A::collect, S::dcsIntermediate};
        if (in(c, 0x30, 0x39) || c == 0x3B) return {A::param, s};
        if (c == 0x3A || in(c, 0x3C, 0x3F)) return {A::ignore, S::dcsIgnore};
        return {A::dcsHook, S::dcsPassthrough};
    case S::dcsIntermediate:
        if (isC0(c) || c == 0x7F) return {A::ignore, s};
        if (in(c, 0x20, 0x2F)) return {A::collect, s};
        if (in(c, 0x30, 0x3F)) return {A::ignore, S::dcsIgnore};
        return {A::dcsHook, S::dcsPassthrough};
    case S::dcsPassthrough:
        // DEL alone is taken out of the payload. C0 controls pass through dcsPut, so the handler
        // receives line feeds that an OSC or APC would lose.
        if (c == 0x7F) return {A::ignore, s};
        return {A::dcsPut, s};
    }
    // Every case above returns, so this line is for a state that has no case.
    return {A::error, S::ground};
}

}  // namespace

TEST(TransitionTableTest, EveryEntryMatchesTheStateDescriptions) {
    const TransitionTable& table = EscapeSequenceParser::sharedVt500Table();
    // Two calls must return the same object: the parsers share one table instead of building their
    // own.
    EXPECT_EQ(&table, &EscapeSequenceParser::sharedVt500Table());
    for (S state : EscapeSequenceParser::rinclusive(S::ground, S::dcsPassthrough)) {
        for (int c = 0; c <= 0xA0; ++c) {
            auto [action, next] = expectedEntry(state, c);
            EXPECT_EQ(static_cast<int>(table.action(state, static_cast<uint8_t>(c))), static_cast<int>(action))
                << "state " << static_cast<int>(state) << " byte " << c;
            EXPECT_EQ(static_cast<int>(table.next(state, static_cast<uint8_t>(c))), static_cast<int>(next))
                << "state " << static_cast<int>(state) << " byte " << c;
        }
        // byteClass folds 0xA1 to 0xFF into 0xA0, so these slots of each 256-entry row must stay
        // zero. For state 3 the first of them is 3 * 256 + 0xA1 = 929.
        for (int c = 0xA1; c <= 0xFF; ++c) {
            EXPECT_EQ(table.table[static_cast<size_t>(state) * 256 + c], 0) << static_cast<int>(state);
        }
    }
    EXPECT_EQ(TransitionTable::byteClass(0xFF), 0xA0);
    EXPECT_EQ(TransitionTable::byteClass(0x9F), 0x9F);
    // The range includes both ends and follows the numbering of the states, so inserting a state
    // between these two changes the result.
    EXPECT_EQ(EscapeSequenceParser::rinclusive(S::csiEntry, S::csiIgnore),
              (std::vector<S>{S::csiEntry, S::csiParam, S::csiIntermediate, S::csiIgnore}));
}

// ---------------------------------------------------------------------------------------------------------
// Sequences and what they produce

struct Case {
    const char* name;
    std::string input;
    // In order of arrival. A CSI reads "csi", final byte, parameters, separators as written, then
    // prefix and intermediates together; an ESC puts its intermediates before the final byte,
    // which leaves two spaces when there are none.
    Events expected;
};

TEST_F(ParserTest, SequencesProduceTheirEvents) {
    // "\x1b[58:2::1:2:3;4m" shows the counting: seven values with six separators, the empty one
    // read as 0. Parameters stop at 65535, so 65536 gives 65535 while 6553 beside it is untouched.
    // The errors print states as numbers (1 escape, 2 escapeIntermediate, 3 csiEntry, 4 csiParam),
    // which change if the enumerators are reordered. Some literals are split, as in "\x9b" "1A",
    // because a hex escape would otherwise take in the digits after it.
    const Case cases[] = {
        {"text and controls keep their order", "AB\rC", {"print AB", "execute 0d", "print C"}},
        {"text around a CSI", "ab\x1b[Kcd", {"print ab", "csi K [0] sep= collect=", "print cd"}},
        {"semicolon parameters", "\x1b[38;2;10;20;30m", {"csi m [38,2,10,20,30] sep=;;;; collect="}},
        {"colon sub-parameters", "\x1b[4:3m", {"csi m [4,3] sep=: collect="}},
        {"mixed separators", "\x1b[58:2::1:2:3;4m", {"csi m [58,2,0,1,2,3,4] sep=:::::; collect="}},
        {"no parameters", "\x1b[m", {"csi m [0] sep= collect="}},
        {"omitted parameters", "\x1b[;H", {"csi H [0,0] sep=; collect="}},
        {"trailing separator", "\x1b[5;H", {"csi H [5,0] sep=; collect="}},
        {"saturated parameter", "\x1b[9999999A", {"csi A [65535] sep= collect="}},
        {"largest parameter", "\x1b[65535A", {"csi A [65535] sep= collect="}},
        {"just above the largest", "\x1b[65536;6553A", {"csi A [65535,6553] sep=; collect="}},
        {"leading zeros", "\x1b[00012A", {"csi A [12] sep= collect="}},
        {"private prefix", "\x1b[?25h", {"csi h [25] sep= collect=?"}},
        {"prefix and intermediate", "\x1b[?1$p", {"csi p [1] sep= collect=?$"}},
        {"intermediate without parameters", "\x1b[ q", {"csi q [0] sep= collect= "}},
        {"parameter then intermediate", "\x1b[2 q", {"csi q [2] sep= collect= "}},
        {"prefix after a parameter is ignored", "\x1b[1?2hX", {"print X"}},
        {"digit after an intermediate is ignored", "\x1b[ 1qX", {"print X"}},
        {"DEL inside CSI is skipped", "\x1b[1\x7f;2m", {"csi m [1,2] sep=; collect="}},
        {"EM inside CSI runs and the sequence goes on", "\x1b[1\x19;2m", {"execute 19", "csi m [1,2] sep=; collect="}},
        {"C0 inside CSI runs", "\x1b[2\nJ", {"execute 0a", "csi J [2] sep= collect="}},
        {"CAN ends a CSI", "\x1b[1\x18m", {"execute 18", "print m"}},
        {"SUB ends a CSI", "\x1b[1\x1am", {"execute 1a", "print m"}},
        {"colon right after CSI is an error", "\x1b[:1m", {"error state=3 code=3a", "print 1m"}},
        {"high byte in CSI is an error", "\x1b[1\xc3m", {"error state=4 code=c3", "print m"}},
        {"high bytes in csiIgnore are swallowed", "\x1b[1?\xc3\xa9hX", {"print X"}},
        {"C1 CSI after ESC", "\x1b\x9b" "1A", {"csi A [1] sep= collect="}},
        {"C1 bytes are text in the ground state", "a\x7f\x9b\x85\x9d" "b", {"print a\\x7f\\x9b\\x85\\x9db"}},
        {"UTF-8 is handed over undecoded", "\xe4\xb8\xad\xf0\x9f\x98\x80", {"print \\xe4\\xb8\\xad\\xf0\\x9f\\x98\\x80"}},
        {"C1 control inside a sequence", "\x1b[1\x85X", {"execute 85", "print X"}},
        {"C1 OSC inside a sequence", "\x1b[\x9d" "0;t\x07", {"osc 0 t"}},
        {"ESC sequence", "\x1b" "7", {"esc  7"}},
        {"ESC with intermediate", "\x1b(0", {"esc ( 0"}},
        {"ESC with two intermediates", "\x1b( !B", {"esc ( ! B"}},
        {"ESC SP G", "\x1b G", {"esc   G"}},
        {"ESC RIS", "\x1b" "c", {"esc  c"}},
        {"C0 inside ESC", "\x1b\r" "c", {"execute 0d", "esc  c"}},
        {"DEL inside ESC", "\x1b\x7f" "c", {"esc  c"}},
        {"ESC ESC restarts", "\x1b\x1b" "D", {"esc  D"}},
        {"high byte after ESC is an error", "\x1b\xa0X", {"error state=1 code=a0", "print X"}},
        {"high byte after intermediate is an error", "\x1b(\xc3X", {"error state=2 code=c3", "print X"}},
    };
    for (const Case& c : cases) {
        make();
        EXPECT_EQ(feed(c.input), c.expected) << c.name;
        // No case may leave a sequence open, including those that end in an error or are ignored.
        EXPECT_EQ(parser->currentState(), S::ground) << c.name;
    }
}

TEST_F(ParserTest, OscAndApcStrings) {
    const Case cases[] = {
        {"OSC ended by BEL", "\x1b]0;title\x07", {"osc 0 title"}},
        {"OSC ended by ESC \\", "\x1b]0;title\x1b\\", {"osc 0 title", "esc  \\x5c"}},
        {"OSC ended by ESC and another sequence", "\x1b]2;t\x1b[1m", {"osc 2 t", "csi m [1] sep= collect="}},
        {"8-bit ST inside an OSC is payload", "\x1b]0;ti\x9ctle\x07", {"osc 0 ti\\x9ctle"}},
        {"8-bit ST right after the introducer is payload", "\x1b]\x9c\x07", {}},
        {"C1 bytes inside an OSC are payload", "\x1b]0;\x85\x9b\x90x\x07", {"osc 0 \\x85\\x9b\\x90x"}},
        {"high bytes inside an OSC are payload", "\x1b]0;\xc3\xa9\x07", {"osc 0 \\xc3\\xa9"}},
        {"SUB inside an OSC is dropped", "\x1b]2;a\x1a" "b\x07", {"osc 2 ab"}},
        {"SUB right after the code separator is dropped", "\x1b]2;\x1a" "b\x07", {"osc 2 b"}},
        {"other C0 inside an OSC is dropped", "\x1b]2;a\nb\x19" "c\x07", {"osc 2 abc"}},
        {"DEL inside an OSC is payload", "\x1b]2;a\x7f\x07", {"osc 2 a\\x7f"}},
        {"CAN abandons an OSC", "\x1b]2;ab\x18z", {"print z"}},
        {"CAN right after the separator", "\x1b]2;\x18", {}},
        {"code without data", "\x1b]112\x07", {"osc 112 "}},
        {"data keeps later semicolons", "\x1b]8;id=1;http://x\x07", {"osc 8 id=1;http://x"}},
        {"code with leading zeros", "\x1b]007;x\x07", {"osc 7 x"}},
        {"code that is not a number", "\x1b]x;y\x07", {}},
        {"empty code", "\x1b];y\x07", {}},
        {"empty payload", "\x1b]\x07", {}},
        {"code beyond 64 bits", "\x1b]99999999999999999999;y\x07", {}},
        {"C1 OSC from a sequence, ended by BEL", "\x1b[\x9d" "0;a\x07", {"osc 0 a"}},
        {"Kitty graphics APC", "\x1b_Ga=T,f=24;AAAA\x1b\\", {"kitty a=T,f=24;AAAA", "esc  \\x5c"}},
        {"Kitty graphics APC with only G", "\x1b_G\x07", {"kitty "}},
        {"other APC", "\x1b_Qxyz\x1b\\", {"apc-fallback Q xyz", "esc  \\x5c"}},
        {"empty APC", "\x1b_\x07", {}},
        {"CAN abandons an APC", "\x1b_Gabc\x18", {}},
        {"8-bit ST inside an APC is payload", "\x1b_Ga\x9c" "b\x07", {"kitty a\\x9cb"}},
        {"SOS is skipped up to ST", "\x1bXhello\x1b\\z", {"esc  \\x5c", "print z"}},
        {"PM is skipped up to 8-bit ST", "\x1b^pm\x9cz", {"print z"}},
        {"C0 inside PM is skipped", "\x1b^a\r\x07" "b\x9cz", {"print z"}},
        {"a high byte inside SOS is an error", "\x1bX\xc3\xa9\x1b\\", {"error state=7 code=c3", "print \\xa9", "esc  \\x5c"}},
    };
    for (const Case& c : cases) {
        make();
        EXPECT_EQ(feed(c.input), c.expected) << c.name;
    }
}

TEST_F(ParserTest, StringCapsAcceptExactlyTheCapAndLogOnceAtTheTerminator) {
    // The caps count the bytes between introducer and terminator, with the code and its semicolon
    // or the leading APC letter. "0;123456" is exactly 8 and "Gabcd" exactly 5, so both arrive;
    // one byte more and they are dropped.
    make(8, 5);
    EXPECT_EQ(feed("\x1b]0;123456\x07"), (Events{"osc 0 123456"}));
    EXPECT_EQ(feed("\x1b]0;1234567\x07"), (Events{"log Ondrel: OSC sequence exceeded maximum size and was dropped"}));
    // Over the cap only in total, across chunks and C0 breaks.
    EXPECT_EQ(feed({"\x1b]0;12", "34\n5", "67", "89", "\x1b\\"}),
              (Events{"log Ondrel: OSC sequence exceeded maximum size and was dropped", "esc  \\x5c"}));
    // Being over the cap belongs to one string and must not carry over to the next.
    EXPECT_EQ(feed("\x1b]0;ok\x07"), (Events{"osc 0 ok"}));
    EXPECT_EQ(feed("\x1b_Gabcd\x07"), (Events{"kitty abcd"}));
    EXPECT_EQ(feed("\x1b_Gabcde\x07"), (Events{"log Ondrel: APC sequence exceeded maximum size and was dropped"}));
    // An abandoned over-long string still logs: the log tells the user something was lost.
    EXPECT_EQ(feed("\x1b_Qabcdefgh\x18"), (Events{"log Ondrel: APC sequence exceeded maximum size and was dropped"}));
    EXPECT_EQ(feed("\x1b_Qab\x07"), (Events{"apc-fallback Q ab"}));

    // Negative caps become 0. Any payload byte is then too many, while an empty OSC of 0 bytes is
    // still within the cap and logs nothing.
    make(-5, -1);
    EXPECT_EQ(parser->maximumOscBytes(), 0);
    EXPECT_EQ(parser->maximumApcBytes(), 0);
    EXPECT_EQ(feed("\x1b]0;x\x07"), (Events{"log Ondrel: OSC sequence exceeded maximum size and was dropped"}));
    EXPECT_EQ(feed("\x1b]\x07"), Events{});

    // Without a log slot (no terminal) nothing is written.
    parser->infoLog = nullptr;
    EXPECT_EQ(feed("\x1b]0;x\x07"), Events{});
}

TEST_F(ParserTest, LargePayloadsAreCollectedWhole) {
    std::string data(3 * 1024 * 1024, 'A');
    for (size_t i = 1000; i < data.size(); i += 4096) data[i] = '\n';  // dropped C0 breaks the segments
    std::string expected;
    for (char ch : data) {
        if (ch != '\n') expected += ch;
    }
    std::string received;
    // This takes the place of the recorder's slot. The payload is copied out, since a span does
    // not own its bytes.
    parser->kittyGraphicsHandler = [&](std::span<const uint8_t> payload) { received.assign(payload.begin(), payload.end()); };
    // The first chunk breaks off in the middle of a run of 'A', so the parts must be joined across
    // chunks as well as across the dropped line feeds. The handler runs when the ESC in the third
    // call ends the string.
    parser->parse("\x1b_G" + data.substr(0, 1234567));
    parser->parse(data.substr(1234567));
    parser->parse("\x1b\\");
    EXPECT_EQ(received, expected);
    // And the buffer is usable again afterwards.
    parser->parse("\x1b_Gsmall\x07");
    EXPECT_EQ(received, "small");
}

TEST_F(ParserTest, ParameterLimits) {
    // 24 parameters, 23 with a semicolon and a last one without: the most a sequence may have.
    const std::string twentyFour = "\x1b[" + repeat("1;", 23) + "1m";
    Events events = feed(twentyFour);
    // Stops the test here if the sequence was dropped, since events[0] would not exist.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "csi m [" + repeat("1,", 23) + "1] sep=" + repeat(";", 23) + " collect=");

    // A 25th parameter drops the sequence without any call; the next one is parsed normally.
    EXPECT_EQ(feed("\x1b[" + repeat("1;", 24) + "1m" + "\x1b[2m"), (Events{"csi m [2] sep= collect="}));
    // Colons count towards the same limit: 30 of them make 31 parameters.
    EXPECT_EQ(feed("\x1b[" + repeat("1:", 30) + "m" + "x"), (Events{"print x"}));
    // Still dropped when the 25th parameter is empty.
    EXPECT_EQ(feed("\x1b[" + repeat(";", 24) + "H"), Events{});
    // 23 semicolons stand for 24 empty parameters and are still dispatched; the 24 just above
    // stand for 25.
    EXPECT_EQ(feed("\x1b[" + repeat(";", 23) + "H").size(), 1u);

    // The same limit for DCS: no handler.
    EXPECT_EQ(feed("\x1bP" + repeat("1;", 24) + "1qdata\x1b\\"), (Events{"esc  \\x5c"}));
    EXPECT_EQ(feed("\x1bP99999;7$qm\x1b\\"),
              (Events{"dcs-hook#1 collect=$ pars=[65535,7] final=q", "dcs-put#1 m", "dcs-unhook#1", "dcs-destroy#1",
                      "esc  \\x5c"}));
}

TEST_F(ParserTest, OverlongIntermediatesAreDropped) {
    // A space is an intermediate byte, so these two strings lie exactly on the limit and one past
    // it. CSI and ESC are both checked against it.
    const std::string most(EscapeSequenceParser::maximumCollectBytes, ' ');
    const std::string tooMany(EscapeSequenceParser::maximumCollectBytes + 1, ' ');
    EXPECT_EQ(feed("\x1b[" + most + "q"), (Events{"csi q [0] sep= collect=" + most}));
    EXPECT_EQ(feed("\x1b[" + tooMany + "qX"), (Events{"print X"}));
    EXPECT_EQ(feed("\x1b" + most + "F"), (Events{"esc " + most + " F"}));
    EXPECT_EQ(feed("\x1b" + tooMany + "FX"), (Events{"print X"}));
    parser->parse("\x1bP" + std::string(100000, '$'));
    // Looked at while the sequence is still open: what is stored must stay bounded as the bytes
    // arrive, not just once the final byte is reached.
    EXPECT_LE(parser->collect().size(), EscapeSequenceParser::maximumCollectBytes);
    // Continues the same DCS. Its 'q' must not hook a handler with the shortened intermediates,
    // and the payload "abc" is dropped with it; the next line checks that a later sequence is not
    // affected.
    EXPECT_EQ(feed("qabc\x1b\\"), (Events{"esc  \\x5c"}));
    EXPECT_EQ(feed("\x1b[?1h"), (Events{"csi h [1] sep= collect=?"}));
}

// ---------------------------------------------------------------------------------------------------------
// DCS strings

TEST_F(ParserTest, DcsStringsReachTheRegisteredHandler) {
    // A hooked handler goes through hook, puts, unhook and destroy when ESC or the 8-bit ST ends
    // the string. Anything else that ends it skips the unhook, so a handler can tell a complete
    // string from an abandoned one. The destroy comes before the event of the byte that
    // interrupted, such as "execute 18".
    const Case cases[] = {
        {"DECRQSS", "\x1bP$qm\x1b\\",
         {"dcs-hook#1 collect=$ pars=[0] final=q", "dcs-put#1 m", "dcs-unhook#1", "dcs-destroy#1", "esc  \\x5c"}},
        {"sixel with parameters", "\x1bP0;1q#0;2;0;0;0~~\x1b\\",
         {"dcs-hook#1 collect= pars=[0,1] final=q", "dcs-put#1 #0;2;0;0;0~~", "dcs-unhook#1", "dcs-destroy#1",
          "esc  \\x5c"}},
        {"ended by 8-bit ST", "\x1bPq\"1;1\x9cz",
         {"dcs-hook#1 collect= pars=[0] final=q", "dcs-put#1 \"1;1", "dcs-unhook#1", "dcs-destroy#1", "print z"}},
        {"8-bit DCS introducer from a sequence", "\x1b[\x90$qr\x1b\\",
         {"dcs-hook#1 collect=$ pars=[0] final=q", "dcs-put#1 r", "dcs-unhook#1", "dcs-destroy#1", "esc  \\x5c"}},
        {"C0, high bytes and DEL in the payload", "\x1bPq\xa0" "a\n\x7f\xff\x1b\\",
         {"dcs-hook#1 collect= pars=[0] final=q", "dcs-put#1 \\xa0a\\x0a\\xff", "dcs-unhook#1", "dcs-destroy#1",
          "esc  \\x5c"}},
        {"empty payload", "\x1bPq\x1b\\",
         {"dcs-hook#1 collect= pars=[0] final=q", "dcs-unhook#1", "dcs-destroy#1", "esc  \\x5c"}},
        {"C0 before the final byte is skipped", "\x1bP$\nq\x1b\\",
         {"dcs-hook#1 collect=$ pars=[0] final=q", "dcs-unhook#1", "dcs-destroy#1", "esc  \\x5c"}},
        {"unsupported DCS drops its payload", "\x1bP+qabc\x1b\\", {"esc  \\x5c"}},
        {"unsupported prefix", "\x1bP>qabc\x1b\\", {"esc  \\x5c"}},
        {"colon goes to dcsIgnore", "\x1bP1:2qabc\x1b\\", {"esc  \\x5c"}},
        {"prefix after a parameter goes to dcsIgnore", "\x1bP1?qabc\x9cz", {"print z"}},
        {"CAN abandons: no unhook, and the handler goes",
         "\x1bPqab\x18" "cd", {"dcs-hook#1 collect= pars=[0] final=q", "dcs-put#1 ab", "dcs-destroy#1", "execute 18", "print cd"}},
        {"C1 control abandons", "\x1bPqab\x85" "cd",
         {"dcs-hook#1 collect= pars=[0] final=q", "dcs-put#1 ab", "dcs-destroy#1", "execute 85", "print cd"}},
        {"SOS abandons", "\x1bPqab\x98xx\x9c" "z",
         {"dcs-hook#1 collect= pars=[0] final=q", "dcs-put#1 ab", "dcs-destroy#1", "print z"}},
        {"8-bit CSI abandons", "\x1bPqab\x9b" "1m",
         {"dcs-hook#1 collect= pars=[0] final=q", "dcs-put#1 ab", "dcs-destroy#1", "csi m [1] sep= collect="}},
        {"8-bit OSC abandons", "\x1bPqab\x9d" "0;t\x07",
         {"dcs-hook#1 collect= pars=[0] final=q", "dcs-put#1 ab", "dcs-destroy#1", "osc 0 t"}},
    };
    for (const Case& c : cases) {
        make();
        EXPECT_EQ(feed(c.input), c.expected) << c.name;
        // Checked after each case, so that a finished, abandoned or unsupported string leaves no
        // handler active.
        EXPECT_EQ(parser->activeDcsHandler(), nullptr) << c.name;
    }
}

TEST_F(ParserTest, AnAbandonedHandlerNeverSeesALaterString) {
    // The abandoned sixel handler must not receive the unsupported string's data or its unhook.
    EXPECT_EQ(feed("\x1bPqab\x18\x1bP+qzz\x1b\\"),
              (Events{"dcs-hook#1 collect= pars=[0] final=q", "dcs-put#1 ab", "dcs-destroy#1", "execute 18",
                      "esc  \\x5c"}));
    // Numbering starts at 2 because the unsupported string above created no handler. The string
    // after the interruption gets a new handler, number 3, instead of the abandoned one.
    EXPECT_EQ(feed("\x1bPqab\x85\x1bP$qm\x1b\\"),
              (Events{"dcs-hook#2 collect= pars=[0] final=q", "dcs-put#2 ab", "dcs-destroy#2", "execute 85",
                      "dcs-hook#3 collect=$ pars=[0] final=q", "dcs-put#3 m", "dcs-unhook#3", "dcs-destroy#3",
                      "esc  \\x5c"}));
}

TEST_F(ParserTest, DcsPayloadArrivesAtLeastOncePerChunk) {
    recorder.clear();
    // Introducer, payload and both bytes of the terminator come in separate chunks. Each payload
    // chunk must be handed on when it ends rather than kept until the string is complete.
    for (const char* chunk : {"\x1bPq", "abc", "def", "\x1b", "\\"}) parser->parse(std::string(chunk));
    Events puts;
    for (const std::string& event : recorder.events) {
        if (event.rfind("dcs-put", 0) == 0) puts.push_back(event);
    }
    EXPECT_EQ(puts, (Events{"dcs-put#1 abc", "dcs-put#1 def"}));
}

TEST_F(ParserTest, DcsRegistrations) {
    // Replacing and removing a registration; a factory may decline to make a handler.
    parser->registerDcsHandler({'$'}, 'q', nullptr);
    // A null factory removes the registration, so the string is treated like an unsupported one
    // and its payload is dropped.
    EXPECT_EQ(feed("\x1bP$qm\x1b\\"), (Events{"esc  \\x5c"}));
    parser->registerDcsHandler({'$'}, 'q', [] { return std::unique_ptr<DcsHandler>(); });
    EXPECT_EQ(feed("\x1bP$qm\x1b\\"), (Events{"esc  \\x5c"}));
    parser->registerDcsHandler({'+'}, 'p', recorder.dcsFactory());
    // The handler is number 1 although two strings went before it: neither of them created one.
    EXPECT_EQ(feed("\x1bP1+pxy\x1b\\"),
              (Events{"dcs-hook#1 collect=+ pars=[1] final=p", "dcs-put#1 xy", "dcs-unhook#1", "dcs-destroy#1",
                      "esc  \\x5c"}));
    // A hooked handler is visible while its string runs.
    recorder.clear();
    // Left without a terminator on purpose, to look at the handler in mid-string. reset() must
    // then destroy it without an unhook, as an interruption does.
    parser->parse(std::string("\x1bPqab"));
    EXPECT_NE(parser->activeDcsHandler(), nullptr);
    parser->reset();
    EXPECT_EQ(parser->activeDcsHandler(), nullptr);
    EXPECT_EQ(recorder.withoutResets(), (Events{"dcs-hook#2 collect= pars=[0] final=q", "dcs-put#2 ab", "dcs-destroy#2"}));
}

// ---------------------------------------------------------------------------------------------------------
// Routing, reset, errors, re-entry

TEST_F(ParserTest, WithoutDispatchSlotsEverythingGoesToTheFallbacks) {
    recorder.clear();
    // A new parser replaces the one from SetUp, which had the dispatch slots attached. With no
    // kitty slot even a 'G' string goes to the APC fallback, its first byte given separately. The
    // DCS and the final CR LF leave no event of their own.
    parser = std::make_unique<EscapeSequenceParser>();
    recorder.attachFallbacksOnly(*parser);
    parser->parse(std::string("\x1b(Z\x1b[?5;6h\x1b]0;t\x07\x1b]133;A\x07\x1b_Gx\x1b\\\x1b_Q\x07\x1bP$qm\x1b\\\r\n"));
    EXPECT_EQ(recorder.withoutResets(),
              (Events{"esc-fallback ( Z", "csi-fallback h [5,6] collect=?", "osc-fallback 0 t", "osc-fallback 133 A",
                      "apc-fallback G x", "esc-fallback  \\x5c", "apc-fallback Q ", "esc-fallback  \\x5c"}));
}

TEST_F(ParserTest, DefaultCsiFallbackPrintsTheFinalByte) {
    EscapeSequenceParser bare;
    testing::internal::CaptureStdout();
    bare.parse(std::string("\x1b[5m plain text"));
    std::string output = testing::internal::GetCapturedStdout();
    // The final byte is written in decimal: 'm' is 0x6D, or 109. The text after the sequence must
    // not reach standard output, as this parser has no print handler.
    EXPECT_NE(output.find("Cannot handle ESC-109\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("plain"), std::string::npos) << output;
}

TEST_F(ParserTest, RegisteredOscHandlersComeFirst) {
    std::vector<std::string> seen;
    // An entry for a code takes precedence over the general OSC slot. Code 0 therefore leaves no
    // recorder event, while code 2, which has no entry, still does.
    parser->oscHandlers[0] = [&](std::span<const uint8_t> data) { seen.emplace_back(data.begin(), data.end()); };
    EXPECT_EQ(feed("\x1b]0;mine\x07\x1b]2;theirs\x07"), (Events{"osc 2 theirs"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"mine"}));
    // A handler may replace its own registration while it runs.
    parser->oscHandlers[7] = [&](std::span<const uint8_t>) {
        parser->oscHandlers[7] = [&](std::span<const uint8_t>) { seen.push_back("second"); };
        // Runs after the assignment above has replaced the stored function, and uses its captures.
        // The parser must therefore keep the running function alive until it returns.
        seen.push_back("first");
    };
    feed("\x1b]7;a\x07\x1b]7;b\x07");
    EXPECT_EQ(seen, (std::vector<std::string>{"mine", "first", "second"}));
}

TEST_F(ParserTest, PrintStateResetRunsWhereSequencesBeginAndStringsEnd) {
    recorder.clear();
    // normalized() keeps the resets. A CSI or DCS shows two before its event, one for the ESC and
    // one for the introducer, as both have the clear action. An OSC shows one for its ESC and
    // another after its data, and a finished DCS also has one after the handler is destroyed.
    parser->parse(std::string("a\x1b[1mb\x1b]0;t\x07" "c\x1bPqx\x1b\\"));
    EXPECT_EQ(recorder.normalized(),
              (Events{"print a", "reset", "reset", "csi m [1] sep= collect=", "print b", "reset", "osc 0 t", "reset",
                      "print c", "reset", "reset", "dcs-hook#1 collect= pars=[0] final=q", "dcs-put#1 x", "dcs-unhook#1", "dcs-destroy#1",
                      "reset", "esc  \\x5c"}));
}

TEST_F(ParserTest, ResetDropsTheSequenceInProgress) {
    // One unfinished input for each kind of state: parameters, OSC, APC, a hooked DCS, DCS
    // intermediates, SOS, ESC intermediates and a CSI prefix.
    for (const char* partial : {"\x1b[12;3", "\x1b]0;half", "\x1b_Gpart", "\x1bPq", "\x1bP$", "\x1bX", "\x1b(", "\x1b[?"}) {
        make();
        parser->parse(std::string(partial));
        // Cleared between the two calls, so that the events checked below come from reset() alone.
        // A hooked DCS records its destroy there, and the print reset has to come after it.
        recorder.clear();
        parser->reset();
        EXPECT_EQ(parser->currentState(), S::ground) << partial;
        // The idle value is a single 0, not an empty list, which is why a CSI without parameters
        // reports [0].
        EXPECT_EQ(parser->pars(), std::vector<int64_t>{0}) << partial;
        EXPECT_TRUE(parser->collect().empty()) << partial;
        EXPECT_EQ(recorder.events.back(), "reset") << partial;
        // BEL must now run as a control. Had the OSC or APC survived the reset, it would end that
        // string instead.
        EXPECT_EQ(feed("\x1b[m" "x\x07"), (Events{"csi m [0] sep= collect=", "print x", "execute 07"})) << partial;
    }
}

TEST_F(ParserTest, ResetFromInsideADispatchTakesEffect) {
    parser->escHandler = [&](std::span<const uint8_t>, uint8_t code) {
        recorder.events.push_back("esc " + std::string(1, static_cast<char>(code)));
        // The reset happens while parse() is still in the chunk. The bytes after it must be read
        // from ground, so the following CSI and the 'd' come through normally.
        if (code == 'c') parser->reset();
    };
    EXPECT_EQ(feed("ab\x1b" "c\x1b[3m" "d"), (Events{"print ab", "esc c", "csi m [3] sep= collect=", "print d"}));
}

TEST_F(ParserTest, ErrorHandlerSeesTheStateAndMayAbort) {
    std::vector<ParsingState> seen;
    parser->errorHandler = [&](ParsingState state) {
        seen.push_back(state);
        // Set on the handler's copy after it was stored, so seen[0] still shows abort as false.
        // Returning it as true stops the chunk: "m tail" is never read.
        state.abort = true;
        return state;
    };
    EXPECT_EQ(feed("\x1b[1\xc3m tail"), Events{});
    ASSERT_EQ(seen.size(), 1u);
    // Offset within the chunk, counted from 0: ESC, '[' and '1' come before the bad byte.
    EXPECT_EQ(seen[0].position, 3);
    EXPECT_EQ(seen[0].code, 0xC3);
    EXPECT_EQ(seen[0].currentState, S::csiParam);
    EXPECT_EQ(seen[0].print, -1);
    EXPECT_EQ(seen[0].dcs, -1);
    // Empty although the 1 was already read. The parser still has that digit, as the next chunk
    // shows.
    EXPECT_TRUE(seen[0].parameters.empty());
    EXPECT_FALSE(seen[0].abort);
    // The state stays where the error met it; the next chunk carries on from there.
    EXPECT_EQ(parser->currentState(), S::csiParam);
    // The 1 from the aborted chunk and this 5 make one parameter: 1 * 10 + 5 = 15.
    EXPECT_EQ(feed("5m"), (Events{"csi m [15] sep= collect="}));

    parser->errorHandler = [&](ParsingState state) {
        seen.push_back(state);
        return state;
    };
    seen.clear();
    // Without an abort the error returns to ground, so 'A' is printed and does not become the
    // final byte of the ESC sequence.
    EXPECT_EQ(feed("\x1b(\xa0" "A"), (Events{"print A"}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].collect, (std::vector<uint8_t>{'('}));
    EXPECT_EQ(seen[0].currentState, S::escapeIntermediate);
}

TEST_F(ParserTest, FeedingFromInsideAHandlerIsQueuedInOrder) {
    // A host that answers a report by feeding the terminal again.
    parser->csiHandler = [&](uint8_t code, std::span<const int64_t>, std::span<const uint8_t>) {
        recorder.events.push_back("csi " + std::string(1, static_cast<char>(code)));
        // A nested parse() must not run at once, or the reply would land in front of the 'b' still
        // waiting in the chunk. It is read after that chunk, and the CSI R inside it queues
        // "<nested>" in the same way, still ahead of the caller's second chunk.
        if (code == 'n') parser->parse(std::string("<reply\x1b[R"));
        if (code == 'R') parser->parse(std::string("<nested>"));
    };
    // Queued bytes follow the chunk in progress and come before the next chunk the caller feeds.
    EXPECT_EQ(feed({"a\x1b[6nb", "\x1b[1mc"}),
              (Events{"print a", "csi n", "print b<reply", "csi R", "print <nested>", "csi m", "print c"}));
}

TEST(ParseDecimal, AcceptsOnlyNonNegativeDecimalsThatFit) {
    struct Case {
        std::string text;
        // Keeps a valid 0 apart from text that is no number.
        std::optional<int64_t> value;
    };
    // Digits alone are accepted: no sign, no space, no empty text. INT64_MAX still fits, and one
    // more has to give no value instead of wrapping round.
    const Case cases[] = {
        {"", std::nullopt},
        {"0", 0},
        {"0042", 42},
        {"133", 133},
        {"12a", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        auto bytes = bytesOf(c.text);
        EXPECT_EQ(EscapeSequenceParser::parseDecimal(bytes), c.value) << c.text;
    }
}
