// Test labels: app
#include "Kelvary/Models/Snippets/SnippetInputPromptGuard.h"

#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

// U+FFFD in UTF-8, the character that ill-formed bytes decode to.
const std::string replacement = "\xEF\xBF\xBD";
// Six characters of three bytes each, 18 bytes in all. The split tests below count on that size.
const std::string chinesePrompt = "\xE8\xAB\x8B\xE8\xBC\xB8\xE5\x85\xA5\xE5\xAF\x86\xE7\xA2\xBC\xEF\xBC\x9A"; // 請輸入密碼：
// Four bytes in UTF-8. Two of these in a row form one user-perceived character, a flag.
const std::string regionalIndicator = "\xF0\x9F\x87\xB9"; // U+1F1F9

// The span only borrows the string. A temporary argument lives until the end of the full
// expression, which covers a call such as guard.receive(bytes("a" + b)), but a span kept in a
// variable would dangle.
std::span<const std::uint8_t> bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string repeated(const std::string& unit, std::size_t count)
{
    std::string result;
    for (std::size_t index = 0; index < count; ++index) result += unit;
    return result;
}

// One output slice or one input slice, and whether the guard blocks right after it.
struct Step {
    enum Kind { output, input };
    Kind kind;
    std::string data;
    bool blocked;
};

Step out(std::string data, bool blocked) { return {Step::output, std::move(data), blocked}; }
Step in(std::string data, bool blocked) { return {Step::input, std::move(data), blocked}; }

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Checks the block after each step and not just at the end, so a block that comes or goes one
// slice too early is caught. The index in the message counts from zero.
void run(SnippetInputPromptGuard& guard, const Case& c)
{
    for (std::size_t index = 0; index < c.steps.size(); ++index) {
        const Step& step = c.steps[index];
        if (step.kind == Step::output)
            guard.receive(bytes(step.data));
        else
            guard.userInput(bytes(step.data));
        EXPECT_EQ(guard.isBlocked(), step.blocked) << c.name << ", after step " << index;
    }
}

// The guard's rules written out plainly, for comparison: each slice (with the start of a character the slice
// before it ended in) decoded on its own, walked character by character, the line cut by counting from its
// start, every word searched in the lower-cased line.
class ReferenceGuard {
public:
    // The order matters: line ends are handled first, then the line is cut to its limit, and only
    // then are words searched. A word that the same slice ends or pushes out of the window
    // therefore does not block.
    void receive(const std::string& slice)
    {
        std::string data = heldBack + slice;
        // An unfinished character at the end of the data waits for the next slice. With
        // "ab\xE5\xAF" the hold is 2, "ab" is decoded now and the two bytes go in front of the
        // next slice.
        const std::size_t hold = incompleteLength(data);
        heldBack = data.substr(data.size() - hold);
        data.resize(data.size() - hold);
        const icu::UnicodeString text = icu::UnicodeString::fromUTF8(data);
        // Only this slice's text is walked, so a CR that ends one slice and an LF that starts the
        // next are two lone line ends. Within a slice CR LF is a single character, equals neither
        // string below, and is appended like ordinary text.
        forEachCharacter(text, [&](const icu::UnicodeString& character) {
            if (character == icu::UnicodeString(u"\r") || character == icu::UnicodeString(u"\n")) {
                line.remove();
                // This lifts an earlier block, but the search further down can set it again in the
                // same call, as with "login ok\nPassword: ".
                blocked = false;
            } else {
                line.append(character);
            }
        });
        std::vector<int32_t> starts;
        // The characters are counted anew over the whole line, because text from a new slice can
        // join the character the line ended with.
        forEachCharacter(line, [&](const icu::UnicodeString&) {}, &starts);
        // With 1025 characters the cut is at starts[1], which drops exactly the first one. The
        // offsets are UTF-16 units, as remove() expects.
        if (starts.size() > SnippetInputPromptGuard::maximumLineCharacters)
            line.remove(0, starts[starts.size() - SnippetInputPromptGuard::maximumLineCharacters]);
        std::string lower;
        // toLower changes its string in place, so it works on a copy; lineText() must still return
        // the original capitals.
        icu::UnicodeString(line).toLower(icu::Locale::getRoot()).toUTF8String(lower);
        for (std::string_view word : SnippetInputPromptGuard::promptWords) {
            // A search without a hit leaves blocked as it was. A prompt pushed out of the window
            // by 5000 later characters thus stays blocked until a lone line end or an answer.
            if (lower.find(word) != std::string::npos) {
                blocked = true;
                break;
            }
        }
    }

