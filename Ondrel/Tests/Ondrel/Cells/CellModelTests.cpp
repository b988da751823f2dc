// Test labels: ondrel
#include <gtest/gtest.h>

#include <cstring>
#include <unordered_set>

#include "Ondrel/Cells/Attribute.h"
#include "Ondrel/Unicode/Bidi.h"
#include "Ondrel/Cells/CharData.h"
#include "Ondrel/Graphics/ImageCell.h"
#include "Ondrel/Buffer/SemanticPrompt.h"

using namespace Ondrel;
using Color = Attribute::Color;

namespace {

// Underline style and underline colour keep their defaults here; a test that needs them sets them
// on the result.
Attribute makeAttribute(Color fg, Color bg, CharacterStyle style = CharacterStyle::none) {
    Attribute a;
    a.fg = fg;
    a.bg = bg;
    a.style = style;
    return a;
}

} // namespace

TEST(Attribute, ToSgrTable) {
    struct Case {
        Attribute attribute;
        const char* expected;
    };
    // Each string begins with a 0 for reset, then styles in ascending code order, then foreground,
    // then background. Palette colours 0 to 7 use 30 + n or 40 + n, 8 to 15 use 90 or 100 plus n -
    // 8, and higher ones the 38;5 or 48;5 form: background 12 gives 104. Default and inverted
    // default colours add nothing, nor do italic, dim and crossed-out.
    const Case cases[] = {
        {Attribute{}, "0m"},
        {makeAttribute(Color::ansi256(1), Color::defaultColor(), CharacterStyle::bold), "0;1;31m"},
        {makeAttribute(Color::ansi256(196), Color::ansi256(12)), "0;38;5;196;104m"},
        {makeAttribute(Color::defaultColor(), Color::defaultColor(),
                       {CharacterStyle::bold, CharacterStyle::italic, CharacterStyle::dim}),
         "0;1m"},
        {makeAttribute(Color::ansi256(15), Color::defaultColor()), "0;97m"},
        {makeAttribute(Color::ansi256(16), Color::defaultColor()), "0;38;5;16m"},
        {makeAttribute(Color::ansi256(7), Color::ansi256(0)), "0;37;40m"},
        {makeAttribute(Color::ansi256(8), Color::ansi256(15)), "0;90;107m"},
        {makeAttribute(Color::defaultColor(), Color::trueColor(1, 2, 3)), "0;48;2;1;2;3m"},
        {makeAttribute(Color::trueColor(255, 0, 10), Color::ansi256(255)), "0;38;2;255;0;10;48;5;255m"},
        {makeAttribute(Color::defaultInvertedColor(), Color::defaultInvertedColor()), "0m"},
        {Attribute::empty, "0m"},
        {makeAttribute(Color::defaultColor(), Color::defaultColor(),
                       {CharacterStyle::invisible, CharacterStyle::inverse, CharacterStyle::blink,
                        CharacterStyle::underline, CharacterStyle::bold, CharacterStyle::crossedOut}),
         "0;1;4;5;7;8m"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.attribute.toSgr(), c.expected);

    Attribute curly;
    // The output carries the plain underline code 4; neither the curly shape nor the underline
    // colour appears in it.
    curly.style = CharacterStyle::underline;
    curly.underlineStyle = UnderlineStyle::curly;
    curly.underlineColor = Color::ansi256(3);
    EXPECT_EQ(curly.toSgr(), "0;4m");
}

TEST(Attribute, EqualityAndHashCoverEveryField) {
    Attribute a;
    Attribute b;
    // An underline colour set to the default colour is not the same as none being set, so the two
    // attributes must differ in both equality and hash.
    b.underlineColor = Color::defaultColor();
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<Attribute>{}(a), std::hash<Attribute>{}(b));

    Attribute c = a;
    c.underlineStyle = UnderlineStyle::double_;
    EXPECT_NE(a, c);
    EXPECT_EQ(a, Attribute{});
    // Attribute::empty is not the default-constructed attribute: its background is the inverted
    // default colour.
    EXPECT_NE(Attribute{}, Attribute::empty);
    EXPECT_EQ(Attribute::empty.bg, Color::defaultInvertedColor());
    EXPECT_EQ(Attribute::empty.fg, Color::defaultColor());

    // Colours are equal only within one case and with the same payload.
    EXPECT_NE(Color::ansi256(0), Color::defaultColor());
    EXPECT_NE(Color::ansi256(1), Color::trueColor(1, 0, 0));
    EXPECT_NE(Color::defaultColor(), Color::defaultInvertedColor());
    EXPECT_EQ(Color::trueColor(1, 2, 3), Color::trueColor(1, 2, 3));

    // The 256 palette entries plus one true colour and the two default cases make 259. A smaller
    // set would mean that two distinct colours compare equal.
    std::unordered_set<Color> colors;
    for (int i = 0; i < 256; i++) colors.insert(Color::ansi256(static_cast<uint8_t>(i)));
    colors.insert(Color::trueColor(0, 0, 0));
    colors.insert(Color::defaultColor());
    colors.insert(Color::defaultInvertedColor());
    EXPECT_EQ(colors.size(), 259u);

    // The attribute a is listed twice and must collapse into one entry, leaving four.
    std::unordered_set<Attribute> attrs{a, b, c, Attribute::empty, a};
    EXPECT_EQ(attrs.size(), 4u);
}

