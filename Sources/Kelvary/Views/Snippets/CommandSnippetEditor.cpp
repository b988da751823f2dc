/*
 * Builds a fixed-width form from a snippet and turns its fields back into one when the user saves.
 * The constructor lays out the widgets from top to bottom, then colours and sizes them. Both the
 * save button and the shortcut run save(), which collects the fields through snippet(), passes the
 * result to the caller's action, and either accepts the dialog or shows the error and refits the
 * height. Palette changes go through changeEvent to the same colouring step the constructor uses.
 */
#include "Kelvary/Views/Snippets/CommandSnippetEditor.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SheetStyle.h"

namespace Kelvary {

using SheetStyle::text;

namespace {

constexpr int sheetPadding = 20;
constexpr int itemSpacing = 14;
constexpr int commandHeight = 150;

QString qt(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

// The parameter is moved into original_ first, so everything below must fill the fields from
// original_, not from snippet.
CommandSnippetEditor::CommandSnippetEditor(CommandSnippet snippet, SaveAction save, QWidget* parent)
    : QDialog(parent), original_(std::move(snippet)), save_(std::move(save))
{
    setObjectName(QStringLiteral("snippetEditor"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(text("編輯常用指令"));
    setFixedWidth(sheetWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    layout->setSpacing(itemSpacing);

    auto* heading = SheetStyle::plainLabel(text("編輯常用指令"), this);
    heading->setFont(SheetStyle::scaledFont(font(), 1.0, QFont::Bold));
    layout->addWidget(heading);

    // Adds each line edit to the layout as it is made, so the order of the calls is the order on
    // the sheet.
    const auto field = [this, layout](const char* name, const std::string& value, const char* placeholder) {
        auto* edit = new QLineEdit(qt(value), this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setPlaceholderText(text(placeholder));
        layout->addWidget(edit);
        return edit;
    };
    titleField_ = field("title", original_.title, "名稱");
    categoryField_ = field("category", original_.category, "分類（選填）");

    auto* commandHeading = SheetStyle::plainLabel(text("指令"), this);
    commandHeading->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    layout->addWidget(commandHeading);

    // The frame draws the one-point border in the palette's separator colour.
    commandFrame_ = new QFrame(this);
    commandFrame_->setObjectName(QStringLiteral("commandFrame"));
    commandFrame_->setFixedHeight(commandHeight);
    auto* frameLayout = new QVBoxLayout(commandFrame_);
    // One pixel of the frame stays uncovered on every side and shows as the border; of the 150
    // pixels of height the text field gets 148.
    frameLayout->setContentsMargins(1, 1, 1, 1);
    commandField_ = new QPlainTextEdit(commandFrame_);
    commandField_->setObjectName(QStringLiteral("command"));
    commandField_->setAccessibleName(text("指令內容"));
    commandField_->setFrameShape(QFrame::NoFrame);
    commandField_->setFont(SheetStyle::monospacedFont(font(), 1.0));
    // Tab moves on to the note field instead of putting a tab character into the command.
    commandField_->setTabChangesFocus(true);
    commandField_->setPlainText(qt(original_.command));
    frameLayout->addWidget(commandField_);
    layout->addWidget(commandFrame_);

    noteField_ = field("note", original_.note, "說明（選填）");

    noticeLabel_ = SheetStyle::plainLabel(text("請勿將密碼或 Token 存入指令；開啟跨裝置同步時，指令也會端對端加密同步。"), this);
    noticeLabel_->setObjectName(QStringLiteral("notice"));
    noticeLabel_->setFont(SheetStyle::scaledFont(font(), SheetStyle::captionScale));
    layout->addWidget(noticeLabel_);

    errorLabel_ = SheetStyle::plainLabel({}, this);
    errorLabel_->setObjectName(QStringLiteral("errorMessage"));
    errorLabel_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    // While hidden, the label takes no room in the layout, so the first height leaves it out.
    errorLabel_->hide();
    layout->addWidget(errorLabel_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(text("取消"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* saveButton = new QPushButton(text("儲存"), this);
    saveButton->setObjectName(QStringLiteral("save"));
    // Return in a field must never save: no button is the dialog's default.
    for (QPushButton* button : {cancel, saveButton}) {
        // Push buttons in a QDialog start as auto-default; clearing only the default flag would
        // still let Return press one.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton);
    layout->addLayout(buttons);

    // Escape is the dialog's own reject.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &CommandSnippetEditor::save);
    auto* saveKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    // Works from whichever field of the sheet has the focus.
    saveKey->setContext(Qt::WindowShortcut);
    connect(saveKey, &QShortcut::activated, this, &CommandSnippetEditor::save);

    // Both calls use the labels, the frame and the finished layout, so they must stay after all of
    // these are built.
    updateColours();
    fitHeight();
    titleField_->setFocus();
}

CommandSnippet CommandSnippetEditor::snippet() const
{
    // Starts from the original so that whatever the form doesn't show is carried over unchanged.
    CommandSnippet edited = original_;
    edited.title = titleField_->text().toStdString();
    edited.category = categoryField_->text().toStdString();
    edited.command = commandField_->toPlainText().toStdString();
    edited.note = noteField_->text().toStdString();
    return edited;
}

void CommandSnippetEditor::save()
{
    // An empty action is allowed: a default-constructed result then takes the place of its answer.
    const auto saved = save_ ? save_(snippet()) : Result<void, CommandSnippetStoreError>{};
    if (saved) {
        accept();
        return;
    }
    errorMessage_ = qt(saved.error().description());
    errorLabel_->setText(*errorMessage_);
    errorLabel_->show();
    // The message may wrap to several lines, and the fixed height would otherwise leave no room
    // for it.
    fitHeight();
}

void CommandSnippetEditor::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateColours();
}

void CommandSnippetEditor::updateColours()
{
    SheetStyle::setTextColor(*errorLabel_, SheetStyle::errorColor(palette()));
    SheetStyle::setTextColor(*noticeLabel_, AppVisualTheme::secondaryText.resolved(*this));
    QPalette border = commandFrame_->palette();
    // The window role is what the automatic background fill paints, so this colour becomes the
    // border.
    border.setColor(QPalette::Window, AppVisualTheme::separator.resolved(*this));
    commandFrame_->setPalette(border);
    commandFrame_->setAutoFillBackground(true);
}

void CommandSnippetEditor::fitHeight()
{
    auto* box = layout();
    // Recalculates the layout first, so that a label just shown or given a new text counts in the
    // height.
    box->activate();
    // Wrapping labels make the height depend on the width, so it is asked for at the sheet's full
    // width, margins included; the plain size hint serves only a layout without such items.
    const int height = box->hasHeightForWidth() ? box->heightForWidth(sheetWidth) : box->sizeHint().height();
    setFixedHeight(height);
}

} // namespace Kelvary
