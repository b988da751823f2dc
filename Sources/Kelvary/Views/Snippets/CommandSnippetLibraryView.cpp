/*
 * Draws a fixed-width snippet panel with a header, sync line, search field, scrolling list and
 * detail area, and runs the actions behind its controls. Its state is little more than the
 * selection, the query, the target and a few pending snapshots; nearly every change ends in
 * rebuild(), which reads the store again and replaces the list rows and the detail widgets.
 * Actions look up the selected snippet, go through the store or the insert callback, and report
 * failures in one alert. Editor and confirmation dialogs open without blocking, so what they
 * started from is stored on the view until they finish.
 */
#include "Kelvary/Views/Snippets/CommandSnippetLibraryView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Snippets/CommandSnippetEditor.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Snippets/SnippetInsertButton.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

namespace Kelvary {

using SheetStyle::text;

namespace {

constexpr int sectionPadding = 14;
constexpr int listSpacing = 4;
constexpr int listPadding = 8;
constexpr int listMinimumHeight = 100;
constexpr int rowPadding = 10;
constexpr int rowLineSpacing = 3;
constexpr int cornerRadius = 8;
constexpr int detailSpacing = 10;
constexpr int previewHeight = 90;
constexpr int previewPadding = 10;
constexpr int symbolSide = 16;

QString qt(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

QFont headlineFont(const QFont& body)
{
    return SheetStyle::scaledFont(body, 1.0, QFont::Bold);
}

QFont calloutFont(const QFont& body)
{
    return SheetStyle::scaledFont(body, SheetStyle::calloutScale);
}

QFont captionFont(const QFont& body)
{
    return SheetStyle::scaledFont(body, SheetStyle::captionScale);
}

// A wrapping plain-text label that never widens the panel and shows at most `lines` lines.
QLabel* boundedLabel(const QString& content, const QFont& font, int lines, QWidget* parent)
{
    auto* label = SheetStyle::plainLabel(content, parent);
    label->setFont(font);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Maximum);
    label->setMinimumWidth(0);
    // A count of 0 or less leaves the height uncapped. The 2 extra pixels are slack: with a line
    // spacing of 15, three lines allow 3 * 15 + 2 = 47 pixels.
    if (lines > 0) label->setMaximumHeight(QFontMetrics(font).lineSpacing() * lines + 2);
    return label;
}

// The colour is resolved against the owner, which may be the panel rather than the label. It is a
// fixed result, so it must be applied again when the palette changes.
void setSecondary(QLabel& label, const QWidget& owner)
{
    SheetStyle::setTextColor(label, AppVisualTheme::secondaryText.resolved(owner));
}

// One line of plain text, elided at the end to the width it is given.
class ElidingLabel : public QLabel {
public:
    // Mouse events pass through to the widget underneath, so a click on the text of a row still
    // reaches the row's button. The parameter has been moved from by the time the body runs, which
    // is why the text is set from the member.
    ElidingLabel(QString full, QWidget* parent) : QLabel(parent), full_(std::move(full))
    {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumWidth(0);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setText(full_);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Shortened afresh from the full string each time, not from the text on display, so a
        // label that grows wider gets its missing end back. The ignored width policy keeps the new
        // text from asking the layout for another width.
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

private:
    QString full_;
};

// The command preview: a selectable, wrapping text on a rounded box of the content colour.
class PreviewBox : public QWidget {
public:
    // The editor and its viewport are made transparent so that the rounded box painted by this
    // widget shows behind the text. The height is fixed; a longer command scrolls vertically and
    // wraps rather than scrolling sideways.
    PreviewBox(const QString& command, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("commandPreview"));
        setFixedHeight(previewHeight);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        text_ = new QPlainTextEdit(command, this);
        text_->setObjectName(QStringLiteral("commandText"));
        text_->setReadOnly(true);
        // Set after setReadOnly, which rewrites the interaction flags itself; in the other order
        // keyboard selection could be lost.
        text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text_->setFrameShape(QFrame::NoFrame);
        text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        text_->setFont(SheetStyle::monospacedFont(font(), SheetStyle::calloutScale));
        text_->document()->setDocumentMargin(previewPadding);
        text_->viewport()->setAutoFillBackground(false);
        text_->setAutoFillBackground(false);
        text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        layout->addWidget(text_);
    }

