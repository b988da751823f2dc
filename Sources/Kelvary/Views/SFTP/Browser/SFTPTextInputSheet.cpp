/*
 * Builds a fixed-width dialog around one text field and runs the caller's operation on its text.
 * submit() is the only path that accepts the dialog; a failed result instead fills the hidden
 * error label and lets the sheet grow. Colours depend on the palette, so the label is recoloured
 * on each palette change and the background is resolved while painting.
 */
#include "Kelvary/Views/SFTP/Browser/SFTPTextInputSheet.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SheetStyle.h"

namespace Kelvary {

namespace {
constexpr int sheetWidth = 420;
constexpr int padding = 24;
constexpr int spacing = 16;
} // namespace

SFTPTextInputSheet::SFTPTextInputSheet(QString title, QString label, QString initialValue, Submit onSubmit,
                                       QWidget* parent)
    : QDialog(parent), onSubmit_(std::move(onSubmit))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    setFixedWidth(sheetWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);

    auto* heading = SheetStyle::plainLabel(title, this);
    heading->setFont(SheetStyle::scaledFont(font(), SheetStyle::title2Scale, QFont::DemiBold));
    layout->addWidget(heading);

    field_ = new QLineEdit(initialValue, this);
    field_->setPlaceholderText(label);
    field_->setAccessibleName(label);
    layout->addWidget(field_);

    errorLabel_ = SheetStyle::plainLabel({}, this);
    errorLabel_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    // Hidden until a failure, so that the layout reserves no room for an empty line.
    errorLabel_->hide();
    layout->addWidget(errorLabel_);

    const auto buttons = SheetStyle::addButtonRow(*this, *layout, SheetStyle::text("儲存"));
    cancelButton_ = buttons.cancel;
    saveButton_ = buttons.action;

    connect(saveButton_, &QPushButton::clicked, this, &SFTPTextInputSheet::submit);
    updateColours();
    field_->setFocus();
}

QString SFTPTextInputSheet::value() const
{
    return field_->text();
}

void SFTPTextInputSheet::submit()
{
    // The copy keeps the callable alive through its own call, even if the member changes
    // meanwhile. A missing operation counts as success and just closes the sheet.
    const Submit operation = onSubmit_;
    auto result = operation ? operation(field_->text()) : Result<void, std::string>();
    if (result) {
        accept();
        return;
    }
    errorMessage_ = QString::fromStdString(result.error());
    errorLabel_->setText(*errorMessage_);
    errorLabel_->show();
    if (auto* column = layout()) {
        // The error line needs more height at the same width. heightForWidth() gives -1 when no
        // item's height depends on its width; the size hint is used then.
        const int height = column->heightForWidth(width());
        resize(width(), height > 0 ? height : column->sizeHint().height());
    }
}

void SFTPTextInputSheet::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), AppVisualTheme::contentBackground.resolved(*this));
}

void SFTPTextInputSheet::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateColours();
}

// Needs errorLabel_, so the constructor calls it only after the label exists.
void SFTPTextInputSheet::updateColours()
{
    SheetStyle::setTextColor(*errorLabel_, SheetStyle::errorColor(palette()));
}

} // namespace Kelvary
