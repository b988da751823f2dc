// Test labels: sftp
// Transfer rows: state labels, the progress text, and the timing window behind speed and remaining time,
// driven on a clock the test moves itself.

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "Kelvary/Models/SFTP/Browser/SFTPOverwriteRequest.h"
#include "Kelvary/Models/SFTP/Browser/SFTPTransferItem.h"
#include "Kelvary/Models/SFTP/SFTPUptimeClock.h"

using namespace Kelvary;
using State = SFTPTransferState;

namespace {

// Builds a row with a random id, a fixed direction and a fixed name, so a case differs only in
// bytes, total and state. Its timing stays at the default, so a progress text checked through this
// helper depends on no samples.
SFTPTransferItem item(std::uint64_t completed, std::optional<std::uint64_t> total, State state)
{
    SFTPTransferItem row(UUID::random(), SFTPTransferDirection::upload, "report.pdf");
    row.completedBytes = completed;
    row.totalBytes = total;
    row.state = state;
    return row;
}

// Gives a timing in the state it has right after a start: the start uptime plus one sample of zero
// bytes at that same instant. Later samples are measured against this first one. The calendar date
// is a constant because the expected values are worked out from uptimes alone.
SFTPTransferTiming startedAt(double uptime)
{
    SFTPTransferTiming timing;
    timing.startUptime = uptime;
    timing.startedAt = Date::fromTimeIntervalSince1970(1700000000);
    timing.samples = {{uptime, 0}};
    return timing;
}

// Reduces the window to its sample times, so the sliding tests can compare which samples survived
// without repeating byte counts.
std::vector<double> times(const SFTPTransferTiming& timing)
{
    std::vector<double> result;
    for (const auto& sample : timing.samples) result.push_back(sample.time);
    return result;
}

} // namespace

TEST(SFTPTransferState, TitlesAndActivity)
{
    // The message is appended after the colon, and an empty message leaves the colon in place.
    // Cancelling still counts as active, because the row has not reached an end state yet.
    const std::vector<std::tuple<State, std::string, bool>> states = {
        {State::failed("連線中斷"), "失敗：連線中斷", false},
        {State::failed(""), "失敗：", false},
        {State::needsAttention("請檢查暫存檔"), "待確認：請檢查暫存檔", false},
        {State::waiting(), "等待中", true},
        {State::transferring(), "傳輸中", true},
        {State::cancelling(), "正在取消", true},
        {State::cancelled(), "已取消", false},
        {State::completed(), "完成", false},
    };
    // A state is expected to be either active or final, never both and never neither, so one flag
    // in the table covers both checks.
    for (const auto& [state, title, active] : states) {
        EXPECT_EQ(state.title(), title);
        EXPECT_EQ(state.isActive(), active) << title;
        EXPECT_EQ(state.isFinal(), !active) << title;
    }
    // A default-constructed state is waiting. Equality takes in the message as well as the kind:
    // two failures with different texts differ, and so do a failure and a needs-attention state
    // with the same text.
    EXPECT_EQ(State(), State::waiting());
    EXPECT_EQ(State::failed("a"), State::failed("a"));
    EXPECT_NE(State::failed("a"), State::failed("b"));
    EXPECT_NE(State::failed("a"), State::needsAttention("a"));

    // The raw value of a phase is its Chinese label, so parsing works from that label and the
    // English enumerator name yields no value.
    EXPECT_EQ(rawValue(SFTPPreparationPhase::download), "下載編輯副本");
    EXPECT_EQ(sftpPreparationPhaseFromRawValue("核對遠端內容"), SFTPPreparationPhase::verification);
    EXPECT_FALSE(sftpPreparationPhaseFromRawValue("download").has_value());
}