    // Enter, LF or Ctrl-C anywhere in the input counts as the answer; other input changes nothing.
    // heldBack is left alone, since it belongs to the output stream, whose next slice may complete
    // the character.
    void userInput(const std::string& input)
    {
        if (input.find_first_of(std::string("\r\n\x03", 3)) == std::string::npos) return;
        line.remove();
        blocked = false;
    }

    std::string lineText() const
    {
        std::string text;
        line.toUTF8String(text);
        return text;
    }

    bool blocked = false;

private:
    // Calls visit with each user-perceived character in order and, when asked, records where each
    // one starts. The iterator reads the caller's string directly, so visit must not change that
    // string: receive() walks text while it edits line, and passes a visitor that does nothing
    // when it walks line itself.
    template <typename Visit>
    static void forEachCharacter(const icu::UnicodeString& text, Visit visit, std::vector<int32_t>* starts = nullptr)
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        iterator->setText(text);
        for (int32_t start = iterator->first(), end = iterator->next(); end != icu::BreakIterator::DONE;
             start = end, end = iterator->next()) {
            if (starts) starts->push_back(start);
            // The substring is a view into text and is valid only while text is; append() copies
            // its contents.
            visit(text.tempSubString(start, end - start));
        }
    }

    // The last bytes are held back when some continuation would make them one well-formed character.
    static std::size_t incompleteLength(const std::string& data)
    {
        // A UTF-8 character has at most four bytes, so an unfinished one has at most three. For
        // "\xE5\xAF" a count of 1 fails, because \xAF cannot start a character; a count of 2
        // succeeds, because "\xE5\xAF\x80" is one.
        for (std::size_t count = 1; count <= 3 && count <= data.size(); ++count) {
            const std::string tail = data.substr(data.size() - count);
            // Some lead bytes accept only part of the continuation range as their second byte:
            // \xE0 needs \xA0 or higher, \xED needs \x9F or lower. All values are tried, since a
            // fixed \x80 would wrongly reject \xE0. Third and fourth bytes have no such limits, so
            // \x80 can stand for them.
            for (int second = 0x80; second <= 0xBF; ++second) {
                for (std::size_t total = count + 1; total <= 4; ++total) {
                    std::string candidate = tail;
                    if (candidate.size() == 1) candidate += static_cast<char>(second);
                    while (candidate.size() < total) candidate += '\x80';
                    if (isOneCharacter(candidate)) return count;
                }
            }
        }
        return 0;
    }

    // ICU turns ill-formed bytes into U+FFFD, which is refused here. The comparison after encoding
    // back also demands that the decoded character accounts for exactly the given bytes.
    static bool isOneCharacter(const std::string& bytes)
    {
        const icu::UnicodeString decoded = icu::UnicodeString::fromUTF8(bytes);
        if (decoded.countChar32() != 1 || decoded.char32At(0) == 0xFFFD) return false;
        std::string back;
        decoded.toUTF8String(back);
        return back == bytes;
    }

    icu::UnicodeString line;
    // Between calls this holds at most three bytes, the start of a character that is not yet part
    // of line.
    std::string heldBack;
};

} // namespace

