/*
 * Turns a transfer item into the words, tone and visibility flags that its row shows. The
 * functions keep no state: the item, the uptime now and the wall clock all come in as arguments.
 * Two kinds of time run through them and must not be mixed: uptime seconds for durations, speed
 * and time left, and calendar time for the moment a transfer ended.
 */
#include "Kelvary/Views/SFTP/SFTPTransferRowText.h"

#include <cmath>

#include "Kelvary/Views/SFTP/SFTPDisplayFormatter.h"
#include "Kelvary/Views/Common/SheetStyle.h"

namespace Kelvary::SFTPTransferRowText {

namespace {

using SheetStyle::text;

// A cancelling transfer counts as running, so its bar and details stay until it reaches another
// state.
bool isRunning(const SFTPTransferItem& item)
{
    const auto kind = item.state.kind();
    return kind == SFTPTransferState::Kind::transferring || kind == SFTPTransferState::Kind::cancelling;
}

} // namespace

Tone tone(const SFTPTransferState& state)
{
    switch (state.kind()) {
    case SFTPTransferState::Kind::failed: return Tone::red;
    case SFTPTransferState::Kind::needsAttention: return Tone::orange;
    case SFTPTransferState::Kind::transferring: return Tone::accent;
    case SFTPTransferState::Kind::completed: return Tone::green;
    case SFTPTransferState::Kind::waiting:
    case SFTPTransferState::Kind::cancelling:
    case SFTPTransferState::Kind::cancelled: break;
    }
    return Tone::secondary;
}

QString duration(double seconds)
{
    constexpr double year = 365.0 * 24 * 3600;
    // Rounds up before splitting, so 59.2 seconds reads as 1 minute 0 seconds. From an hour on the
    // seconds are dropped: 3725 gives 1 hour 2 minutes.
    const double ceiling = std::ceil(seconds);
    // The bounds also protect the cast below, which is undefined for NaN and infinity.
    const double bounded = (std::isnan(ceiling) || ceiling < 0) ? 0 : std::min(ceiling, year);
    const auto n = static_cast<long long>(bounded);
    if (n < 60) return QString::number(n) + text(" 秒");
    if (n < 3600) return QString::number(n / 60) + text(" 分 ") + QString::number(n % 60) + text(" 秒");
    return QString::number(n / 3600) + text(" 小時 ") + QString::number((n % 3600) / 60) + text(" 分");
}

double elapsedSeconds(const SFTPTransferItem& item, double now)
{
    const auto& timing = item.timing;
    if (!timing.startUptime) return 0;
    // Once the transfer has ended, the end uptime takes the place of now and the figure stops
    // growing.
    const double difference = timing.endUptime.value_or(now) - *timing.startUptime;
    if (std::isnan(difference) || difference < 0) return 0;
    return difference;
}

QString byteDescription(const SFTPTransferItem& item)
{
    const QString completed = SFTPDisplayFormatter::byteCount(item.completedBytes);
    if (!item.totalBytes) return completed;
    return completed + text(" / ") + SFTPDisplayFormatter::byteCount(*item.totalBytes);
}

QString progressByteText(const SFTPTransferItem& item)
{
    return item.preparationPhase ? text("累計讀取 ") + byteDescription(item) : byteDescription(item);
}

// Averages over the stored samples, oldest to newest: 1,000,000 bytes at 10.0 s and 3,000,000 at
// 12.0 s give 1,000,000 per second. A newest sample more than 2 seconds old counts as a stall,
// whatever the average would be.
QString speedDescription(const SFTPTransferItem& item, double now)
{
    const auto& timing = item.timing;
    if (timing.endUptime || timing.samples.empty()) return text("速度計算中");
    const auto& newest = timing.samples.back();
    if (now - newest.time > 2) return text("等待回應");
    const auto& oldest = timing.samples.front();
    const double span = newest.time - oldest.time;
    // Written as a negation so that NaN is rejected too; it also keeps a zero span out of the
    // division below.
    if (!(span >= 0.25)) return text("速度計算中");
    // Samples never lose bytes; a row that did anyway has no speed to show.
    const double moved = newest.bytes >= oldest.bytes ? static_cast<double>(newest.bytes - oldest.bytes) : 0;
    const double rate = moved / span;
    if (!(rate > 0)) return text("等待回應");
    constexpr double cap = 9223372036854775808.0; // 2^63
    // The cap keeps the conversion within the range of the 64-bit integer.
    const auto whole = static_cast<std::uint64_t>(std::min(rate, cap));
    return SFTPDisplayFormatter::byteCount(whole) + text("/秒");
}

QString remainingDescription(const SFTPTransferItem& item, double now)
{
    if (!item.totalBytes) return text("剩餘時間無法估算");
    if (const auto seconds = item.timing.remaining(item.completedBytes, item.totalBytes, now)) {
        return text("約剩 ") + duration(*seconds);
    }
    const std::uint64_t total = *item.totalBytes;
    // An empty transfer has 0 of 0 bytes and would otherwise count as finishing from the start.
    if (total > 0 && item.completedBytes >= total) return text("正在完成");
    return text("剩餘時間計算中");
}

QString timeFormat(const QLocale& locale)
{
    const QString pattern = locale.timeFormat(QLocale::ShortFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : pattern) {
        if (c == u'\'') quoted = !quoted;
        // Outside quotes, B is replaced by Qt's AM/PM marker, while quoted literals are copied
        // untouched. Bh:mm becomes APh:mm and, with the seconds added below, APh:mm:ss.
        if (!quoted && c == u'B') {
            result += QStringLiteral("AP");
        } else {
            result += c;
        }
    }
    if (!result.contains(u's')) {
        const qsizetype minutes = result.indexOf(QStringLiteral("mm"));
        // A pattern without mm has no place for the seconds and is returned without them.
        if (minutes >= 0) result.insert(minutes + 2, QStringLiteral(":ss"));
    }
    return result;
}

QString timeDescription(const SFTPTransferItem& item, double now, const WallClock& clock)
{
    const auto& endedAt = item.timing.endedAt;
    if (!endedAt) {
        if (item.state.kind() == SFTPTransferState::Kind::waiting) return text("等待中");
        return text("已用 ") + duration(elapsedSeconds(item, now));
    }
    const QDateTime ended = QDateTime::fromMSecsSinceEpoch(endedAt->millisecondsSince1970(), clock.zone);
    // Both times use the same zone, otherwise the date comparison could be a day off around
    // midnight.
    const QDateTime today = clock.now.toTimeZone(clock.zone);
    QString when = clock.locale.toString(ended, timeFormat(clock.locale));
    // The date is added once the day has changed: a transfer that ended at 23:59 shows it from
    // midnight on.
    if (ended.date() != today.date()) {
        when = clock.locale.toString(ended.date(), QLocale::ShortFormat) + u' ' + when;
    }
    const QString prefix = item.state.kind() == SFTPTransferState::Kind::completed ? text("完成於") : text("結束於");
    return prefix + u' ' + when + text(" · 耗時 ") + duration(elapsedSeconds(item, now));
}

QString targetLine(const SFTPTransferItem& item)
{
    const QString target = text(item.targetDescription);
    if (!item.preparationPhase) return target;
    return text(rawValue(*item.preparationPhase)) + text(" · ") + target;
}

std::optional<double> progressFraction(const SFTPTransferItem& item)
{
    // A total of zero is ruled out here, ahead of the division.
    if (!isRunning(item) || !item.totalBytes || *item.totalBytes == 0) return std::nullopt;
    // More bytes than announced, such as 1200 of 1000, still give 1.0.
    return std::min(static_cast<double>(item.completedBytes) / static_cast<double>(*item.totalBytes), 1.0);
}

bool showsTransferDetails(const SFTPTransferItem& item)
{
    return isRunning(item);
}

bool showsCancel(const SFTPTransferItem& item)
{
    return item.state.isActive();
}

bool cancelEnabled(const SFTPTransferItem& item)
{
    // A transfer already being cancelled cannot be cancelled a second time, even where showsCancel
    // keeps the button in view.
    return item.state.isActive() && item.state.kind() != SFTPTransferState::Kind::cancelling;
}

QString directionLabel(SFTPTransferDirection direction)
{
    return direction == SFTPTransferDirection::upload ? text("上傳") : text("下載");
}

const char* directionSymbol(SFTPTransferDirection direction)
{
    return direction == SFTPTransferDirection::upload ? "arrow.up.circle.fill" : "arrow.down.circle.fill";
}

QString helpText(const SFTPTransferItem& item)
{
    return text("來源：") + text(item.sourcePath) + u'\n' + text("目的地：") + text(item.destinationPath) + u'\n'
        + text(item.state.title());
}

} // namespace Kelvary::SFTPTransferRowText
