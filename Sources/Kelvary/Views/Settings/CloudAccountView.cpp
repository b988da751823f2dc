/*
 * Draws the account block as one disposable widget, content_, inside a layout that lasts as long
 * as the view. A signal from either store leads to rebuild(), which drops the old content, notes
 * the kind it shows and hands the new, empty column to one builder. The builders only read state
 * and connect buttons to calls on the account store, so a click changes nothing here by itself:
 * the block is redrawn when the store signals. buttons(), button() and texts() look at the current
 * content alone.
 */
#include "Kelvary/Views/Settings/CloudAccountView.h"

#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Settings/SettingsForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Kelvary {

using SheetStyle::text;

namespace {

// Not used as it stands: the bar is three times this wide and half as high, so 16 gives 48 by 8.
constexpr int progressSide = 16;

// A small busy indicator: the style's own, without a number.
QProgressBar* busyIndicator(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    // An empty range of 0 to 0 is what turns a QProgressBar into a busy indicator; with a real
    // range it would stand still at a value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(progressSide * 3, progressSide / 2);
    return bar;
}

QString fromUTF8(const std::string& value)
{
    return QString::fromStdString(value);
}

} // namespace

// Returns one or two lines, never none, and buildSignedIn() relies on that when it takes front()
// unchecked. Presence is tested, not content: a display name that is there but empty still wins
// over the address. Name A with address B gives {A, B}, name A with address A gives {A}, and
// address B alone gives {B}.
std::vector<QString> cloudAccountNameLines(const FirebaseAccount& account)
{
    std::vector<QString> lines;
    if (account.displayName) {
        lines.push_back(fromUTF8(*account.displayName));
    } else if (account.email) {
        lines.push_back(fromUTF8(*account.email));
    } else {
        lines.push_back(text("Google 使用者"));
    }
    if (account.displayName && account.email && *account.email != *account.displayName) {
        lines.push_back(fromUTF8(*account.email));
    }
    return lines;
}

// layout_ has to exist before the first rebuild(), which adds to it. The first drawing is done by
// hand because the signals only report later changes. The sync switch is followed too, since the
// signed-in caption depends on it.
CloudAccountView::CloudAccountView(CloudAccountStore& account, SyncSettingsStore& settings, QWidget* parent)
    : QWidget(parent), account_(account), settings_(settings)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    rebuild();
    connect(&account_, &CloudAccountStore::stateChanged, this, &CloudAccountView::rebuild);
    connect(&account_, &CloudAccountStore::canRetryGoogleSignInChanged, this, &CloudAccountView::rebuild);
    connect(&settings_, &SyncSettingsStore::metadataSyncEnabledChanged, this, &CloudAccountView::rebuild);
}

std::vector<QPushButton*> CloudAccountView::buttons() const
{
    std::vector<QPushButton*> result;
    if (!content_) return result;
    // Searched under content_ and not under the view: a replaced layout stays a child of the view
    // until the event loop deletes it, and its buttons would be found as well.
    for (QPushButton* found : content_->findChildren<QPushButton*>()) result.push_back(found);
    return result;
}

// Compares the exact shown title, so the retry button of a failed sign-in is found under one of
// two titles, depending on whether the store can retry.
QPushButton* CloudAccountView::button(const QString& title) const
{
    for (QPushButton* found : buttons()) {
        if (found->text() == title) return found;
    }
    return nullptr;
}

QStringList CloudAccountView::texts() const
{
    QStringList result;
    if (!content_) return result;
    for (const QLabel* label : content_->findChildren<QLabel*>()) {
        // Labels without text are left out, such as the hidden one beside the signed-in mark;
        // findChildren returns hidden labels too.
        if (!label->text().isEmpty()) result.append(label->text());
    }
    return result;
}

// Does nothing on the first rebuild, when there is no content yet. Hiding takes the old block off
// the screen at once, while its deletion waits; resetting the pointer keeps the lookups from
// reaching it meanwhile.
void CloudAccountView::clear()
{
    if (!content_) return;
    // Deleted later: a button of the old layout may be the one whose click changed the state.
    content_->hide();
    content_->deleteLater();
    content_ = nullptr;
}

// Replaces the whole block instead of updating it, so no widget of the former state can linger.
// content_ and its column must be in place before the switch, because each builder adds to them.
void CloudAccountView::rebuild()
{
    clear();
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    layout_->addWidget(content_);

    const CloudAccountState& state = account_.state();
    shownKind_ = state.kind;
    // There is no default branch, so a compiler that warns about switches can point out a kind
    // added later; without a case of its own such a kind would show an empty block.
    switch (state.kind) {
    case CloudAccountState::Kind::signedOut: buildSignedOut(); break;
    case CloudAccountState::Kind::restoring: buildProgress(text("正在恢復 Google 登入狀態…"), false); break;
    case CloudAccountState::Kind::signingIn: buildProgress(text("請在系統瀏覽器完成 Google 登入…"), true); break;
    case CloudAccountState::Kind::signedIn: buildSignedIn(state.account); break;
    case CloudAccountState::Kind::failed: buildFailed(fromUTF8(state.message)); break;
    case CloudAccountState::Kind::unavailable: buildUnavailable(fromUTF8(state.message)); break;
    }
    // Shown with everything in it at once, not at the next turn of the event loop.
    content_->show();
}

