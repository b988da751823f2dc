/*
 * Runs the sheet that names a new directory bookmark or renames an existing one, local or remote.
 * The request supplies the path, the first title and, for an edit, the original. Saving builds a
 * bookmark with the typed title and hands it to the store: success closes the sheet, failure shows
 * the message and leaves it open for another try. The sheet's height follows its content, so the
 * path is measured before the dialog, and the dialog again when a message appears.
 */
#include "Kelvary/Views/Bookmarks/SFTPBookmarkMenu.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SheetStyle.h"

namespace Kelvary {

using SheetStyle::text;

namespace {

constexpr int sheetWidth = 450;
constexpr int sheetPadding = 22;
constexpr int rowSpacing = 14;
constexpr int maximumPathLines = 4;

QString targetLine(const SFTPBookmarkTarget& target)
{
    return QString::fromStdString(target.username) + u'@' + QString::fromStdString(target.hostname) + u':'
         + QString::number(target.port);
}

} // namespace

// An existing bookmark keeps its title; otherwise the last part of the path is used. "/var/www/"
// loses its trailing slash and gives "www"; "docs", which has no slash, is taken whole. An empty
// path gives an empty title.
std::string BookmarkEditorRequest::initialTitle() const
{
    if (localOriginal) return localOriginal->title;
    if (remoteOriginal) return remoteOriginal->title;
    if (path == "/") return "根目錄";
    std::string_view rest = path;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

// An empty canSaveNew is replaced by a function that says yes, so save can call it without testing
// it first.
BookmarkEditor::BookmarkEditor(SFTPBookmarkStore& store, BookmarkEditorRequest request, bool isLocal,
                               std::function<bool()> canSaveNew, QWidget* parent)
    : QDialog(parent), store_(store), request_(std::move(request)), isLocal_(isLocal),
      canSaveNew_(canSaveNew ? std::move(canSaveNew) : [] { return true; })
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(text("目錄書籤"));
    setFixedWidth(sheetWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    layout->setSpacing(rowSpacing);

    auto* heading = SheetStyle::plainLabel(text("目錄書籤"), this);
    heading->setFont(SheetStyle::scaledFont(font(), 1.0, QFont::Bold));
    layout->addWidget(heading);

    titleField_ = new QLineEdit(QString::fromStdString(request_.initialTitle()), this);
    titleField_->setObjectName(QStringLiteral("title"));
    titleField_->setPlaceholderText(text("名稱"));
    layout->addWidget(titleField_);

    if (request_.target) {
        targetLabel_ = SheetStyle::plainLabel(targetLine(*request_.target), this);
        targetLabel_->setObjectName(QStringLiteral("target"));
        layout->addWidget(targetLabel_);
    }

    // A path has no spaces to wrap at: it breaks anywhere, and stays selectable for copying.
    pathText_ = new QPlainTextEdit(QString::fromStdString(request_.path), this);
    pathText_->setObjectName(QStringLiteral("path"));
    pathText_->setReadOnly(true);
    pathText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    pathText_->setFrameShape(QFrame::NoFrame);
    pathText_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    pathText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pathText_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pathText_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    pathText_->document()->setDocumentMargin(0);
    pathText_->viewport()->setAutoFillBackground(false);
    // Tab passes over the path, while a click can still begin a selection in it.
    pathText_->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(pathText_);

    errorLabel_ = SheetStyle::plainLabel({}, this);
    errorLabel_->setObjectName(QStringLiteral("errorMessage"));
    errorLabel_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    errorLabel_->hide();
    layout->addWidget(errorLabel_);

    // "取消", like Escape, is the dialog's own reject.
    const auto buttons = SheetStyle::addButtonRow(*this, *layout, text("儲存"));
    // The button leads to save and not to accept, so the sheet closes only after the store has
    // taken the bookmark.
    connect(buttons.action, &QPushButton::clicked, this, &BookmarkEditor::save);

    updateColours();
    // fitPath comes first because fitHeight adds up the heights the widgets have been given.
    fitPath();
    fitHeight();
    titleField_->setFocus();
    titleField_->selectAll();
}

QString BookmarkEditor::title() const
{
    return titleField_->text();
}

void BookmarkEditor::save()
{
    const QString changed = QString::fromStdString(errorDescription(BookmarkError::changed));
    // Asked at the moment of saving, since the answer may have changed while the sheet was open.
    // Edits skip it.
    if (request_.isNew() && !canSaveNew_()) return fail(changed);
    const std::string typed = titleField_->text().toStdString();
    Result<void, SFTPBookmarkStoreError> saved;
    if (isLocal_) {
        // An edit starts from a copy of the original, so its identifier and other fields carry
        // over and only the title changes. The original goes along separately, telling the store
        // which state the edit began from.
        LocalDirectoryBookmark bookmark = request_.localOriginal.value_or(LocalDirectoryBookmark{UUID::random(), typed, request_.path});
        bookmark.title = typed;
        saved = store_.saveLocal(bookmark, request_.localOriginal);
    } else {
        // Has to come before value_or below, which evaluates its argument, and with it
        // *request_.target, even when there is an original.
        if (!request_.target) return fail(changed);
        RemoteDirectoryBookmark bookmark = request_.remoteOriginal.value_or(
            RemoteDirectoryBookmark{UUID::random(), typed, request_.path, *request_.target});
        bookmark.title = typed;
        saved = store_.saveEdited(bookmark, request_.remoteOriginal, request_.scope);
    }
    if (!saved) return fail(QString::fromStdString(saved.error().description()));
    accept();
}

// The label takes up room only once shown, so the sheet has to grow with it. A later failure
// replaces the text, which may need another height.
void BookmarkEditor::fail(const QString& message)
{
    errorMessage_ = message;
    errorLabel_->setText(message);
    errorLabel_->show();
    fitHeight();
}

void BookmarkEditor::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateColours();
}

void BookmarkEditor::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    fitPath();
}

