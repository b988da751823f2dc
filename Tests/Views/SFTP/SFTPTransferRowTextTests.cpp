// Test labels: ui
// The texts of a transfer row as tables on a fixed uptime, wall clock, locale and time zone: durations,
// byte counts, speed, time left, the time text with and without an end, the target line, and which parts
// each state shows.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include "Kelvary/Views/SFTP/SFTPDisplayFormatter.h"
#include "Kelvary/Views/SFTP/SFTPTransferRowText.h"

using namespace Kelvary;
namespace Text = SFTPTransferRowText;

namespace {

// Decodes the literal as UTF-8, so the Chinese expected texts compare as QString with what the
// formatters return.
QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Names the script as well as the territory, so the locale does not hang on the machine's
// settings. It serves as an argument, as the default locale and as the locale of the fixed clock.
QLocale taiwan()
{
    return QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
}

// Builds an upload with a fixed name, target and paths, which the target line and help test at the
// end reads back. The timing stays at its default, so a test about elapsed or ended time has to
// set it itself.
SFTPTransferItem item(SFTPTransferState state, std::uint64_t completed, std::optional<std::uint64_t> total)
{
    SFTPTransferItem made(UUID(), SFTPTransferDirection::upload, "report.pdf");
    made.state = std::move(state);
    made.completedBytes = completed;
    made.totalBytes = total;
    made.targetDescription = "alice@example.org";
    made.sourcePath = "/home/alice/report.pdf";
    made.destinationPath = "/srv/report.pdf";
    return made;
}

// Samples at the given uptimes with the given byte counts.
SFTPTransferItem sampled(std::vector<SFTPTransferTiming::Sample> samples, std::optional<std::uint64_t> total = 10'000'000)
{
    // The completed count follows the last sample, so progress and timing tell the same story.
    // This line and the next read the samples and must come before the move.
    SFTPTransferItem made = item(SFTPTransferState::transferring(), samples.empty() ? 0 : samples.back().bytes, total);
    // The transfer starts with its first sample. Without samples it starts at uptime 100, the
    // start the tables use throughout.
    made.timing.startUptime = samples.empty() ? 100.0 : samples.front().time;
    made.timing.samples = std::move(samples);
    return made;
}

// 2025-12-05 21:07:30 in Taipei.
constexpr double endedAtSeconds = 1764940050;

// The caller picks the present moment, which decides whether an end time falls on the same day or
// on an earlier one.
Text::WallClock taipeiClock(double nowSeconds)
{
    Text::WallClock clock;
    clock.zone = QTimeZone("Asia/Taipei");
    clock.locale = taiwan();
    // The moment is given in the clock's own zone, so the day it falls on is the Taipei day.
    clock.now = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(nowSeconds), clock.zone);
    return clock;
}

} // namespace

// Part seconds round up before the form is chosen: 59.2 becomes 60 and so reads 1 minute 0
// seconds. From 3600 on the seconds are dropped, so 7199 gives 1 hour 59 minutes. Negative values
// and NaN count as 0, and anything past 365 days stops at 365 * 24 = 8760 hours, infinity
// included.
TEST(SFTPTransferRowText, DurationRoundsUpAndPicksItsForm)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0 秒"},
        {0.2, "1 秒"},
        {59, "59 秒"},
        {59.2, "1 分 0 秒"},
        {61, "1 分 1 秒"},
        {3599, "59 分 59 秒"},
        {3600, "1 小時 0 分"},
        {7199, "1 小時 59 分"},
        {-5, "0 秒"},
        {std::nan(""), "0 秒"},
        {-std::numeric_limits<double>::infinity(), "0 秒"},
        {365.0 * 24 * 3600 + 1, "8760 小時 0 分"},
        {std::numeric_limits<double>::infinity(), "8760 小時 0 分"},
    };
    // Streaming the input names the failing row, since the loop runs them all from one line.
    for (const auto& c : cases) EXPECT_EQ(Text::duration(c.seconds), q(c.text)) << c.seconds;
}

