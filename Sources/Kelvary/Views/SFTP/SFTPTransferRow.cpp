/*
 * Shows one transfer as an icon, three lines of text and up to three buttons. setItem keeps a copy
 * of the item, takes the wording from SFTPTransferRowText, hands the item on to the progress line
 * and then lets applyColours tint everything by state. The progress line positions its own labels
 * and bar and may need one or two lines, so the row reports a height that depends on its width.
 * The cancel button's visibility follows the item, while the retry and dismiss buttons follow
 * whether an action has been set.
 */
#include "Kelvary/Views/SFTP/SFTPTransferRow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "Kelvary/Models/SFTP/SFTPUptimeClock.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

namespace Kelvary {

namespace {

constexpr int iconSize = 20;
constexpr int barWidth = 120;
constexpr int barHeight = 6;
constexpr int partSpacing = 8;
constexpr int lineSpacing = 4;

QColor toneColour(SFTPTransferRowText::Tone tone, const QPalette& palette)
{
    using Tone = SFTPTransferRowText::Tone;
    // There is no default case: secondary, and a value outside the listed ones, reach the return
    // at the end.
    switch (tone) {
    case Tone::red: return SheetStyle::errorColor(palette);
    case Tone::orange: return SheetStyle::warningColor(palette);
    case Tone::accent: return AppVisualTheme::accent.resolved(palette);
    case Tone::green: return AppVisualTheme::isDark(palette) ? QColor(0x6F, 0xD0, 0x8C) : QColor(0x2E, 0x7D, 0x32);
    case Tone::secondary: break;
    }
    return AppVisualTheme::secondaryText.resolved(palette);
}

QLabel* lineLabel(QWidget* parent, const QFont& font)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// A one-line label that gives up width by eliding its end instead of pushing the row wider.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;

