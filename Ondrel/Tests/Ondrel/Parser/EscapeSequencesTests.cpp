// Test labels: ondrel
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Ondrel/Parser/EscapeSequences.h"

using namespace Ondrel;

namespace {

using Bytes = std::vector<uint8_t>;

// The whole buffer is first filled with 0x1B and rest is then copied in from index 1, so only the
// leading ESC survives. For example, esc("[A") gives 1B 5B 41, and an empty rest gives a lone 1B.
Bytes esc(const std::string& rest) {
    Bytes bytes(rest.size() + 1, 0x1B);
    std::copy(rest.begin(), rest.end(), bytes.begin() + 1);
    return bytes;
}

}  // namespace

TEST(EscapeSequences, KeySequencesHaveTheirBytes) {
    namespace E = EscapeSequences;
    struct Case {
        const char* name;
        const Bytes& actual;
        Bytes expected;
    };
    // The normal and app movement keys differ only in their second byte: up is ESC [ A in one and
    // ESC O A in the other. The control variants put the parameters 1;5 before the same final
    // letter.
    const Case cases[] = {
        {"cmdNewLine", E::cmdNewLine(), {0x0A}},
        {"cmdRet", E::cmdRet(), {0x0D}},
        {"cmdEsc", E::cmdEsc(), {0x1B}},
        {"cmdDel", E::cmdDel(), {0x7F}},
        {"cmdDelKey", E::cmdDelKey(), esc("[3~")},
        {"cmdTab", E::cmdTab(), {0x09}},
        {"cmdBackTab", E::cmdBackTab(), esc("[Z")},
        {"cmdInsert", E::cmdInsert(), esc("[2~")},
        {"cmdPageUp", E::cmdPageUp(), esc("[5~")},
        {"cmdPageDown", E::cmdPageDown(), esc("[6~")},
        {"moveUpNormal", E::moveUpNormal(), esc("[A")},
        {"moveDownNormal", E::moveDownNormal(), esc("[B")},
        {"moveRightNormal", E::moveRightNormal(), esc("[C")},
        {"moveLeftNormal", E::moveLeftNormal(), esc("[D")},
        {"moveHomeNormal", E::moveHomeNormal(), esc("[H")},
        {"moveEndNormal", E::moveEndNormal(), esc("[F")},
        {"moveUpApp", E::moveUpApp(), esc("OA")},
        {"moveDownApp", E::moveDownApp(), esc("OB")},
        {"moveRightApp", E::moveRightApp(), esc("OC")},
        {"moveLeftApp", E::moveLeftApp(), esc("OD")},
        {"moveHomeApp", E::moveHomeApp(), esc("OH")},
        {"moveEndApp", E::moveEndApp(), esc("OF")},
        {"controlLeft", E::controlLeft(), esc("[1;5D")},
        {"controlRight", E::controlRight(), esc("[1;5C")},
        {"emacsBack", E::emacsBack(), esc("b")},
        {"emacsForward", E::emacsForward(), esc("f")},
    };
    for (const Case& c : cases) {
        // A non-fatal check lets the remaining rows run after a mismatch, and the name tells which
        // row failed.
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
    // Built once: every call hands out the same storage.
    EXPECT_EQ(&E::cmdDelKey(), &E::cmdDelKey());
}

TEST(EscapeSequences, FunctionKeysSkipSixteenAndTwentyTwo) {
    const auto& keys = EscapeSequences::cmdF();
    // This has to be fatal, because the loop below indexes twelve entries and would read past the
    // end of a shorter list.
    ASSERT_EQ(keys.size(), 12u);
    // F1 to F4 use ESC O with a letter, and F5 onwards a number closed by a tilde. The numbers
    // jump from 15 to 17 after F5 and from 21 to 23 after F10.
    const Bytes expected[] = {esc("OP"),   esc("OQ"),   esc("OR"),   esc("OS"),   esc("[15~"), esc("[17~"),
                              esc("[18~"), esc("[19~"), esc("[20~"), esc("[21~"), esc("[23~"), esc("[24~")};
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(keys[i], expected[i]) << "F" << i + 1;
    }
}

TEST(EscapeSequences, PasteMarkersCanBeReplaced) {
    namespace E = EscapeSequences;
    // These are copies, not references, so they keep the initial markers while the setters below
    // change what the accessors return.
    const Bytes originalStart = E::bracketedPasteStart();
    const Bytes originalEnd = E::bracketedPasteEnd();
    EXPECT_EQ(originalStart, esc("[200~"));
    EXPECT_EQ(originalEnd, esc("[201~"));

    E::setBracketedPasteStart({'<', 'p', '>'});
    EXPECT_EQ(E::bracketedPasteStart(), (Bytes{'<', 'p', '>'}));
    // Replacing the start marker must leave the end marker and the other sequences as they were.
    EXPECT_EQ(E::bracketedPasteEnd(), originalEnd);
    EXPECT_EQ(E::cmdPageUp(), esc("[5~"));

    E::setBracketedPasteEnd({});
    EXPECT_TRUE(E::bracketedPasteEnd().empty());

    // The markers are shared state that outlives this test, so they are put back for whatever runs
    // later in the same process. The checks above are non-fatal, so a failed one still reaches
    // this point.
    E::setBracketedPasteStart(originalStart);
    E::setBracketedPasteEnd(originalEnd);
    EXPECT_EQ(E::bracketedPasteStart(), esc("[200~"));
}

TEST(CC, IntroducersFollowTheEightBitChoice) {
    CC cc;
    EXPECT_FALSE(cc.send8bit);
    // std::span has no equality operator, so the bytes are copied into a vector for comparison.
    auto bytes = [](std::span<const uint8_t> span) { return Bytes(span.begin(), span.end()); };
    EXPECT_EQ(bytes(cc.csi()), esc("["));
    EXPECT_EQ(bytes(cc.dcs()), esc("P"));
    EXPECT_EQ(bytes(cc.osc()), esc("]"));
    EXPECT_EQ(bytes(cc.apc()), esc("_"));
    EXPECT_EQ(bytes(cc.st()), esc("\\"));

    cc.send8bit = true;
    // The 8-bit form is a single byte, equal to the second byte of the 7-bit form plus 0x40: '['
    // is 0x5B, which gives 0x9B. The braces make a one-element vector, not one of 0x9B elements.
    EXPECT_EQ(bytes(cc.csi()), Bytes{0x9B});
    EXPECT_EQ(bytes(cc.dcs()), Bytes{0x90});
    EXPECT_EQ(bytes(cc.osc()), Bytes{0x9D});
    EXPECT_EQ(bytes(cc.apc()), Bytes{0x9F});
    EXPECT_EQ(bytes(cc.st()), Bytes{0x9C});
    EXPECT_NE(cc, CC{});
}