TEST(CharacterStyle, OptionSetOperations) {
    CharacterStyle s{CharacterStyle::bold, CharacterStyle::italic};
    EXPECT_TRUE(s.contains(CharacterStyle::bold));
    EXPECT_FALSE(s.contains(CharacterStyle::dim));
    // none has no bits set, so every set contains it. Test isEmpty() to find out whether a style
    // is plain.
    EXPECT_TRUE(s.contains(CharacterStyle::none));
    // The raw values are bits: bold is 1, dim 32, italic 64 and crossed-out 128. Union therefore
    // adds up to 97 here, and the insert and remove below leave 192.
    EXPECT_EQ((s | CharacterStyle::dim).rawValue, 1 + 64 + 32);
    EXPECT_EQ((s & CharacterStyle::bold), CharacterStyle::bold);
    EXPECT_EQ((s ^ CharacterStyle::bold), CharacterStyle::italic);
    EXPECT_EQ(s.subtracting(CharacterStyle::italic), CharacterStyle::bold);
    EXPECT_TRUE(CharacterStyle::bold.isSubset(s));
    EXPECT_TRUE(s.isSuperset(CharacterStyle::italic));
    EXPECT_FALSE(s.isSubset(CharacterStyle::bold));
    s.insert(CharacterStyle::crossedOut);
    s.remove(CharacterStyle::bold);
    EXPECT_EQ(s.rawValue, 64 + 128);
    EXPECT_TRUE(CharacterStyle{}.isEmpty());
    // The style occupies bits 18 to 25 of the packed value. 0x00040000 is bit 18 and becomes raw
    // value 1, while 0x03FFFF fills only the 18 bits below and yields no style.
    EXPECT_EQ(CharacterStyle::fromAttribute(0x00040000), CharacterStyle::bold);
    EXPECT_EQ(CharacterStyle::fromAttribute(0xFFFFFFFF).rawValue, 0xFF);
    EXPECT_EQ(CharacterStyle::fromAttribute(0x03FFFF), CharacterStyle::none);
}

TEST(UnderlineStyle, RawValues) {
    // The conversion returns an optional: values up to 5 name a style, and anything above gives an
    // empty result rather than falling back to none.
    EXPECT_EQ(makeUnderlineStyle(0), UnderlineStyle::none);
    EXPECT_EQ(makeUnderlineStyle(3), UnderlineStyle::curly);
    EXPECT_EQ(makeUnderlineStyle(5), UnderlineStyle::dashed);
    EXPECT_FALSE(makeUnderlineStyle(6).has_value());
    EXPECT_FALSE(makeUnderlineStyle(255).has_value());
}

