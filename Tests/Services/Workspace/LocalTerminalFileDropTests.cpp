// Test labels: ssh
#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Services/Workspace/LocalTerminalFileDrop.h"

using Kelvary::LocalTerminalFileDrop::text;

namespace {

// Checks how a list of dropped URLs becomes one line of shell text, or no text at all. The helpers
// turn plain paths or raw URL strings into QUrl values and hand them to text(), whose empty
// optional means that the whole drop was refused. The tests go from the quoting of accepted paths,
// through refused URLs and mixed lists, to the limits of 256 files and 16,384 bytes.
QUrl fileUrl(const std::string& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path));
}

QList<QUrl> fileUrls(const std::vector<std::string>& paths)
{
    QList<QUrl> urls;
    for (const std::string& path : paths) urls.append(fileUrl(path));
    return urls;
}

// Parses the URL as written, so hosts, queries, missing schemes and percent escapes reach text()
// unchanged by fromLocalFile.
std::optional<std::string> textOf(const std::string& urlText)
{
    return text({QUrl(QString::fromStdString(urlText))});
}

// A path whose quoted form is exactly `bytes` long ("'/xxx…'").
std::string pathQuotedTo(std::size_t bytes)
{
    // The slash and the two quotes take three bytes, so `bytes` must be at least 3 or the unsigned
    // subtraction wraps. For 8000 the path has 7,998 bytes.
    return "/" + std::string(bytes - 3, 'x');
}

} // namespace

TEST(LocalTerminalFileDrop, PathsAreSingleQuotedAndJoinedByOneBlank)
{
    struct Case {
        std::vector<std::string> paths;
        std::string expected;
    };
    // A quote in a path ends the quoted run, adds an escaped quote and starts a new run, so one
    // quote becomes four characters.
    const std::vector<Case> cases = {
        {{"/Users/me/Report 1.txt"}, "'/Users/me/Report 1.txt'"},
        {{"/tmp/it's"}, "'/tmp/it'\\''s'"},
        {{"/tmp/''"}, "'/tmp/'\\'''\\'''"},
        {{"/tmp/a", "/tmp/b c"}, "'/tmp/a' '/tmp/b c'"},
        {{"/tmp/日本語/café ☕.txt"}, "'/tmp/日本語/café ☕.txt'"},
        // Nothing but the quote is special inside single quotes.
        {{"/tmp/$HOME `id` \"q\" \\ * ? ! # % ~ & ; | < > ( ) { } [ ]"},
         "'/tmp/$HOME `id` \"q\" \\ * ? ! # % ~ & ; | < > ( ) { } [ ]'"},
        {{"/"}, "'/'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(fileUrls(c.paths)), c.expected) << c.expected;
    }
    // The host localhost counts as this machine, and %20 is decoded before the path is quoted.
    EXPECT_EQ(textOf("file://localhost/tmp/a%20b"), "'/tmp/a b'");
    EXPECT_EQ(textOf("file:///tmp/%E2%9C%93"), "'/tmp/✓'");
}

TEST(LocalTerminalFileDrop, RefusedUrls)
{
    // A query is refused even when it is empty, as in "a?". The escapes are judged by the
    // characters they decode to, and bytes that are not valid UTF-8 are refused too.
    for (const std::string url : {
             "https://example.com/a.txt",
             "ftp://example.com/a.txt",
             "file://otherhost/tmp/a",
             "file:///tmp/a?x=1",
             "file:///tmp/a?",
             "file:///tmp/a#part",
             "file:relative/path",
             "/tmp/a", // no scheme
             "file:///tmp/a%0Ab",       // line feed
             "file:///tmp/a%0Db",       // carriage return
             "file:///tmp/a%09b",       // tab
             "file:///tmp/a%1B%5B31mb", // escape
             "file:///tmp/a%7Fb",       // delete
             "file:///tmp/a%00b",       // NUL
             "file:///tmp/a%C2%85b",    // next line
             "file:///tmp/a%C2%9Bb",    // C1 control sequence introducer
             "file:///tmp/a%E2%80%A8b", // line separator
             "file:///tmp/a%E2%80%A9b", // paragraph separator
             "file:///tmp/a%E2%80%AEb", // right-to-left override
             "file:///tmp/a%E2%80%8Bb", // zero width space
             "file:///tmp/a%EF%BB%BFb", // byte order mark
             "file:///tmp/a%FFb",       // not UTF-8
             "file:///tmp/a%C0%AFb",    // overlong "/"
             "file:///tmp/a%ED%A0%80b", // surrogate
         }) {
        EXPECT_EQ(textOf(url), std::nullopt) << url;
    }
    EXPECT_EQ(text({QUrl()}), std::nullopt);
}

TEST(LocalTerminalFileDrop, OneBadUrlRefusesTheWholeDrop)
{
    QList<QUrl> urls = fileUrls({"/tmp/a", "/tmp/b"});
    // The bad URL goes between two good ones, so neither the first nor the last entry can decide
    // the result.
    urls.insert(1, QUrl("https://example.com/"));
    EXPECT_EQ(text(urls), std::nullopt);
    EXPECT_EQ(text(fileUrls({"/tmp/a", "/tmp/b\tc"})), std::nullopt);
}

TEST(LocalTerminalFileDrop, CountLimit)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 256; ++i) paths.push_back("/tmp/f" + std::to_string(i));
    const auto accepted = text(fileUrls(paths));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->substr(0, 17), "'/tmp/f0' '/tmp/f");
    // The tail is 12 bytes long: a blank, two quotes and the nine bytes of /tmp/f255.
    EXPECT_EQ(accepted->substr(accepted->size() - 12), " '/tmp/f255'");
    paths.push_back("/tmp/f256");
    EXPECT_EQ(text(fileUrls(paths)), std::nullopt);
    // An empty list gives no text, not an empty string.
    EXPECT_EQ(text({}), std::nullopt);
}

TEST(LocalTerminalFileDrop, ByteLimitCountsTheQuotedTextWithItsBlanks)
{
    // Each quote in a path costs four bytes once quoted, "é" two.
    const std::string quotes(4094, '\'');
    struct Case {
        std::vector<std::string> paths;
        bool accepted; // then exactly 16,384 bytes
    };
    // Two paths add one blank: 8000 + 1 + 8383 = 16,384. In the quote cases, 2 outer quotes, the
    // slash, 4094 × 4 = 16,376, 2 for "é" and 3 for "xxx" also make 16,384.
    const std::vector<Case> cases = {
        {{pathQuotedTo(16384)}, true},
        {{pathQuotedTo(16385)}, false},
        {{pathQuotedTo(8000), pathQuotedTo(8383)}, true},
        {{pathQuotedTo(8000), pathQuotedTo(8384)}, false},
        {{"/" + quotes + "éxxx"}, true},
        {{"/" + quotes + "éxxxx"}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto result = text(fileUrls(cases[i].paths));
        ASSERT_EQ(result.has_value(), cases[i].accepted) << i;
        if (result) {
            EXPECT_EQ(result->size(), 16384u) << i;
        }
    }
}
