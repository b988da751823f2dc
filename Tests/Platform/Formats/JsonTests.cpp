// Test labels: platform
#include <gtest/gtest.h>

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Formats/JsonRead.h"

using namespace Kelvary;
using nlohmann::json;
using nlohmann::ordered_json;

// The expected text fixes the canonical form byte for byte. Members are sorted by byte value, so
// "Beta" comes before "alpha"; slashes are escaped; there is no white space; a whole double such
// as 3.0 loses its fraction; and the largest 64-bit unsigned integer keeps all its digits instead
// of passing through a double.
TEST(Json, CanonicalCompactForm)
{
    json value = {
        {"zeta", 1},
        {"alpha", {{"path", "/home/user"}, {"nested", json::array({true, false, nullptr})}}},
        {"Beta", "\xE4\xB8\xBB\xE6\xA9\x9F"}, // non-ASCII stays UTF-8
        {"seconds", 1714566896.789},
        {"whole", 3.0},
        {"big", std::uint64_t{18446744073709551615ULL}},
        {"negative", -42},
        {"empty", json::object()},
        {"list", json::array()},
    };
    EXPECT_EQ(Json::compact(value),
              "{\"Beta\":\"\xE4\xB8\xBB\xE6\xA9\x9F\",\"alpha\":{\"nested\":[true,false,null],\"path\":\"\\/home\\/user\"},"
              "\"big\":18446744073709551615,\"empty\":{},\"list\":[],\"negative\":-42,\"seconds\":1714566896.789,"
              "\"whole\":3,\"zeta\":1}");
}

TEST(Json, StringEscapes)
{
    json value = std::string("quote\" backslash\\ slash/ \b\f\n\r\t \x01\x1f end");
    EXPECT_EQ(Json::compact(value), "\"quote\\\" backslash\\\\ slash\\/ \\b\\f\\n\\r\\t \\u0001\\u001f end\"");
    // A NUL inside a string is written as an escape, not cut off.
    EXPECT_EQ(Json::compact(json(std::string("a\0b", 3))), "\"a\\u0000b\"");
}

TEST(Json, RefusesWhatJSONCannotCarry)
{
    EXPECT_FALSE(Json::compact(json(std::nan(""))).has_value());
    // One bad value inside an object refuses the whole document rather than writing null in its
    // place.
    EXPECT_FALSE(Json::compact(json({{"x", std::numeric_limits<double>::infinity()}})).has_value());
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte.
    EXPECT_FALSE(Json::compact(json(std::string("\xC3\x28"))).has_value());
    EXPECT_FALSE(Json::compact(json(std::string("\xED\xA0\x80"))).has_value()); // UTF-16 surrogate
}

TEST(Json, OrderedKeepsMemberOrder)
{
    // ordered_json keeps members in the order of insertion, where json sorts them. The writer must
    // follow the container's order and not sort by itself, or "a" would come first here.
    ordered_json value;
    value["schemaVersion"] = 1;
    value["b"] = "x";
    value["a"] = "y";
    EXPECT_EQ(Json::compact(value), "{\"schemaVersion\":1,\"b\":\"x\",\"a\":\"y\"}");
}

TEST(Json, PrettyForm)
{
    // The layout has two blanks per level and a blank on both sides of the colon. Members are
    // sorted because the value is a plain json, and an empty array stays on one line.
    json value = {{"b", json::array({1, 2})}, {"a", {{"c", "d"}}}, {"e", json::array()}};
    EXPECT_EQ(Json::pretty(value), "{\n"
                                   "  \"a\" : {\n"
                                   "    \"c\" : \"d\"\n"
                                   "  },\n"
                                   "  \"b\" : [\n"
                                   "    1,\n"
                                   "    2\n"
                                   "  ],\n"
                                   "  \"e\" : []\n"
                                   "}");
}