TEST(SnippetInputPromptGuard, PromptsBlockUntilAnsweredOrLineEnds)
{
    // The expected value after each step is the state that remains, not an event. Words match
    // anywhere in the line, so "hotplug" blocks through its "otp", while an escape sequence
    // between "Pass" and "word" prevents a match.
    const std::vector<Case> cases = {
        {"password prompt answered with Enter",
         {out("Password: ", true), in("secret", true), in("\r", false)}},
        {"ssh key passphrase prompt", {out("Enter passphrase for key '/home/u/.ssh/id_ed25519': ", true)}},
        {"openssl pass phrase prompt", {out("Enter pass phrase for key.pem:", true)}},
        {"verification code prompt", {out("Verification code: ", true)}},
        {"one-time password prompt", {out("One-time password (OATH) for `u': ", true)}},
        {"OTP in capitals", {out("Enter OTP: ", true)}},
        {"traditional Chinese password", {out(chinesePrompt, true)}},
        {"simplified Chinese password", {out("\xE8\xBE\x93\xE5\x85\xA5\xE5\xAF\x86\xE7\xA0\x81", true)}},   // 输入密码
        {"traditional verification code", {out("\xE9\xA9\x97\xE8\xAD\x89\xE7\xA2\xBC", true)}},           // 驗證碼
        {"simplified verification code", {out("\xE8\xAF\xB7\xE8\xBE\x93\xE5\x85\xA5\xE9\xAA\x8C\xE8\xAF\x81\xE7\xA0\x81", true)}}, // 请输入验证码
        {"otp without word boundaries", {out("udev: hotplug event", true)}},
        {"capitals", {out("PASSWORD:", true)}},
        {"capitals beside letters outside ASCII", {out("\xC3\x89" "CRIVEZ LE PASSWORD:", true)}},   // ÉCRIVEZ
        {"capitals outside ASCII in an earlier slice", {out("\xC3\x89" "CRIVEZ ", false), out("LE PASSWORD:", true)}},
        {"colours around the word", {out("\x1b[1mPassword\x1b[0m: ", true)}},
        {"an escape sequence inside the word", {out("Pass\x1b[0mword: ", false)}},
        {"ordinary output", {out("total 12\r\ndrwxr-xr-x 2 u u 4096 .\r\n$ ", false)}},
        {"lone LF after the word in the same slice", {out("password\n", false)}},
        {"lone CR after the word in the same slice", {out("password\r", false)}},
        {"CR LF after the word keeps it", {out("password\r\n$ ", true)}},
        {"word after a lone LF", {out("login ok\nPassword: ", true)}},
        {"word split over two slices", {out("Enter pass", false), out("word: ", true)}},
        {"lone CR redrawing a progress line lifts the block",
         {out("Password: ", true), out("\r 42% [=====>    ]", false)}},
        {"lone LF lifts the block", {out("Password: ", true), out("\n", false)}},
        {"CR at a slice end, LF at the next start: two lone line ends",
         {out("Password: \r", false), out("\npassword", true), out("\r", false), out("\n", false)}},
        {"letters do not lift the block, Ctrl-C does", {out("Password: ", true), in("abc", true), in("\x03", false)}},
        {"LF anywhere in the input lifts the block", {out("Password: ", true), in("ab\ncd", false)}},
        {"an Enter before the prompt changes nothing", {in("\r", false), out("Password: ", true)}},
        {"typed characters never reach the line", {in("password", false), out("$ ", false)}},
        {"a block stays while output without a lone line end follows",
         {out("Password: ", true), out(repeated("x", 5000), true), out("\r\nmore\r\n", true)}},
        {"the emptied line cannot block again", {out("Password: ", true), in("\r", false), out("x", false)}},
        {"an empty slice changes nothing", {out("Password: ", true), out("", true), in("", true)}},
    };
    for (const auto& c : cases) {
        // Each case gets its own guard, since a block, a line or held-back bytes would carry over
        // into the next one.
        SnippetInputPromptGuard guard;
        run(guard, c);
    }
}