QPushButton* CloudAccountView::addButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    // Inside a dialog a push button is auto-default unless told otherwise and could then answer
    // the Enter key; these act only when pressed themselves.
    button->setAutoDefault(false);
    return button;
}

void CloudAccountView::buildSignedOut()
{
    // The cast holds because rebuild() gives content_ a QVBoxLayout before it calls a builder; the
    // other builders rely on the same.
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    column->addWidget(new SymbolLabel("person.crop.circle", text("尚未登入"), SettingsTone::primary, content_));
    QPushButton* signIn = addButton(text("使用 Google 帳號登入"), content_);
    connect(signIn, &QPushButton::clicked, this, [this] { account_.beginSignIn(std::nullopt, false); });
    column->addWidget(signIn, 0, Qt::AlignLeft);
    column->addWidget(SettingsForm::caption(text("登入只建立同步身分，不會自動上傳主機或密碼。"), content_));
}

// Serves both waiting states. Only signing in passes `cancellable` as true and gets a button;
// restoring offers none, so buttons() is empty then.
void CloudAccountView::buildProgress(const QString& message, bool cancellable)
{
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    row->addWidget(busyIndicator(content_), 0, Qt::AlignVCenter);
    // The message takes the stretch, which pushes the cancel button to the right edge.
    row->addWidget(SheetStyle::plainLabel(message, content_), 1, Qt::AlignVCenter);
    if (cancellable) {
        QPushButton* cancel = addButton(text("取消"), content_);
        connect(cancel, &QPushButton::clicked, this, [this] { account_.cancelSignIn(); });
        row->addWidget(cancel);
    }
    static_cast<QVBoxLayout*>(content_->layout())->addLayout(row);
}

// Shows the first name line in the normal style and a second one, if there is any, as a caption
// below it. The sentence about sync is chosen once, at drawing time, and stays right only because
// the constructor redraws on the switch's signal.
void CloudAccountView::buildSignedIn(const FirebaseAccount& account)
{
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* mark = new SymbolLabel("person.crop.circle.badge.checkmark", {}, SettingsTone::success, content_);
    // The mark has no text, so its empty label is hidden and takes no room before the names.
    mark->textLabel()->hide();
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout();
    names->setSpacing(3);
    const std::vector<QString> lines = cloudAccountNameLines(account);
    names->addWidget(SheetStyle::plainLabel(lines.front(), content_));
    if (lines.size() > 1) names->addWidget(SettingsForm::caption(lines[1], content_));
    row->addLayout(names, 1);
    column->addLayout(row);
    column->addWidget(SettingsForm::caption(
        settings_.metadataSyncEnabled() ? text("登入完成；主機、群組、密碼、已結束連線紀錄、常用指令與遠端書籤同步已啟用。")
                                        : text("登入完成；尚未啟用跨裝置同步。"),
        content_));
    QPushButton* signOut = addButton(text("登出這台電腦"), content_);
    connect(signOut, &QPushButton::clicked, this, [this] { account_.signOut(); });
    column->addWidget(signOut, 0, Qt::AlignLeft);
}

// Offers two or three buttons. With a retry possible they are retry, another account and clear;
// without it the first is titled as a new sign-in and the second is left out. The first button
// calls retryGoogleSignIn() under either title, so the store decides what happens.
void CloudAccountView::buildFailed(const QString& message)
{
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    column->addWidget(new SymbolLabel("exclamationmark.triangle", text("Google 登入未完成"), SettingsTone::warning, content_));
    ToneLabel* detail = SettingsForm::caption(message, content_);
    // Selectable, so that the error text can be copied.
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(detail);

    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    // Read once, so that the title and the extra button agree; a later change of the answer
    // redraws the block through canRetryGoogleSignInChanged.
    const bool canRetry = account_.canRetryGoogleSignIn();
    QPushButton* retry = addButton(canRetry ? text("重新嘗試") : text("重新登入"), content_);
    connect(retry, &QPushButton::clicked, this, [this] { account_.retryGoogleSignIn(); });
    row->addWidget(retry);
    if (canRetry) {
        QPushButton* other = addButton(text("使用其他 Google 帳號"), content_);
        connect(other, &QPushButton::clicked, this, [this] { account_.switchGoogleAccount(); });
        row->addWidget(other);
    }
    QPushButton* clear = addButton(text("清除本機登入狀態"), content_);
    // Clearing the local sign-in state is the same store call as signing out.
    connect(clear, &QPushButton::clicked, this, [this] { account_.signOut(); });
    row->addWidget(clear);
    row->addStretch(1);
    column->addLayout(row);
}

// Has no button: nothing the user can press here leaves this state, and the block changes only
// when the store reports another one.
void CloudAccountView::buildUnavailable(const QString& message)
{
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    column->addWidget(new SymbolLabel("person.crop.circle.badge.questionmark", text("Google 登入尚未設定"),
                                      SettingsTone::warning, content_));
    column->addWidget(SettingsForm::caption(message, content_));
    column->addWidget(SettingsForm::caption(text("純本機功能不受影響；設定完成前不會連線到雲端同步服務。"), content_));
}

} // namespace Kelvary