    QString command() const { return text_->toPlainText(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.fillPath(box, AppVisualTheme::contentBackground.resolved(*this));
    }

private:
    QPlainTextEdit* text_ = nullptr;
};

// Creates the button without an icon. The symbol name is kept as a property for tint(), which must
// run before the button shows anything; it also serves as the object name.
QToolButton* iconButton(const char* symbol, const char* label, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(symbol));
    button->setAutoRaise(true);
    button->setToolTip(text(label));
    button->setAccessibleName(text(label));
    button->setIconSize(QSize(symbolSide, symbolSide));
    button->setProperty("symbol", QString::fromLatin1(symbol));
    return button;
}

// The ink and the pixel ratio are baked into the pixmap, so a button has to be tinted again after
// a palette change. The symbol comes from the property that iconButton() stored.
void tint(QToolButton& button, const QWidget& owner)
{
    const QString symbol = button.property("symbol").toString();
    const QColor ink = owner.palette().color(QPalette::WindowText);
    button.setIcon(QIcon(SystemSymbol::pixmap(symbol.toStdString(), ink, symbolSide, owner.devicePixelRatioF())));
}

} // namespace

// A list row: the title, and under it the category or else the command; the whole row is the button.
class CommandSnippetLibraryView::Row : public QAbstractButton {
public:
    // A row is a snapshot: it copies the texts it needs and keeps no snippet. Its selected state
    // cannot change either, so selecting another snippet means building new rows.
    Row(const CommandSnippet& snippet, bool selected, QWidget* parent) : QAbstractButton(parent), selected_(selected)
    {
        setObjectName(QStringLiteral("row"));
        setProperty("snippetID", qt(snippet.id.uuidString()));
        // Rows can be reached with Tab but do not take focus when clicked, so a click alone does
        // not bring up the focus outline.
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(rowPadding, rowPadding, rowPadding, rowPadding);
        layout->setSpacing(rowLineSpacing);
        title_ = new ElidingLabel(qt(snippet.title), this);
        title_->setObjectName(QStringLiteral("rowTitle"));
        // With the category "Network" the second line reads "Network"; with an empty category it
        // shows the command itself.
        detail_ = new ElidingLabel(qt(snippet.category.empty() ? snippet.command : snippet.category), this);
        detail_->setObjectName(QStringLiteral("rowDetail"));
        detail_->setFont(captionFont(font()));
        // A command's line ends read as blanks on one line.
        detail_->setWordWrap(false);
        layout->addWidget(title_);
        layout->addWidget(detail_);
        setAccessibleName(qt(snippet.title));
        updateColours();
    }

    bool isSelectedRow() const { return selected_; }
    // Both text getters return what the label currently displays, which may be cut short with an
    // ellipsis at narrow widths.
    QString titleText() const { return title_->text(); }
    QString detailText() const { return detail_->text(); }

    // The height comes from the two labels plus padding and spacing. The fixed vertical policy
    // relies on this hint, since the base button class knows nothing of the layout inside it.
    QSize sizeHint() const override { return layout()->sizeHint(); }

