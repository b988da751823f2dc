// Test labels: app
#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Platform/Formats/Json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

const std::string han = "\xE5\xAD\x97";                   // 字, three bytes
// One visible character made of five code points and 18 bytes: three emoji of four bytes and two
// joiners of three.
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // 👨‍👩‍👧
// Eight bytes that count as one character.
const std::string flag = "\xF0\x9F\x87\xB9\xF0\x9F\x87\xBC"; // 🇹🇼, two regional indicators

// The count is in units and not in bytes: 80 times the three-byte character is 240 bytes. A count
// of 0 gives an empty string.
std::string repeated(const std::string& unit, std::size_t count)
{
    std::string result;
    for (std::size_t index = 0; index < count; ++index) result += unit;
    return result;
}

CommandSnippet snippet(std::string title, std::string command, std::string category = {}, std::string note = {})
{
    CommandSnippet value;
    value.title = std::move(title);
    value.command = std::move(command);
    value.category = std::move(category);
    value.note = std::move(note);
    return value;
}

// The title is valid and the other fields are empty, so the command alone decides the outcome.
CommandSnippet withCommand(std::string command)
{
    return snippet("List", std::move(command));
}

} // namespace

// Title, category and note are limited in visible characters, to 80, 40 and 1000; the command is
// limited in bytes, to 16384. 80 family emoji pass although they are 400 code points and 1440
// bytes. For the command, 5461 three-byte characters make 16383 bytes and pass, while 5462 make
// 16386 and fail.
TEST(CommandSnippet, ValidatedLimitsEachField)
{
    struct Case {
        const char* name;
        CommandSnippet snippet;
        bool valid;
    };
    // Title and category are measured after trimming, the other two as they are: a note of 999
    // letters with a space at each end has 1001 characters and fails. A CR LF pair is one
    // character, so 1000 pairs fit into a note. A command of white space alone counts as empty,
    // though its spaces are otherwise kept and counted.
    const std::vector<Case> cases = {
        {"80-character title", snippet(repeated(han, 80), "ls"), true},
        {"81-character title", snippet(repeated(han, 81), "ls"), false},
        {"80 characters once trimmed", snippet(" \t" + repeated("a", 80) + "\r\n\xE3\x80\x80", "ls"), true},
        {"80 family emoji joined by ZWJ", snippet(repeated(family, 80), "ls"), true},
        {"81 family emoji", snippet(repeated(family, 81), "ls"), false},
        {"80 flags", snippet(repeated(flag, 80), "ls"), true},
        {"81 flags", snippet(repeated(flag, 81), "ls"), false},
        {"empty title", snippet("", "ls"), false},
        {"title of spaces", snippet("   \t ", "ls"), false},
        {"command of spaces and line ends", snippet("List", "  \t\r\n \n"), false},
        {"empty command", snippet("List", ""), false},
        {"16384-byte command", snippet("List", repeated("a", 16384)), true},
        {"16385-byte command", snippet("List", repeated("a", 16385)), false},
        {"5461 CJK characters, 16383 bytes", snippet("List", repeated(han, 5461)), true},
        {"5462 CJK characters, 16386 bytes", snippet("List", repeated(han, 5462)), false},
        {"16384 bytes ending in a line end", snippet("List", repeated("a", 16383) + "\n"), true},
        {"16384 bytes with surrounding spaces", snippet("List", " " + repeated("a", 16382) + " "), true},
        {"40-character category", snippet("List", "ls", repeated(han, 40)), true},
        {"41-character category", snippet("List", "ls", repeated(han, 41)), false},
        {"40 characters once trimmed", snippet("List", "ls", "  " + repeated("b", 40) + "\n"), true},
        {"1000-character note", snippet("List", "ls", "", repeated(han, 1000)), true},
        {"1001-character note", snippet("List", "ls", "", repeated(han, 1001)), false},
        {"note whose spaces count", snippet("List", "ls", "", " " + repeated("n", 999) + " "), false},
        {"note of CR LF pairs, one character each", snippet("List", "ls", "", repeated("\r\n", 1000)), true},
        {"title that is not UTF-8", snippet("Li\xFFst", "ls"), false},
        {"command that is not UTF-8", snippet("List", "ls \xE5\xAD"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.snippet.validated();
        EXPECT_EQ(result.ok(), c.valid);
        // The error is asked for only after a refusal, as a successful result holds none.
        if (!result.ok()) {
            EXPECT_EQ(result.error(), CommandSnippetError::invalidContent);
        }
    }
}

// White space here goes beyond ASCII: U+3000 in front of the title and U+0085 behind the category
// are removed too. Command and note keep their spaces and line ends, and the receiver keeps its
// untrimmed title.
TEST(CommandSnippet, ValidatedTrimsTitleAndCategoryOnly)
{
    CommandSnippet original = snippet("\xE3\x80\x80 Deploy \n", "  make deploy\n", "\t ops \xC2\x85", "  keep  ");
    const auto result = original.validated();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->id, original.id);
    EXPECT_EQ(result->title, "Deploy");
    EXPECT_EQ(result->category, "ops");
    EXPECT_EQ(result->command, "  make deploy\n");
    EXPECT_EQ(result->note, "  keep  ");
    EXPECT_EQ(original.title, "\xE3\x80\x80 Deploy \n");

    // A second pass must change nothing, so a stored snippet can be validated again at will.
    const auto again = result->validated();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), result.value());
    // Snippets are equal when their texts are canonically equivalent, so the title is compared
    // once more as plain bytes.
    EXPECT_EQ(again->title, result->title);
}

