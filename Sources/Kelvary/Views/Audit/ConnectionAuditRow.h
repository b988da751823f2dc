#pragma once

// One record of the connection log as a row of four columns (time, host and connection, source device,
// result) that share their widths with the log's column header. The texts of a row are pure functions of its
// record and a date, kept apart from the drawing; dates of the time column are always written in
// Traditional Chinese (Taiwan), the accessible one in the user's locale.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QWidget>

#include "Kelvary/Models/Audit/ConnectionAuditRecord.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"

#include <optional>
#include <string>

class QLabel;

namespace Kelvary {

// The four column widths for a list area `containerWidth` points wide, and the gap between columns.
struct ConnectionAuditColumnLayout {
    double timeWidth = 0;
    double hostWidth = 0;
    double deviceWidth = 0;
    double resultWidth = 0;
    double spacing = 14;

    explicit ConnectionAuditColumnLayout(double containerWidth);
};

// A column's width in whole pixels.
int columnPixels(double width);

namespace ConnectionAuditRowText {

enum class Tint {
    orange,
    green,
    red,
    secondary,
};

QString statusTitle(ConnectionAuditStatus status);
const char* statusSymbol(ConnectionAuditStatus status);
Tint statusTint(ConnectionAuditStatus status);
QColor colour(Tint tint, const QWidget& widget);

std::optional<QString> resultDetail(const ConnectionAuditRecord& record);
// "2025年1月5日"
QString startDate(Date date);
// "下午3:04:05"
QString shortTime(Date date);
QString timeRange(const ConnectionAuditRecord& record);
QString durationText(const ConnectionAuditRecord& record, Date now);
// "SSH · user@host:port"
QString connectionLine(const ConnectionAuditRecord& record);
QString deviceName(const ConnectionAuditRecord& record);
QString accessibilityDescription(const ConnectionAuditRecord& record);
// The date a finalized row is drawn for; open rows are drawn for the present.
Date fixedNow(const ConnectionAuditRecord& record);

} // namespace ConnectionAuditRowText

class ConnectionAuditRow : public QWidget {
    Q_OBJECT

public:
    ConnectionAuditRow(ConnectionAuditRecord record, const ConnectionAuditColumnLayout& layout, Date now,
                       QWidget* parent = nullptr);

    const ConnectionAuditRecord& record() const { return record_; }
    // Open rows count their duration up from this date; finalized rows ignore it.
    void setNow(Date now);
    bool isLive() const { return record_.isOpen(); }

    // What the row shows, as a person reads it.
    QString startDateText() const;
    QString timeRangeText() const;
    QString durationText() const;
    QString hostNameText() const;
    QString connectionText() const;
    QString deviceText() const;
    QString deviceToolTip() const;
    QString resultTitleText() const;
    // Empty when there is no detail.
    QString resultDetailText() const;
    bool showsPlatformBadge() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    ConnectionAuditRecord record_;
    QLabel* startDate_ = nullptr;
    QLabel* timeRange_ = nullptr;
    QLabel* duration_ = nullptr;
    QWidget* badge_ = nullptr;
    QLabel* networkSymbol_ = nullptr;
    QLabel* hostName_ = nullptr;
    QLabel* connection_ = nullptr;
    QLabel* deviceSymbol_ = nullptr;
    QLabel* device_ = nullptr;
    QLabel* resultSymbol_ = nullptr;
    QLabel* resultTitle_ = nullptr;
    QLabel* resultDetail_ = nullptr;
};

} // namespace Kelvary
