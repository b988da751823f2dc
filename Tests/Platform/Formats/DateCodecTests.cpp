// Test labels: platform
#include <gtest/gtest.h>

#include <cstdlib>

#include "Kelvary/Platform/Formats/DateCodec.h"

using namespace Kelvary;

namespace {
// 2024-05-01T12:34:56Z
constexpr double may1 = 1714566896;
} // namespace

// A time is seconds in a double, and 1714566896.789 has no exact binary form; near that size
// neighbouring doubles lie about 0.24 microseconds apart. The conversion back must absorb that
// error, or a value stored slightly low would come out as 788 milliseconds. The negative values
// check the same before 1970, and 253402300799999 is the last millisecond of the year 9999.
TEST(Date, MillisecondsSurviveTheDouble)
{
    for (std::int64_t ms : {0LL, 1LL, 999LL, 1714566896789LL, 1714566896001LL, 253402300799999LL, -1LL, -1001LL}) {
        Date date = Date::fromMillisecondsSince1970(ms);
        EXPECT_EQ(date.millisecondsSince1970(), ms);
        EXPECT_EQ(date.truncatedToMilliseconds(), date);
    }
    // Real fractions of a millisecond go down, not to the nearest: 0.7899 s is 789 ms, not 790.
    // Down means towards the past, so -0.0004 s is -1 ms, not 0.
    EXPECT_EQ(Date{may1 + 0.7899}.millisecondsSince1970(), 1714566896789);
    EXPECT_EQ(Date{-0.0004}.millisecondsSince1970(), -1);
    EXPECT_EQ(Date{may1 + 0.7899}.truncatedToMilliseconds(), Date::fromMillisecondsSince1970(1714566896789));
}

