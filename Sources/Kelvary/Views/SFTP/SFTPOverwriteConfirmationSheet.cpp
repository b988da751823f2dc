/*
 * Lays the question out as one column: a warning symbol beside two titles, a box of names, an
 * explanation and two buttons. The constructor builds all of it once from the stored request, and
 * applyColours supplies the theme-dependent colours at its end and again after each palette
 * change. Three ways lead out: the overwrite button, reject and dismiss. All of them set
 * answered_, and the first two test it beforehand, so at most one of the two actions runs, at most
 * once.
 */
#include "Kelvary/Views/SFTP/SFTPOverwriteConfirmationSheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

namespace Kelvary {

namespace {

constexpr int sheetWidth = 520;
constexpr int inset = 24;
constexpr int boxInset = 12;

// The name list's rounded box in the theme's subtle surface.
class NameBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 9, 9);
        // Resolved at each paint, so the box follows a theme change without help from
        // applyColours.
        painter.fillPath(box, AppVisualTheme::subtleSurface.resolved(*this));
    }
};

// One line that never wraps: a long name is shortened in the middle to fit the box.
class OneLineLabel : public QLabel {
public:
    OneLineLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text))
    {
        // Names can hold any characters; with the label's default automatic format, one that looks
        // like markup would be rendered as markup.
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        // With the Ignored policy below, this lets the layout make the label narrower than its
        // text. A QLabel that does not wrap otherwise asks for its full text width, and a long
        // name would push past the box.
        setMinimumWidth(1);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(full_);
        QLabel::setText(full_);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Elides from full_, not from the text on display, so characters dropped at a narrow width
        // come back when the label widens.
        QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
    }

private:
    QString full_;
};

} // namespace

QString SFTPOverwriteConfirmationSheet::subtitle(const SFTPOverwriteRequest& request)
{
    const QString direction = request.direction == SFTPOverwriteRequest::Direction::download ? QStringLiteral("下載")
                                                                                               : QStringLiteral("上傳");
    // Counts every name in the request, not just the listed ones: with 8 names this says 8 while
    // six rows and a remainder line appear.
    return QStringLiteral("這次") + direction + QStringLiteral("包含 ") + QString::number(request.names.size()) +
           QStringLiteral(" 個同名項目。");
}

std::optional<QString> SFTPOverwriteConfirmationSheet::remainderLine(const SFTPOverwriteRequest& request)
{
    // size() is unsigned, so this early return also keeps the subtraction below from wrapping
    // round. With 8 names the line reports 8 - 6 = 2.
    if (request.names.size() <= static_cast<std::size_t>(listedNames)) return std::nullopt;
    return QStringLiteral("以及其他 ") + QString::number(request.names.size() - listedNames) + QStringLiteral(" 個項目…");
}

