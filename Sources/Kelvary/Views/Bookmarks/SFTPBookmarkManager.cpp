/*
 * Shows the local or the remote directory bookmarks as rows with buttons, and carries out what the
 * buttons ask for. The rows hold no state of their own: signals from the store, and for remote
 * bookmarks from the host library, lead to rebuild, which draws the list anew. A button works on
 * the copy of the bookmark captured when its row was drawn. Renaming and removing open a child
 * sheet, one at a time, and the store does the actual change. Its failures appear in the error
 * line above the list.
 */
#include "Kelvary/Views/Bookmarks/SFTPBookmarkMenu.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <initializer_list>
#include <variant>

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SheetStyle.h"

namespace Kelvary {

using SheetStyle::text;

namespace {

constexpr int managerWidth = 620;
constexpr int managerHeight = 460;
constexpr int managerPadding = 20;
constexpr int managerSpacing = 12;
constexpr int rowSpacing = 6;
constexpr int confirmationWidth = 320;
constexpr int confirmationSpacing = 16;
constexpr int confirmationDetailHeight = 180;
constexpr int confirmationButtonWidth = 100;
constexpr double title3Scale = 15.0 / 13.0;

QString connectionText(const SFTPBookmarkTarget& target)
{
    return QString::fromStdString(target.username) + u'@' + QString::fromStdString(target.hostname) + u':'
         + QString::number(target.port);
}

QFont headlineFont(const QFont& body)
{
    return SheetStyle::scaledFont(body, 1.0, QFont::Bold);
}

QLabel* selectableLabel(const QString& content, QWidget* parent)
{
    auto* label = SheetStyle::plainLabel(content, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// The system's red, a shade lighter on a dark window.
QColor systemRed(const QPalette& palette)
{
    return AppVisualTheme::isDark(palette) ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
}

} // namespace

// The pending removal behind a confirmation: a local bookmark, or a remote one with the partition its row
// was drawn in and whether it is a sync candidate being discarded.
struct SFTPBookmarkManager::Removal {
    // The partition travels with the bookmark because the active one may have changed by the time
    // the user confirms.
    struct Remote {
        RemoteDirectoryBookmark bookmark;
        std::string scope;
        bool candidate = false;
    };
    std::variant<LocalDirectoryBookmark, Remote> value;

    UUID id() const
    {
        // The two alternatives keep their identifier in different places. Remote has no id member,
        // so the choice must be made at compile time; a plain if would not compile.
        return std::visit([](const auto& item) {
            if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Remote>) return item.bookmark.id;
            else return item.id;
        }, value);
    }
    const std::string& title() const
    {
        if (const auto* remote = std::get_if<Remote>(&value)) return remote->bookmark.title;
        return std::get<LocalDirectoryBookmark>(value).title;
    }
    // A local bookmark is never a candidate. The flag picks the wording of the confirmation;
    // finishRemoval treats both kinds of remote removal alike.
    bool isCandidate() const
    {
        const auto* remote = std::get_if<Remote>(&value);
        return remote && remote->candidate;
    }
    // Two lines for a remote bookmark, the connection and then the path; the path alone for a
    // local one.
    QString detail() const
    {
        if (const auto* remote = std::get_if<Remote>(&value))
            return connectionText(remote->bookmark.target) + u'\n' + QString::fromStdString(remote->bookmark.path);
        return QString::fromStdString(std::get<LocalDirectoryBookmark>(value).path);
    }
};

namespace {

// The confirmation's two buttons: a fixed-width label on a tinted rounded rectangle, red for the destructive
// one; dimmed while pressed. No separate hover, focus or disabled look.
class BookmarkConfirmationButton : public QPushButton {
public:
    BookmarkConfirmationButton(const QString& label, bool isDestructive, QWidget* parent)
        : QPushButton(label, parent), isDestructive_(isDestructive)
    {
        setFixedWidth(confirmationButtonWidth);
        // The height follows the font, with 6 pixels above and below the text, while the width is
        // the same for both buttons whatever their label.
        setFixedHeight(fontMetrics().height() + 12);
        setAttribute(Qt::WA_Hover, false);
    }

