// Test labels: app
// Where the last user-perceived characters of a text begin, counted by the byte through ASCII and by ICU
// elsewhere: the answers must be those of the whole text walked from its start.

#include "Kelvary/Models/Common/UnicodeCharacters.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kelvary;

TEST(UnicodeCharacters, TheStartOfTheLastCharacters)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::size_t start;
    };
    const Case cases[] = {
        {"ASCII", "abcdef", 2, 4},
        {"no more characters than asked", "abc", 5, 0},
        {"exactly as many as asked, CR LF among them", "a\r\nb", 3, 0},
        {"CR LF is one character", "ab\r\ncd", 3, 2},
        {"a lone CR before CR LF", "x\r\r\n", 2, 1},
        {"a cut between CR and LF is none", "ab\r\n\r\n", 1, 4},
        {"ASCII after a two-byte letter", "\xC3\xA9" "abc", 3, 2},
        {"the letter itself", "\xC3\xA9" "abc", 4, 0},
        {"a combining mark joins the ASCII before it", "abe\xCC\x81" "cd", 3, 2},
        // U+0600 is prepended to what follows: it and "1" are one character.
        {"a prepended mark joins the ASCII after it", "x\xD8\x80" "12", 2, 1},
        {"a flag is one character", "ab\xF0\x9F\x87\xB9\xF0\x9F\x87\xBC" "c", 2, 2},
    };
    for (const Case& each : cases) EXPECT_EQ(startOfLastCharacters(each.text, each.count), each.start) << each.name;

    // Tens of thousands of ASCII lines, the way terminal output is kept.
    std::string lines;
    for (int i = 0; i < 20000; ++i) lines += "y\r\n";
    EXPECT_EQ(startOfLastCharacters(lines, 1000), lines.size() - 1000 / 2 * 3);
    EXPECT_EQ(startOfLastCharacters("\xC3\xA9" + lines, 40000), 2u);
    EXPECT_EQ(startOfLastCharacters("\xC3\xA9" + lines, 40001), 0u);
}