TEST(SnippetInputPromptGuard, SearchesOnlyTheLast1024Characters)
{
    // With 1017 characters after it the word loses its "p" and no longer matches. In the last case
    // 4 + 4 + 1021 makes 1029 characters, so five are cut and only "ord" is left of the word when
    // the search runs.
    const std::vector<Case> cases = {
        // Eight characters of the word and 1016 after it are exactly the last 1024.
        {"word followed by 1016 characters", {out("password" + repeated("x", 1016), true)}},
        {"word followed by 1017 characters", {out("password" + repeated("x", 1017), false)}},
        {"word followed by 1024 CJK characters", {out("password" + repeated("\xE5\xAD\x97", 1024), false)}},
        // CR LF is one character, so 1016 of them still leave the word in the window.
        {"word followed by 1016 CR LF pairs", {out("password" + repeated("\r\n", 1016), true)}},
        {"the window spans slices", {out("password", true), in("\x03", false), out(repeated("y", 2000), false)}},
        {"an earlier slice's word pushed out before the search",
         {out("pass", false), out("word" + repeated("z", 1021), false)}},
    };
    for (const auto& c : cases) {
        SnippetInputPromptGuard guard;
        run(guard, c);
    }

    SnippetInputPromptGuard guard;
    // The limit counts characters, not bytes: the 1024 kept here take 3072 bytes.
    guard.receive(bytes("PassWord " + repeated("\xE5\xAD\x97", 3000)));
    EXPECT_EQ(guard.line(), repeated("\xE5\xAD\x97", 1024));
    // The lone LF drops the full line, and the new one keeps its capitals although the search
    // ignores case.
    guard.receive(bytes("\nPassWord: "));
    EXPECT_EQ(guard.line(), "PassWord: ");
}

TEST(SnippetInputPromptGuard, LineStartsAfterTheLastLoneLineEndWhereverItFalls)
{
    // Line ends at every position in and across eight-byte blocks, CR LF pairs among them, counted from
    // either end of the slice.
    for (std::size_t offset = 0; offset < 24; ++offset) {
        SnippetInputPromptGuard guard;
        const std::string trailing = repeated("d", offset);
        // The LF after "y" is the last lone line end. The two CR LF pairs behind it do not end the
        // line and stay in its text.
        guard.receive(bytes(repeated("a", offset) + "x\ry\nz\r\ntail\r\n" + trailing));
        EXPECT_EQ(guard.line(), "z\r\ntail\r\n" + trailing) << offset;
        // A CR as the last byte counts as a lone line end at once; the guard does not wait to see
        // whether an LF follows.
        guard.receive(bytes(repeated("b", offset) + "\r"));
        EXPECT_EQ(guard.line(), "") << offset;
        // This LF is alone because its CR came in the slice before. The CR LF at the end is a pair
        // within one slice, so it stays in the line.
        guard.receive(bytes("\n" + repeated("c", offset) + "\r\n"));
        EXPECT_EQ(guard.line(), repeated("c", offset) + "\r\n") << offset;
    }
}

TEST(SnippetInputPromptGuard, CharactersAreThoseOfTheWholeLine)
{
    // Regional indicators pair up from the start of the run: one from the first slice and 2048 from the
    // second make 1024 flags and a lone indicator at the end, so the last 1024 characters hold 2047 of them.
    SnippetInputPromptGuard guard;
    guard.receive(bytes(regionalIndicator));
    // That is 2049 indicators, or 1025 characters, so one whole flag is cut and 2047 indicators
    // remain. Pairing from the start of the second slice would give a different cut.
    guard.receive(bytes(repeated(regionalIndicator, 2048)));
    EXPECT_EQ(guard.line().size(), 2047u * regionalIndicator.size());

    // A combining accent at the start of a slice joins the letter the previous slice ended with.
    SnippetInputPromptGuard accents;
    accents.receive(bytes(repeated("a", 1023) + "e"));
    // The line was full with 1024 characters. The accent adds none, as it joins the "e", and "b"
    // adds one, so a single "a" is cut. Counting the accent by itself would cut two.
    accents.receive(bytes("\xCC\x81" "b"));
    EXPECT_EQ(accents.line(), repeated("a", 1022) + "e\xCC\x81" "b");
}