    bool isDestructive() const { return isDestructive_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The base class is not called, so the style draws nothing of its own: neither frame nor
        // focus ring. Whatever should be visible has to be painted here.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Set before any drawing, so that it dims the fill and the label together.
        if (isDown()) painter.setOpacity(0.7);
        const QColor colour = isDestructive_ ? systemRed(palette()) : palette().color(QPalette::WindowText);
        // The fill is the label's colour made nearly transparent; the copy keeps the label itself
        // at full strength.
        QColor fill = colour;
        fill.setAlphaF(isDestructive_ ? 0.15f : 0.08f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, fill);
        painter.setPen(colour);
        painter.setFont(font());
        // Inside this class text() is the button's own label. It hides the SheetStyle::text that
        // the rest of the file uses for its wording.
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

    // The whole rounded rectangle takes the click.
    bool hitButton(const QPoint& position) const override
    {
        // The same rectangle and radius as in paintEvent. If one changes without the other, clicks
        // no longer match what is drawn.
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        return shape.contains(position);
    }

private:
    const bool isDestructive_;
};

} // namespace

// The sheet over the manager that asks before a bookmark is removed; Return and Escape cancel.
class SFTPBookmarkManager::Confirmation : public QDialog {
public:
    // Keeps its own copy of the removal, so it depends neither on the caller's object nor on the
    // row that was clicked, which may be replaced while the sheet is open.
    Confirmation(const Removal& removal, QWidget* parent) : QDialog(parent), removal_(removal)
    {
        setObjectName(QStringLiteral("removalConfirmation"));
        setWindowModality(Qt::WindowModal);
        const QString heading = removal.isCandidate() ? text("捨棄候選？") : text("移除書籤？");
        setWindowTitle(heading);
        setFixedWidth(confirmationWidth);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(managerPadding, managerPadding, managerPadding, managerPadding);
        layout->setSpacing(confirmationSpacing);
        auto* title = SheetStyle::plainLabel(heading, this);
        title->setFont(headlineFont(font()));
        layout->addWidget(title);

        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setMaximumHeight(confirmationDetailHeight);
        auto* content = new QWidget(scroll);
        content->setAutoFillBackground(false);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(rowSpacing);
        auto* name = selectableLabel(QString::fromStdString(removal.title()), content);
        name->setObjectName(QStringLiteral("title"));
        name->setFont(SheetStyle::scaledFont(font(), title3Scale, QFont::DemiBold));
        detail_ = selectableLabel(removal.detail(), content);
        detail_->setObjectName(QStringLiteral("detail"));
        column->addWidget(name);
        column->addWidget(detail_);
        column->addStretch();
        scroll->setWidget(content);
        scroll->viewport()->setAutoFillBackground(false);
        // 320 less two paddings of 20 leaves 280 for the text. The area is as high as the text
        // needs at that width, up to 180; a longer detail scrolls, so the buttons stay within
        // reach.
        const int innerWidth = confirmationWidth - 2 * managerPadding;
        content->setFixedWidth(innerWidth);
        scroll->setFixedHeight(std::min(confirmationDetailHeight, column->heightForWidth(innerWidth)));
        layout->addWidget(scroll);

        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(managerSpacing);
        buttons->addStretch();
        cancel_ = new BookmarkConfirmationButton(text("取消"), false, this);
        cancel_->setObjectName(QStringLiteral("cancel"));
        // Return presses the default button, so a hasty Return keeps the bookmark.
        cancel_->setDefault(true);
        destructive_ = new BookmarkConfirmationButton(removal.isCandidate() ? text("捨棄候選") : text("移除書籤"), true, this);
        destructive_->setObjectName(QStringLiteral("destructive"));
        // A button with autoDefault on becomes the dialog's default when it gets the focus, which
        // would take that role away from the cancel button.
        destructive_->setAutoDefault(false);
        buttons->addWidget(cancel_);
        buttons->addWidget(destructive_);
        buttons->addStretch();
        layout->addLayout(buttons);

        // The sheet only reports the answer. The removal itself hangs on the accepted signal,
        // which confirmRemoval connects.
        connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
        connect(destructive_, &QPushButton::clicked, this, &QDialog::accept);
        updateColours();
        layout->activate();
        // Measured after all content is in place; whatever is added to the sheet has to come
        // before this line.
        setFixedHeight(layout->sizeHint().height());
        cancel_->setFocus();
    }

    const Removal& removal() const { return removal_; }

protected:
    void changeEvent(QEvent* event) override
    {
        QDialog::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) updateColours();
    }

private:
    void updateColours() { SheetStyle::setTextColor(*detail_, AppVisualTheme::secondaryText.resolved(*this)); }