    void setFullText(const QString& text)
    {
        full_ = text;
        // Read by accessibility; the label paints the elided form itself.
        setText(text);
        // sizeHint is computed from full_, so the layout has to ask for it again after a change.
        updateGeometry();
        update();
    }
    // A minimum width of zero lets the layout squeeze the label as far as it must; the text is
    // then elided instead of holding the row open.
    QSize minimumSizeHint() const override { return QSize(0, fontMetrics().height()); }
    QSize sizeHint() const override
    {
        return QSize(fontMetrics().horizontalAdvance(full_), fontMetrics().height());
    }

protected:
    // Replaces QLabel's painting completely, so the full text given to setText is never drawn. The
    // elided form is worked out from the current width at each paint, which makes a resize handler
    // unnecessary.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

private:
    QString full_;
};

// A tooltip that looks like markup is shown as markup; paths from the server are escaped so they never are.
QString plainToolTip(const QString& text)
{
    // Text that Qt will show as plain must go through unescaped, or the user would see the escape
    // codes themselves.
    if (!Qt::mightBeRichText(text)) return text;
    QString escaped = text.toHtmlEscaped();
    // Breaks are inserted after escaping, otherwise their own angle brackets would be escaped as
    // well. They are needed because helpText separates its lines with newlines, which rich text
    // collapses into spaces.
    escaped.replace(u'\n', QStringLiteral("<br>"));
    // The wrapper makes Qt read the result as rich text, so the escaped characters turn back into
    // the original ones on display.
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

ElidingLabel* elidingLabel(QWidget* parent, const QFont& font)
{
    auto* label = new ElidingLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // Ignored makes the layout disregard the width hint, so a long name or path cannot widen the
    // row.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

SFTPDeterminateProgressBar::SFTPDeterminateProgressBar(QWidget* parent) : QProgressBar(parent)
{
    // The integer value has steps of a thousandth and serves the base class, including what it
    // reports to accessibility; painting uses the exact fraction_ instead.
    setRange(0, 1000);
    setTextVisible(false);
    setAccessibleName(QString::fromUtf8("傳輸進度"));
    setFixedSize(barWidth, barHeight);
}

void SFTPDeterminateProgressBar::setFraction(double fraction)
{
    // NaN is replaced first because std::clamp would hand it straight through, and lround has no
    // defined result for it. Out-of-range input is pulled in: 1.7 becomes 1 and -0.2 becomes 0.
    fraction_ = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
    setValue(static_cast<int>(std::lround(fraction_ * 1000)));
    // setValue does not repaint when the rounded value is unchanged: 0.5001 and 0.5002 both give
    // 500, yet fraction_ has moved.
    update();
}

QSize SFTPDeterminateProgressBar::sizeHint() const
{
    return QSize(barWidth, barHeight);
}

QSize SFTPDeterminateProgressBar::minimumSizeHint() const
{
    return QSize(barWidth, barHeight);
}

void SFTPDeterminateProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect());
    const qreal radius = track.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(track, radius, radius);
    // The fill below is a plain rectangle; the clip gives it the capsule's round ends. Without it,
    // square corners would stick out at both ends of the track.
    painter.setClipPath(capsule);
    QColor trackColour = AppVisualTheme::secondaryText.resolved(*this);
    trackColour.setAlphaF(0.2f);
    painter.fillPath(capsule, trackColour);
    QRectF filled = track;
    filled.setWidth(track.width() * fraction_);
    // In right-to-left layouts the fill starts at the right edge: at 0.25 it is 30 of 120 pixels
    // wide and spans 90 to 120.
    if (layoutDirection() == Qt::RightToLeft) filled.moveRight(track.right());
    painter.fillRect(filled, AppVisualTheme::accent.resolved(*this));
}

// The third line: the byte text, the bar and the percentage, then speed, time left and the time text, on
// one line when they fit and on two otherwise.
class SFTPTransferProgressLine : public QWidget {
public:
    SFTPTransferProgressLine(SFTPDeterminateProgressBar* bar, const QFont& font, QWidget* parent)
        : QWidget(parent), bar_(bar)
    {
        // The row creates the bar as its own child; this moves it here, so its coordinates are
        // relative to this line and this widget owns it. The row keeps a plain pointer to it.
        bar_->setParent(this);
        bytes_ = lineLabel(this, font);
        percent_ = lineLabel(this, font);
        speed_ = lineLabel(this, font);
        remaining_ = lineLabel(this, font);
        time_ = lineLabel(this, font);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    void setItem(const SFTPTransferItem& item, double now, const SFTPTransferRowText::WallClock& clock)
    {
        bytes_->setText(SFTPTransferRowText::progressByteText(item));
        const auto fraction = SFTPTransferRowText::progressFraction(item);
        // Without a fraction the bar is hidden, and summaryWidth and place then close the gap it
        // would have left.
        bar_->setVisible(fraction.has_value());
        if (fraction) bar_->setFraction(*fraction);
        const QString percent = QString::fromStdString(item.progressDescription());
        percent_->setText(percent);
        bar_->setAccessibleDescription(percent);
        const bool details = SFTPTransferRowText::showsTransferDetails(item);
        speed_->setVisible(details);
        remaining_->setVisible(details);
        // Hidden labels keep their old texts, which does no harm because trailingWidth and place
        // leave them out.
        if (details) {
            speed_->setText(SFTPTransferRowText::speedDescription(item, now));
            remaining_->setText(SFTPTransferRowText::remainingDescription(item, now));
        }
        time_->setText(SFTPTransferRowText::timeDescription(item, now, clock));
        for (QLabel* label : {bytes_, percent_, speed_, remaining_, time_}) label->adjustSize();
        updateGeometry();
        // New texts change the label widths even when this widget keeps its size and gets no
        // resize event, so the parts are placed again here.
        place(width());
    }

    void setColour(const QColor& colour)
    {
        for (QLabel* label : {bytes_, percent_, speed_, remaining_, time_}) SheetStyle::setTextColor(*label, colour);
    }

    int summaryWidth() const
    {
        int width = bytes_->sizeHint().width() + partSpacing + percent_->sizeHint().width();
        // isHidden reflects what setVisible asked for. isVisible would be false until the window
        // is on screen, and widths measured before then would leave the bar out.
        if (!bar_->isHidden()) width += barWidth + partSpacing;
        return width;
    }

    // The part that can move to the second line. With time 90, speed 60 and time left 80 pixels
    // wide, it is 90 + 60 + 8 + 80 + 8 = 246.
    int trailingWidth() const
    {
        int width = time_->sizeHint().width();
        if (!speed_->isHidden()) {
            width += speed_->sizeHint().width() + partSpacing + remaining_->sizeHint().width() + partSpacing;
        }
        return width;
    }

    int oneLineWidth() const { return summaryWidth() + partSpacing + trailingWidth(); }
    // An exact fit stays on one line: a summary of 266 and a trailing part of 246 need 266 + 8 +
    // 246 = 520, so 520 pixels suffice and 519 do not.
    bool twoLines(int width) const { return oneLineWidth() > width; }
    bool usesTwoLines() const { return twoLines(width()); }

    QSize sizeHint() const override { return QSize(oneLineWidth(), lineHeight()); }
    // The line can break between its two halves, so the wider half sets the minimum width, 266 for
    // a summary of 266 and a trailing part of 246.
    QSize minimumSizeHint() const override { return QSize(std::max(summaryWidth(), trailingWidth()), lineHeight()); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return twoLines(width) ? 2 * lineHeight() + lineSpacing : lineHeight();
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(width()); }

private:
    // One label stands for all of them, since the constructor gives them the same font.
    int lineHeight() const { return std::max(bytes_->sizeHint().height(), barHeight); }

    void put(QWidget* widget, int x, int top)
    {
        const QSize size = widget == bar_ ? QSize(barWidth, barHeight) : widget->sizeHint();
        // Centres each part vertically within its line: a 6-pixel bar in a 14-pixel line sits 4
        // pixels down.
        widget->setGeometry(x, top + (lineHeight() - size.height()) / 2, size.width(), size.height());
    }

    // Lays the parts out from left to right. Its order and gaps have to match summaryWidth and
    // trailingWidth, which decide whether one line is enough; a part added here must be counted
    // there too.
    void place(int width)
    {
        int x = 0;
        put(bytes_, x, 0);
        x += bytes_->sizeHint().width() + partSpacing;
        if (!bar_->isHidden()) {
            put(bar_, x, 0);
            x += barWidth + partSpacing;
        }
        put(percent_, x, 0);
        int top = 0;
        x += percent_->sizeHint().width() + partSpacing;
        // On two lines x starts again at the left edge; on one line it carries on after the
        // percentage.
        if (twoLines(width)) {
            top = lineHeight() + lineSpacing;
            x = 0;
        }
        if (!speed_->isHidden()) {
            put(speed_, x, top);
            x += speed_->sizeHint().width() + partSpacing;
            put(remaining_, x, top);
        }
        // The time text keeps to the trailing edge, at least 8 pixels clear of what stands before it.
        const int timeWidth = time_->sizeHint().width();
        // When the details show, x still points at the start of the time-left label, so its width
        // and gap are added. At width 600, with a summary of 266, speed 60, time left 80 and time
        // 90, the parts before end at 430 with the gap, and the text sits at 600 - 90 = 510.
        put(time_, std::max(width - timeWidth, x + (speed_->isHidden() ? 0 : remaining_->sizeHint().width() + partSpacing)),
            top);
    }

    SFTPDeterminateProgressBar* bar_;
    QLabel* bytes_;
    QLabel* percent_;
    QLabel* speed_;
    QLabel* remaining_;
    QLabel* time_;
};

SFTPTransferRow::SFTPTransferRow(QWidget* parent) : QWidget(parent)
{
    const QFont body = font();
    const QFont callout = SheetStyle::scaledFont(body, SheetStyle::calloutScale, QFont::Medium);
    const QFont caption = SheetStyle::scaledFont(body, SheetStyle::captionScale);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);