TEST(SnippetInputPromptGuard, CharactersSplitBetweenSlicesAreDecodedWhole)
{
    // The filler and the first three characters of the prompt take 4085 + 9 = 4094 bytes, so a cut
    // at 4095 falls after the first byte of 密. The second part has that character's other two
    // bytes and six more for the last two characters.
    const std::string filler = repeated("x", 4085);
    const std::string whole = filler + chinesePrompt;
    // Where a pty cut one 4103-byte write: 4095 and 8 bytes, inside 密.
    const std::string first = whole.substr(0, 4095);
    const std::string second = whole.substr(4095);
    ASSERT_EQ(second.size(), 8u);

    const std::vector<Case> cases = {
        {"the 4095 + 8 split of a pty", {out(first, false), out(second, true)}},
        {"prompt split after the lead byte of 密",
         {out("\xE8\xAB\x8B\xE8\xBC\xB8\xE5\x85\xA5\xE5", false), out("\xAF\x86\xE7\xA2\xBC", true)}},
        {"one byte at a time",
         {out("\xE5", false), out("\xAF", false), out("\x86", false), out("\xE7", false), out("\xA2", false),
          out("\xBC", true)}},
        {"a four-byte character over three slices before the word",
         {out("\xF0", false), out("\x9F", false), out("\x98\x80password", true)}},
    };
    for (const auto& c : cases) {
        SnippetInputPromptGuard guard;
        run(guard, c);
        // Decoding each slice by itself would leave replacement characters at the cut, even in a
        // case whose block state happened to be right.
        EXPECT_EQ(guard.line().find(replacement), std::string::npos) << c.name;
    }

    SnippetInputPromptGuard guard;
    guard.receive(bytes(first));
    guard.receive(bytes(second));
    // The six prompt characters count towards the limit, which leaves room for 1018 of the filler.
    EXPECT_EQ(guard.line(), repeated("x", 1024 - 6) + chinesePrompt);
}

TEST(SnippetInputPromptGuard, IllFormedBytesBecomeReplacementCharacters)
{
    struct Decoding {
        const char* name;
        std::vector<std::string> slices;
        std::string line;
    };
    // Bytes are held back only while some continuation could still complete them. No character
    // starts with "\xE0\x80", so both bytes are replaced at once, whereas "\xE5\xAF" waits and is
    // not yet in the line. A held-back "\xE5" followed by "abc" is replaced when the second slice
    // arrives.
    const std::vector<Decoding> cases = {
        {"a lead byte the next slice does not continue", {"\xE5", "abc"}, replacement + "abc"},
        {"a lone continuation byte", {"a\x80", "b"}, "a" + replacement + "b"},
        {"a byte that never starts a character", {"a\xFF"}, "a" + replacement},
        {"an overlong start is not held back", {"a\xE0\x80"}, "a" + replacement + replacement},
        {"a surrogate start is not held back", {"a\xED\xA0"}, "a" + replacement + replacement},
        {"a start above U+10FFFF is not held back", {"a\xF4\x90"}, "a" + replacement + replacement},
        {"a held-back start ended by a line end", {"Password: \xE5", "\nok"}, "ok"},
        {"an incomplete start stays out of the line", {"ab\xE5\xAF"}, "ab"},
    };
    for (const auto& c : cases) {
        SnippetInputPromptGuard guard;
        for (const auto& slice : c.slices) guard.receive(bytes(slice));
        EXPECT_EQ(guard.line(), c.line) << c.name;
    }

    // A replacement character breaks the word.
    SnippetInputPromptGuard broken;
    // The bad byte becomes a character of its own between "pass" and "word"; dropping it silently
    // would join them into a prompt word.
    broken.receive(bytes("pass\xFFword"));
    EXPECT_FALSE(broken.isBlocked());
}

TEST(SnippetInputPromptGuard, ResetDropsTheHeldBackBytes)
{
    SnippetInputPromptGuard guard;
    guard.receive(bytes("Password: \xE5"));
    ASSERT_TRUE(guard.isBlocked());
    // Assigning a new guard is the reset under test. It has to drop the block, the line and also
    // the held-back \xE5.
    guard = SnippetInputPromptGuard();
    EXPECT_FALSE(guard.isBlocked());
    EXPECT_EQ(guard.line(), "");
    // The rest of 密 now starts a fresh stream: two stray continuation bytes, then 碼 alone.
    guard.receive(bytes("\xAF\x86\xE7\xA2\xBC"));
    EXPECT_EQ(guard.line(), replacement + replacement + "\xE7\xA2\xBC");
    EXPECT_FALSE(guard.isBlocked());

    // Enter only answers the prompt; the output stream still owes the rest of the character.
    SnippetInputPromptGuard answered;
    answered.receive(bytes("\xE5"));
    answered.userInput(bytes("\r"));
    // Here the held-back \xE5 outlives the Enter, so the same bytes do complete 密碼 and the guard
    // blocks.
    answered.receive(bytes("\xAF\x86\xE7\xA2\xBC"));
    EXPECT_TRUE(answered.isBlocked());
}