    const Removal removal_;
    QLabel* detail_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* destructive_ = nullptr;
};

// Creates the lasting parts once: heading, note, error line, scroll area and the button at the
// bottom. The rows are left to rebuild, which is called at the end because it writes to the note
// and error labels and fills rowsLayout_.
SFTPBookmarkManager::SFTPBookmarkManager(SFTPBookmarkStore& store, HostStore& hosts, bool isLocal, QWidget* parent)
    : QDialog(parent), store_(store), hosts_(hosts), isLocal_(isLocal)
{
    setObjectName(QStringLiteral("bookmarkManager"));
    setWindowModality(Qt::WindowModal);
    const QString heading = isLocal ? text("本機目錄書籤") : text("遠端目錄書籤");
    setWindowTitle(heading);
    setFixedSize(managerWidth, managerHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(managerPadding, managerPadding, managerPadding, managerPadding);
    layout->setSpacing(managerSpacing);

    auto* title = SheetStyle::plainLabel(heading, this);
    title->setFont(headlineFont(font()));
    layout->addWidget(title);

    noteLabel_ = SheetStyle::plainLabel({}, this);
    noteLabel_->setObjectName(QStringLiteral("note"));
    noteLabel_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    layout->addWidget(noteLabel_);

    errorLabel_ = SheetStyle::plainLabel({}, this);
    errorLabel_->setObjectName(QStringLiteral("errorMessage"));
    errorLabel_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    layout->addWidget(errorLabel_);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("rows"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    rows_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(managerSpacing);
    scroll->setWidget(rows_);
    scroll->viewport()->setAutoFillBackground(false);
    rows_->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    auto* done = new QPushButton(text("完成"), this);
    done->setObjectName(QStringLiteral("done"));
    // With autoDefault off here and on the buttons made by action(), the dialog has no default
    // button, so Return does not close it by way of this button.
    done->setAutoDefault(false);
    bottom->addWidget(done);
    layout->addLayout(bottom);
    // Escape is the dialog's own reject, which "完成" does too.
    connect(done, &QPushButton::clicked, this, &QDialog::reject);

    using StoreSignal = void (SFTPBookmarkStore::*)();
    // Five signals share one slot. A full redraw covers them all, since title, note, error line
    // and the buttons of a row may each depend on a different one.
    for (StoreSignal signal : std::initializer_list<StoreSignal>{
             &SFTPBookmarkStore::localBookmarksChanged, &SFTPBookmarkStore::bookmarksChanged,
             &SFTPBookmarkStore::loadErrorChanged, &SFTPBookmarkStore::activeScopeChanged,
             &SFTPBookmarkStore::syncMessageChanged})
        connect(&store_, signal, this, &SFTPBookmarkManager::rebuild);
    // Local rows show no host, so changes to the host library matter to the remote list alone.
    if (!isLocal_) connect(&hosts_, &HostStore::hostsChanged, this, &SFTPBookmarkManager::rebuild);

    rebuild();
    updateColours();
}

SFTPBookmarkManager::~SFTPBookmarkManager() = default;

// Null while no confirmation is open. The conversion to QDialog has to happen in a place where
// Confirmation is a complete type, as it is here.
QDialog* SFTPBookmarkManager::removalConfirmation() const
{
    return confirmation_.data();
}

// Names the host a bookmark belongs to, followed by its connection and path. The rows are redrawn
// on hostsChanged, which keeps this name current.
QString SFTPBookmarkManager::remoteDetail(const RemoteDirectoryBookmark& bookmark) const
{
    const auto& target = bookmark.target;
    QString label = text("原主機不可用");
    for (const auto& host : hosts_.hosts()) {
        // The identifier alone is not enough: the host must still have the address and port the
        // bookmark was made for. If a host is changed from port 22 to 2222, its older bookmarks
        // read as having no available host. The user name is not compared.
        if (host.id == target.hostID && host.hostname == target.hostname && host.port == target.port) {
            const std::string name = trimmed(host.name);
            // A name made of blanks counts as none and the host's address stands in for it.
            label = QString::fromStdString(name.empty() ? host.hostname : name);
            break;
        }
    }
    return label + QStringLiteral(" \u00B7 ") + connectionText(target) + u'\n' + QString::fromStdString(bookmark.path);
}

// Drawn again from the store whenever it or the host library publishes. The old rows may be in the middle of
// delivering the click that caused the change, so they are only hidden now and deleted later.
void SFTPBookmarkManager::rebuild()
{
    // takeAt hands over the layout item, which therefore has to be deleted here; its widget is a
    // separate object. The stretch at the end has no widget and loses just its item.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // The old row lives on until the event loop deletes it. Without its name, a lookup by
            // identifier finds the new row and not this one.
            widget->setObjectName(QString());
            widget->deleteLater();
        }
        delete item;
    }
    noteLabel_->setText(isLocal_ ? text("只保存在這台電腦") : QString::fromStdString(store_.syncMessage()));
    updateErrorLine();

    bool empty = true;
    if (isLocal_) {
        for (const auto& bookmark : store_.localBookmarks()) {
            empty = false;
            // The lambda copies the bookmark: the loop variable refers into the store's list,
            // which may have changed by the time of the click. The copy is also what the editor
            // passes to the store as the original.
            auto* rename = action(text("重新命名"), [this, bookmark] {
                BookmarkEditorRequest request;
                request.path = bookmark.path;
                request.scope = store_.activeScope();
                request.localOriginal = bookmark;
                // this-> is needed because the local button variable is called rename too and
                // hides the method.
                this->rename(std::move(request));
            });
            auto* remove = action(text("移除"), [this, bookmark] { confirmRemoval({bookmark}); });
            auto* widget = row(QString::fromStdString(bookmark.title), QString::fromStdString(bookmark.path), {rename, remove});
            widget->setObjectName(QString::fromStdString(bookmark.id.uuidString()));
        }
    } else {
        // Read once, so all rows of this drawing carry the partition they were listed from. A
        // click passes that one on and does not ask for the active partition again.
        const std::string scope = store_.activeScope();
        for (const auto& bookmark : store_.bookmarks()) {
            empty = false;
            std::vector<QWidget*> actions;
            // A bookmark awaiting review offers a decision, to use it or to discard it, in place
            // of renaming and removing. Using it goes straight to the store; discarding asks
            // first.
            if (store_.needsReview(bookmark.id)) {
                // The mark travels in the same list as the buttons and ends up first in the row's
                // button line. Its colour is fixed now; a palette change replaces it along with
                // the row.
                auto* mark = SheetStyle::plainLabel(text("待確認候選"), this);
                mark->setObjectName(QStringLiteral("candidateMark"));
                mark->setWordWrap(false);
                SheetStyle::setTextColor(*mark, SheetStyle::warningColor(palette()));
                actions.push_back(mark);
                actions.push_back(action(text("使用此名稱"), [this, bookmark, scope] { resolveCandidate(bookmark, scope); }));
                actions.push_back(action(text("捨棄候選"), [this, bookmark, scope] {
                    confirmRemoval({Removal::Remote{bookmark, scope, true}});
                }));
            } else {
                actions.push_back(action(text("重新命名"), [this, bookmark, scope] {
                    BookmarkEditorRequest request;
                    request.path = bookmark.path;
                    request.target = bookmark.target;
                    request.scope = scope;
                    request.remoteOriginal = bookmark;
                    this->rename(std::move(request));
                }));
                actions.push_back(action(text("移除"), [this, bookmark, scope] {
                    confirmRemoval({Removal::Remote{bookmark, scope, false}});
                }));
            }
            auto* widget = row(QString::fromStdString(bookmark.title), remoteDetail(bookmark), actions);
            // The identifier serves as the row's object name, so a row can be found again after a
            // rebuild even if its title has changed.
            widget->setObjectName(QString::fromStdString(bookmark.id.uuidString()));
        }
    }
    if (empty) {
        auto* placeholder = SheetStyle::plainLabel(text("尚未加入目錄書籤"), rows_);
        placeholder->setObjectName(QStringLiteral("emptyList"));
        placeholder->setAlignment(Qt::AlignCenter);
        placeholder->setMargin(managerSpacing);
        SheetStyle::setTextColor(*placeholder, AppVisualTheme::secondaryText.resolved(*this));
        rowsLayout_->addWidget(placeholder);
        placeholder->show();
    }
    // Pushes the rows to the top when they do not fill the area. It is added last on every
    // rebuild, since the loop at the start removes the former one.
    rowsLayout_->addStretch();
}

// Builds one entry, adds it to the end of rowsLayout_ and returns it so that the caller can name
// it. The widgets in actions keep their order from left to right.
QWidget* SFTPBookmarkManager::row(const QString& title, const QString& detail, const std::vector<QWidget*>& actions)
{
    auto* widget = new QWidget(rows_);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(rowSpacing);
    auto* name = SheetStyle::plainLabel(title, widget);
    name->setObjectName(QStringLiteral("title"));
    name->setFont(headlineFont(font()));
    auto* detailLabel = selectableLabel(detail, widget);
    detailLabel->setObjectName(QStringLiteral("detail"));
    detailLabel->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    // The colour is worked out for the current palette and does not follow a later one, which is
    // why changeEvent asks for a rebuild.
    SheetStyle::setTextColor(*detailLabel, AppVisualTheme::secondaryText.resolved(*this));
    column->addWidget(name);
    column->addWidget(detailLabel);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(managerSpacing);
    for (QWidget* item : actions) {
        // The buttons were created as children of the dialog. From here on they belong to the row
        // and are deleted with it at the next rebuild.
        item->setParent(widget);
        buttons->addWidget(item);
    }
    buttons->addStretch();
    column->addLayout(buttons);
    auto* divider = new QFrame(widget);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);
    rowsLayout_->addWidget(widget);
    // Children added to a shown sheet stay hidden until told otherwise.
    widget->show();
    return widget;
}

// The button starts as a child of the dialog and waits for row() to take it over. The handler
// belongs to the connection, so it and the bookmark it captured last as long as the button.
QPushButton* SFTPBookmarkManager::action(const QString& label, std::function<void()> handler)
{
    auto* button = new QPushButton(label, this);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, std::move(handler));
    return button;
}