// Units step at 1000, not 1024: 999 is still written in bytes, 1000 is 1.0 kB, and 1,234,567 /
// 1,000,000 rounds to 1.2 MB. The locale is passed in, so this test leaves the default locale
// alone.
TEST(SFTPTransferRowText, ByteCountsAreDecimalWithBytesInChinese)
{
    const QLocale locale = taiwan();
    EXPECT_EQ(SFTPDisplayFormatter::byteCount(0, locale), q("0 位元組"));
    EXPECT_EQ(SFTPDisplayFormatter::byteCount(999, locale), q("999 位元組"));
    EXPECT_EQ(SFTPDisplayFormatter::byteCount(1000, locale), q("1.0 kB"));
    EXPECT_EQ(SFTPDisplayFormatter::byteCount(1'234'567, locale), q("1.2 MB"));
    // Clamped to the largest signed value before formatting.
    EXPECT_EQ(SFTPDisplayFormatter::byteCount(std::numeric_limits<std::uint64_t>::max(), locale),
              SFTPDisplayFormatter::byteCount(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), locale));
    // The locale decides the decimal mark: 1500 / 1000 is written with a comma in German.
    EXPECT_EQ(SFTPDisplayFormatter::byteCount(1500, QLocale(QLocale::German)), q("1,5 kB"));
}

// The two instants lie 12 hours apart on the same day, 21:07:30 and 09:07:30, so their texts
// differ in the day period alone. Seconds are left out, and a missing date gives a dash instead of
// an empty text.
TEST(SFTPTransferRowText, FileDatesAreTaiwaneseWithTheDayPeriodWritten)
{
    const QTimeZone taipei("Asia/Taipei");
    EXPECT_EQ(SFTPDisplayFormatter::date(Date::fromTimeIntervalSince1970(endedAtSeconds), taipei), q("2025/12/5 下午 9:07"));
    EXPECT_EQ(SFTPDisplayFormatter::date(Date::fromTimeIntervalSince1970(endedAtSeconds - 12 * 3600), taipei),
              q("2025/12/5 上午 9:07"));
    EXPECT_EQ(SFTPDisplayFormatter::date(std::nullopt, taipei), q("—"));
}

TEST(SFTPTransferRowText, ByteDescriptionWithAndWithoutTotal)
{
    // byteDescription takes no locale argument, so the expected texts need Taiwan as the default.
    QLocale::setDefault(taiwan());
    EXPECT_EQ(Text::byteDescription(item(SFTPTransferState::transferring(), 500, std::nullopt)), q("500 位元組"));
    // Each count picks its own unit: 1500 reads in kB while the total of 2,000,000 reads in MB.
    EXPECT_EQ(Text::byteDescription(item(SFTPTransferState::transferring(), 1500, 2'000'000)), q("1.5 kB / 2.0 MB"));
    auto preparing = item(SFTPTransferState::transferring(), 1500, std::nullopt);
    // The phase alone changes the wording: with it set, the same count is written as bytes read so
    // far.
    preparing.preparationPhase = SFTPPreparationPhase::download;
    EXPECT_EQ(Text::progressByteText(preparing), q("累計讀取 1.5 kB"));
    // The default locale is shared by the whole process. The EXPECT checks above do not leave the
    // test when they fail, so this line is still reached.
    QLocale::setDefault(QLocale::c());
}