TEST(CharData, NullCellAndRawCopies) {
    const CharData& n = CharData::Null;
    EXPECT_EQ(n.code, 0);
    // A null cell still takes up one column. Width 0 is what marks the second half of a wide
    // character.
    EXPECT_EQ(n.width, 1);
    EXPECT_FALSE(n.hasPayload());
    EXPECT_EQ(n.semanticContentCode, 0);
    EXPECT_EQ(n.attribute, Attribute{});

    CharData a(Attribute::empty, 'x', 1);
    a.setPayload(TinyAtom{7});
    a.semanticContentCode = 5;
    CharData b;
    // Cells must survive a raw byte copy with payload and attribute intact, so CharData has to
    // stay trivially copyable. A member that owns memory would break this.
    std::memcpy(&b, &a, sizeof a);
    EXPECT_EQ(b.code, 'x');
    EXPECT_EQ(b.payload.code, 7);
    EXPECT_EQ(b.semanticContent(), SemanticContent::input());
    EXPECT_EQ(b.attribute, Attribute::empty);
    // A size ceiling per cell; a new field has to fit within 24 bytes.
    EXPECT_LE(sizeof(CharData), 24u);
}

TEST(CharData, CharacterOfCode) {
    struct Case {
        int32_t code;
        char32_t expected;
    };
    // Surrogates (0xD800 to 0xDFFF) and values above 0x10FFFF are not valid characters and read
    // back as a space. Code 0 stays NUL, which lets a null cell be told from a real space.
    const Case cases[] = {
        {0x41, U'A'},       {0, U'\0'},          {0xD800, U' '},      {0xDFFF, U' '},
        {0x400001, U' '},   {0x110000, U' '},    {0x10FFFF, 0x10FFFF}, {0x1F600, 0x1F600},
    };
    for (const auto& c : cases) {
        CharData cell;
        cell.setValue(c.code, 1);
        EXPECT_EQ(cell.getCharacter(), c.expected) << std::hex << c.code;
    }
    CharData cell;
    // A code such as 0x400001 is not a simple rune, but 0x3FFFFF still is, although it lies above
    // 0x10FFFF. isSimpleRune() is therefore no check that a code is valid Unicode. The width is
    // signed and stored as given, even -1.
    cell.setValue(0x400001, 2);
    EXPECT_FALSE(cell.isSimpleRune());
    EXPECT_EQ(cell.width, 2);
    cell.setValue(0x3FFFFF, -1);
    EXPECT_TRUE(cell.isSimpleRune());
    EXPECT_EQ(cell.width, -1);
}

TEST(CharData, DebugDescription) {
    CharData cell;
    cell.setValue(0x41, 1);
    EXPECT_EQ(cell.debugDescription(), "CharData: 65 A");
    cell.setValue(0x4E2D, 2);
    EXPECT_EQ(cell.debugDescription(), "CharData: 20013 \xE4\xB8\xAD");
    // The number is the decimal code. A code with no character of its own prints as '?' here,
    // whereas getCharacter() returns a space for it.
    cell.setValue(0x400001, 1);
    EXPECT_EQ(cell.debugDescription(), "CharData: 4194305 ?");
    cell.setValue(0xD800, 1);
    EXPECT_EQ(cell.debugDescription(), "CharData: 55296 ?");
}

TEST(SemanticContent, CodesRoundTrip) {
    // The position in this array is the stored code, so the order matters: the loop checks the
    // mapping both ways and then through a cell.
    const SemanticContent expected[] = {
        SemanticContent::none(),
        SemanticContent::prompt(SemanticPromptKind::initial),
        SemanticContent::prompt(SemanticPromptKind::right),
        SemanticContent::prompt(SemanticPromptKind::continuation),
        SemanticContent::prompt(SemanticPromptKind::secondary),
        SemanticContent::input(),
        SemanticContent::output(),
    };
    for (uint8_t code = 0; code < 7; code++) {
        EXPECT_EQ(SemanticContent::fromCode(code), expected[code]);
        EXPECT_EQ(expected[code].code(), code);
        CharData cell;
        cell.setSemanticContent(expected[code]);
        EXPECT_EQ(cell.semanticContent(), expected[code]);
    }
    // Codes from 7 up have no meaning and read as none. That also holds for a raw value written
    // straight into the cell's field, as with 200 below.
    EXPECT_EQ(SemanticContent::fromCode(7), SemanticContent::none());
    EXPECT_EQ(SemanticContent::fromCode(255), SemanticContent::none());
    CharData cell;
    cell.semanticContentCode = 200;
    EXPECT_EQ(cell.semanticContent(), SemanticContent::none());
}