void BookmarkEditor::updateColours()
{
    SheetStyle::setTextColor(*errorLabel_, SheetStyle::errorColor(palette()));
    if (targetLabel_) SheetStyle::setTextColor(*targetLabel_, AppVisualTheme::secondaryText.resolved(*this));
}

// As high as the wrapped path, up to four lines; a longer one scrolls.
void BookmarkEditor::fitPath()
{
    // The line a plain text view wraps at sits a little inside its frame.
    const int width = sheetWidth - 2 * sheetPadding - 2 * pathText_->frameWidth() - 8;
    const QFontMetrics metrics(pathText_->font());
    // The width comes to 398 (450 less two paddings of 22, no frame and 8). The rectangle is made
    // very tall so that its height does not limit the measurement.
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWrapAnywhere,
                                               QString::fromStdString(request_.path));
    // Rounds up to whole lines: a wrapped height of 33 with a line spacing of 16 gives (33 + 15) /
    // 16 = 3. Even an empty path keeps one line.
    const int lines = std::clamp((wrapped.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing(), 1,
                                 maximumPathLines);
    const int height = lines * metrics.lineSpacing() + 2 * pathText_->frameWidth() + 4;
    // Also called from resizeEvent; leaving an unchanged height alone keeps one resize from
    // setting off the next.
    if (pathText_->height() != height) pathText_->setFixedHeight(height);
}

// The layout is activated first so that a label just shown or a new path height is counted.
// Wrapping labels make the height depend on the width, so it is asked for at the sheet's fixed
// width.
void BookmarkEditor::fitHeight()
{
    auto* box = layout();
    box->activate();
    const int height = box->hasHeightForWidth() ? box->heightForWidth(sheetWidth) : box->sizeHint().height();
    setFixedHeight(height);
}

} // namespace Kelvary