SFTPOverwriteConfirmationSheet::SFTPOverwriteConfirmationSheet(SFTPOverwriteRequest request,
                                                               std::function<void()> onCancel,
                                                               std::function<void()> onOverwrite, QWidget* parent)
    : QDialog(parent), request_(std::move(request)), onCancel_(std::move(onCancel)), onOverwrite_(std::move(onOverwrite))
{
    setWindowTitle(QStringLiteral("目標位置已有同名項目"));
    // Fixes the width alone and leaves the height to the layout. After the margins, 520 - 2 * 24 =
    // 472 pixels remain for the content.
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addStretch();
    // Stays empty until applyColours draws the symbol in the warning colour.
    symbol_ = new QLabel(this);
    header->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* title = new QLabel(QStringLiteral("目標位置已有同名項目"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(SheetStyle::scaledFont(font(), SheetStyle::title2Scale, QFont::DemiBold));
    // Reads request_, because the parameter was moved from in the initialiser list.
    auto* subtitleLabel = new QLabel(subtitle(request_), this);
    subtitleLabel->setTextFormat(Qt::PlainText);
    subtitleLabel->setObjectName(QStringLiteral("subtitle"));
    // Labels put in secondary_ are the ones applyColours tints with the secondary text colour; a
    // new muted label has to be added here too.
    secondary_.push_back(subtitleLabel);
    titles->addWidget(title);
    titles->addWidget(subtitleLabel);
    header->addLayout(titles);
    header->addStretch();
    column->addLayout(header);

    nameBox_ = new NameBox(this);
    nameBox_->setObjectName(QStringLiteral("names"));
    auto* names = new QVBoxLayout(nameBox_);
    names->setContentsMargins(boxInset, boxInset, boxInset, boxInset);
    names->setSpacing(6);
    const QFont callout = SheetStyle::scaledFont(font(), SheetStyle::calloutScale);
    const std::size_t shown = std::min(request_.names.size(), static_cast<std::size_t>(listedNames));
    for (std::size_t i = 0; i < shown; ++i) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        auto* icon = new QLabel(nameBox_);
        // The icon is as tall as a line of the callout font, so it scales with the names beside
        // it.
        const int size = QFontMetrics(callout).height();
        icon->setPixmap(SystemSymbol::pixmap("doc.on.doc", palette().color(QPalette::WindowText), size,
                                             devicePixelRatioF()));
        auto* name = new OneLineLabel(SheetStyle::text(request_.names[i]), nameBox_);
        name->setObjectName(QStringLiteral("name"));
        name->setFont(callout);
        line->addWidget(icon);
        // The stretch gives the name all the width the icon leaves, and that width decides where
        // the name is elided.
        line->addWidget(name, 1);
        names->addLayout(line);
    }
    if (auto remainder = remainderLine(request_)) {
        auto* more = new QLabel(*remainder, nameBox_);
        more->setTextFormat(Qt::PlainText);
        more->setObjectName(QStringLiteral("remainder"));
        more->setFont(callout);
        secondary_.push_back(more);
        names->addWidget(more);
    }
    column->addWidget(nameBox_);

    auto* explanation = SheetStyle::plainLabel(
        QStringLiteral("選擇覆蓋會永久取代目標位置的同名檔案或資料夾；其他沒有衝突的項目也會繼續傳輸。"), this);
    explanation->setFont(callout);
    secondary_.push_back(explanation);
    column->addWidget(explanation);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    // QDialog makes its push buttons auto-default, which lets Return press one. With this off on
    // both buttons, Return does not trigger a permanent overwrite.
    cancel->setAutoDefault(false);
    overwrite_ = new QPushButton(QStringLiteral("覆蓋"), this);
    overwrite_->setObjectName(QStringLiteral("overwrite"));
    overwrite_->setAutoDefault(false);
    overwrite_->setFlat(true);
    QFont semibold = overwrite_->font();
    semibold.setWeight(QFont::DemiBold);
    overwrite_->setFont(semibold);
    buttons->addWidget(cancel);
    buttons->addWidget(overwrite_);
    column->addLayout(buttons);

    // reject is virtual and is also what QDialog calls for Escape and the close button, so all of
    // these share the one cancel path.
    connect(cancel, &QPushButton::clicked, this, &SFTPOverwriteConfirmationSheet::reject);
    connect(overwrite_, &QPushButton::clicked, this, [this] {
        if (answered_) return;
        // Set before the action runs: if the action closes the sheet through reject or dismiss,
        // the cancel action must not follow.
        answered_ = true;
        // The store clears its request when it confirms; the sheet goes with it or here.
        if (onOverwrite_) onOverwrite_();
        accept();
    });
    // Has to come last, since it uses symbol_, overwrite_ and the filled secondary_ list.
    applyColours();
}

void SFTPOverwriteConfirmationSheet::reject()
{
    if (!answered_) {
        answered_ = true;
        if (onCancel_) onCancel_();
    }
    // Runs even when an answer was already given, so a repeated call still closes the dialog but
    // triggers no action.
    QDialog::reject();
}

void SFTPOverwriteConfirmationSheet::dismiss()
{
    answered_ = true;
    // Calls the base class directly; with answered_ set, the override would skip the cancel action
    // as well.
    QDialog::reject();
}

void SFTPOverwriteConfirmationSheet::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColours();
}

void SFTPOverwriteConfirmationSheet::applyColours()
{
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    for (QLabel* label : secondary_) SheetStyle::setTextColor(*label, secondary);
    const QColor orange = SheetStyle::warningColor(palette());
    // One and a half times the title's line height in whole pixels: a height of 21 gives 63 / 2 =
    // 31.
    const int size = QFontMetrics(SheetStyle::scaledFont(font(), SheetStyle::title2Scale)).height() * 3 / 2;
    symbol_->setPixmap(SystemSymbol::pixmap("exclamationmark.triangle.fill", orange, size, devicePixelRatioF()));
    const QColor red = SheetStyle::errorColor(palette());
    // Text and background share one red, the background at 14 percent opacity. A red of 198, 40,
    // 40 yields rgba(198, 40, 40, 0.14).
    overwrite_->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: rgba(%2, %3, %4, 0.14); border: none; border-radius: 7px;"
                       " padding: 7px 16px; }")
            .arg(red.name())
            .arg(red.red())
            .arg(red.green())
            .arg(red.blue()));
}

} // namespace Kelvary
