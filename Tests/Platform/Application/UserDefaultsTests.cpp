// Test labels: platform
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::TemporaryDirectory;

namespace {

// Exercises a typed key-value store kept in a JSON file, from both sides: values set through
// UserDefaults are looked up in the raw file, and hand-written files are read through
// UserDefaults. The two helpers do the raw reading and writing, so the contents on disk are
// checked independently of the class. A getter answers for the type that was stored and does not
// convert between types. Tests that write a file by hand construct the store afterwards, so that
// it starts from that text.
std::string readFile(const std::string& path)
{
    std::ifstream stream(path);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

} // namespace

TEST(UserDefaults, TypedValuesAndTheirFile)
{
    TemporaryDirectory dir;
    std::string path = dir.file("config/Kelvary/user-defaults.json");
    UserDefaults defaults(QString::fromStdString(path));
    EXPECT_FALSE(defaults.boolValue("terminalMessageHighlightEnabled").has_value());

    EXPECT_TRUE(defaults.set("terminalMessageHighlightEnabled", false));
    EXPECT_TRUE(defaults.set("appearanceTheme", "dark"));
    EXPECT_TRUE(defaults.set("cloudSync.round.lastSuccess.v1.abc", 1714566896.789));
    EXPECT_TRUE(defaults.set("count", 42));
    // The explicit length keeps all four bytes. Built from the literal alone, the QByteArray would
    // end at the leading NUL and be empty.
    EXPECT_TRUE(defaults.set("customKeyboardShortcuts.v1", QByteArray("\x00\x01{}", 4)));
    EXPECT_TRUE(defaults.set("list", QStringList{"a", "b/c"}));

    EXPECT_EQ(defaults.boolValue("terminalMessageHighlightEnabled"), false);
    EXPECT_EQ(defaults.stringValue("appearanceTheme"), QString("dark"));
    EXPECT_EQ(defaults.doubleValue("cloudSync.round.lastSuccess.v1.abc"), 1714566896.789);
    EXPECT_EQ(defaults.integerValue("count"), 42);
    EXPECT_EQ(defaults.dataValue("customKeyboardShortcuts.v1"), QByteArray("\x00\x01{}", 4));
    EXPECT_EQ(defaults.stringListValue("list"), (QStringList{"a", "b/c"}));

    // The store is still open and no save was asked for, so the set() calls must have reached the
    // file by the time they returned.
    auto document = Json::parse(readFile(path));
    ASSERT_TRUE(document.has_value()) << readFile(path);
    EXPECT_EQ((*document)["terminalMessageHighlightEnabled"], false);
    EXPECT_EQ((*document)["appearanceTheme"], "dark");
    EXPECT_EQ((*document)["count"], 42);
    // Bytes are kept as an object with base64 under "data", which tells them from a plain string.
    // Here 00 01 7B 7D becomes AAF7fQ==.
    EXPECT_EQ((*document)["customKeyboardShortcuts.v1"]["data"], "AAF7fQ==");

    EXPECT_TRUE(defaults.remove("count"));
    EXPECT_FALSE(defaults.contains("count"));
    EXPECT_FALSE(Json::parse(readFile(path))->contains("count"));
}

TEST(UserDefaults, AValueOfAnotherTypeReadsAsAbsent)
{
    TemporaryDirectory dir;
    UserDefaults defaults(QString::fromStdString(dir.file("d.json")));
    // In overload resolution a string literal prefers a bool parameter to a conversion to QString,
    // so this also checks that text isn't stored as a bool.
    ASSERT_TRUE(defaults.set("flag", "true"));
    ASSERT_TRUE(defaults.set("number", 1));
    ASSERT_TRUE(defaults.set("text", 1.5));
    EXPECT_FALSE(defaults.boolValue("flag").has_value());
    EXPECT_FALSE(defaults.boolValue("number").has_value());
    // The stored 1 is an integer. It is neither widened to 1.0 here nor taken for true above.
    EXPECT_FALSE(defaults.doubleValue("number").has_value());
    EXPECT_FALSE(defaults.integerValue("text").has_value());
    EXPECT_FALSE(defaults.stringValue("number").has_value());
    EXPECT_FALSE(defaults.dataValue("flag").has_value());
    EXPECT_FALSE(defaults.stringListValue("flag").has_value());
    // A read of the wrong type reports absence but leaves the value in place, so contains() still
    // finds it.
    EXPECT_TRUE(defaults.contains("flag"));
}

TEST(UserDefaults, ReadsTypesBackFromTheFile)
{
    TemporaryDirectory dir;
    std::string path = dir.file("d.json");
    writeFile(path, R"({
  "appearanceTheme" : "light",
  "cloudSync.all.enabled.v2.uid" : true,
  "whole" : 3.0,
  "integer" : 3,
  "bytes" : {"data" : "AAF7fQ=="},
  "list" : ["x", "y"],
  "mixed" : ["x", 1],
  "odd" : {"other" : 1}
})");
    UserDefaults defaults(QString::fromStdString(path));
    EXPECT_EQ(defaults.stringValue("appearanceTheme"), QString("light"));
    EXPECT_EQ(defaults.boolValue("cloudSync.all.enabled.v2.uid"), true);
    EXPECT_EQ(defaults.doubleValue("whole"), 3.0);
    // The way the number is written decides its type: 3.0 parses as floating point and 3 as an
    // integer, and neither getter accepts the other's form.
    EXPECT_FALSE(defaults.integerValue("whole").has_value());
    EXPECT_EQ(defaults.integerValue("integer"), 3);
    EXPECT_FALSE(defaults.doubleValue("integer").has_value());
    EXPECT_EQ(defaults.dataValue("bytes"), QByteArray("\x00\x01{}", 4));
    EXPECT_EQ(defaults.stringListValue("list"), (QStringList{"x", "y"}));
    // A list with one element that isn't a string, and an object without a known marker, count as
    // absent altogether instead of being partly readable.
    EXPECT_FALSE(defaults.contains("mixed"));
    EXPECT_FALSE(defaults.contains("odd"));
}