    icon_ = new QLabel(this);
    icon_->setFixedSize(iconSize, iconSize);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(lineSpacing);
    auto* title = new QHBoxLayout;
    title->setSpacing(partSpacing);
    name_ = elidingLabel(this, callout);
    direction_ = lineLabel(this, caption);
    state_ = lineLabel(this, caption);
    state_->setWordWrap(true);
    state_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A wrapped state text may take two caption lines at most, so a long message cannot stretch
    // the row.
    state_->setMaximumHeight(2 * QFontMetrics(caption).lineSpacing());
    // The name is the one part with stretch: it takes the spare width and is the first to be
    // shortened.
    title->addWidget(name_, 1);
    title->addWidget(direction_);
    title->addWidget(state_);
    column->addLayout(title);
    target_ = elidingLabel(this, caption);
    column->addWidget(target_);
    bar_ = new SFTPDeterminateProgressBar(this);
    progress_ = new SFTPTransferProgressLine(bar_, caption, this);
    column->addWidget(progress_);
    row->addLayout(column, 1);

    cancelButton_ = new QToolButton(this);
    cancelButton_->setAutoRaise(true);
    cancelButton_->setToolTip(QString::fromUtf8("取消此筆傳輸"));
    cancelButton_->setIconSize(QSize(16, 16));
    connect(cancelButton_, &QToolButton::clicked, this, [this] {
        if (cancel_) cancel_();
    });
    row->addWidget(cancelButton_, 0, Qt::AlignVCenter);

    retryButton_ = new QToolButton(this);
    retryButton_->setAutoRaise(true);
    retryButton_->setToolTip(QString::fromUtf8("重試此筆傳輸"));
    retryButton_->setIconSize(QSize(16, 16));
    // Hidden until setRetry receives an action.
    retryButton_->setVisible(false);
    connect(retryButton_, &QToolButton::clicked, this, [this] {
        // The action may replace this row; a copy outlives it.
        if (auto retry = retry_) retry();
    });
    row->addWidget(retryButton_, 0, Qt::AlignVCenter);