TEST(Json, ParsingNeverThrows)
{
    EXPECT_EQ(Json::parse("{\"a\":[1,2.5,\"\\/x\"]}"), json({{"a", {1, 2.5, "/x"}}}));
    // Among these are a trailing comma, text after a complete value, a comment, invalid UTF-8 and
    // a number with a leading zero. Each must give an empty result, not an exception and not the
    // part that could be read.
    for (const std::string text : {"", "{", "{\"a\":1,}", "[1] [2]", "{\"a\":1} x", "// c\n{}", "\"\xC3\x28\"",
                                   "{'a':1}", "NaN", "[01]"}) {
        EXPECT_FALSE(Json::parse(text).has_value()) << text;
    }
    // Both spellings of a slash read the same.
    EXPECT_EQ(Json::parse("\"a\\/b\""), Json::parse("\"a/b\""));
}

TEST(Json, RoundTripKeepsDoublesExact)
{
    // The comparison is exact, so the writer must give enough digits to find the same double
    // again, up to 17 for some values. 1e21 is beyond 64-bit integers and must still come back as
    // the same number.
    for (double seconds : {1714566896.789, 0.1, 1e-7, 1e21, 123456789.123456}) {
        auto text = Json::compact(json({{"t", seconds}}));
        ASSERT_TRUE(text.has_value());
        auto back = Json::parse(*text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ((*back)["t"].get<double>(), seconds) << *text;
    }
}

// An integer is read by its value, not its spelling: 3.0 counts as 3, while 1.5 is refused rather
// than cut. A value outside the requested type gives nothing instead of wrapping: 4294967296 is
// one more than a 32-bit unsigned integer holds.
TEST(JsonRead, TypedMembers)
{
    auto document = Json::parse(R"({"schemaVersion":1,"whole":3.0,"fraction":1.5,"negative":-1,"big":4294967296,
        "huge":18446744073709551615,"float64":1e19,"name":"x","flag":true,"nothing":null})");
    ASSERT_TRUE(document.has_value());
    const json& d = *document;
    EXPECT_EQ(Json::integerValue<std::uint32_t>(Json::member(d, "schemaVersion")), 1u);
    EXPECT_EQ(Json::integerValue<std::uint32_t>(Json::member(d, "whole")), 3u);
    EXPECT_FALSE(Json::integerValue<std::uint32_t>(Json::member(d, "fraction")).has_value());
    EXPECT_FALSE(Json::integerValue<std::uint32_t>(Json::member(d, "negative")).has_value());
    EXPECT_EQ(Json::integerValue<std::int32_t>(Json::member(d, "negative")), -1);
    EXPECT_FALSE(Json::integerValue<std::uint32_t>(Json::member(d, "big")).has_value());
    EXPECT_EQ(Json::integerValue<std::uint64_t>(Json::member(d, "big")), 4294967296u);
    EXPECT_EQ(Json::integerValue<std::uint64_t>(Json::member(d, "huge")), 18446744073709551615u);
    EXPECT_FALSE(Json::integerValue<std::int64_t>(Json::member(d, "huge")).has_value());
    // 1e19 is parsed as a double and lies between the limits of the two types: above about 9.22e18
    // for signed, below about 1.84e19 for unsigned. A double holds it exactly, so the unsigned
    // reading must match to the last digit.
    EXPECT_FALSE(Json::integerValue<std::int64_t>(Json::member(d, "float64")).has_value());
    EXPECT_EQ(Json::integerValue<std::uint64_t>(Json::member(d, "float64")), 10000000000000000000u);
    EXPECT_FALSE(Json::integerValue<std::uint32_t>(Json::member(d, "name")).has_value());
    EXPECT_EQ(Json::numberValue(Json::member(d, "schemaVersion")), 1.0);
    EXPECT_EQ(Json::stringValue(Json::member(d, "name")), "x");
    EXPECT_FALSE(Json::stringValue(Json::member(d, "flag")).has_value());
    EXPECT_EQ(Json::boolValue(Json::member(d, "flag")), true);
    EXPECT_FALSE(Json::boolValue(Json::member(d, "nothing")).has_value());
    // An absent member and a value that is not an object both give nullptr, so the caller need not
    // check the type first.
    EXPECT_EQ(Json::member(d, "absent"), nullptr);
    EXPECT_EQ(Json::member(json::array(), "x"), nullptr);
}
