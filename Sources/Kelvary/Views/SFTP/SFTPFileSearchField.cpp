/*
 * Lets the user type a search text and passes it on through queryChanged. Typing and the clear
 * button both go through the line edit's textChanged, which shows or hides the button and emits
 * the signal. Text set from code through setQuery is written with signals blocked, so an owner
 * that answers queryChanged with setQuery starts no loop. Colours and symbols are resolved in
 * applyColours, first at the end of construction and again when the palette changes.
 */
#include "Kelvary/Views/SFTP/SFTPFileSearchField.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QToolButton>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

namespace Kelvary {

namespace {

constexpr int fieldMinimumWidth = 100;
// The width of the size hint; a layout may squeeze the field to the minimum or stretch it to the
// maximum.
constexpr int fieldIdealWidth = 155;
constexpr int fieldMaximumWidth = 190;
constexpr int fieldMinimumHeight = 28;
constexpr int symbolSize = 14;

} // namespace

SFTPFileSearchField::SFTPFileSearchField(QWidget* parent) : QWidget(parent)
{
    setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    setMinimumWidth(fieldMinimumWidth);
    setMaximumWidth(fieldMaximumWidth);
    setMinimumHeight(fieldMinimumHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(5);
    icon_ = new QLabel(this);
    icon_->setFixedSize(symbolSize, symbolSize);
    layout->addWidget(icon_, 0, Qt::AlignVCenter);

    field_ = new QLineEdit(this);
    field_->setFrame(false);
    field_->setPlaceholderText(QString::fromUtf8("搜尋此資料夾"));
    field_->setAccessibleName(QString::fromUtf8("搜尋此資料夾的檔案名稱"));
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    layout->addWidget(field_, 1);

    clear_ = new QToolButton(this);
    clear_->setAutoRaise(true);
    clear_->setToolTip(QString::fromUtf8("清除搜尋"));
    clear_->setAccessibleName(QString::fromUtf8("清除搜尋"));
    clear_->setIconSize(QSize(symbolSize, symbolSize));
    // Clicking the button leaves the keyboard focus where it is, so the user can go on typing
    // after a clear.
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    clear_->hide();
    layout->addWidget(clear_, 0, Qt::AlignVCenter);

    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clear_->setVisible(!text.isEmpty());
        emit queryChanged(text);
    });
    // Emptying the field fires textChanged, which hides this button and emits queryChanged with an
    // empty text.
    connect(clear_, &QToolButton::clicked, this, [this] { field_->setText(QString()); });
    applyColours();
}

QString SFTPFileSearchField::query() const
{
    return field_->text();
}

void SFTPFileSearchField::setQuery(const QString& query)
{
    // setText would move the cursor to the end and drop the undo history, so a text that is
    // already there, such as the user's own query coming back, is left alone.
    if (query == field_->text()) return;
    const QSignalBlocker blocker(field_);
    field_->setText(query);
    // The blocker also keeps the textChanged handler from running, so the button's visibility is
    // set here by hand.
    clear_->setVisible(!query.isEmpty());
}

QSize SFTPFileSearchField::sizeHint() const
{
    return QSize(fieldIdealWidth, std::max(fieldMinimumHeight, QWidget::sizeHint().height()));
}

QSize SFTPFileSearchField::minimumSizeHint() const
{
    return QSize(fieldMinimumWidth, fieldMinimumHeight);
}

void SFTPFileSearchField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, AppVisualTheme::subtleSurface.resolved(*this));
}

void SFTPFileSearchField::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColours();
}

void SFTPFileSearchField::applyColours()
{
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    const qreal ratio = devicePixelRatioF();
    icon_->setPixmap(SystemSymbol::pixmap("magnifyingglass", secondary, symbolSize, ratio));
    clear_->setIcon(QIcon(SystemSymbol::pixmap("xmark.circle.fill", secondary, symbolSize, ratio)));
    // The field draws on the surface behind it.
    QPalette palette = field_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, AppVisualTheme::primaryText.resolved(*this));
    QColor placeholder = secondary;
    palette.setColor(QPalette::PlaceholderText, placeholder);
    field_->setPalette(palette);
}

} // namespace Kelvary