TEST(SnippetInputPromptGuard, AgreesWithAPlainReadingOfItsRulesOnRandomStreams)
{
    // Pieces that meet the rules' corners: line ends alone and paired, prompt words and their halves, characters
    // cut into their bytes, regional indicators, combining marks, joiners, ill-formed bytes, İ (lower-cased to
    // two scalars). Line ends are rare so the line grows past its limit between them.
    const std::vector<std::string> common = {
        "a", "x", " ", ": ", "P", "pass", "word", "PassWord", "phrase", "pass phrase", "one-", "time", "ot", "p",
        "\x1b[0m", "\xE5\xAF\x86", "\xE7\xA2\xBC", "\xE5", "\xAF\x86", "\xAF", "\x86", "\xF0\x9F\x87\xB9",
        "e\xCC\x81", "\xCC\x81", "\xE2\x80\x8D", "\xF0\x9F\x91\xA8", "\xF0\x9F", "\x98\x80", "\xFF",
        "\x80", "\xE0\x80", "\xED\xA0\x80", "\xF4\x90", "\xC4\xB0", "\xC3", "\xA9", "\r\n",
    };
    // LF CR is not a pair, so "\n\r" holds two lone line ends. In "\r\r\n" the first CR is alone
    // and the CR LF after it stays in the line. A slice cut inside a pair turns it into two lone
    // ends.
    const std::vector<std::string> lineEnds = {"\r", "\n", "\n\r", "a\rb\n", "\r\r\n"};
    const std::vector<std::string> inputs = {"abc", "\r", "\x03", "x\ny"};

    // The fixed seed gives the same streams on each run, so a reported round and offset can be
    // reproduced. Taking remainders of the raw numbers avoids the standard distributions, whose
    // results differ between libraries.
    std::mt19937 random(20240611);
    for (int round = 0; round < 40; ++round) {
        std::string stream;
        // Between 200 and 3199 pieces, with a line end about once in 400, so long stretches
        // without one can pass the 1024-character limit.
        const int pieces = 200 + static_cast<int>(random() % 3000);
        for (int piece = 0; piece < pieces; ++piece) {
            if (random() % 400 == 0)
                stream += lineEnds[random() % lineEnds.size()];
            else
                stream += common[random() % common.size()];
        }
        SnippetInputPromptGuard guard;
        ReferenceGuard reference;
        for (std::size_t offset = 0; offset < stream.size();) {
            // Slices are 1 to 700 bytes long and cut at any byte, so they also split characters
            // and CR LF pairs. The minimum keeps the last slice within the stream.
            const std::size_t length = std::min<std::size_t>(1 + random() % 700, stream.size() - offset);
            const std::string slice = stream.substr(offset, length);
            offset += length;
            guard.receive(bytes(slice));
            reference.receive(slice);
            // After about one slice in eight both sides get the same input, which also happens
            // while bytes are held back.
            if (random() % 8 == 0) {
                const std::string input = inputs[random() % inputs.size()];
                guard.userInput(bytes(input));
                reference.userInput(input);
            }
            // Both states are compared after each slice. The first difference ends the test,
            // because it would carry over into later slices and bury its cause; the offset is the
            // end of the slice that showed it.
            ASSERT_EQ(guard.isBlocked(), reference.blocked) << "round " << round << ", offset " << offset;
            ASSERT_EQ(guard.line(), reference.lineText()) << "round " << round << ", offset " << offset;
        }
    }
}