// Stricter than validation: the command must be a single line in which each character can be seen,
// apart from ordinary spaces. Control characters, line and paragraph separators and invisible
// format characters such as U+200B are refused. The family emoji fails for the same reason,
// because of its joiners, while a single emoji passes. Nothing is trimmed first, so one trailing
// LF is enough to refuse.
TEST(CommandSnippet, CanInsertOnlyOneVisibleLine)
{
    struct Case {
        const char* name;
        std::string command;
        bool insertable;
    };
    // A hexadecimal escape takes in all hexadecimal digits that follow it. When a row is added,
    // text that starts with a digit or a letter from a to f must go into a separate literal after
    // the escape.
    const std::vector<Case> cases = {
        {"spaces around ls -la", "  ls -la  ", true},
        {"CJK and emoji", "echo " + repeated(han, 3) + " \xF0\x9F\x98\x80", true},
        {"16384 bytes", repeated("a", 16384), true},
        {"empty", "", false},
        {"16385 bytes", repeated("a", 16385), false},
        {"a tab", "ls\t-la", false},
        {"U+200B zero width space", "ls\xE2\x80\x8B -la", false},
        {"U+2028 line separator", "ls\xE2\x80\xA8", false},
        {"U+2029 paragraph separator", "ls\xE2\x80\xA9", false},
        {"U+0085 next line", "ls\xC2\x85", false},
        {"U+00AD soft hyphen", "l\xC2\xADs", false},
        {"U+FEFF byte order mark", "\xEF\xBB\xBFls", false},
        {"U+200D in an emoji sequence", "echo " + family, false},
        {"trailing LF", "ls\n", false},
        {"CR", "ls\r", false},
        {"Ctrl-C", "ls\x03", false},
        {"ESC", "\x1b[31mls", false},
        {"DEL", "ls\x7f", false},
        {"not UTF-8", "ls \xC3", false},
        {"16384 bytes ending in LF", repeated("a", 16383) + "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withCommand(c.command).canInsert(), c.insertable);
    }
    // Storable and still copy-only.
    EXPECT_TRUE(withCommand(repeated("a", 16383) + "\n").validated().ok());
}

// Two spellings of é, one code point or e with a combining accent, make equal snippets in all four
// texts. Equal snippets can therefore differ in their bytes, and code that needs identical bytes
// has to compare the strings themselves.
TEST(CommandSnippet, EqualityIsCanonicalEquivalenceOfEveryText)
{
    const std::string precomposed = "caf\xC3\xA9";  // café with U+00E9
    const std::string decomposed = "cafe\xCC\x81";  // e + U+0301
    CommandSnippet lhs = snippet(precomposed, "echo " + precomposed, precomposed, precomposed);
    CommandSnippet rhs = lhs;
    rhs.title = decomposed;
    rhs.command = "echo " + decomposed;
    rhs.category = decomposed;
    rhs.note = decomposed;
    EXPECT_EQ(lhs, rhs);

    // Each copy below differs from lhs in one field, so each inequality has one cause.
    CommandSnippet otherID = lhs;
    otherID.id = UUID::random();
    EXPECT_NE(lhs, otherID);
    CommandSnippet otherNote = lhs;
    // Equivalence does not ignore accents: "cafe" is another text than "café".
    otherNote.note = "cafe";
    EXPECT_NE(lhs, otherNote);
    // Comparison does not trim either.
    CommandSnippet trailingSpace = lhs;
    trailingSpace.command += " ";
    EXPECT_NE(lhs, trailingSpace);
}

TEST(CommandSnippet, JSONLayout)
{
    CommandSnippet value = snippet("List", "ls -la", "", "");
    value.id = *UUID::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    // The text is compared whole, which fixes the order of the keys, the compact form and the
    // upper-case identifier, even though the identifier was parsed from lower case. Empty texts
    // are written out, as the reader demands their keys.
    EXPECT_EQ(Json::compact(encodeJSON(value)),
              R"({"category":"","command":"ls -la","id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","note":"","title":"List"})");

    // Dereferences the parsed value unchecked, so it must be given only well-formed JSON.
    const auto object = [](const std::string& text) { return *Json::parse(text); };
    struct Case {
        const char* name;
        std::string json;
        bool readable;
    };
    // Keys may be added but not left out: an unknown one is ignored, while a missing or null note
    // is refused, although an empty one is fine. The identifier may be in either case but needs
    // its hyphens.
    const std::vector<Case> cases = {
        {"upper-case UUID", R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","title":"List","command":"ls -la","category":"","note":""})", true},
        {"lower-case UUID", R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","title":"List","command":"ls -la","category":"","note":""})", true},
        {"an extra key", R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","title":"List","command":"ls -la","category":"","note":"","pinned":true})", true},
        {"missing note", R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","title":"List","command":"ls -la","category":""})", false},
        {"missing category", R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","title":"List","command":"ls -la","note":""})", false},
        {"null note", R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","title":"List","command":"ls -la","category":"","note":null})", false},
        {"numeric title", R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","title":7,"command":"ls -la","category":"","note":""})", false},
        {"UUID without hyphens", R"({"id":"6BA7B8109DAD11D180B400C04FD430C8","title":"List","command":"ls -la","category":"","note":""})", false},
        {"an array", R"([])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeCommandSnippet(object(c.json));
        // Fatal, so that a row with the wrong outcome ends the test here. The rows that can be
        // read all describe the snippet above and must decode to exactly that value.
        ASSERT_EQ(decoded.ok(), c.readable);
        if (decoded.ok()) {
            EXPECT_EQ(decoded.value(), value);
        }
    }

    // Reading does not validate: an empty title and a multi-line command come back as they were.
    const auto unvalidated = decodeCommandSnippet(
        object(R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","title":"","command":"a\nb","category":" x ","note":""})"));
    ASSERT_TRUE(unvalidated.ok());
    EXPECT_EQ(unvalidated->title, "");
    EXPECT_EQ(unvalidated->category, " x ");
    // A caller that needs a usable snippet has to call validated after reading; here it refuses
    // the empty title.
    EXPECT_FALSE(unvalidated->validated().ok());
}

// Covers the older layout, a version number beside a plain list of snippets, whose order is kept
// when it is read.
TEST(CommandSnippet, SchemaOneDocument)
{
    const std::string first = R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","title":"One","command":"ls","category":"","note":""})";
    const std::string second = R"({"id":"0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B","title":"Two","command":"pwd","category":"c","note":"n"})";

    const auto document = decodeCommandSnippetDocument(*Json::parse(R"({"schemaVersion":1,"snippets":[)" + first + "," + second + "]}"));
    ASSERT_TRUE(document.ok());
    EXPECT_EQ(document->schemaVersion, 1);
    ASSERT_EQ(document->snippets.size(), 2u);
    EXPECT_EQ(document->snippets[0].title, "One");
    EXPECT_EQ(document->snippets[1].note, "n");
    // Encoding the decoded document and reading it again must give the same value, so the writer
    // produces what the reader demands.
    const auto again = decodeCommandSnippetDocument(encodeJSON(document.value()));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), document.value());

    // A newer version still decodes: refusing it is the store's decision.
    EXPECT_EQ(decodeCommandSnippetDocument(*Json::parse(R"({"schemaVersion":3,"snippets":[]})"))->schemaVersion, 3);

    // Each text is well-formed JSON with one fault: a version that is text, a fraction or missing,
    // and a list that is missing or an object.
    for (const std::string text : {
             R"({"schemaVersion":"1","snippets":[]})",
             R"({"schemaVersion":1.5,"snippets":[]})",
             R"({"snippets":[]})",
             R"({"schemaVersion":1})",
             R"({"schemaVersion":1,"snippets":{}})",
         }) {
        // The failing text is printed because these rows have no names.
        EXPECT_FALSE(decodeCommandSnippetDocument(*Json::parse(text)).ok()) << text;
    }

    // One snippet that can't be read fails the whole document, although the first one is complete;
    // it is not dropped in silence.
    const std::string noNote = R"({"id":"0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B","title":"Two","command":"pwd","category":"c"})";
    const auto broken = decodeCommandSnippetDocument(*Json::parse(R"({"schemaVersion":1,"snippets":[)" + first + "," + noNote + "]}"));
    ASSERT_FALSE(broken.ok());
    // The path counts from zero, so snippets[1] is the second snippet, followed by the key that is
    // missing there.
    EXPECT_EQ(broken.error().codingPath(), "snippets[1].note");
}
