/*
 * Builds and paints a single record of the connection log. The constructor asks the text functions
 * for the wording, lays out four fixed-width columns from the layout it is given, then sets the
 * duration and finally the colours, since both need the labels to exist. After that two things
 * change a row: setNow rewrites the duration of an open record, and a palette change runs
 * applyColours again. The record itself is held unchanged, so a record with a new status needs a
 * new row.
 */
#include "Kelvary/Views/Audit/ConnectionAuditRow.h"

#include "Kelvary/Views/Hosts/HostLibraryCards.h"
#include "Kelvary/Views/Hosts/HostPlatformBadge.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Kelvary {

// 187.74 gives 187. The 1e-9 absorbs rounding noise: a width meant to be 230 but computed as
// 229.9999999999 still gives 230 and not 229.
int columnPixels(double width)
{
    // Rounded down: the columns and gaps then never add up to more than the width they were made for.
    return static_cast<int>(std::floor(width + 1e-9));
}

// Shares the container between the columns in one of two ways, which meet at 750, the sum of the
// base widths 180, 230, 200 and 140. Above it the extra width is handed out, up to 620 more; at or
// below it the four shrink in proportion.
ConnectionAuditColumnLayout::ConnectionAuditColumnLayout(double containerWidth)
{
    // Taken off first are the row's side margins, 2 × 24, and the three gaps of 14 between four
    // columns. The floor of 0 covers a container narrower than those 90.
    const double w = std::max(containerWidth - 48 - 42, 0.0);
    const double growth = (w - 750) / 620;
    if (growth > 0) {
        // The shares 30, 290, 260 and 40 add up to 620, so the columns fill w exactly until g
        // reaches 1. A container of 1060 has w = 970 and growth 220/620 = 0.355, which gives about
        // 191, 333, 292 and 154. From a container of 1460 on the columns stop growing and the rest
        // of the row stays empty.
        const double g = std::min(growth, 1.0);
        timeWidth = 180 + 30 * g;
        hostWidth = 230 + 290 * g;
        deviceWidth = 200 + 260 * g;
        resultWidth = 140 + 40 * g;
    } else {
        // Shrinking stops at 0.72, where the columns need 540. A container of 690 has w = 600 and
        // scale 0.8, so 144, 184, 160 and 112; below a container of 630 the row is wider than its
        // container.
        const double scale = std::clamp(w / 750, 0.72, 1.0);
        timeWidth = 180 * scale;
        hostWidth = 230 * scale;
        deviceWidth = 200 * scale;
        resultWidth = 140 * scale;
    }
    spacing = 14;
}

