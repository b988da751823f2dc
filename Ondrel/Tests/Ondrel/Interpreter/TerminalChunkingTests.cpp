// Test labels: ondrel
// The screen a byte stream produces must not depend on where the stream was cut into chunks.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "Ondrel/Terminal.h"
#include "Ondrel/Unicode/UnicodeUtil.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::TerminalFixture;

namespace {

std::string utf8(std::u32string_view scalars) {
    std::string text;
    for (char32_t s : scalars) CharData::appendUtf8(text, s);
    return text;
}

// Everything a view could draw, plus what went to the host.
std::string snapshot(TerminalFixture& f) {
    Terminal& t = *f.terminal;
    std::ostringstream out;
    for (int64_t row = 0; row < t.rows; row++) {
        auto line = t.getLine(row);
        for (int64_t col = 0; col < line->count(); col++) {
            const CharData& cell = (*line)[col];
            out << t.getCharacterText(cell) << '/' << int(cell.width) << '/' << cell.attribute.fg.packed() << '|';
        }
        out << (line->isWrapped() ? " w" : "") << '\n';
    }
    auto [x, y] = t.getCursorLocation();
    out << "cursor " << x << ',' << y << " title " << t.terminalTitle << " images " << f.delegate->images.size()
        << " bells " << f.delegate->bells << '\n';
    return out.str();
}

std::string stream() {
    std::string s;
    s += "plain ASCII ";
    s += utf8(U"日本語 ");
    // U+0100 is C4 80: a chunk may begin inside the title with a byte that is a C1 control elsewhere.
    s += "\x1b]0;ti" + utf8(U"tlé\u0100") + "\x07";
    s += "\x1b_Zx" + utf8(U"\u0100") + "\x1b\\";
    s += utf8(U"e\u0301 \u2764\uFE0F \U0001F1FA\U0001F1F8 \U0001F468\u200D\U0001F469\u200D\U0001F467 ");
    s += "\x1b[1;31m\x1b[?25l";  // routes whose commands are logged, not carried out
    s += utf8(U"\U0001F44B\U0001F3FD 1\uFE0F\u20E3 ");
    s += "\x1b(0lqk\x1b(B \x1b)0\x0exq\x0f ";
    s += "\xC3\x28 \xED\xA0\x80 \xFF \x80 \x7f";
    s += "\x07\t";
    s += "\x1bPq#1;2;0;100;0#1~~\x1b\\";
    s += utf8(U"\u1100\u1161\u11A8 a\u0308\u0301 \u231A\uFE0E ");
    s += "\x1b_Gi=1;AAAA\x1b\\\x1b]8;;http://example.org\x1b\\link\x1b]8;;\x1b\\";
    s += utf8(U"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F end");
    return s;
}

TerminalOptions screenOptions() { return optionsWithSize(24, 12); }

std::string feedInChunks(const std::string& s, const std::vector<size_t>& cuts) {
    TerminalFixture f(screenOptions());
    size_t start = 0;
    for (size_t cut : cuts) {
        f.terminal->feed(std::string_view(s).substr(start, cut - start));
        start = cut;
    }
    f.terminal->feed(std::string_view(s).substr(start));
    return snapshot(f);
}

}  // namespace

TEST(TerminalChunking, EverySplitPointGivesTheSameScreen) {
    const std::string s = stream();
    const std::string whole = feedInChunks(s, {});
    ASSERT_NE(whole.find("title tit" + utf8(U"lé\u0100")), std::string::npos) << whole;
    ASSERT_NE(whole.find("images 1 bells 1"), std::string::npos) << whole;
    for (size_t cut = 1; cut < s.size(); cut++) {
        ASSERT_EQ(feedInChunks(s, {cut}), whole) << "split at " << cut;
    }
}

TEST(TerminalChunking, ByteByByteAndRandomChunksGiveTheSameScreen) {
    const std::string s = stream();
    const std::string whole = feedInChunks(s, {});
    std::vector<size_t> every;
    for (size_t i = 1; i < s.size(); i++) every.push_back(i);
    EXPECT_EQ(feedInChunks(s, every), whole);

    std::mt19937 random(20261215);
    for (int round = 0; round < 200; round++) {
        std::vector<size_t> cuts;
        size_t at = 0;
        while (true) {
            at += 1 + random() % 9;
            if (at >= s.size()) break;
            cuts.push_back(at);
        }
        ASSERT_EQ(feedInChunks(s, cuts), whole) << "round " << round;
    }
}

// Chinese prose as programs print it: ideographs, full-width punctuation, a few emoji, kana with a
// combining voicing mark, a joined family and a flag, over more rows than the screen has so that it wraps
// and scrolls. Cut inside every character, the screen must come out the same as fed whole.
TEST(TerminalChunking, CjkTextCutInsideEveryCharacterGivesTheSameScreen) {
    const std::u32string punctuation = U"\u3001\u3002\uFF0C\uFF01\uFF1F\u300C\u300D\uFF1A";
    const std::u32string emoji = U"\U0001F600\U0001F680\U0001F389\u2705";
    std::u32string text;
    std::mt19937 random(61);
    for (int i = 0; i < 400; i++) {
        const unsigned pick = random() % 100;
        if (pick < 80) {
            text += char32_t(0x4E00 + random() % (0x9FFF - 0x4E00));
        } else if (pick < 92) {
            text += punctuation[random() % punctuation.size()];
        } else if (pick < 95) {
            text += emoji[random() % emoji.size()];
        } else if (pick < 98) {
            text += U"\u304B\u3099";
        } else {
            text += i % 2 ? U"\U0001F468\u200D\U0001F469 " : U"\U0001F1EF\U0001F1F5";
        }
        if (i % 37 == 36) text += U"\r\n";
    }
    const std::string s = utf8(text);
    const std::string whole = feedInChunks(s, {});
    ASSERT_NE(whole.find(utf8(U"\u304B\u3099/2/")), std::string::npos) << whole;
    size_t checked = 0;
    for (size_t cut = 1; cut < s.size(); cut++) {
        // Only cuts after a lead or continuation byte with more of the character to come.
        if ((static_cast<uint8_t>(s[cut]) & 0xC0) != 0x80) continue;
        ASSERT_EQ(feedInChunks(s, {cut}), whole) << "split at " << cut;
        checked++;
    }
    EXPECT_GT(checked, 800u);
}

TEST(TerminalChunking, EveryFullyQualifiedEmojiIsOneClusterOfWidthTwo) {
    std::ifstream file("/usr/share/unicode/emoji/emoji-test.txt");
    ASSERT_TRUE(file.good()) << "unicode-data's emoji-test.txt is missing";
    std::string line;
    int checked = 0;
    TerminalFixture f(optionsWithSize(10, 2));
    Terminal& t = *f.terminal;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto semicolon = line.find(';');
        if (semicolon == std::string::npos || line.find("; fully-qualified") == std::string::npos) continue;
        std::u32string scalars;
        std::istringstream codes(line.substr(0, semicolon));
        std::string hex;
        while (codes >> hex) scalars.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));

        // A fresh line each time: put the cursor at the start of an empty row.
        t.getLine(0)->fill(CharData::Null);
        t.getBuffer().setX(0);
        t.getBuffer().setY(0);
        t.feed(utf8(scalars));
        auto first = t.getCharData(0, 0);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(t.getCharacter(*first), scalars) << line;
        EXPECT_EQ(first->width, 2) << line;
        EXPECT_EQ(t.getCursorLocation().first, 2) << line;
        checked++;
    }
    EXPECT_GT(checked, 3000);
}
