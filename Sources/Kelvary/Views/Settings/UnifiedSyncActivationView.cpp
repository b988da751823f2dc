/*
 * Turns the setup store's current state into what the sheet shows, and button clicks back into
 * store calls. Each stateChanged reaches followStore, which either refreshes the footer alone or
 * has rebuild replace the content and then the footer. Typing and the two check boxes change only
 * the view's own fields and flags; refreshFooter weighs these together with the store's state to
 * decide which buttons are enabled. Typed secrets are cleared before the content is replaced and
 * before the store is handed them, and a key ticked as saved is confirmed to the store before the
 * store is reset.
 */
#include "Kelvary/Views/Settings/UnifiedSyncActivationView.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SecretText.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Settings/RecoveryKeyView.h"
#include "Kelvary/Views/Settings/SettingsForm.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Kelvary {

using SheetStyle::text;
namespace States = UnifiedSyncSetupStates;

namespace {

constexpr int padding = 26;
constexpr int spacing = 20;
constexpr int headerSymbolSide = 34;
// A ratio to the body font, not a fixed size: a body of 13 gives a title of 22, and a larger
// system font enlarges both.
constexpr double titleScale = 22.0 / 13.0;

QFont headlineFont(const QFont& body)
{
    return SheetStyle::scaledFont(body, 1.0, QFont::DemiBold);
}

// Whether the typed text holds fewer than the user-perceived characters the passphrase needs; counted on a
// copy of its bytes that is wiped at once.
bool isTooShort(const QString& typed)
{
    QByteArray bytes = typed.toUtf8();
    // The limit is one below the minimum: with a minimum of 12 the question is "at most 11?", so
    // 11 characters are too short and 12 are enough.
    const bool tooShort = hasAtMostCharacters(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                              UnifiedSyncActivationView::minimumPassphraseCharacters - 1);
    secureZero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return tooShort;
}

// Equal as Unicode text: the same under canonical equivalence (composed and decomposed accents alike), case
// kept. The normalised copies are wiped unless they are the typed text itself.
bool sameText(const QString& first, const QString& second)
{
    if (first == second) return true;
    // An accented letter typed as one code point (U+00E9) and as a letter plus accent (U+0065
    // U+0301) fails the plain comparison above, but both become U+00E9 here and match.
    QString normalizedFirst = first.normalized(QString::NormalizationForm_C);
    QString normalizedSecond = second.normalized(QString::NormalizationForm_C);
    const bool same = normalizedFirst == normalizedSecond;
    // Text that is already normalised, such as plain ASCII, can come back sharing the caller's
    // buffer; only a buffer made here is this function's to wipe.
    if (!normalizedFirst.isSharedWith(first)) SecretText::wipe(normalizedFirst);
    if (!normalizedSecond.isSharedWith(second)) SecretText::wipe(normalizedSecond);
    return same;
}

QLineEdit* secureField(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    // The placeholder vanishes once something is typed, so the same words are also the accessible
    // name; code that changes one has to change the other, as showPassphraseTexts does.
    field->setAccessibleName(placeholder);
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                               Qt::ImhHiddenText);
    return field;
}

} // namespace

UnifiedSyncActivationView::UnifiedSyncActivationView(UnifiedSyncSetupStore& setupStore, Stores stores, QWidget* parent)
    : SettingsSheet(parent), setupStore_(setupStore), stores_(stores)
{
    setObjectName(QStringLiteral("unifiedSyncActivation"));
    setWindowTitle(text("啟用跨裝置同步"));
    setFixedSize(sheetWidth, sheetHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);

    layout->addLayout(SettingsForm::sheetHeader(
        {"arrow.triangle.2.circlepath.icloud.fill", headerSymbolSide, text("啟用跨裝置同步"), titleScale,
         text("主機、群組、密碼與已結束連線紀錄會一起同步；私鑰檔案與 known_hosts 保留在本機。"), SheetStyle::calloutScale},
        this));

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    layout->addWidget(divider);

    // The two slots stay for the life of the sheet, and only the widget inside each is swapped.
    // This keeps the content above the stretch and the footer below it however often either is
    // rebuilt.
    contentSlot_ = new QVBoxLayout();
    contentSlot_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(contentSlot_);
    layout->addStretch(1);
    // 8 - 20 = -12: the negative spacer takes back part of the layout's own spacing of 20, leaving
    // 8 as the least gap above the footer.
    layout->addSpacing(8 - spacing);
    footerSlot_ = new QHBoxLayout();
    footerSlot_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(footerSlot_);

    // Builds the first content directly, since the state may have been set before the sheet
    // existed and no signal would follow. shownIndex_ starts at -1, which matches no state, so
    // this call cannot take the shortcut for a repeated state.
    followStore();
    connect(&setupStore_, &UnifiedSyncSetupStore::stateChanged, this, &UnifiedSyncActivationView::followStore);
}

