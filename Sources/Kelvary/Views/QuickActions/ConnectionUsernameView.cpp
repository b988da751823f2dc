/*
 * Asks for the account of a single connection and runs the caller's connect operation from within
 * the sheet. Pressing the button locks the field and starts runAttempt, which checks the name,
 * awaits the operation and then closes the sheet, shows the failure or unlocks the field for
 * another try. A cancellation token shared with the attempt links the two: closing, hiding or
 * destroying the sheet cancels it, and the attempt makes sure the sheet still exists before
 * touching it again.
 */
#include "Kelvary/Views/QuickActions/ConnectionUsernameView.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Views/Common/SheetStyle.h"

namespace Kelvary {

using SheetStyle::calloutScale;
using SheetStyle::captionScale;
// Host names, login names and failure texts come from outside: never read as rich text.
using SheetStyle::plainLabel;
using SheetStyle::scaledFont;
using SheetStyle::text;

namespace {

// Used both for the fixed width and for working out the height, so the two agree. With 24 of
// padding on each side, 412 is left for the content.
constexpr int sheetWidth = 460;
constexpr int sheetPadding = 24;
constexpr int itemSpacing = 18;
constexpr int hostLineSpacing = 4;

QLabel* secondaryLabel(const QString& content, const QFont& font, QWidget* parent)
{
    auto* label = plainLabel(content, parent);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString displayName(const HostProfile& host)
{
    const std::string name = trimmed(host.name);
    // A name of blanks only falls back to the host name.
    return QString::fromStdString(name.empty() ? host.hostname : name);
}

} // namespace

ConnectionUsernameView::ConnectionUsernameView(const HostProfile& host, bool isSFTP, ConnectOperation onConnect,
                                               const QString& initialUsername, QWidget* parent)
    : QDialog(parent), host_(host), isSFTP_(isSFTP), onConnect_(std::move(onConnect))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(text("選擇連線帳號"));
    setFixedWidth(sheetWidth);

    const QFont body = font();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    layout->setSpacing(itemSpacing);

    auto* title = plainLabel(text("選擇連線帳號"), this);
    title->setFont(scaledFont(body, SheetStyle::title2Scale, QFont::DemiBold));
    layout->addWidget(title);

    auto* hostBlock = new QVBoxLayout();
    hostBlock->setSpacing(hostLineSpacing);
    auto* hostName = plainLabel(displayName(host_), this);
    hostName->setFont(scaledFont(body, 1.0, QFont::DemiBold));
    hostBlock->addWidget(hostName);
    QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font comes with its own size; it is scaled from the dialog's font to fit
    // the other labels.
    monospaced.setPointSizeF(body.pointSizeF() * calloutScale);
    hostBlock->addWidget(secondaryLabel(
        QString::fromStdString(host_.hostname) + QLatin1Char(':') + QString::number(host_.port), monospaced, this));
    layout->addLayout(hostBlock);

    usernameField_ = new QLineEdit(initialUsername, this);
    usernameField_->setPlaceholderText(text("本次使用者名稱"));
    layout->addWidget(usernameField_);

    const QFont caption = scaledFont(body, captionScale);
    passwordNoteLabel_ = secondaryLabel({}, caption, this);
    layout->addWidget(passwordNoteLabel_);
    layout->addWidget(secondaryLabel(text("這次輸入不會修改已儲存的主機資料。"), caption, this));

    errorLabel_ = plainLabel({}, this);
    errorLabel_->setFont(scaledFont(body, calloutScale));
    errorLabel_->hide();
    layout->addWidget(errorLabel_);

    // Return must never reach Cancel, even when the disabled field hands it the focus.
    const auto buttons = SheetStyle::addButtonRow(*this, *layout, text("連線"));
    cancelButton_ = buttons.cancel;
    connectButton_ = buttons.action;

    connect(connectButton_, &QPushButton::clicked, this, &ConnectionUsernameView::connectToHost);
    connect(usernameField_, &QLineEdit::textChanged, this, &ConnectionUsernameView::updatePasswordNote);