TEST(DateCodec, WholeSecondISO8601)
{
    EXPECT_EQ(DateCodec::iso8601(Date{may1}), "2024-05-01T12:34:56Z");
    // The fraction is dropped, not rounded up to second 57.
    EXPECT_EQ(DateCodec::iso8601(Date{may1 + 0.999}), "2024-05-01T12:34:56Z");
    EXPECT_EQ(DateCodec::iso8601(Date{0}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(DateCodec::iso8601(Date{-1}), "1969-12-31T23:59:59Z");
    EXPECT_EQ(DateCodec::parseISO8601("2024-05-01T12:34:56Z"), Date{may1});
    // The offset is taken off the local time: 20:34:56 less 8 hours, and 07:04:56 plus 5 hours 30
    // minutes, are both 12:34:56 UTC.
    EXPECT_EQ(DateCodec::parseISO8601("2024-05-01T20:34:56+08:00"), Date{may1});
    EXPECT_EQ(DateCodec::parseISO8601("2024-05-01T07:04:56-05:30"), Date{may1});
    EXPECT_EQ(DateCodec::parseISO8601("2024-02-29T00:00:00Z"), Date{1709164800});
    EXPECT_EQ(DateCodec::parseISO8601("1969-12-31T23:59:59Z"), Date{-1});
}

TEST(DateCodec, RefusesMalformedTimes)
{
    // The later entries have the right shape but name a day or time out of range, so checking the
    // pattern alone is not enough. A leap second, :60, is refused too.
    for (const std::string text : {
             "2024-05-01T12:34:56",       // no zone
             "2024-05-01 12:34:56Z",      // space for T
             "2024-05-01T12:34:56.789Z",  // fraction in the whole-second form
             "2024-05-01T12:34Z",         // no seconds
             "2024-5-01T12:34:56Z",       //
             "2024-05-01T12:34:56+0800",  // offset without colon
             "2024-05-01T12:34:56+08",    //
             "2024-05-01T12:34:56z",      //
             "2024-05-01T12:34:56ZZ",     //
             " 2024-05-01T12:34:56Z",     //
             "2024-05-01T12:34:56Z ",     //
             "2023-02-29T00:00:00Z",      // not a leap year
             "2024-04-31T00:00:00Z",      //
             "2024-13-01T00:00:00Z",      //
             "2024-05-01T24:00:00Z",      //
             "2024-05-01T12:60:00Z",      //
             "2024-05-01T12:34:60Z",      //
             "2024-05-01T12:34:56+24:00", //
             "",
         }) {
        EXPECT_FALSE(DateCodec::parseISO8601(text).has_value()) << text;
        // parseRFC3339 takes fractions, so the one entry with a dot is exempt from this check; the
        // others must fail in both parsers.
        EXPECT_FALSE(DateCodec::parseRFC3339(text).has_value() && text.find('.') == std::string::npos) << text;
    }
}

TEST(DateCodec, FractionalForms)
{
    Date withMilliseconds = Date::fromMillisecondsSince1970(1714566896789);
    EXPECT_EQ(DateCodec::iso8601Milliseconds(withMilliseconds), "2024-05-01T12:34:56.789Z");
    EXPECT_EQ(DateCodec::iso8601Milliseconds(Date{may1}), "2024-05-01T12:34:56.000Z");
    EXPECT_EQ(DateCodec::iso8601Milliseconds(Date{may1 + 0.7899}), "2024-05-01T12:34:56.789Z");

    EXPECT_EQ(DateCodec::parseISO8601Fractional("2024-05-01T12:34:56.789Z"), withMilliseconds);
    // This parser insists on a fraction: none at all, a dot without digits, and ten digits are
    // each refused.
    EXPECT_FALSE(DateCodec::parseISO8601Fractional("2024-05-01T12:34:56Z").has_value());
    EXPECT_FALSE(DateCodec::parseISO8601Fractional("2024-05-01T12:34:56.Z").has_value());
    EXPECT_FALSE(DateCodec::parseISO8601Fractional("2024-05-01T12:34:56.1234567890Z").has_value());

    // The cloud's update times carry six or nine digits; a time without a fraction falls back to the plain form.
    auto micro = DateCodec::parseRFC3339("2024-05-01T12:34:56.789123Z");
    ASSERT_TRUE(micro.has_value());
    // A double still tells microseconds apart at this date, but not nanoseconds, so the nine-digit
    // time below is compared only in milliseconds.
    EXPECT_EQ(micro->microsecondsSince1970(), 1714566896789123);
    auto nano = DateCodec::parseRFC3339("2024-05-01T12:34:56.789123456Z");
    ASSERT_TRUE(nano.has_value());
    EXPECT_EQ(nano->millisecondsSince1970(), 1714566896789);
    EXPECT_EQ(DateCodec::parseRFC3339("2024-05-01T12:34:56Z"), Date{may1});
    EXPECT_EQ(DateCodec::parseRFC3339("2024-05-01T14:34:56.5+02:00"), Date{may1 + 0.5});
    EXPECT_FALSE(DateCodec::parseRFC3339("2024-05-01 12:34:56.789Z").has_value());
    EXPECT_FALSE(DateCodec::parseRFC3339("2024-05-01T12:34:56.789").has_value());
}

TEST(DateCodec, HTTPDate)
{
    Date rfcExample{784111777};
    EXPECT_EQ(DateCodec::httpDate(rfcExample), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(DateCodec::parseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), rfcExample);
    // UTC is read as another name for GMT, though the writer gives only GMT.
    EXPECT_EQ(DateCodec::parseHTTPDate("Sun, 06 Nov 1994 08:49:37 UTC"), rfcExample);
    EXPECT_EQ(DateCodec::httpDate(Date{may1}), "Wed, 01 May 2024 12:34:56 GMT");
    EXPECT_EQ(DateCodec::parseHTTPDate(DateCodec::httpDate(Date{may1})), Date{may1});
    // The form is fixed: a two-digit day, names in their exact case, a zone of GMT or UTC, and
    // nothing after it. 31 Nov has the right shape but is no real day.
    for (const std::string text : {
             "Sunday, 06-Nov-94 08:49:37 GMT", // RFC 850
             "Sun Nov  6 08:49:37 1994",       // asctime
             "Sun, 06 Nov 1994 08:49:37",      // no zone
             "Sun, 06 Nov 1994 08:49:37 PST",  //
             "Sun, 6 Nov 1994 08:49:37 GMT",   //
             "sun, 06 Nov 1994 08:49:37 GMT",  //
             "Sun, 06 nov 1994 08:49:37 GMT",  //
             "Sun, 31 Nov 1994 08:49:37 GMT",  //
             "Sun, 06 Nov 1994 08:49:37 GMT ", //
         }) {
        EXPECT_FALSE(DateCodec::parseHTTPDate(text).has_value()) << text;
    }
}

TEST(DateCodec, LocalFileStamp)
{
    const char* previous = std::getenv("TZ");
    // The text is copied before setenv, which may invalidate the pointer getenv returned.
    // Afterwards the pointer serves only to tell whether TZ was set.
    std::string saved = previous ? previous : "";
    setenv("TZ", "Asia/Taipei", 1);
    // tzset makes the C library take up the new zone. Taipei is 8 hours ahead of UTC, so 12:34:56
    // becomes 20:34:56; the 7 milliseconds are padded to three digits.
    tzset();
    EXPECT_EQ(DateCodec::localFileStamp(Date::fromMillisecondsSince1970(1714566896007)), "20240501-203456-007");
    if (previous) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        // An empty TZ is not the same as an unset one, so a variable that was not there is removed
        // again. The zone belongs to the whole process, and later tests would otherwise run in
        // Taipei time.
        unsetenv("TZ");
    }
    tzset();
}