TEST(SFTPTransferRowText, SpeedNeedsFreshSamplesAQuarterSecondApart)
{
    QLocale::setDefault(taiwan());
    const struct {
        const char* name;
        SFTPTransferItem row;
        double now;
        const char* text;
    } cases[] = {
        {"no samples", sampled({}), 100, "速度計算中"},
        {"single sample", sampled({{100, 0}}), 100.1, "速度計算中"},
        {"too close", sampled({{100, 0}, {100.2, 5000}}), 100.3, "速度計算中"},
        {"stale beats too close", sampled({{100, 0}, {100.2, 5000}}), 102.3, "等待回應"},
        {"stale", sampled({{100, 0}, {101, 5000}}), 103.5, "等待回應"},
        {"no bytes moved", sampled({{100, 1000}, {101, 1000}}), 101.5, "等待回應"},
        {"rate", sampled({{100, 0}, {102, 3'000'000}}), 102.5, "1.5 MB/秒"},
        {"slow", sampled({{100, 0}, {102, 1000}}), 102, "500 位元組/秒"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::speedDescription(c.row, c.now), q(c.text)) << c.name;
    auto ended = sampled({{100, 0}, {102, 3'000'000}});
    // These samples gave 1.5 MB/s in the table; setting an end is enough to withhold the rate.
    ended.timing.endUptime = 102;
    EXPECT_EQ(Text::speedDescription(ended, 102), q("速度計算中"));
    QLocale::setDefault(QLocale::c());
}

TEST(SFTPTransferRowText, RemainingTimeFromTheTimingsEstimate)
{
    // With no total there is nothing to count down to, however good the samples are.
    auto unknown = sampled({{100, 0}, {102, 1000}}, std::nullopt);
    EXPECT_EQ(Text::remainingDescription(unknown, 102), q("剩餘時間無法估算"));
    // 1 MB of 10 MB in 2 s: 18 s left.
    EXPECT_EQ(Text::remainingDescription(sampled({{100, 0}, {102, 1'000'000}}), 102), q("約剩 18 秒"));
    // The estimate is held back because only 0.1 s has been measured. Length is not the reason, as
    // the last case accepts more than 27 hours.
    EXPECT_EQ(Text::remainingDescription(sampled({{100, 0}, {100.1, 1'000}}, 600'000'000), 100.1), q("剩餘時間計算中"));
    // A total of 0 equals the completed count of 0, yet it must not read as finishing.
    auto zeroTotal = sampled({{100, 0}}, 0);
    EXPECT_EQ(Text::remainingDescription(zeroTotal, 101), q("剩餘時間計算中"));
    // All bytes are through but the state is still transferring, so the text says it is finishing
    // instead of showing 0 seconds.
    auto finishing = sampled({{100, 0}, {102, 10'000'000}});
    EXPECT_EQ(Text::remainingDescription(finishing, 102), q("正在完成"));
    // A long way to go: minutes and hours forms.
    EXPECT_EQ(Text::remainingDescription(sampled({{100, 0}, {110, 1'000}}, 10'000'000), 110), q("約剩 27 小時 46 分"));
}

TEST(SFTPTransferRowText, TimeTextWaitingRunningAndEnded)
{
    // Ten minutes after the end and on the same Taipei day, so the end is written without its
    // date.
    const Text::WallClock today = taipeiClock(endedAtSeconds + 600);
    // Waiting ignores the uptime it is given.
    EXPECT_EQ(Text::timeDescription(item(SFTPTransferState::waiting(), 0, 100), 50, today), q("等待中"));
    auto running = item(SFTPTransferState::transferring(), 10, 100);
    // Elapsed time is the given uptime less the start: 161 - 100 = 61 seconds.
    running.timing.startUptime = 100;
    EXPECT_EQ(Text::timeDescription(running, 161, today), q("已用 1 分 1 秒"));
    // A clock that went back gives no negative time.
    EXPECT_EQ(Text::timeDescription(running, 90, today), q("已用 0 秒"));
    // Cancelling and no start yet.
    EXPECT_EQ(Text::timeDescription(item(SFTPTransferState::cancelling(), 0, 100), 50, today), q("已用 0 秒"));

    // The length comes from the two uptimes, 175 - 100 = 75 seconds, while the end time comes from
    // the wall clock date. The uptime of 500 passed in plays no part once the row has ended.
    auto completed = item(SFTPTransferState::completed(), 100, 100);
    completed.timing.startUptime = 100;
    completed.timing.endUptime = 175;
    completed.timing.endedAt = Date::fromTimeIntervalSince1970(endedAtSeconds);
    EXPECT_EQ(Text::timeDescription(completed, 500, today), q("完成於 下午9:07:30 · 耗時 1 分 15 秒"));
    // A day later the same end needs its date to be clear.
    EXPECT_EQ(Text::timeDescription(completed, 500, taipeiClock(endedAtSeconds + 86400)),
              q("完成於 2025/12/5 下午9:07:30 · 耗時 1 分 15 秒"));

    // The copy keeps the timing, so only the state can change the opening words from completed to
    // ended.
    auto failed = completed;
    failed.state = SFTPTransferState::failed("連線中斷");
    EXPECT_EQ(Text::timeDescription(failed, 500, today), q("結束於 下午9:07:30 · 耗時 1 分 15 秒"));
    auto cancelled = completed;
    cancelled.state = SFTPTransferState::cancelled();
    EXPECT_TRUE(Text::timeDescription(cancelled, 500, today).startsWith(q("結束於 ")));

    // Another locale writes its own date and time, always with seconds.
    Text::WallClock american = taipeiClock(endedAtSeconds + 86400 * 3);
    // Only the locale changes. The zone is still Taipei, so the hour stays 9 PM, and the words
    // around the date stay Chinese.
    american.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(Text::timeDescription(completed, 500, american), q("完成於 12/5/25 9:07:30 PM · 耗時 1 分 15 秒"));
    EXPECT_EQ(Text::timeFormat(taiwan()), q("APh:mm:ss"));
    EXPECT_EQ(Text::timeFormat(QLocale(QLocale::German)), q("HH:mm:ss"));
}

TEST(SFTPTransferRowText, WhatEachStateShows)
{
    using Kind = SFTPTransferState::Kind;
    // Cancelling is the one row where the cancel button is shown but disabled; the others show it
    // enabled or not at all.
    const struct {
        SFTPTransferState state;
        Text::Tone tone;
        bool bar;
        bool details;
        bool cancel;
        bool cancelEnabled;
    } cases[] = {
        {SFTPTransferState::failed("x"), Text::Tone::red, false, false, false, false},
        {SFTPTransferState::needsAttention("x"), Text::Tone::orange, false, false, false, false},
        {SFTPTransferState::waiting(), Text::Tone::secondary, false, false, true, true},
        {SFTPTransferState::transferring(), Text::Tone::accent, true, true, true, true},
        {SFTPTransferState::cancelling(), Text::Tone::secondary, true, true, true, false},
        {SFTPTransferState::cancelled(), Text::Tone::secondary, false, false, false, false},
        {SFTPTransferState::completed(), Text::Tone::green, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state.kind()));
        // Every state gets 50 of 200 bytes, so a missing bar is due to the state and not to
        // missing numbers.
        const auto row = item(c.state, 50, 200);
        EXPECT_EQ(Text::tone(c.state), c.tone);
        EXPECT_EQ(Text::progressFraction(row).has_value(), c.bar);
        EXPECT_EQ(Text::showsTransferDetails(row), c.details);
        EXPECT_EQ(Text::showsCancel(row), c.cancel);
        EXPECT_EQ(Text::cancelEnabled(row), c.cancelEnabled);
    }
    // No bar without a total or with a total of 0; the bar never passes 1.
    EXPECT_FALSE(Text::progressFraction(item(SFTPTransferState::transferring(), 5, std::nullopt)));
    EXPECT_FALSE(Text::progressFraction(item(SFTPTransferState::transferring(), 5, 0)));
    // 500 / 200 would be 2.5 and is held at 1.
    EXPECT_EQ(Text::progressFraction(item(SFTPTransferState::transferring(), 500, 200)), 1.0);
    EXPECT_EQ(Text::progressFraction(item(SFTPTransferState::transferring(), 50, 200)), 0.25);
    EXPECT_EQ(item(SFTPTransferState::transferring(), 5, std::nullopt).progressDescription(), "總大小未知");
    (void)Kind::waiting;
}

TEST(SFTPTransferRowText, TargetLineDirectionAndHelp)
{
    auto row = item(SFTPTransferState::transferring(), 0, 10);
    EXPECT_EQ(Text::targetLine(row), q("alice@example.org"));
    // A preparation phase puts its own words before the target, and the target itself stays.
    row.preparationPhase = SFTPPreparationPhase::download;
    EXPECT_EQ(Text::targetLine(row), q("下載編輯副本 · alice@example.org"));
    row.preparationPhase = SFTPPreparationPhase::verification;
    EXPECT_EQ(Text::targetLine(row), q("核對遠端內容 · alice@example.org"));
    EXPECT_EQ(Text::directionLabel(SFTPTransferDirection::upload), q("上傳"));
    EXPECT_EQ(Text::directionLabel(SFTPTransferDirection::download), q("下載"));
    // STREQ compares the characters; a plain EQ would compare the two pointers.
    EXPECT_STREQ(Text::directionSymbol(SFTPTransferDirection::download), "arrow.down.circle.fill");
    // The row is still in its verification phase here, yet the last line names the state,
    // transferring.
    EXPECT_EQ(Text::helpText(row), q("來源：/home/alice/report.pdf\n目的地：/srv/report.pdf\n傳輸中"));
}