// Ignored while another sheet of this manager is open, so two changes are never pending at once.
// That relies on editor_ and confirmation_ turning null when a sheet deletes itself on closing; a
// pointer left set would block every later request.
void SFTPBookmarkManager::rename(BookmarkEditorRequest request)
{
    if (editor_ || confirmation_) return;
    // The empty function stands for "may save": these requests carry an original, and the check is
    // for new bookmarks.
    editor_ = new BookmarkEditor(store_, std::move(request), isLocal_, {}, this);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    // open returns at once. The manager does not wait for a result; a saved title reaches the list
    // through the store's signals.
    editor_->open();
}

// Asks before removing, under the same rule of one sheet at a time as rename. Cancelling leads
// nowhere: only accepted is connected.
void SFTPBookmarkManager::confirmRemoval(Removal removal)
{
    if (editor_ || confirmation_) return;
    confirmation_ = new Confirmation(removal, this);
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    // The lambda holds its own copy of the removal, because the parameter is gone long before the
    // user answers.
    connect(confirmation_, &QDialog::accepted, this, [this, removal] { finishRemoval(removal); });
    confirmation_->open();
}

// The store makes the change and the list follows its signals, so no row is touched here. The
// outcome is shown directly: success clears the message of an earlier failure, failure replaces
// it.
void SFTPBookmarkManager::finishRemoval(const Removal& removal)
{
    Result<void, SFTPBookmarkStoreError> removed;
    if (const auto* remote = std::get_if<Removal::Remote>(&removal.value))
        removed = store_.deleteRemote(remote->bookmark, remote->scope);
    else
        removed = store_.deleteLocal(std::get<LocalDirectoryBookmark>(removal.value));
    if (removed) errorMessage_.reset();
    else errorMessage_ = QString::fromStdString(removed.error().description());
    updateErrorLine();
}