UnifiedSyncActivationView::~UnifiedSyncActivationView()
{
    // The fields are child widgets that the base class destroys after this body has run, so this
    // is the last point at which what was typed can be wiped through them.
    clearFields();
}

// Decides both whether "啟用同步" is enabled and whether activate goes ahead. A passphrase of 12
// characters is enough to open an existing vault; creating one also needs a matching second entry,
// and a missing confirmation field counts as no match.
bool UnifiedSyncActivationView::passphraseIsValid() const
{
    if (!passphrase_) return false;
    const auto* awaiting = std::get_if<States::AwaitingPassphrase>(&setupStore_.state());
    // The recovery key's form is the vault's to judge, with its own text when it is wrong.
    if (usesRecoveryKey_) return awaiting && awaiting->mode == UnifiedSyncSetupMode::restore && !passphrase_->text().isEmpty();
    if (isTooShort(passphrase_->text())) return false;
    if (!awaiting) return false;
    if (awaiting->mode == UnifiedSyncSetupMode::restore) return true;
    return confirmation_ && sameText(passphrase_->text(), confirmation_->text());
}

bool UnifiedSyncActivationView::preventsInteractiveDismiss() const
{
    const UnifiedSyncSetupState& state = setupStore_.state();
    // Idle shows the same progress text as Checking but does not hold the sheet open.
    if (std::holds_alternative<States::Working>(state) || std::holds_alternative<States::Checking>(state)) return true;
    return keyAwaitsConfirmation();
}

// Returns null both when the state is not one of the three and when it is but carries no key. The
// pointer leads into the store's own state, so it must be used at once and not kept across a call
// that may change that state.
const SecretBytes* UnifiedSyncActivationView::shownRecoveryKey() const
{
    const UnifiedSyncSetupState& state = setupStore_.state();
    const std::optional<SecretBytes>* key = nullptr;
    if (const auto* completed = std::get_if<States::Completed>(&state)) key = &completed->recoveryKey;
    if (const auto* failed = std::get_if<States::Failed>(&state)) key = &failed->recoveryKey;
    if (const auto* adoption = std::get_if<States::NeedsCloudAdoption>(&state)) key = &adoption->recoveryKey;
    return key && *key ? &**key : nullptr;
}

bool UnifiedSyncActivationView::keyAwaitsConfirmation() const
{
    // With no key on screen there is nothing to wait for, whatever the flag says, so an activation
    // that opened an existing vault is never held up here.
    return shownRecoveryKey() != nullptr && !recoveryKeySaved_;
}

QList<QPushButton*> UnifiedSyncActivationView::footerButtons() const
{
    // Children are listed in the order they were created, and buildFooter creates its buttons from
    // leading to trailing, which gives the order promised. A replaced footer awaiting deletion is
    // not searched.
    return footer_ ? footer_->findChildren<QPushButton*>() : QList<QPushButton*>();
}

QPushButton* UnifiedSyncActivationView::footerButton(const QString& title) const
{
    for (QPushButton* button : footerButtons()) {
        if (button->text() == title) return button;
    }
    return nullptr;
}