    void updateColours() { setSecondary(*detail_, *this); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A plain row paints no background, leaving the panel's surface visible. Selection and
        // focus are independent: a row with both gets the fill first and the outline over it.
        if (!selected_ && !hasFocus()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        if (selected_) painter.fillPath(shape, AppVisualTheme::selectedSurface.resolved(*this));
        if (hasFocus()) {
            painter.setPen(QPen(AppVisualTheme::accent.resolved(*this), 1.5));
            painter.drawPath(shape);
        }
    }

private:
    const bool selected_;
    ElidingLabel* title_ = nullptr;
    ElidingLabel* detail_ = nullptr;
};

// The store is held by reference and must outlive the view. The permanent widgets are all created
// before the closing updateColours() and rebuild(), because both dereference them without checks.
CommandSnippetLibraryView::CommandSnippetLibraryView(CommandSnippetStore& store, InsertAction onInsert,
                                                     std::function<void()> onClose,
                                                     std::shared_ptr<Ondrel::ViewClock> clock, QWidget* parent)
    : QWidget(parent), store_(store), onInsert_(std::move(onInsert)), onClose_(std::move(onClose)),
      clock_(std::move(clock)), shownScope_(store.activeScope())
{
    setObjectName(QStringLiteral("snippetLibrary"));
    setFixedWidth(panelWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(sectionPadding, sectionPadding, sectionPadding, sectionPadding);
    header->setSpacing(6);
    headerSymbol_ = new QLabel(this);
    headerSymbol_->setFixedSize(symbolSide, symbolSide);
    auto* heading = SheetStyle::plainLabel(text("常用指令庫"), this);
    heading->setWordWrap(false);
    heading->setFont(headlineFont(font()));
    addButton_ = iconButton("plus", "新增指令", this);
    closeButton_ = iconButton("xmark", "關閉指令庫", this);
    header->addWidget(headerSymbol_);
    header->addWidget(heading);
    header->addStretch();
    header->addWidget(addButton_);
    header->addWidget(closeButton_);
    layout->addLayout(header);
    connect(addButton_, &QToolButton::clicked, this, &CommandSnippetLibraryView::startAdding);
    // The close callback may be empty, in which case the button does nothing. Hiding the panel is
    // left to the callback.
    connect(closeButton_, &QToolButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });

    syncLine_ = boundedLabel({}, captionFont(font()), 0, this);
    syncLine_->setObjectName(QStringLiteral("syncStatus"));
    syncLine_->setContentsMargins(sectionPadding, 0, sectionPadding, 0);
    layout->addWidget(syncLine_);

    auto* searchRow = new QVBoxLayout();
    searchRow->setContentsMargins(sectionPadding, sectionPadding, sectionPadding, sectionPadding);
    searchField_ = new QLineEdit(this);
    searchField_->setObjectName(QStringLiteral("search"));
    searchField_->setPlaceholderText(text("搜尋名稱、指令或分類"));
    searchField_->setClearButtonEnabled(false);
    searchRow->addWidget(searchField_);
    layout->addLayout(searchRow);
    // Filters on every change of the text, whether typed or set through setQuery(). Saving from
    // the editor blocks this signal on purpose and rebuilds once itself.
    connect(searchField_, &QLineEdit::textChanged, this, [this] {
        rebuild();
    });

    loadErrorArea_ = new QWidget(this);
    auto* errorLayout = new QVBoxLayout(loadErrorArea_);
    errorLayout->setContentsMargins(sectionPadding, 0, sectionPadding, sectionPadding);
    errorLayout->setSpacing(sectionPadding);
    loadErrorLabel_ = boundedLabel({}, calloutFont(font()), 0, loadErrorArea_);
    loadErrorLabel_->setObjectName(QStringLiteral("loadError"));
    auto* reload = new QPushButton(text("重新讀取"), loadErrorArea_);
    reload->setObjectName(QStringLiteral("reload"));
    reload->setAutoDefault(false);
    errorLayout->addWidget(loadErrorLabel_);
    errorLayout->addWidget(reload, 0, Qt::AlignLeft);
    layout->addWidget(loadErrorArea_);
    // Nothing is refreshed here: the panel follows the outcome through the store's change signals
    // connected below.
    connect(reload, &QPushButton::clicked, this, [this] { store_.reload(); });

    auto* list = new QScrollArea(this);
    list->setObjectName(QStringLiteral("list"));
    list->setWidgetResizable(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setMinimumHeight(listMinimumHeight);
    list->viewport()->setAutoFillBackground(false);
    listContent_ = new QWidget(list);
    listContent_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(listPadding, 0, listPadding, 0);
    listLayout_->setSpacing(listSpacing);
    list->setWidget(listContent_);
    // The scroll area fills its content with the window colour; the panel's own surface shows through.
    listContent_->setAutoFillBackground(false);
    // The list is the only part with a stretch factor, so it takes the height left over and gives
    // it up when the detail area grows.
    layout->addWidget(list, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setObjectName(QStringLiteral("divider"));
    layout->addWidget(divider);

    detail_ = new QWidget(this);
    detail_->setObjectName(QStringLiteral("detail"));
    detailLayout_ = new QVBoxLayout(detail_);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(detail_);

    // These three signals alter only what is displayed, so they go straight to rebuild(). A scope
    // change has its own slot because the selection may have to be dropped first.
    connect(&store_, &CommandSnippetStore::snippetsChanged, this, &CommandSnippetLibraryView::rebuild);
    connect(&store_, &CommandSnippetStore::loadErrorChanged, this, &CommandSnippetLibraryView::rebuild);
    connect(&store_, &CommandSnippetStore::syncMessageChanged, this, &CommandSnippetLibraryView::rebuild);
    connect(&store_, &CommandSnippetStore::activeScopeChanged, this, &CommandSnippetLibraryView::scopeMayHaveChanged);

    updateColours();
    rebuild();
}

CommandSnippetLibraryView::~CommandSnippetLibraryView() = default;

std::vector<CommandSnippet> CommandSnippetLibraryView::matching(const std::vector<CommandSnippet>& snippets,
                                                                std::string_view query)
{
    // The query and the joined fields both go through canonicalForm(), so they are compared in the
    // same form. A query of blanks becomes empty and lets every snippet through.
    const std::string searched = canonicalForm(trimmed(query));
    std::vector<CommandSnippet> shown;
    for (const CommandSnippet& snippet : snippets) {
        if (!searched.empty()) {
            // Joining the fields lets one query run across a boundary: the title "Disk usage" with
            // the command "df -h" gives "Disk usage df -h ...", which the query "usage DF"
            // matches.
            const std::string joined =
                snippet.title + ' ' + snippet.command + ' ' + snippet.category + ' ' + snippet.note;
            if (!localizedCaseInsensitiveContains(canonicalForm(joined), searched)) continue;
        }
        shown.push_back(snippet);
    }
    // Snippets whose titles compare equal keep the order the store gave them, so their rows do not
    // swap places from one rebuild to the next.
    std::stable_sort(shown.begin(), shown.end(), [](const CommandSnippet& lhs, const CommandSnippet& rhs) {
        return localizedStandardCompare(lhs.title, rhs.title) < 0;
    });
    return shown;
}

// Rebuilds even if the target is the same as before, because the insert button is constructed with
// the target's values and only a new button picks up new ones.
void CommandSnippetLibraryView::setTarget(SnippetLibraryTarget target)
{
    target_ = std::move(target);
    rebuild();
}

void CommandSnippetLibraryView::setMetadataSyncEnabled(bool enabled)
{
    if (metadataSyncEnabled_ == enabled) return;
    metadataSyncEnabled_ = enabled;
    rebuild();
}

QString CommandSnippetLibraryView::query() const
{
    return searchField_->text();
}

// The line edit signals only a real change, so setting the query it already has causes no rebuild.
void CommandSnippetLibraryView::setQuery(const QString& query)
{
    searchField_->setText(query);
}

// Filters and sorts again on each call and returns copies, so the result stays valid when the
// store changes afterwards.
std::vector<CommandSnippet> CommandSnippetLibraryView::matches() const
{
    return matching(store_.snippets(), searchField_->text().toStdString());
}

// Searches the visible matches, not the whole store, so actions cannot touch a snippet the query
// hides. The selection itself is kept: if "deploy" is selected and the query becomes "backup",
// this returns nothing, and once the query is cleared it returns the snippet again, provided the
// store still has it.
std::optional<CommandSnippet> CommandSnippetLibraryView::selected() const
{
    if (!selection_) return std::nullopt;
    for (const CommandSnippet& snippet : matches()) {
        if (snippet.id == *selection_) return snippet;
    }
    return std::nullopt;
}

// Selecting again, even the same row, also turns the copy button's label back to its initial
// wording.
void CommandSnippetLibraryView::select(const UUID& id)
{
    selection_ = id;
    copied_ = false;
    rebuild();
}

void CommandSnippetLibraryView::startAdding()
{
    // The add button is disabled during a load error, but this method can also be called directly,
    // so it checks for itself.
    if (store_.loadError()) return;
    CommandSnippet fresh;
    // The id is assigned before the editor opens, so that the save handler can select the new
    // snippet by it. Passing no original marks the snippet as new.
    fresh.id = UUID::random();
    openEditor(fresh, std::nullopt);
}

void CommandSnippetLibraryView::startEditing()
{
    const auto shown = selected();
    if (!shown || store_.loadError()) return;
    // The same copy serves as the starting content and as the original handed to the store on
    // saving, so the store receives both the old and the new values.
    openEditor(*shown, shown);
}

void CommandSnippetLibraryView::openEditor(const CommandSnippet& snippet, std::optional<CommandSnippet> original)
{
    // One editor at a time. Returning before the next two lines matters: otherwise a second
    // request would overwrite the original and the scope that the open editor still needs for
    // saving.
    if (editor_) return;
    editorOriginal_ = std::move(original);
    // Remembered at opening and passed along on saving, so the store is told the scope the edit
    // began in even if another has become active meanwhile.
    editorScope_ = store_.activeScope();
    auto* sheet = new CommandSnippetEditor(snippet, [this](const CommandSnippet& edited) {
        auto saved = store_.saveEdited(edited, editorOriginal_, editorScope_);
        // A failed save goes back to the editor with the panel untouched: the query, the selection
        // and the list stay as they were.
        if (!saved) return saved;
        // The query is cleared so that the saved snippet is visible even if it does not match.
        // With signals blocked, clearing does not trigger a rebuild while the old selection is
        // still set; the single rebuild below sees the final state.
        searchField_->blockSignals(true);
        searchField_->clear();
        searchField_->blockSignals(false);
        selection_ = edited.id;
        copied_ = false;
        rebuild();
        return saved;
    }, this);
    editor_ = sheet;
    // Runs for accepted and rejected sheets alike. The sheet is the sender of this signal, so it
    // is deleted later rather than inside its own emission.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (editor_ == sheet) editor_ = nullptr;
        sheet->deleteLater();
    });
    sheet->open();
}

// Only asks; confirmDeletion() does the work. The snippet and the scope are captured now because
// the store can change while the question is open. A request made while a confirmation is already
// open is ignored, leaving its captured values alone.
void CommandSnippetLibraryView::requestDeletion()
{
    const auto shown = selected();
    if (!shown || store_.loadError() || deleteConfirmation_) return;
    deletionScope_ = store_.activeScope();
    deleting_ = *shown;

    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(text("刪除這筆指令？"));
    box->setTextFormat(Qt::PlainText);
    box->setText(text("刪除這筆指令？"));
    QPushButton* remove = box->addButton(text("刪除"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("delete"));
    QPushButton* cancel = box->addButton(text("取消"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Cancel is both the default and the escape button, so neither Enter on the default nor Escape
    // deletes anything.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    deleteConfirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        if (deleteConfirmation_ != box) return;
        // Cleared before the outcome is handled, so no confirmation counts as open once deletion
        // runs. The box itself can still be asked for its clicked button below, since
        // deleteLater() waits for the event loop.
        deleteConfirmation_ = nullptr;
        box->deleteLater();
        // However it went away, nothing stays pending; only "刪除" deletes.
        if (box->clickedButton() == remove) confirmDeletion();
        else deleting_.reset();
    });
    box->open();
}

void CommandSnippetLibraryView::confirmDeletion()
{
    if (!deleting_) return;
    const CommandSnippet pending = *deleting_;
    // The pending snippet is taken out before any check, so every exit leaves nothing pending and
    // a second call returns at once.
    deleting_.reset();
    const QString changed = qt(errorDescription(SnippetSyncError::changed));
    // The scope is checked before the list is searched, because the store's snippets may by now
    // belong to another scope than the one the user confirmed for.
    if (deletionScope_ != store_.activeScope()) return showError(changed);
    const auto& snippets = store_.snippets();
    const auto stored = std::find_if(snippets.begin(), snippets.end(),
                                     [&](const CommandSnippet& snippet) { return snippet.id == pending.id; });
    // Every field as the confirmation showed it: a change from another computer refuses the deletion.
    if (stored == snippets.end() || stored->title != pending.title || stored->command != pending.command
        || stored->category != pending.category || stored->note != pending.note) {
        return showError(changed);
    }
    const auto removed = store_.deleteSnippet(pending.id);
    if (!removed) return showError(qt(removed.error().description()));
    // Reached only after a successful deletion. The refusals above leave the selection in place,
    // so the user still sees the snippet concerned.
    selection_.reset();
    rebuild();
}

// Approves the selected snippet by its id. On success the rebuild asks the store again whether
// review is needed, which decides if the notice and its button stay.
void CommandSnippetLibraryView::keepConflictCopy()
{
    const auto shown = selected();
    if (!shown) return;
    const auto kept = store_.approveConflict(shown->id);
    if (!kept) return showError(qt(kept.error().description()));
    rebuild();
}

void CommandSnippetLibraryView::insertSelected()
{
    const auto shown = selected();
    if (!shown || !onInsert_) return;
    // Becomes null if the panel is destroyed during the callback. It is tested before any member
    // is used again, and the snippet passed along is a local copy that does not depend on the
    // panel.
    const QPointer<CommandSnippetLibraryView> alive(this);
    const auto inserted = onInsert_(*shown);
    // A successful insertion hides the panel; the main window may drop it.
    if (!alive || inserted) return;
    showError(qt(inserted.error().description()));
}

void CommandSnippetLibraryView::copySelected()
{
    const auto shown = selected();
    if (!shown) return;
    // Plain text on the clipboard itself, never the selection.
    QApplication::clipboard()->setText(qt(shown->command), QClipboard::Clipboard);
    // Changes the copy button's label on the next rebuild. It lasts until a row is selected, an
    // edit is saved or the scope changes; a new query or target does not reset it.
    copied_ = true;
    rebuild();
}

void CommandSnippetLibraryView::showError(const QString& message)
{
    errorMessage_ = message;
    // Alerts do not pile up: a second failure while one is showing replaces its message, and the
    // stored message has already been updated to match.
    if (errorAlert_) {
        errorAlert_->setInformativeText(message);
        return;
    }
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("errorAlert"));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(text("無法填入或保存指令"));
    box->setTextFormat(Qt::PlainText);
    box->setText(text("無法填入或保存指令"));
    // Set before the loop below, because the message box creates the label for this text only when
    // it is first given; an earlier loop would miss it.
    box->setInformativeText(message);
    // The message may carry text of the user's; no label of the box reads it as markup.
    for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    QPushButton* ok = box->addButton(text("好"), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    errorAlert_ = box;
    // Dismissing the alert also clears the stored message, so errorMessage() holds a value only
    // while an alert is open.
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (errorAlert_ == box) errorAlert_ = nullptr;
        errorMessage_.reset();
        box->deleteLater();
    });
    box->open();
}

void CommandSnippetLibraryView::scopeMayHaveChanged()
{
    // The signal alone is no proof of a change. Only a scope different from the one last shown
    // drops the selection and the copied mark; either way the panel is rebuilt.
    if (store_.activeScope() != shownScope_) {
        shownScope_ = store_.activeScope();
        selection_.reset();
        copied_ = false;
    }
    rebuild();
}

// Brings every widget that depends on state up to date. Callers must set the selection, target and
// flags first, since this reads them and does not alter them.
void CommandSnippetLibraryView::rebuild()
{
    const bool failed = store_.loadError().has_value();
    addButton_->setEnabled(!failed);
    syncLine_->setText(metadataSyncEnabled_ ? qt(store_.syncMessage()) : text("保存在這台電腦；同步已關閉。"));
    loadErrorArea_->setVisible(failed);
    loadErrorLabel_->setText(failed ? qt(*store_.loadError()) : QString());

    // Computed once and used for both the list and the detail area, so the two agree. The lookup
    // below searches this result rather than calling selected(), which would filter and sort a
    // second time.
    const auto shown = matches();
    rebuildList(shown);
    std::optional<CommandSnippet> chosen;
    if (selection_) {
        for (const CommandSnippet& snippet : shown) {
            if (snippet.id == *selection_) {
                chosen = snippet;
                break;
            }
        }
    }
    // A selection that is not among the matches gives no snippet here, so the detail area falls
    // back to its placeholder while the selection id is kept.
    rebuildDetail(chosen);
    // Laid out at once, so the panel is never drawn with rows of the last state's geometry.
    listLayout_->activate();
    layout()->activate();
}

void CommandSnippetLibraryView::rebuildList(const std::vector<CommandSnippet>& shown)
{
    // The old rows may be the sender of the click that got here: they go once it has returned.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        // Taking an item from the layout hands over the item but not its widget, so each is
        // disposed of separately. The trailing stretch has no widget. Removing the parent hides an
        // old row immediately, before its deferred deletion.
        if (QWidget* widget = item->widget()) {
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // Two cases look empty: a library with no snippets, where the text explains how to add one,
    // and a query that matches none.
    if (shown.empty()) {
        auto* empty = SheetStyle::plainLabel(store_.snippets().empty() ? text("尚無指令，按右上角 ＋ 新增。")
                                                                       : text("沒有符合的指令"),
                                             listContent_);
        empty->setObjectName(QStringLiteral("emptyList"));
        empty->setFont(calloutFont(font()));
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(16, 16, 16, 16);
        setSecondary(*empty, *this);
        listLayout_->addWidget(empty);
        // A child created under a parent that is already visible starts hidden, so it is shown
        // explicitly; the rows below need the same.
        empty->show();
    }
    for (const CommandSnippet& snippet : shown) {
        auto* row = new Row(snippet, selection_ && *selection_ == snippet.id, listContent_);
        // The click handler keeps its own copy of the id, because the snippet referred to here
        // belongs to a list that is gone once the rebuild ends.
        const UUID id = snippet.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] { select(id); });
        listLayout_->addWidget(row);
        row->show();
    }
    // Keeps a short list at the top instead of spreading the rows over the whole height. It is
    // removed with the rows at the next rebuild.
    listLayout_->addStretch();
}