    dismissButton_ = new QToolButton(this);
    dismissButton_->setAutoRaise(true);
    dismissButton_->setToolTip(QString::fromUtf8("不再顯示這筆中斷的上傳"));
    dismissButton_->setIconSize(QSize(16, 16));
    dismissButton_->setVisible(false);
    connect(dismissButton_, &QToolButton::clicked, this, [this] {
        // Copied before the call for the same reason as the retry action.
        if (auto dismiss = dismiss_) dismiss();
    });
    row->addWidget(dismissButton_, 0, Qt::AlignVCenter);
}

void SFTPTransferRow::setCancel(std::function<void()> cancel)
{
    // Stores the action without touching the button, whose visibility setItem derives from the
    // item's state.
    cancel_ = std::move(cancel);
}

void SFTPTransferRow::setRetry(std::function<void()> retry)
{
    retry_ = std::move(retry);
    // An empty function hides the button again, so passing one withdraws the offer to retry.
    retryButton_->setVisible(static_cast<bool>(retry_));
}

void SFTPTransferRow::setDismiss(std::function<void()> dismiss)
{
    dismiss_ = std::move(dismiss);
    dismissButton_->setVisible(static_cast<bool>(dismiss_));
}

void SFTPTransferRow::setItem(const SFTPTransferItem& item, double now, const SFTPTransferRowText::WallClock& clock)
{
    // The copy lets applyColours tint the row again after a palette change without the caller
    // handing the item over once more.
    item_ = item;
    const QString name = QString::fromStdString(item.name());
    // The cast holds because the constructor creates name_ and target_ through elidingLabel. A
    // different kind of label there would break it.
    static_cast<ElidingLabel*>(name_)->setFullText(name);
    direction_->setText(SFTPTransferRowText::directionLabel(item.direction()));
    state_->setText(QString::fromStdString(item.state.title()));
    static_cast<ElidingLabel*>(target_)->setFullText(SFTPTransferRowText::targetLine(item));
    progress_->setItem(item, now, clock);
    cancelButton_->setVisible(SFTPTransferRowText::showsCancel(item));
    cancelButton_->setEnabled(SFTPTransferRowText::cancelEnabled(item));
    cancelButton_->setAccessibleName(QString::fromUtf8("取消 ") + name);
    retryButton_->setAccessibleName(QString::fromUtf8("重試 ") + name);
    dismissButton_->setAccessibleName(QString::fromUtf8("不再顯示 ") + name);
    setToolTip(plainToolTip(SFTPTransferRowText::helpText(item)));
    applyColours();
    // The progress line may now need one line more or fewer, which changes the row's height.
    updateGeometry();
}

void SFTPTransferRow::setItem(const SFTPTransferItem& item)
{
    setItem(item, systemUptimeSeconds());
}

bool SFTPTransferRow::progressUsesTwoLines() const
{
    return progress_->usesTwoLines();
}

QSize SFTPTransferRow::sizeHint() const
{
    const QSize hint = QWidget::sizeHint();
    // The layout's own hint need not match the height the progress line needs at that width, so
    // the height is computed again for the hinted width.
    return QSize(hint.width(), heightForWidth(hint.width()));
}

int SFTPTransferRow::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

void SFTPTransferRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColours();
}

void SFTPTransferRow::applyColours()
{
    // A palette change can arrive before the first setItem, when there is no state to take a
    // colour from.
    if (!item_) return;
    const QPalette& current = palette();
    const QColor stateColour = toneColour(SFTPTransferRowText::tone(item_->state), current);
    const QColor secondary = AppVisualTheme::secondaryText.resolved(current);
    const QColor primary = AppVisualTheme::primaryText.resolved(current);
    const qreal ratio = devicePixelRatioF();
    icon_->setPixmap(SystemSymbol::pixmap(SFTPTransferRowText::directionSymbol(item_->direction()), stateColour,
                                          iconSize, ratio));
    SheetStyle::setTextColor(*name_, primary);
    SheetStyle::setTextColor(*direction_, secondary);
    SheetStyle::setTextColor(*state_, stateColour);
    SheetStyle::setTextColor(*target_, secondary);
    progress_->setColour(secondary);
    // Icons are pixmaps with the colour already painted in, so they have to be drawn anew whenever
    // the palette changes.
    cancelButton_->setIcon(QIcon(SystemSymbol::pixmap("xmark.circle", secondary, 16, ratio)));
    retryButton_->setIcon(QIcon(SystemSymbol::pixmap("arrow.clockwise", secondary, 16, ratio)));
    dismissButton_->setIcon(QIcon(SystemSymbol::pixmap("xmark", secondary, 16, ratio)));
}

} // namespace Kelvary