TEST(SemanticContent, Texts) {
    EXPECT_EQ(SemanticContent::none().description(), "none");
    EXPECT_EQ(SemanticContent::input().description(), "input");
    EXPECT_EQ(SemanticContent::output().description(), "output");
    EXPECT_EQ(SemanticContent::prompt(SemanticPromptKind::secondary).description(), "prompt(secondary)");
    EXPECT_EQ(SemanticContent::prompt(SemanticPromptKind::initial).description(), "prompt(initial)");
    // The three arrays run in parallel, so a new kind needs an entry at the same place in each,
    // and the loop bound raised.
    const SemanticPromptKind kinds[] = {SemanticPromptKind::initial, SemanticPromptKind::right,
                                        SemanticPromptKind::continuation, SemanticPromptKind::secondary};
    const char* tags[] = {"i", "r", "c", "s"};
    const char* names[] = {"initial", "right", "continuation", "secondary"};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(tagName(kinds[i]), tags[i]);
        EXPECT_EQ(description(kinds[i]), names[i]);
    }
    // Two cursor-key modes with different payloads must compare unequal, not just modes of
    // different cases.
    EXPECT_NE(SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::line),
              SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::smartVertical));
    EXPECT_NE(SemanticPromptClickMode::none(), SemanticPromptClickMode::clickEventsAbsolute());
    EXPECT_EQ((SemanticMark{SemanticPromptKind::right, 4, 9}), (SemanticMark{SemanticPromptKind::right, 4, 9}));
}

TEST(Bidi, PresentationModes) {
    using M = BidiPresentationMode;
    using D = BidiDirection;
    struct Case {
        BidiSupportMode support;
        bool autodetect;
        D fallback;
        M expected;
    };
    // Autodetection changes the result only with implicit support; with explicit support both
    // settings give the same mode, chosen by the fallback direction alone.
    const Case cases[] = {
        {BidiSupportMode::implicit, false, D::leftToRight, M::implicitLeftToRight},
        {BidiSupportMode::implicit, false, D::rightToLeft, M::implicitRightToLeft},
        {BidiSupportMode::implicit, true, D::leftToRight, M::implicitAutoLeftToRight},
        {BidiSupportMode::implicit, true, D::rightToLeft, M::implicitAutoRightToLeft},
        {BidiSupportMode::explicit_, false, D::leftToRight, M::explicitLeftToRight},
        {BidiSupportMode::explicit_, true, D::leftToRight, M::explicitLeftToRight},
        {BidiSupportMode::explicit_, false, D::rightToLeft, M::explicitRightToLeft},
        {BidiSupportMode::explicit_, true, D::rightToLeft, M::explicitRightToLeft},
    };
    for (const auto& c : cases) {
        BidiPresentationState s{c.support, c.autodetect, c.fallback, false};
        EXPECT_EQ(s.presentationMode(), c.expected);
        // Box mirroring has no effect on the presentation mode, but it does take part in equality
        // and hashing, as checked at the end of this test.
        s.boxMirroring = true;
        EXPECT_EQ(s.presentationMode(), c.expected);
    }
    EXPECT_EQ(BidiPresentationState::defaultState.presentationMode(), M::implicitAutoLeftToRight);
    BidiPresentationState mirrored = BidiPresentationState::defaultState;
    mirrored.boxMirroring = true;
    EXPECT_NE(mirrored, BidiPresentationState::defaultState);
    EXPECT_NE(std::hash<BidiPresentationState>{}(mirrored), std::hash<BidiPresentationState>{}(BidiPresentationState{}));
}

TEST(ImageCell, HoldsAnOpaqueImage) {
    // A plain int serves as the image, since the cell only holds the pointer and hands the same
    // one back. Width and height stay unset until a caller assigns them.
    auto pixels = std::make_shared<const int>(42);
    auto cell = std::make_shared<ImageCell>(pixels);
    EXPECT_EQ(cell->image().get(), pixels.get());
    EXPECT_FALSE(cell->width.has_value());
    EXPECT_FALSE(cell->height.has_value());
    cell->width = 10;
    EXPECT_EQ(*cell->width, 10);
}