    // The field got its initial text before textChanged was connected, so the first note has to be
    // set by hand.
    updatePasswordNote();
    updateColours();
    usernameField_->setFocus();
}

ConnectionUsernameView::~ConnectionUsernameView()
{
    // The operation may still be running when the sheet is destroyed; it learns of that through
    // the token.
    cancelAttempt();
}

bool ConnectionUsernameView::isDefaultAccount() const
{
    // Without a stored username there is no default account. Otherwise an empty field would
    // compare equal to the empty name.
    if (host_.username.empty()) return false;
    // Blanks around the name are ignored but case counts: " root " matches "root", "Root" does
    // not.
    return trimmed(usernameField_->text().toStdString()) == host_.username;
}

std::optional<QString> ConnectionUsernameView::passwordNote() const
{
    if (host_.authenticationMethod != AuthenticationMethod::password) return std::nullopt;
    // Tested before the account, so for SFTP the note stays the same whatever name is typed.
    if (isSFTP_) {
        return text("SFTP 使用這台主機已儲存的密碼；若尚未保存密碼，請先透過 SSH 連線保存，或改用私鑰／SSH Agent。");
    }
    if (isDefaultAccount()) return text("將使用這台主機在本機加密保管庫中儲存的預設帳號密碼。");
    return text("其他帳號不會套用預設帳號的密碼；請在終端提示時輸入。");
}

void ConnectionUsernameView::updatePasswordNote()
{
    const auto note = passwordNote();
    passwordNoteLabel_->setVisible(note.has_value());
    passwordNoteLabel_->setText(note.value_or(QString()));
    // Notes differ in length and may be absent, so the fixed height is worked out again.
    fitHeight();
}

void ConnectionUsernameView::connectToHost()
{
    // Keeps a second attempt from starting while one is under way.
    if (isConnecting_) return;
    // The busy state and the token are set before the attempt starts, because the coroutine runs
    // at once and may finish without ever suspending, for example on an invalid name. Set
    // afterwards, they would overwrite its clean-up and leave the sheet locked.
    setConnecting(true);
    CancellationToken cancellation;
    connectionTask_ = cancellation;
    // Runs on by itself; the token is how the sheet reaches it.
    runAttempt(cancellation);
}

QCoro::Task<> ConnectionUsernameView::runAttempt(CancellationToken cancellation)
{
    // The sheet may be gone when the operation returns: after the await only these locals are safe to use
    // until `self` says the sheet is still there.
    QPointer<ConnectionUsernameView> self(this);
    std::optional<ConnectAttemptResult> result;
    if (cancellation.isCancelled()) {
        result = ConnectAttemptResult::cancelled();
    } else if (auto name = HostProfile::validatedUsername(usernameField_->text().toStdString()); !name) {
        // A name that fails validation takes the same way out as a failed connection, without the
        // operation being called.
        result = ConnectAttemptResult::failed(QString::fromStdString(name.error().localizedDescription()));
    } else {
        // A copy, so that the operation's captures outlive the sheet while it runs.
        const ConnectOperation operation = onConnect_;
        result = co_await operation(QString::fromStdString(name.value()), cancellation);
        // Cancellation outweighs whatever the operation returned: even a success that arrives late
        // becomes cancelled and does not accept the sheet.
        if (cancellation.isCancelled()) result = ConnectAttemptResult::cancelled();
    }
    if (!self) co_return;

    // Dropped before accept below, which goes through done and cancelAttempt: with the token still
    // stored, a successful attempt would be cancelled on closing.
    connectionTask_.reset();
    setConnecting(false);
    switch (result->kind()) {
    case ConnectAttemptResult::Kind::connected: accept(); break;
    case ConnectAttemptResult::Kind::failed:
        errorMessage_ = result->localizedDescription();
        errorLabel_->setText(*errorMessage_);
        errorLabel_->show();
        fitHeight();
        break;
    // No message is shown; if the sheet is still open, the field and button are already usable
    // again.
    case ConnectAttemptResult::Kind::cancelled: break;
    }
}

void ConnectionUsernameView::setConnecting(bool connecting)
{
    isConnecting_ = connecting;
    usernameField_->setEnabled(!connecting);
    connectButton_->setEnabled(!connecting);
    connectButton_->setText(connecting ? text("準備連線…") : text("連線"));
    // Disabling the field took the focus from it, so it is given back, but not on a sheet that has
    // been hidden.
    if (!connecting && isVisible()) usernameField_->setFocus();
}

void ConnectionUsernameView::cancelAttempt()
{
    // The token stays stored until runAttempt has finished with it, so one closing may cancel it
    // more than once, from done and again from hideEvent.
    if (connectionTask_) connectionTask_->cancel();
}

void ConnectionUsernameView::done(int result)
{
    // Accept, reject and Escape all pass through here. After a success there is no token left, so
    // nothing is cancelled.
    cancelAttempt();
    QDialog::done(result);
}

// Hidden by its presenter rather than closed: the attempt ends too. A hide the window system caused (the
// parent minimised) leaves it running.
void ConnectionUsernameView::hideEvent(QHideEvent* event)
{
    // A spontaneous event comes from the window system, others from the program itself.
    if (!event->spontaneous()) cancelAttempt();
    QDialog::hideEvent(event);
}

void ConnectionUsernameView::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateColours();
}

// The failure line is red on either appearance; the palette has no role for it, so its lightness follows
// the window's.
void ConnectionUsernameView::updateColours()
{
    // A white window has lightness 1.0 and gets the darker red; a nearly black one at 0.1 gets the
    // lighter red.
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    QPalette errorPalette = errorLabel_->palette();
    errorPalette.setColor(QPalette::WindowText, dark ? QColor(0xFF, 0x6B, 0x6B) : QColor(0xC6, 0x28, 0x28));
    errorLabel_->setPalette(errorPalette);
}

void ConnectionUsernameView::fitHeight()
{
    // The wrapped labels make the height depend on the width. The layout returns -1 when no item
    // has such a dependence, and then its size hint is used.
    if (auto* box = layout()) setFixedHeight(box->heightForWidth(sheetWidth) > 0 ? box->heightForWidth(sheetWidth)
                                                                                 : box->sizeHint().height());
}

} // namespace Kelvary
