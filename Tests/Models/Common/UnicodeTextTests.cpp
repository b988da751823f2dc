// Test labels: app
// Lower-casing of terminal text: ASCII by the byte, anything else by ICU's full mapping of the root locale.
// The two must agree, and text outside ASCII must never take the byte path (which would leave its capitals).

#include "Kelvary/Models/Common/UnicodeText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kelvary;

TEST(UnicodeText, LowercasedTextMapsEveryCapitalAndLeavesIllFormedBytes)
{
    struct Case {
        const char* name;
        std::string text;
        std::string lower;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"ASCII letters, digits and punctuation", "PassWord: [42]@Z_a", "password: [42]@z_a"},
        {"control characters stay", "\x1b[1mOK\r\n", "\x1b[1mok\r\n"},
        {"a capital outside ASCII", "\xC3\x89" "CRIVEZ", "\xC3\xA9" "crivez"},                 // ÉCRIVEZ
        {"a sign whose lower case is an ASCII letter", "\xE2\x84\xAA" "EY", "key"},             // KELVIN SIGN
        {"a capital with a longer lower case", "\xC4\xB0", "i\xCC\x87"},                       // İ
        {"letters without case", "\xE5\xAF\x86\xE7\xA2\xBC", "\xE5\xAF\x86\xE7\xA2\xBC"},   // 密碼
        {"an ill-formed byte is kept as it is", "AB\xFF" "CD", "ab\xFF" "cd"},
        {"a cut sequence at the end is kept", "\xC3\x89X\xC3", "\xC3\xA9x\xC3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lowercasedText(c.text), c.lower) << c.name;
    }
}