QStringList UnifiedSyncActivationView::contentTexts() const
{
    QStringList texts;
    if (!content_) return texts;
    for (const QLabel* label : content_->findChildren<QLabel*>()) {
        // Visibility is asked relative to the content, so a hidden hint or warning is left out
        // while the answer stays the same even if the sheet itself is not on screen.
        if (label->isVisibleTo(content_) && !label->text().isEmpty()) texts.append(label->text());
    }
    return texts;
}

void UnifiedSyncActivationView::followStore()
{
    const UnifiedSyncSetupState& state = setupStore_.state();
    const auto* awaiting = std::get_if<States::AwaitingPassphrase>(&state);
    const bool create = awaiting && awaiting->mode == UnifiedSyncSetupMode::create;
    // Only the awaiting state takes this shortcut. A second Working state has the same index but
    // may carry a new message, so it has to be rebuilt; a change between create and restore also
    // rebuilds, because the two forms have different fields.
    if (awaiting && shownIndex_ == static_cast<int>(state.index()) && shownCreate_ == create) {
        refreshFooter();
        return;
    }
    shownIndex_ = static_cast<int>(state.index());
    shownCreate_ = create;
    rebuild();
}

void UnifiedSyncActivationView::rebuild()
{
    // Has to come first: passphrase_ and confirmation_ still lead to the old fields here, and
    // buildPassphrase is about to point them at new ones.
    clearFields();
    if (content_) {
        // Deletion waits for the event loop, because the state change may have been set off from a
        // signal of a widget in here. Hiding at once keeps the old content from showing beside the
        // new.
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    contentSlot_->addWidget(content_);
    // These plain pointers would dangle once the old content is deleted, and most builders set
    // only a few of them. The two field pointers are QPointers and become null by themselves.
    passphraseStatus_ = nullptr;
    passphraseWarning_ = nullptr;
    heading_ = nullptr;
    progressText_ = nullptr;
    recoveryKey_ = nullptr;
    recoveryKeySavedBox_ = nullptr;
    recoveryKeyToggle_ = nullptr;
    explanation_ = nullptr;
    // A newly built form begins with the passphrase, in step with its new, unticked check box.
    usesRecoveryKey_ = false;

    const UnifiedSyncSetupState& state = setupStore_.state();
    if (std::holds_alternative<States::Idle>(state) || std::holds_alternative<States::Checking>(state)) {
        buildProgress(text("正在檢查這個 Google 帳戶的同步設定…"));
    } else if (const auto* awaiting = std::get_if<States::AwaitingPassphrase>(&state)) {
        buildPassphrase(awaiting->mode == UnifiedSyncSetupMode::create);
    } else if (const auto* working = std::get_if<States::Working>(&state)) {
        buildProgress(QString::fromStdString(working->message));
    } else if (std::holds_alternative<States::Completed>(state)) {
        buildSuccess();
    } else if (const auto* failed = std::get_if<States::Failed>(&state)) {
        buildFailure(QString::fromStdString(failed->message));
    } else {
        // Takes every state not named above, so a case added to the store's states would show the
        // adoption offer until it gets a branch of its own.
        buildAdoption();
    }
    // A vault this activation created shows its key in every end state, until the user has saved it.
    if (shownRecoveryKey()) buildRecoveryKeyRows(*shownRecoveryKey());
    // Shown with everything in it at once, not at the next turn of the event loop.
    content_->show();
    // Comes last because its closing refreshFooter judges the fields just built. Until it runs,
    // prominent_ and cancel_ still point into the previous footer, which is kept alive until then,
    // so the refresh that buildPassphrase triggers is harmless.
    buildFooter();
}

void UnifiedSyncActivationView::buildProgress(const QString& message)
{
    // The cast holds because rebuild gives content_ a QVBoxLayout before it calls a builder; the
    // other builders rely on the same.
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    auto* busy = new QProgressBar(content_);
    // An empty range turns the bar into a busy indicator, as the store reports texts and no
    // percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 8);
    row->addWidget(busy, 0, Qt::AlignVCenter);
    progressText_ = SheetStyle::plainLabel(message, content_);
    progressText_->setFont(headlineFont(font()));
    row->addWidget(progressText_, 1);
    column->addLayout(row);
    auto* note = new ToneLabel(text("這段流程會在背景自動完成，請先不要關閉視窗。"), SettingsTone::secondary, content_);
    note->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    column->addWidget(note);
}

void UnifiedSyncActivationView::buildPassphrase(bool create)
{
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    heading_ = SheetStyle::plainLabel(create ? text("建立同步密語") : text("輸入同步密語"), content_);
    heading_->setFont(headlineFont(font()));
    column->addWidget(heading_);
    explanation_ = new ToneLabel(create ? text("這組密語會保護新建立的端對端加密主金鑰。")
                                        : text("使用原本的同步密語，安全取回這個帳戶的端對端加密主金鑰。"),
                                 SettingsTone::secondary, content_);
    column->addWidget(explanation_);
    passphrase_ = secureField(text("同步密語"), content_);
    passphrase_->setObjectName(QStringLiteral("passphrase"));
    column->addWidget(passphrase_);
    // Each keystroke, in either field, compares the entries again and re-evaluates the footer's
    // main button.
    connect(passphrase_, &QLineEdit::textChanged, this, &UnifiedSyncActivationView::refreshPassphraseStatus);
    if (create) {
        confirmation_ = secureField(text("再次輸入同步密語"), content_);
        confirmation_->setObjectName(QStringLiteral("confirmation"));
        column->addWidget(confirmation_);
        connect(confirmation_, &QLineEdit::textChanged, this, &UnifiedSyncActivationView::refreshPassphraseStatus);
    }
    passphraseWarning_ = new SymbolLabel("exclamationmark.triangle", text("兩次輸入的同步密語不相同。"),
                                         SettingsTone::warning, content_);
    passphraseWarning_->textLabel()->setFont(SheetStyle::scaledFont(font(), SheetStyle::captionScale));
    column->addWidget(passphraseWarning_);
    passphraseStatus_ = SettingsForm::caption(
        text("至少 12 個字元，區分大小寫，可使用空格與特殊符號。密語只在這台電腦處理，不會傳到雲端。"), content_);
    column->addWidget(passphraseStatus_);
    if (!create) buildRecoveryKeyEntry();
    // Needs both the warning and the hint to exist, since it returns early otherwise. It hides the
    // warning, which would else be visible on an untouched form.
    refreshPassphraseStatus();
    passphrase_->setFocus();
}

void UnifiedSyncActivationView::buildRecoveryKeyEntry()
{
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    recoveryKeyToggle_ = new QCheckBox(text("忘記同步密語？改用復原金鑰"), content_);
    recoveryKeyToggle_->setObjectName(QStringLiteral("useRecoveryKey"));
    connect(recoveryKeyToggle_, &QCheckBox::toggled, this, &UnifiedSyncActivationView::setUsesRecoveryKey);
    column->addWidget(recoveryKeyToggle_);
}

// Reached from the check box and from callers alike, and ignored where there is no check box, that
// is, outside the restore form.
void UnifiedSyncActivationView::setUsesRecoveryKey(bool recoveryKey)
{
    if (!recoveryKeyToggle_ || usesRecoveryKey_ == recoveryKey) return;
    // Set before the box is touched: setChecked emits toggled, which enters this method again, and
    // the nested call then finds the flag already equal and returns. Set afterwards, the two would
    // call each other and the fields would be cleared twice.
    usesRecoveryKey_ = recoveryKey;
    if (recoveryKeyToggle_->isChecked() != recoveryKey) recoveryKeyToggle_->setChecked(recoveryKey);
    // What was typed for the one is never offered as the other.
    clearFields();
    showPassphraseTexts();
    refreshPassphraseStatus();
    passphrase_->setFocus();
}

// Rewords the existing widgets instead of rebuilding, so the check box and the layout stay in
// place. The passphrase wording repeats that of buildPassphrase, so a change to one set must be
// made in both or the text will differ after switching back and forth.
void UnifiedSyncActivationView::showPassphraseTexts()
{
    struct Texts {
        const char* heading;
        const char* explanation;
        const char* field;
        const char* hint;
    };
    static constexpr Texts passphrase{
        "輸入同步密語", "使用原本的同步密語，安全取回這個帳戶的端對端加密主金鑰。", "同步密語",
        "至少 12 個字元，區分大小寫，可使用空格與特殊符號。密語只在這台電腦處理，不會傳到雲端。"};
    static constexpr Texts recoveryKey{
        "輸入復原金鑰", "使用建立保管庫時保存的一次性復原金鑰，安全取回這個帳戶的端對端加密主金鑰。", "復原金鑰",
        "請貼上完整的復原金鑰，包括開頭的 CORVANE-R1-。金鑰只在這台電腦處理，不會傳到雲端。"};
    const Texts& shown = usesRecoveryKey_ ? recoveryKey : passphrase;
    heading_->setText(text(shown.heading));
    explanation_->setText(text(shown.explanation));
    passphrase_->setPlaceholderText(text(shown.field));
    passphrase_->setAccessibleName(text(shown.field));
    passphraseStatus_->setText(text(shown.hint));
}

void UnifiedSyncActivationView::refreshPassphraseStatus()
{
    if (!passphraseStatus_ || !passphraseWarning_) return;
    // The warning tells two differing entries apart, whatever their length.
    const bool differ = confirmation_ && passphrase_ && !confirmation_->text().isEmpty() &&
                        !sameText(passphrase_->text(), confirmation_->text());
    passphraseWarning_->setVisible(differ);
    passphraseStatus_->setVisible(!differ);
    refreshFooter();
}

void UnifiedSyncActivationView::buildSuccess()
{
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    auto* done = new SymbolLabel("checkmark.shield.fill", text("跨裝置同步已成功啟用"), SettingsTone::success, content_);
    done->textLabel()->setFont(headlineFont(font()));
    column->addWidget(done);
    column->addWidget(new ToneLabel(text("Corvane 已完成保管庫、雲端封套、首次資料合併、密碼同步與回讀驗證。"
                                         "之後會在本機變更、App 回到前景及定期檢查時自動同步。"),
                                    SettingsTone::secondary, content_));
    const auto* completed = std::get_if<States::Completed>(&setupStore_.state());
    // A success may come with a notice, shown in the warning tone below the success text; without
    // one no row is added.
    if (completed != nullptr && completed->notice) {
        auto* notice = new SymbolLabel("exclamationmark.triangle", QString::fromStdString(*completed->notice),
                                       SettingsTone::warning, content_);
        notice->setObjectName(QStringLiteral("completionNotice"));
        column->addWidget(notice);
    }
}

void UnifiedSyncActivationView::buildRecoveryKeyRows(const SecretBytes& key)
{
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    QLabel* heading = SheetStyle::plainLabel(text("請保存這把一次性復原金鑰"), content_);
    heading->setFont(headlineFont(font()));
    column->addWidget(heading);
    recoveryKey_ = new RecoveryKeyView(key, content_);
    column->addWidget(recoveryKey_);
    recoveryKeySavedBox_ = new QCheckBox(text("我已確認復原金鑰保存完整。"), content_);
    // Done before the connect, so that carrying the flag over to a new box does not run the
    // handler.
    recoveryKeySavedBox_->setChecked(recoveryKeySaved_);
    connect(recoveryKeySavedBox_, &QCheckBox::toggled, this, [this](bool saved) {
        recoveryKeySaved_ = saved;
        // The tick is what releases the buttons held by keyAwaitsConfirmation, and unticking holds
        // them again. The store hears nothing yet; letSavedKeyGo tells it when a button is
        // pressed.
        refreshFooter();
    });
    column->addWidget(recoveryKeySavedBox_);
    column->addWidget(SettingsForm::caption(text("復原金鑰只顯示這一次，不會自動複製或上傳。"), content_));
}

void UnifiedSyncActivationView::buildFailure(const QString& message)
{
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    column->setSpacing(12);
    auto* heading = new SymbolLabel("exclamationmark.triangle.fill", text("同步尚未啟用"), SettingsTone::warning, content_);
    heading->textLabel()->setFont(headlineFont(font()));
    column->addWidget(heading);
    auto* detail = new ToneLabel(message, SettingsTone::secondary, content_);
    // Lets the user select and copy the store's message.
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(detail);
    column->addWidget(SettingsForm::caption(text("開關仍保持關閉，Corvane 沒有把未驗證的設定視為同步成功。"), content_));
}

void UnifiedSyncActivationView::buildAdoption()
{
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    auto* heading = new SymbolLabel("arrow.triangle.branch", text("這台電腦留有較舊的本機資料"), SettingsTone::warning, content_);
    heading->textLabel()->setFont(headlineFont(font()));
    column->addWidget(heading);
    column->addWidget(new ToneLabel(text("同一個 Google 帳號的雲端保管庫已有不同版本的主機或群組。這通常發生在安裝正式版前曾使用測試版本。"),
                                    SettingsTone::secondary, content_));
    auto* advice = new SymbolLabel("externaldrive.badge.timemachine",
                                   text("建議採用雲端資料完成這台電腦的首次同步。Corvane 會先備份本機主機與群組，保留可沿用的本機私鑰路徑；"
                                        "相同主機的密碼若不同，將採用雲端版本。"),
                                   SettingsTone::primary, content_);
    advice->textLabel()->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    column->addWidget(advice);
    column->addWidget(SettingsForm::caption(text("這個動作不會用這台電腦的舊主機資料覆蓋雲端版本。"), content_));
}

QPushButton* UnifiedSyncActivationView::addFooterButton(const QString& title, bool prominent)
{
    auto* button = new QPushButton(title, footer_);
    // Push buttons in a dialog are auto-default, so Enter could press "取消" when it has the focus.
    // With this off, Enter goes to the prominent button alone, and does nothing while that one is
    // disabled.
    button->setAutoDefault(false);
    if (prominent) {
        button->setDefault(true);
        prominent_ = button;
    }
    // Buttons are placed in the order of the calls, which is why callers add the stretch between
    // "取消" and the prominent button.
    footer_->layout()->addWidget(button);
    return button;
}

void UnifiedSyncActivationView::buildFooter()
{
    if (footer_) {
        footer_->hide();
        // The click that led here may come from a button in this very footer, whose handler is
        // still running, so it must not be deleted on the spot.
        footer_->deleteLater();
    }
    footer_ = new QWidget(this);
    auto* row = new QHBoxLayout(footer_);
    row->setContentsMargins(0, 0, 0, 0);
    footerSlot_->addWidget(footer_);
    // Not every state has these buttons; null tells refreshFooter to leave them alone, where an
    // old pointer would lead into the deleted footer.
    prominent_ = nullptr;
    cancel_ = nullptr;

    const UnifiedSyncSetupState& state = setupStore_.state();
    const auto addCancel = [this] {
        cancel_ = addFooterButton(text("取消"), false);
        connect(cancel_, &QPushButton::clicked, this, &UnifiedSyncActivationView::cancel);
    };
    if (std::holds_alternative<States::AwaitingPassphrase>(state)) {
        addCancel();
        row->addStretch(1);
        connect(addFooterButton(text("啟用同步"), true), &QPushButton::clicked, this, &UnifiedSyncActivationView::activate);
    } else if (std::holds_alternative<States::Completed>(state)) {
        row->addStretch(1);
        connect(addFooterButton(text("完成"), true), &QPushButton::clicked, this, &UnifiedSyncActivationView::finish);
    } else if (std::holds_alternative<States::Failed>(state)) {
        addCancel();
        row->addStretch(1);
        connect(addFooterButton(text("重新開始"), true), &QPushButton::clicked, this, &UnifiedSyncActivationView::restart);
    } else if (std::holds_alternative<States::NeedsCloudAdoption>(state)) {
        addCancel();
        row->addStretch(1);
        connect(addFooterButton(text("使用雲端資料並啟用同步"), true), &QPushButton::clicked, this,
                &UnifiedSyncActivationView::adopt);
    } else {
        // Idle, Checking and Working offer no button at all: the user can only wait for the next
        // state.
        row->addStretch(1);
    }
    footer_->show();
    refreshFooter();
}

void UnifiedSyncActivationView::refreshFooter()
{
    const UnifiedSyncSetupState& state = setupStore_.state();
    // While a passphrase is awaited only the main button depends on the input; "取消" stays enabled
    // as it was created.
    if (prominent_ && std::holds_alternative<States::AwaitingPassphrase>(state)) {
        prominent_->setEnabled(passphraseIsValid());
        return;
    }
    // Until the key is saved, nothing that would let it go: "完成", and after a failure "取消" and
    // "重新開始". The adoption carries the key on to its own end, so it stays available.
    const bool keyPending = keyAwaitsConfirmation();
    if (prominent_ && !std::holds_alternative<States::NeedsCloudAdoption>(state)) prominent_->setEnabled(!keyPending);
    // After a failure with an unsaved key both buttons are disabled, and ticking the box enables
    // both. In the adoption state only "取消" waits for the tick.
    if (cancel_) cancel_->setEnabled(!keyPending);
}

void UnifiedSyncActivationView::clearFields()
{
    if (passphrase_) SecretText::clear(*passphrase_);
    if (confirmation_) SecretText::clear(*confirmation_);
}

void UnifiedSyncActivationView::activate()
{
    // Checked again here, so the method does not depend on the button having been disabled in
    // time.
    if (!passphraseIsValid()) return;
    QByteArray typed = passphrase_->text().toUtf8();
    SecretBytes secret = SecretBytes::fromString(std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())));
    // This UTF-8 copy is separate from the field's text, so clearing the fields would not reach
    // it; it is wiped by hand as soon as the secret is made.
    secureZero(typed.data(), static_cast<std::size_t>(typed.size()));
    // Both fields are empty before the store sees the secret, and stay so whatever it answers.
    clearFields();
    using Credential = VaultSetupStore::RestoreCredential;
    // usesRecoveryKey_ is still that of the form, as clearing the fields leaves it alone. A state
    // change reported during this call rebuilds the sheet and resets it, so nothing of the form is
    // read afterwards.
    setupStore_.activate(Credential{usesRecoveryKey_ ? Credential::Kind::recoveryKey : Credential::Kind::passphrase,
                                    std::move(secret)},
                         &stores_.hostStore, &stores_.settings, &stores_.accountStore, &stores_.vaultSetupStore);
}