TEST(UserDefaults, AnUnreadableFileIsSetAsideNotOverwritten)
{
    TemporaryDirectory dir;
    std::string path = dir.file("user-defaults.json");
    // The closing brace is missing, so the document doesn't parse although its one key and value
    // are whole.
    const std::string broken = "{\"appearanceTheme\": \"dark\"";
    writeFile(path, broken);
    UserDefaults defaults(QString::fromStdString(path));
    EXPECT_FALSE(defaults.stringValue("appearanceTheme").has_value());
    // Writing must still work after a failed load, and this is the step that would destroy the old
    // text if it weren't moved aside.
    EXPECT_TRUE(defaults.set("appearanceTheme", "light"));
    EXPECT_EQ(defaults.stringValue("appearanceTheme"), QString("light"));

    std::vector<std::string> asides;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        // rfind with position 0 can match just at the start, which makes this a prefix test.
        // Whatever follows the last hyphen is left open.
        if (name.rfind("user-defaults.json.unreadable-", 0) == 0) asides.push_back(entry.path().string());
    }
    // One copy is expected: the failed load and the later set() must not each leave their own.
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(readFile(asides[0]), broken);
}

TEST(UserDefaults, ADateKeepsItsTypeAndItsFractionOfASecondAcrossRelaunch)
{
    TemporaryDirectory dir;
    std::string path = dir.file("d.json");
    const Date when = Date::fromTimeIntervalSince1970(1714566896.789);
    {
        // The inner scope destroys this store before the file is opened again, so the second one
        // has to take its values from disk.
        UserDefaults defaults(QString::fromStdString(path));
        ASSERT_TRUE(defaults.set("cloudSync.logs.lastSuccess.v1.abc", when));
        ASSERT_TRUE(defaults.set("seconds", 1714566896.789));
        EXPECT_EQ(defaults.dateValue("cloudSync.logs.lastSuccess.v1.abc"), when);
    }
    auto document = Json::parse(readFile(path));
    ASSERT_TRUE(document.has_value());
    // The "date" wrapper is all that separates this entry from "seconds", which holds the same
    // number.
    EXPECT_EQ((*document)["cloudSync.logs.lastSuccess.v1.abc"], (nlohmann::json{{"date", 1714566896.789}}));

    UserDefaults reopened(QString::fromStdString(path));
    EXPECT_EQ(reopened.dateValue("cloudSync.logs.lastSuccess.v1.abc"), when);
    // A number is not a date, and a date is not a number.
    EXPECT_FALSE(reopened.dateValue("seconds").has_value());
    EXPECT_FALSE(reopened.doubleValue("cloudSync.logs.lastSuccess.v1.abc").has_value());
    writeFile(path, R"({"text": {"date": "2024-05-01"}, "extra": {"date": 1, "data": "AA=="}})");
    // A date must be a number, and an object that carries both markers is ambiguous, so neither
    // entry is taken.
    UserDefaults odd(QString::fromStdString(path));
    EXPECT_FALSE(odd.contains("text"));
    EXPECT_FALSE(odd.contains("extra"));
}