void CommandSnippetLibraryView::rebuildDetail(const std::optional<CommandSnippet>& shown)
{
    while (QLayoutItem* item = detailLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The buttons inside the old content, such as copy, may be the ones whose click led
            // here, so the content is detached now and deleted once control is back in the event
            // loop.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // The old button lives until its deferred deletion, so the guarded pointer would still refer
    // to it. Resetting it makes insertButton() return nothing unless a new button is created
    // below.
    insertButton_ = nullptr;

    // Everything goes into one container, so clearing the area next time means removing a single
    // item from the outer layout.
    auto* content = new QWidget(detail_);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(sectionPadding, sectionPadding, sectionPadding, sectionPadding);
    layout->setSpacing(detailSpacing);
    detailLayout_->addWidget(content);

    auto* targetBlock = new QVBoxLayout();
    targetBlock->setSpacing(3);
    auto* targetHeading = boundedLabel(text("填入目標"), captionFont(font()), 1, content);
    setSecondary(*targetHeading, *this);
    auto* targetName = boundedLabel(qt(target_.targetName), calloutFont(font()), 3, content);
    targetName->setObjectName(QStringLiteral("targetName"));
    targetName->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    targetBlock->addWidget(targetHeading);
    targetBlock->addWidget(targetName);
    layout->addLayout(targetBlock);

    // The target block above is shown with or without a selection; everything from here on needs a
    // snippet.
    if (!shown) {
        auto* placeholder = boundedLabel(text("選取指令以預覽內容"), calloutFont(font()), 0, content);
        placeholder->setObjectName(QStringLiteral("placeholder"));
        setSecondary(*placeholder, *this);
        layout->addWidget(placeholder);
        // Shown now, with everything in it, not when the event loop next turns: what the panel shows always
        // matches its state.
        content->show();
        return;
    }
    const CommandSnippet snippet = *shown;
    const bool failed = store_.loadError().has_value();

    auto* titleRow = new QWidget(content);
    auto* titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    auto* title = boundedLabel(qt(snippet.title), headlineFont(font()), 2, titleRow);
    title->setObjectName(QStringLiteral("detailTitle"));
    auto* edit = iconButton("pencil", "編輯指令", titleRow);
    auto* remove = iconButton("trash", "刪除指令", titleRow);
    // These two buttons are new at each rebuild, so they are tinted here, unlike the header
    // buttons, which updateColours() handles.
    tint(*edit, *this);
    tint(*remove, *this);
    titleLayout->addWidget(title, 1);
    titleLayout->addWidget(edit);
    titleLayout->addWidget(remove);
    // A load error disables editing and deleting together through their common parent. The title
    // is greyed with them, while copying stays available.
    titleRow->setEnabled(!failed);
    connect(edit, &QToolButton::clicked, this, &CommandSnippetLibraryView::startEditing);
    connect(remove, &QToolButton::clicked, this, &CommandSnippetLibraryView::requestDeletion);
    layout->addWidget(titleRow);

    layout->addWidget(new PreviewBox(qt(snippet.command), content));

    if (!snippet.note.empty()) {
        auto* note = boundedLabel(qt(snippet.note), captionFont(font()), 3, content);
        note->setObjectName(QStringLiteral("note"));
        setSecondary(*note, *this);
        layout->addWidget(note);
    }

    if (store_.needsReview(snippet.id)) {
        auto* review = boundedLabel(text("衝突副本尚未同步，請確認內容後保留，或刪除這份副本。"), captionFont(font()), 0,
                                    content);
        review->setObjectName(QStringLiteral("reviewNote"));
        SheetStyle::setTextColor(*review, SheetStyle::warningColor(palette()));
        auto* keep = new QPushButton(text("保留並同步"), content);
        keep->setObjectName(QStringLiteral("keepConflict"));
        keep->setAutoDefault(false);
        connect(keep, &QPushButton::clicked, this, &CommandSnippetLibraryView::keepConflictCopy);
        layout->addWidget(review);
        layout->addWidget(keep, 0, Qt::AlignLeft);
    }

    auto* actions = new QHBoxLayout();
    actions->setContentsMargins(0, 0, 0, 0);
    // The pointer is empty when there is no target or its session has been destroyed. The insert
    // action is then represented by a disabled button whose tooltip says what to do.
    if (target_.targetSession) {
        // The callback takes no snippet: insertSelected() looks the selection up again when the
        // button fires, so what is inserted follows the panel's state at that moment.
        insertButton_ = new SnippetInsertButton(*target_.targetSession, target_.target, target_.currentSessionID,
                                                snippet, [this] { insertSelected(); }, clock_, content);
        actions->addWidget(insertButton_);
    } else {
        auto* unavailable = new QPushButton(text("填入終端"), content);
        unavailable->setObjectName(QStringLiteral("insertUnavailable"));
        unavailable->setToolTip(text("填入目前選取的窗格；重連後請重新點選窗格。"));
        unavailable->setEnabled(false);
        unavailable->setAutoDefault(false);
        actions->addWidget(unavailable);
    }
    auto* copy = new QPushButton(copied_ ? text("已複製") : text("複製"), content);
    copy->setObjectName(QStringLiteral("copy"));
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, &CommandSnippetLibraryView::copySelected);
    actions->addWidget(copy);
    actions->addStretch();
    layout->addLayout(actions);

    // Here canInsert() decides only the wording of the hint; the choice of insert button above
    // does not depend on it.
    auto* hint = boundedLabel(snippet.canInsert() ? text("確認終端可接收指令；填入後自行按 Enter 執行，不會清除已有輸入。")
                                                  : text("多行或含控制字元的內容僅提供複製。"),
                              captionFont(font()), 0, content);
    hint->setObjectName(QStringLiteral("hint"));
    setSecondary(*hint, *this);
    layout->addWidget(hint);
    content->show();
}