void UnifiedSyncActivationView::letSavedKeyGo()
{
    // Does nothing without a key or without the tick. It looks the key up in the store's current
    // state, so callers run it before they reset the store or start the adoption.
    if (shownRecoveryKey() && recoveryKeySaved_) setupStore_.confirmRecoveryKeySaved();
}

void UnifiedSyncActivationView::cancel()
{
    clearFields();
    letSavedKeyGo();
    setupStore_.reset();
    dismiss();
}

void UnifiedSyncActivationView::finish()
{
    // No fields to clear here: the rebuild that brought up the success content already did so.
    letSavedKeyGo();
    setupStore_.reset();
    dismiss();
}

void UnifiedSyncActivationView::restart()
{
    clearFields();
    letSavedKeyGo();
    setupStore_.reset();
    // The sheet stays open; the states that follow from the new check reach it through followStore
    // like those of the first run.
    setupStore_.prepare(&stores_.accountStore);
}

void UnifiedSyncActivationView::adopt()
{
    // A key already confirmed is not shown again when the adoption completes.
    letSavedKeyGo();
    // May run with the key still unsaved: letSavedKeyGo then leaves it with the store, and its
    // rows are built again in the state that follows if that state carries it.
    setupStore_.adoptCloudData(&stores_.hostStore, &stores_.settings, &stores_.accountStore, &stores_.vaultSetupStore);
}

} // namespace Kelvary