// Accepts a candidate under the partition its row was drawn in. Errors are handled as in
// finishRemoval, so the line shows the outcome of the latest of these two operations.
void SFTPBookmarkManager::resolveCandidate(const RemoteDirectoryBookmark& bookmark, const std::string& scope)
{
    const auto resolved = store_.resolve(bookmark, scope);
    if (resolved) errorMessage_.reset();
    else errorMessage_ = QString::fromStdString(resolved.error().description());
    updateErrorLine();
}

// A failed action takes precedence over the store's load error, which shows again once a later
// action succeeds and clears errorMessage_. With neither, the label is hidden and takes no room in
// the layout. A rebuild runs this too, so a message outlives the redrawing of the rows.
void SFTPBookmarkManager::updateErrorLine()
{
    const auto& loadError = store_.loadError();
    const std::optional<QString> shown = errorMessage_ ? errorMessage_
                                       : loadError     ? std::optional<QString>(QString::fromStdString(*loadError))
                                                       : std::nullopt;
    errorLabel_->setText(shown.value_or(QString()));
    errorLabel_->setVisible(shown.has_value());
}

void SFTPBookmarkManager::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Covers the two labels that outlive a rebuild; the colours inside the rows are set again
        // when the rows are made.
        updateColours();
        // Palette changes travel down the children right after this; the rows are drawn anew afterwards.
        QMetaObject::invokeMethod(this, &SFTPBookmarkManager::rebuild, Qt::QueuedConnection);
    }
}

// The note and error labels get their colours here and not in rebuild, so the constructor has to
// call this once itself.
void SFTPBookmarkManager::updateColours()
{
    SheetStyle::setTextColor(*noteLabel_, AppVisualTheme::secondaryText.resolved(*this));
    SheetStyle::setTextColor(*errorLabel_, SheetStyle::errorColor(palette()));
}

} // namespace Kelvary