namespace ConnectionAuditRowText {

namespace {

// A date in the pattern the locale's generator finds best for the skeleton; built per call.
QString formatted(Date date, const icu::Locale& locale, const char* skeleton)
{
    // ICU reports failure through this status instead of throwing. A failure in any of the three
    // checked steps ends in an empty string, so the label stays blank.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    // The skeleton only names the wanted fields; their order, separators and fixed words come from
    // the locale. No time zone is set on the format, so dates are written in ICU's default zone.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status)) return {};
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    // ICU counts milliseconds since 1970, the Date counts seconds.
    format.format(static_cast<UDate>(date.timeIntervalSince1970 * 1000.0), text);
    // Both sides hold UTF-16, so the units are copied as they are. The length is passed because
    // ICU's buffer need not end in a zero.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The static lives until the process ends, so the reference handed out stays valid.
const icu::Locale& taiwan()
{
    static const icu::Locale locale("zh_Hant_TW");
    return locale;
}

// Passes Qt's default locale to ICU as a BCP 47 tag, so the accessible date follows the same
// setting as Qt's own formatting. A tag that ICU rejects falls back to ICU's default locale.
icu::Locale userLocale()
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(QLocale().bcp47Name().toStdString(), status);
    return U_FAILURE(status) ? icu::Locale::getDefault() : locale;
}

} // namespace

// The switch has no default, so a compiler that checks enum switches points here when a status is
// added. The empty return is reached only by a value outside the enum.
QString statusTitle(ConnectionAuditStatus status)
{
    switch (status) {
    case ConnectionAuditStatus::connecting: return QStringLiteral("連線中");
    case ConnectionAuditStatus::connected: return QStringLiteral("已連線");
    case ConnectionAuditStatus::completed: return QStringLiteral("已完成");
    case ConnectionAuditStatus::failed: return QStringLiteral("連線失敗");
    case ConnectionAuditStatus::cancelled: return QStringLiteral("已取消");
    case ConnectionAuditStatus::interrupted: return QStringLiteral("未完整結束");
    }
    return {};
}

// Returns string literals, which nobody has to free. applyColours draws the symbol in the colour
// of statusTint, so a new status needs an entry in both functions.
const char* statusSymbol(ConnectionAuditStatus status)
{
    switch (status) {
    case ConnectionAuditStatus::connecting: return "ellipsis.circle.fill";
    case ConnectionAuditStatus::connected: return "circle.fill";
    case ConnectionAuditStatus::completed: return "checkmark.circle.fill";
    case ConnectionAuditStatus::failed: return "xmark.circle.fill";
    case ConnectionAuditStatus::cancelled: return "minus.circle.fill";
    case ConnectionAuditStatus::interrupted: return "exclamationmark.circle.fill";
    }
    return "";
}

// Two pairs of statuses share a tint, so colour alone does not tell a running session from a
// completed one; the symbol and the title do.
Tint statusTint(ConnectionAuditStatus status)
{
    switch (status) {
    case ConnectionAuditStatus::connecting:
    case ConnectionAuditStatus::interrupted: return Tint::orange;
    case ConnectionAuditStatus::connected:
    case ConnectionAuditStatus::completed: return Tint::green;
    case ConnectionAuditStatus::failed: return Tint::red;
    case ConnectionAuditStatus::cancelled: return Tint::secondary;
    }
    return Tint::secondary;
}

// The answer fits the widget's appearance at the time of the call and has to be asked for again
// after a palette change, as applyColours does.
QColor colour(Tint tint, const QWidget& widget)
{
    static constexpr AppThemeColor orange{0xE8850C, 0xFF9F0A};
    static constexpr AppThemeColor green{0x1F9D48, 0x32D35C};
    static constexpr AppThemeColor red{0xE0352B, 0xFF5A4F};
    switch (tint) {
    case Tint::orange: return orange.resolved(widget);
    case Tint::green: return green.resolved(widget);
    case Tint::red: return red.resolved(widget);
    case Tint::secondary: return AppVisualTheme::secondaryText.resolved(widget);
    }
    return {};
}

// There is none for connecting, completed and cancelled, and the constructor then hides the detail
// label. A failed record shows its own failure title, or the fixed sentence if it has none.
std::optional<QString> resultDetail(const ConnectionAuditRecord& record)
{
    switch (record.status) {
    case ConnectionAuditStatus::connected: return QStringLiteral("工作階段進行中");
    case ConnectionAuditStatus::interrupted: return QStringLiteral("前次 App 未正常收尾");
    case ConnectionAuditStatus::failed:
        return record.failureTitle ? QString::fromStdString(*record.failureTitle) : QStringLiteral("SSH 連線未完成");
    default: return std::nullopt;
    }
}

QString startDate(Date date)
{
    return formatted(date, taiwan(), "yMMMd");
}

QString shortTime(Date date)
{
    return formatted(date, taiwan(), "hmmss");
}

// Open records are tested first, so they read as running until now whatever their end field holds.
// A closed record without a recorded end gets a dash in place of a time.
QString timeRange(const ConnectionAuditRecord& record)
{
    const QString start = shortTime(record.startedAt);
    if (record.isOpen()) return start + QStringLiteral("－現在");
    if (record.endedAt) return start + QStringLiteral("－") + shortTime(*record.endedAt);
    return start + QStringLiteral("－—");
}

QString durationText(const ConnectionAuditRecord& record, Date now)
{
    // An interrupted record gets the dash even if it has an end, so this test comes before the
    // arithmetic.
    if (record.status == ConnectionAuditStatus::interrupted) return QStringLiteral("持續時間 —");
    const Date end = record.endedAt.value_or(now);
    // Fractions of a second are dropped. A negative span, as when the clock was set back after the
    // start, counts as 0 instead of printing minus signs.
    const double elapsed = std::trunc(end.timeIntervalSince1970 - record.startedAt.timeIntervalSince1970);
    const long long s = elapsed > 0 ? static_cast<long long>(elapsed) : 0;
    // 3725 seconds give 1:02:05 and 65 seconds give 1:05: the leading part is not padded, and
    // hours appear from 3600 seconds on.
    if (s >= 3600) {
        return QString::asprintf("持續 %lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    }
    return QString::asprintf("持續 %lld:%02lld", s / 60, s % 60);
}

QString connectionLine(const ConnectionAuditRecord& record)
{
    return QStringLiteral("SSH · %1@%2:%3")
        .arg(QString::fromStdString(record.username), QString::fromStdString(record.hostname))
        .arg(record.port);
}

// The words for a missing device differ from those in accessibilityDescription, so a change here
// does not reach the spoken text.
QString deviceName(const ConnectionAuditRecord& record)
{
    return record.sourceDeviceName ? QString::fromStdString(*record.sourceDeviceName) : QStringLiteral("舊版未記錄");
}

// Set once by the constructor. It leaves out the duration, so it does not go stale while an open
// row counts up. The j in the skeleton asks for the hour form the locale prefers, 12 or 24 hours.
QString accessibilityDescription(const ConnectionAuditRecord& record)
{
    return QString::fromStdString(record.hostName) + QStringLiteral("，SSH ") + QString::fromStdString(record.username)
         + QStringLiteral(" at ") + QString::fromStdString(record.hostname) + QStringLiteral(" port ")
         + QString::number(record.port) + QStringLiteral("，來源裝置 ")
         + (record.sourceDeviceName ? QString::fromStdString(*record.sourceDeviceName) : QStringLiteral("未知"))
         + QStringLiteral("，") + statusTitle(record.status) + QStringLiteral("，開始時間 ")
         + formatted(record.startedAt, userLocale(), "yMdjm");
}

// With this date durationText gives a finalized row the same answer whenever it is drawn. A record
// without an end uses its start, which comes out as 0:00 unless the record is interrupted.
Date fixedNow(const ConnectionAuditRecord& record)
{
    return record.endedAt.value_or(record.startedAt);
}

} // namespace ConnectionAuditRowText

namespace {

QLabel* plainLabel(QWidget* parent, const QFont& font)
{
    auto* label = new QLabel(parent);
    // Host names, login names and failure titles come from outside: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

QFont withWeight(QFont font, QFont::Weight weight)
{
    font.setWeight(weight);
    return font;
}

// The faces the application uses draw their digits at one width already; Qt 6.4 cannot ask for it.
QFont monospacedDigits(QFont font)
{
    return font;
}

} // namespace

// The parameter is moved into record_ before the body runs, so the body has to read record_ and
// not record.
ConnectionAuditRow::ConnectionAuditRow(ConnectionAuditRecord record, const ConnectionAuditColumnLayout& layout,
                                       Date now, QWidget* parent)
    : QWidget(parent), record_(std::move(record))
{
    using namespace ConnectionAuditRowText;
    setObjectName(QStringLiteral("connectionAuditRow"));
    const HostLibraryFonts fonts(font());
    QFont body = font();
    const QFont callout = withWeight(fonts.callout, QFont::Normal);
    const QFont caption = fonts.caption;

    auto* row = new QHBoxLayout(this);
    // The left and right margins are the 48 that ConnectionAuditColumnLayout subtracts; the two
    // have to change together.
    row->setContentsMargins(24, 14, 24, 14);
    row->setSpacing(static_cast<int>(layout.spacing));

    auto* timeColumn = new QWidget(this);
    // Fixed widths keep the columns in line from row to row, however long their texts are.
    timeColumn->setFixedWidth(columnPixels(layout.timeWidth));
    auto* timeStack = new QVBoxLayout(timeColumn);
    timeStack->setContentsMargins(0, 0, 0, 0);
    timeStack->setSpacing(4);
    startDate_ = plainLabel(timeColumn, withWeight(body, QFont::Medium));
    startDate_->setText(startDate(record_.startedAt));
    timeRange_ = plainLabel(timeColumn, monospacedDigits(callout));
    timeRange_->setText(timeRange(record_));
    // Has no text yet: the call to setNow near the end of the constructor writes it.
    duration_ = plainLabel(timeColumn, monospacedDigits(caption));
    timeStack->addWidget(startDate_);
    timeStack->addWidget(timeRange_);
    timeStack->addWidget(duration_);
    row->addWidget(timeColumn, 0, Qt::AlignVCenter);

    auto* hostColumn = new QWidget(this);
    hostColumn->setFixedWidth(columnPixels(layout.hostWidth));
    auto* hostRow = new QHBoxLayout(hostColumn);
    hostRow->setContentsMargins(0, 0, 0, 0);
    hostRow->setSpacing(12);
    // networkSymbol_ stays null when the record has a platform; applyColours and
    // showsPlatformBadge both go by that.
    if (record_.platform) {
        badge_ = new HostPlatformBadge(record_.platform, 42, false, hostColumn);
    } else {
        auto* tile = new ThemeSurface(AppVisualTheme::subtleSurface, 9, hostColumn);
        tile->setFixedSize(42, 42);
        auto* centre = new QVBoxLayout(tile);
        centre->setContentsMargins(0, 0, 0, 0);
        networkSymbol_ = new QLabel(tile);
        networkSymbol_->setAlignment(Qt::AlignCenter);
        centre->addWidget(networkSymbol_);
        badge_ = tile;
    }
    hostRow->addWidget(badge_, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    hostName_ = plainLabel(hostColumn, withWeight(body, QFont::DemiBold));
    hostName_->setText(QString::fromStdString(record_.hostName));
    connection_ = plainLabel(hostColumn, callout);
    connection_->setText(connectionLine(record_));
    connection_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QLabel* label : {hostName_, connection_}) label->setMinimumWidth(0);
    names->addWidget(hostName_);
    names->addWidget(connection_);
    hostRow->addLayout(names, 1);
    row->addWidget(hostColumn, 0, Qt::AlignVCenter);

    auto* deviceColumn = new QWidget(this);
    deviceColumn->setFixedWidth(columnPixels(layout.deviceWidth));
    auto* deviceRow = new QHBoxLayout(deviceColumn);
    deviceRow->setContentsMargins(0, 0, 0, 0);
    deviceRow->setSpacing(8);
    deviceSymbol_ = new QLabel(deviceColumn);
    deviceSymbol_->setFixedWidth(18);
    device_ = plainLabel(deviceColumn, withWeight(callout, QFont::Medium));
    device_->setText(deviceName(record_));
    device_->setMinimumWidth(0);
    // The column carries the full name, for when the label is too narrow for it. deviceToolTip
    // looks it up through the label's parent, so device_ has to stay a direct child of this
    // column.
    deviceColumn->setToolTip(deviceName(record_));
    deviceRow->addWidget(deviceSymbol_, 0, Qt::AlignVCenter);
    deviceRow->addWidget(device_, 1, Qt::AlignVCenter);
    row->addWidget(deviceColumn, 0, Qt::AlignVCenter);

    auto* resultColumn = new QWidget(this);
    resultColumn->setFixedWidth(columnPixels(layout.resultWidth));
    auto* resultStack = new QVBoxLayout(resultColumn);
    resultStack->setContentsMargins(0, 0, 0, 0);
    resultStack->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    resultSymbol_ = new QLabel(resultColumn);
    resultTitle_ = plainLabel(resultColumn, withWeight(callout, QFont::DemiBold));
    resultTitle_->setText(statusTitle(record_.status));
    titleRow->addWidget(resultSymbol_);
    titleRow->addWidget(resultTitle_, 1);
    resultStack->addLayout(titleRow);
    resultDetail_ = plainLabel(resultColumn, caption);
    resultDetail_->setWordWrap(true);
    if (const auto detail = resultDetail(record_)) {
        resultDetail_->setText(*detail);
        // At most two lines.
        resultDetail_->setMaximumHeight(QFontMetrics(caption).lineSpacing() * 2);
    } else {
        resultDetail_->hide();
    }
    resultStack->addWidget(resultDetail_);
    row->addWidget(resultColumn, 0, Qt::AlignVCenter);
    // Takes what the four fixed columns leave over, so that they stay together at the leading edge
    // of a wide row.
    row->addStretch(1);

    setAccessibleName(accessibilityDescription(record_));
    setNow(record_.isOpen() ? now : fixedNow(record_));
    applyColours();
}

// Rewrites the duration label alone. The time range of an open record ends in a word for the
// present and needs no update as time passes.
void ConnectionAuditRow::setNow(Date now)
{
    duration_->setText(ConnectionAuditRowText::durationText(record_, record_.isOpen() ? now : ConnectionAuditRowText::fixedNow(record_)));
}

QString ConnectionAuditRow::startDateText() const { return startDate_->text(); }
QString ConnectionAuditRow::timeRangeText() const { return timeRange_->text(); }
QString ConnectionAuditRow::durationText() const { return duration_->text(); }
QString ConnectionAuditRow::hostNameText() const { return hostName_->text(); }
QString ConnectionAuditRow::connectionText() const { return connection_->text(); }
QString ConnectionAuditRow::deviceText() const { return device_->text(); }
QString ConnectionAuditRow::deviceToolTip() const { return device_->parentWidget()->toolTip(); }
QString ConnectionAuditRow::resultTitleText() const { return resultTitle_->text(); }
// isHidden asks whether the label itself was hidden, so the answer is right even before the row is
// on screen, when isVisible would be false.
QString ConnectionAuditRow::resultDetailText() const { return resultDetail_->isHidden() ? QString() : resultDetail_->text(); }
bool ConnectionAuditRow::showsPlatformBadge() const { return networkSymbol_ == nullptr; }

void ConnectionAuditRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Resolved at every paint, so the background needs no more than the update() in applyColours
    // to follow a palette change.
    painter.fillRect(rect(), AppVisualTheme::raisedSurface.resolved(*this));
}

void ConnectionAuditRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColours();
}

// The symbols are pixmaps with their colour and pixel ratio drawn in, so a palette change means
// making them again and not just repainting. It runs once all labels exist; of these only
// networkSymbol_ may be null.
void ConnectionAuditRow::applyColours()
{
    using namespace ConnectionAuditRowText;
    const qreal ratio = devicePixelRatioF();
    const QColor primary = AppVisualTheme::primaryText.resolved(*this);
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    QColor tertiary = secondary;
    tertiary.setAlphaF(0.7f);
    const QColor status = colour(statusTint(record_.status), *this);
    setThemeTextColour(*startDate_, primary);
    setThemeTextColour(*timeRange_, secondary);
    setThemeTextColour(*duration_, tertiary);
    setThemeTextColour(*hostName_, primary);
    setThemeTextColour(*connection_, secondary);
    setThemeTextColour(*device_, primary);
    setThemeTextColour(*resultTitle_, status);
    setThemeTextColour(*resultDetail_, secondary);
    if (networkSymbol_) networkSymbol_->setPixmap(SystemSymbol::pixmap("network", secondary, 18, ratio));
    deviceSymbol_->setPixmap(SystemSymbol::pixmap("laptopcomputer", primary, 16, ratio));
    resultSymbol_->setPixmap(SystemSymbol::pixmap(statusSymbol(record_.status), status, 14, ratio));
    update();
}

} // namespace Kelvary