void CommandSnippetLibraryView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppVisualTheme::raisedSurface.resolved(*this));
}

void CommandSnippetLibraryView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette change that arrives before the sync line exists is passed over, as the constructor
    // colours everything at its end. Later ones need the rebuild too, because rows and detail
    // widgets receive their resolved colours when they are created.
    if (event->type() == QEvent::PaletteChange && syncLine_ != nullptr) {
        updateColours();
        rebuild();
    }
}

// Covers the widgets that live as long as the panel. The ones recreated by a rebuild are coloured
// there, so a palette change needs both steps.
void CommandSnippetLibraryView::updateColours()
{
    setSecondary(*syncLine_, *this);
    SheetStyle::setTextColor(*loadErrorLabel_, SheetStyle::errorColor(palette()));
    tint(*addButton_, *this);
    tint(*closeButton_, *this);
    // The divider has no member of its own and is found by its object name. Looking only at direct
    // children avoids picking up a frame of the same name deeper inside.
    if (auto* divider = findChild<QFrame*>(QStringLiteral("divider"), Qt::FindDirectChildrenOnly)) {
        QPalette line = divider->palette();
        line.setColor(QPalette::WindowText, AppVisualTheme::separator.resolved(*this));
        divider->setPalette(line);
    }
    // Rendered for the current text colour and pixel ratio, so like the tinted buttons it has to
    // be made anew when the palette changes.
    headerSymbol_->setPixmap(
        SystemSymbol::pixmap("curlybraces", palette().color(QPalette::WindowText), symbolSide, devicePixelRatioF()));
}

} // namespace Kelvary