TEST(SFTPTransferItem, ProgressText)
{
    struct Case {
        std::uint64_t completed;
        std::optional<std::uint64_t> total;
        State state;
        const char* text;
    };
    // An unknown total wins over every state, even completed. A completed state with a known total
    // shows 100.0% whatever the bytes say, as with 1 of 3. Until then a percentage stops at 99.9%:
    // 9995 of 10000 is 99.95% and would otherwise round to 100.0%. Small values do round up, so 1
    // of 2000, or 0.05%, shows 0.1%. A transferring row whose bytes have reached or passed the
    // total shows the finishing text, while a waiting row at 5 of 3 stays at 99.9%. A zero total
    // has no ratio, so the state picks the text.
    const std::vector<Case> cases = {
        {0, std::nullopt, State::waiting(), "總大小未知"},
        {5, std::nullopt, State::completed(), "總大小未知"},
        {0, 0, State::completed(), "100.0%"},
        {0, 0, State::transferring(), "正在完成"},
        {0, 0, State::waiting(), "處理中"},
        {1, 3, State::waiting(), "33.3%"},
        {2, 3, State::transferring(), "66.7%"},
        {1, 2000, State::transferring(), "0.1%"},
        {9995, 10000, State::transferring(), "99.9%"},
        {999, 1000, State::waiting(), "99.9%"},
        {5, 3, State::waiting(), "99.9%"},
        {5, 3, State::transferring(), "正在完成"},
        {3, 3, State::transferring(), "正在完成"},
        {1, 3, State::completed(), "100.0%"},
        {0, 10, State::failed("x"), "0.0%"},
        {425, 1000, State::cancelling(), "42.5%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(item(c.completed, c.total, c.state).progressDescription(), c.text)
            << c.completed << "/" << (c.total ? std::to_string(*c.total) : "none") << " " << c.state.title();
    }

    // The decimal point does not follow the process's locale.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // Both locales write a decimal comma, so a locale-dependent formatter would give "33,3%". On a
    // machine with neither installed the check is skipped.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr) {
        EXPECT_EQ(item(1, 3, State::waiting()).progressDescription(), "33.3%");
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow. The
    // name was copied into a string because later setlocale calls may overwrite the returned
    // buffer.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(SFTPTransferItem, EqualityCoversEveryField)
{
    // The id is shared so that each inequality below comes from the one field that was changed,
    // until the last pair, where only the id differs.
    const UUID id = UUID::random();
    SFTPTransferItem a(id, SFTPTransferDirection::download, "a");
    a.timing = startedAt(10);
    SFTPTransferItem b = a;
    EXPECT_EQ(a, b);
    // One extra sample deep inside the timing is enough to make two rows unequal.
    b.timing.samples.push_back({10.5, 100});
    EXPECT_NE(a, b);
    b = a;
    b.preparationPhase = SFTPPreparationPhase::verification;
    EXPECT_NE(a, b);
    EXPECT_NE(a, SFTPTransferItem(id, SFTPTransferDirection::upload, "a"));
    EXPECT_NE(SFTPTransferItem(id, SFTPTransferDirection::download, "a"),
              SFTPTransferItem(UUID::random(), SFTPTransferDirection::download, "a"));

    const SFTPOverwriteRequest first(SFTPOverwriteRequest::Direction::upload, {"a.txt", "b.txt"});
    const SFTPOverwriteRequest second(SFTPOverwriteRequest::Direction::upload, {"a.txt", "b.txt"});
    EXPECT_NE(first.id, second.id); // a fresh request each time
    // Copying keeps the id, so a copy equals its source even though two requests built from the
    // same names do not.
    EXPECT_EQ(first, SFTPOverwriteRequest(first));
}

TEST(SFTPTransferTiming, RecordKeepsASpacedWindow)
{
    // A timing that was never started ignores reports, so no sample can appear before the owner
    // has placed the first one.
    SFTPTransferTiming empty;
    empty.record(100, 5);
    EXPECT_TRUE(empty.samples.empty());

    // Once an end is set, reports are dropped even when their time, here 0.5, lies before the end
    // at 1.
    SFTPTransferTiming ended = startedAt(0);
    ended.endUptime = 1;
    ended.record(100, 0.5);
    EXPECT_EQ(ended.samples.size(), 1u);

    // A sample needs some distance from the previous one: 0.05 s is too little, while 0.25 s is
    // accepted. A dropped report leaves the window unchanged, so the next report is still compared
    // with the sample at 10.
    SFTPTransferTiming timing = startedAt(10);
    timing.record(50, 10.05); // too soon
    timing.record(50, 9.0);   // from the past
    EXPECT_EQ(timing.samples.size(), 1u);
    timing.record(100, 10.25);
    timing.record(90, 10.5); // fewer bytes
    EXPECT_EQ(timing.samples, (std::vector<SFTPTransferTiming::Sample>{{10, 0}, {10.25, 100}}));
}

TEST(SFTPTransferTiming, WindowSlidesButKeepsItsReference)
{
    // At 5 s the window reaches back to 2 s. The sample at 1 s is kept as well, as the reference
    // just outside the window, and the one at 0 s goes.
    SFTPTransferTiming timing = startedAt(0);
    for (int second = 1; second <= 4; ++second) timing.record(static_cast<std::uint64_t>(second) * 1000, second);
    EXPECT_EQ(times(timing), (std::vector<double>{0, 1, 2, 3, 4}));
    timing.record(5000, 5);
    // The sample at 2 s is exactly 3 s old and stays as the second one.
    EXPECT_EQ(times(timing), (std::vector<double>{1, 2, 3, 4, 5}));
    // After a 15 s gap everything but the new sample is too old, yet the sample at 5 s stays,
    // since a speed needs two points.
    timing.record(20000, 20);
    EXPECT_EQ(times(timing), (std::vector<double>{5, 20}));

    // With two samples only, nothing is trimmed whatever their age.
    SFTPTransferTiming pair = startedAt(0);
    pair.record(10, 100);
    EXPECT_EQ(times(pair), (std::vector<double>{0, 100}));

    // Reported every 0.125 s for a minute, the window holds the last 3 s and its reference sample.
    double now = 200;
    SFTPTransferTiming busy = startedAt(now);
    std::uint64_t bytes = 0;
    for (int report = 0; report < 480; ++report) busy.record(bytes += 1000, now += 0.125);
    // Three seconds at 0.125 s hold 24 intervals, so 25 samples, plus the one reference before
    // them. The step is an exact binary fraction, so the running sum carries no rounding error and
    // the next line may compare doubles for equality.
    EXPECT_EQ(busy.samples.size(), 26u);
    EXPECT_EQ(busy.samples[1].time, now - 3);
}

TEST(SFTPTransferTiming, RemainingTime)
{
    // 3,000,000 bytes in 3 s is 1,000,000 bytes per second, and the 7,000,000 left take 7 s. The
    // last argument only decides whether the newest sample is still fresh: asking at 13.5 or at
    // 15.0 gives the same answer, and asking later than that gives none.
    SFTPTransferTiming timing = startedAt(10);
    timing.record(3000000, 13);
    EXPECT_DOUBLE_EQ(*timing.remaining(3000000, 10000000, 13.5), 7.0);
    EXPECT_DOUBLE_EQ(*timing.rate(13.5), 1000000.0);
    EXPECT_DOUBLE_EQ(*timing.remaining(3000000, 10000000, 15.0), 7.0); // exactly 2 s old still counts
    EXPECT_FALSE(timing.remaining(3000000, 10000000, 15.01).has_value());
    EXPECT_FALSE(timing.remaining(3000000, 10000000, 15.5).has_value());
    EXPECT_FALSE(timing.rate(15.5).has_value());
    EXPECT_FALSE(timing.remaining(10000000, 10000000, 13.5).has_value());
    EXPECT_FALSE(timing.remaining(3000000, std::nullopt, 13.5).has_value());

    // The samples must also span enough time: 0.2 s gives no estimate, 0.3 s does.
    SFTPTransferTiming shortSpan = startedAt(10);
    shortSpan.record(1000, 10.2);
    EXPECT_FALSE(shortSpan.remaining(1000, 5000, 10.2).has_value());
    shortSpan.record(2000, 10.3);
    EXPECT_TRUE(shortSpan.remaining(2000, 5000, 10.3).has_value());

    // A stalled transfer has a measured speed of zero, which is a value, but no remaining time,
    // since dividing by that speed gives no finite answer.
    SFTPTransferTiming stalled = startedAt(10);
    stalled.record(0, 11);
    EXPECT_FALSE(stalled.remaining(0, 5000, 11).has_value());
    EXPECT_DOUBLE_EQ(*stalled.rate(11), 0.0);

    // An end suppresses the estimate even for a moment before it, here 13.5 against an end at 14.
    SFTPTransferTiming ended = timing;
    ended.endUptime = 14;
    EXPECT_FALSE(ended.remaining(3000000, 10000000, 13.5).has_value());
    EXPECT_FALSE(SFTPTransferTiming().remaining(0, 10, 0).has_value());
}

TEST(SFTPTransferTiming, ItemLifecycleOnAnInjectedClock)
{
    double uptime = 500;
    // The clock captures the variable by reference, so each change to it moves the time that every
    // later clock call reads.
    const SFTPUptimeClock clock = [&uptime] { return uptime; };

    SFTPTransferItem row(UUID::random(), SFTPTransferDirection::download, "backup.tar");
    row.totalBytes = 4000;
    // Started: the first sample is placed by the owner.
    row.state = State::transferring();
    row.timing.startUptime = clock();
    row.timing.startedAt = Date::now();
    row.timing.samples = {{clock(), 0}};
    // Three reports half a second apart add 3000 bytes in 1.5 s, or 2000 bytes per second. The
    // 1000 bytes left therefore take 0.5 s.
    for (std::uint64_t done : {1000, 2000, 3000}) {
        uptime += 0.5;
        row.completedBytes = done;
        row.timing.record(done, clock());
    }
    EXPECT_EQ(row.progressDescription(), "75.0%");
    EXPECT_DOUBLE_EQ(*row.timing.remaining(row.completedBytes, row.totalBytes, clock()), 0.5);
    // Ended: frozen.
    uptime += 0.5;
    row.state = State::completed();
    row.timing.endUptime = clock();
    row.completedBytes = *row.totalBytes;
    // The report comes a second after the end and carries more bytes, so only the end can be what
    // rejects it. The count stays at the starting sample plus three reports.
    row.timing.record(4000, clock() + 1);
    EXPECT_EQ(row.timing.samples.size(), 4u);
    EXPECT_EQ(row.progressDescription(), "100.0%");

    // The real clock only moves forward.
    const SFTPUptimeClock system = systemUptimeClock();
    const double first = system();
    // Equality is allowed because two quick readings may return the same value.
    EXPECT_LE(first, system());
    EXPECT_GT(first, 0);
}
