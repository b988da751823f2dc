#include "Kelvary/Views/SFTP/SFTPDisplayFormatter.h"

#include <QDateTime>

#include <cmath>
#include <limits>

namespace Kelvary::SFTPDisplayFormatter {

QString byteCount(std::uint64_t bytes, const QLocale& locale)
{
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto clamped = static_cast<qint64>(std::min(bytes, largest));
    // Qt writes "byte" in English whatever the locale.
    if (clamped < 1000) return locale.toString(clamped) + QString::fromUtf8(" 位元組");
    return locale.formattedDataSize(clamped, 1, QLocale::DataSizeSIFormat);
}

QLocale dateLocale()
{
    static const QLocale locale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
    return locale;
}

QString date(std::optional<Date> value, const QTimeZone& zone)
{
    if (!value || !std::isfinite(value->timeIntervalSince1970)) return QString::fromUtf8("—");
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(value->millisecondsSince1970(), zone);
    // The locale's own short time writes the day period as CLDR's "B", which Qt 6.4 prints as a letter.
    return dateLocale().toString(moment, QStringLiteral("yyyy/M/d AP h:mm"));
}

} // namespace Kelvary::SFTPDisplayFormatter
