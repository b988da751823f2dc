#pragma once

// The byte counts and dates of the SFTP workspace, shared by the transfer rows and the file rows: decimal
// units (1 kB = 1000 bytes) in the user's locale with "位元組" below a kilobyte, and the file rows' dates in
// Traditional Chinese for Taiwan with the day period written out ("2025/12/5 下午 9:07").

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>

#include "Kelvary/Platform/Formats/Date.h"

namespace Kelvary::SFTPDisplayFormatter {

// The count, clamped to the largest signed 64-bit value first.
QString byteCount(std::uint64_t bytes, const QLocale& locale = QLocale());

// "—" for no date; otherwise the date in the given zone (the system's by default).
QString date(std::optional<Date> date, const QTimeZone& zone = QTimeZone::systemTimeZone());

// The locale the file rows' dates are written in.
QLocale dateLocale();

} // namespace Kelvary::SFTPDisplayFormatter
