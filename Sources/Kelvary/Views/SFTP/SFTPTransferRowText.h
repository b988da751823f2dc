#pragma once

// Every text and every shown-or-not decision of one transfer row, as pure functions of the transfer item,
// the uptime at which the row is drawn and, for the end time, the wall clock, locale and time zone. The row
// widget only lays them out; the queue bar redraws twice a second, so each is cheap.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

#include "Kelvary/Models/SFTP/Browser/SFTPTransferItem.h"

namespace Kelvary::SFTPTransferRowText {

// The colour a state is drawn in (direction symbol and state title).
enum class Tone { red, orange, secondary, accent, green };
Tone tone(const SFTPTransferState& state);

// Whole seconds, rounded up: "N 秒", "M 分 S 秒", "H 小時 M 分"; negative or not-a-number is 0, and
// anything above 365 days is 365 days.
QString duration(double seconds);

// Seconds from the start to the end, or to `now` while running; 0 without a start or when negative.
double elapsedSeconds(const SFTPTransferItem& item, double now);

QString byteDescription(const SFTPTransferItem& item);
// The byte text as the row shows it: "累計讀取 " in front while an editing copy is prepared.
QString progressByteText(const SFTPTransferItem& item);
QString speedDescription(const SFTPTransferItem& item, double now);
QString remainingDescription(const SFTPTransferItem& item, double now);

// What the end time is read against: the wall clock for "today", and how dates and times are written.
struct WallClock {
    QDateTime now = QDateTime::currentDateTime();
    QLocale locale = QLocale();
    QTimeZone zone = QTimeZone::systemTimeZone();
};
QString timeDescription(const SFTPTransferItem& item, double now, const WallClock& clock = WallClock());

// The locale's short time with seconds, its day period written as "AP" (Qt 6.4 prints CLDR's "B" as is).
QString timeFormat(const QLocale& locale);

// The second line: the target, behind the step while an editing copy is prepared.
QString targetLine(const SFTPTransferItem& item);

// The bar's fraction, present only while transferring or cancelling with a total above 0.
std::optional<double> progressFraction(const SFTPTransferItem& item);
// Speed and remaining time are shown only while transferring or cancelling.
bool showsTransferDetails(const SFTPTransferItem& item);
bool showsCancel(const SFTPTransferItem& item);
bool cancelEnabled(const SFTPTransferItem& item);

QString directionLabel(SFTPTransferDirection direction);
const char* directionSymbol(SFTPTransferDirection direction);

// "來源：…", "目的地：…" and the state's title, one per line.
QString helpText(const SFTPTransferItem& item);

} // namespace Kelvary::SFTPTransferRowText
