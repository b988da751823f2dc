// Saved and typed passwords of an ssh session: which sessions may bind one to their host, when the saved one is
// typed, how a typed one waits for ssh's verdict, and the offer to save it.

#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Sessions/SSHLoginPromptLine.h"
#include "Kelvary/Sessions/SessionTerminal.h"
#include "Kelvary/Sessions/TerminalSession.h"

#include "OndrelView/View/LocalProcessTerminalView.h"

#include <QPointer>

namespace Kelvary {

namespace {

constexpr std::string_view noBoundPasswordNotice = "本次帳號沒有綁定可自動使用的密碼。";
constexpr std::string_view noPromptNotice = "未偵測到密碼提示；為保護密碼，Corvane 已阻止填入。";
constexpr std::string_view noTerminalNotice = "目前沒有可輸入的終端工作階段。";
constexpr std::string_view noSavedPasswordNotice = "這個主機尚未儲存密碼。";

} // namespace

bool TerminalSession::canBindPasswordToProfile() const
{
    return kind_ == TerminalSessionKind::ssh && host_ && username_ && permitsPasswordBinding(sshOrigin_, *host_, *username_);
}

bool TerminalSession::canUseSavedPassword() const
{
    return canBindPasswordToProfile() && hasSavedPassword_;
}

bool TerminalSession::canCapturePasswordForSaving() const
{
    return canBindPasswordToProfile() && connectionLogURL_.has_value();
}

bool TerminalSession::canSafelyUseSavedPassword() const
{
    return canBindPasswordToProfile() && hasSavedPassword_ && isPasswordPromptActive_ && terminalView_;
}

void TerminalSession::passwordPromptStateChanged(bool active)
{
    set(isPasswordPromptActive_, active);
}

void TerminalSession::sshQuestionChanged(std::optional<SSHUserQuestion> question)
{
    // Only ssh's own questions while it connects: once logged in, the line belongs to the remote programs.
    if (kind_ != TerminalSessionKind::ssh || state_ != SessionState::connecting()) question.reset();
    set(sshQuestion_, question);
}

void TerminalSession::userDidType()
{
    set(isPasswordPromptActive_, false);
}

void TerminalSession::loginPasswordCaptureCancelled()
{
    clearPendingPassword();
    set(passwordSaveOfferKind_, std::optional<PasswordSaveOfferKind>());
}

void TerminalSession::passwordChangeStarted()
{
    clearPendingPassword();
    set(passwordSaveOfferKind_, std::optional<PasswordSaveOfferKind>());
}

bool TerminalSession::cursorLineIsOwnLoginPrompt() const
{
    const SessionTerminal* terminal = sessionTerminal();
    if (terminal == nullptr || !host_ || !username_) return false;
    std::vector<std::string> hosts{host_->hostname};
    if (authenticatingHost_) hosts.push_back(*authenticatingHost_);
    return SSHLoginPromptLine::asksForLogin(terminal->textBeforeCursor(), *username_, hosts);
}

void TerminalSession::loginPasswordPromptDetected()
{
    set(isPasswordPromptActive_, true);
    if (!canCapturePasswordForSaving()) return;
    startConnectionMonitor();
    if (hasSavedPassword_ && !loginPasswordPromptPolicy_.didAttemptSavedPassword()) {
        // The view reports prompts only while the terminal does not echo. Whose prompt it is shows on the
        // cursor's line; the log, read first, names the host ssh authenticates to.
        inspectConnectionLog();
        if (cursorLineIsOwnLoginPrompt()) {
            loginPasswordPromptPolicy_.actionAtPrompt(true);
            sendSavedPassword(true);
            return;
        }
        // Another account's prompt (a jump host's, say): the user types that one, and the saved password
        // keeps its one automatic attempt for this login's own prompt.
    }
    if (auto* terminal = sessionTerminal()) terminal->beginLoginPasswordCapture();
    clearPendingPassword();
    set(passwordSaveOfferKind_, std::optional<PasswordSaveOfferKind>());
}

void TerminalSession::sendSavedPassword(bool automatic)
{
    if (!canUseSavedPassword() || !host_) {
        setNotice(std::string(noBoundPasswordNotice));
        return;
    }
    if (!isPasswordPromptActive_) {
        setNotice(std::string(noPromptNotice));
        return;
    }
    if (!terminalView_) {
        setNotice(std::string(noTerminalNotice));
        return;
    }
    // Reading may have to unlock the keyring: it runs on the keychain worker, and the prompt must still be
    // the one of this attempt when the password comes back.
    const UUID attempt = inputAttemptID_;
    passwords().passwordData(host_->id, this,
                             [this, attempt, automatic](KeychainStore::Outcome<std::optional<SecretBytes>> read) {
                                 if (!read.ok()) {
                                     setNotice(read.error().description());
                                     return;
                                 }
                                 if (!read.value()) {
                                     setNotice(std::string(noSavedPasswordNotice));
                                     return;
                                 }
                                 if (attempt != inputAttemptID_ || !isPasswordPromptActive_) {
                                     setNotice(std::string(noPromptNotice));
                                     return;
                                 }
                                 if (!terminalView_) {
                                     setNotice(std::string(noTerminalNotice));
                                     return;
                                 }
                                 typeSavedPassword(std::move(*read.value()), automatic);
                             });
}

void TerminalSession::typeSavedPassword(SecretBytes password, bool automatic)
{
    SecretBytes line(password.size() + 1);
    std::copy(password.view().begin(), password.view().end(), line.data());
    password.clear();
    line.data()[line.size() - 1] = 0x0A;
    set(isPasswordPromptActive_, false);
    // What the user typed at an earlier prompt of this attempt is not what this login will be verified with.
    clearPendingPassword();
    terminalView_->process().send(line.view());
    line.clear();
    setNotice(std::string(automatic ? "已使用儲存的密碼登入。" : "密碼已直接送至目前工作階段。"));
}

void TerminalSession::clearPendingPassword()
{
    // SecretBytes zeroes itself.
    pendingPasswordData_.reset();
}

void TerminalSession::receiveSubmittedLoginPassword(const SecretBytes& password)
{
    if (!canCapturePasswordForSaving() || password.empty()) return;
    clearPendingPassword();
    pendingPasswordData_ = password.duplicate();
    startConnectionMonitor();
}

void TerminalSession::receiveVerifiedChangedPassword(const SecretBytes& password)
{
    if (!canBindPasswordToProfile() || password.empty()) return;
    clearPendingPassword();
    pendingPasswordData_ = password.duplicate();
    set(passwordSaveOfferKind_, std::optional<PasswordSaveOfferKind>(PasswordSaveOfferKind::changedPassword));
    setNotice(std::string("伺服器已確認新密碼生效。"));
}

void TerminalSession::passwordChangeWasRejected()
{
    if (passwordSaveOfferKind_ == PasswordSaveOfferKind::changedPassword) return;
    setNotice(std::string("密碼變更尚未成功，Corvane 沒有更新儲存的密碼。"));
}

void TerminalSession::offerAfterAuthentication(const ObservedSSHAuthentication& observed)
{
    if (observed.kind == ObservedSSHAuthentication::Kind::password) {
        if (pendingPasswordData_ && !pendingPasswordData_->empty()) {
            const PasswordSaveOfferKind offer =
                hasSavedPassword_ ? PasswordSaveOfferKind::replacementLogin : PasswordSaveOfferKind::login;
            set(passwordSaveOfferKind_, std::optional<PasswordSaveOfferKind>(offer));
            setNotice(std::string(offer == PasswordSaveOfferKind::replacementLogin ? "新的登入密碼已由 OpenSSH 驗證成功。"
                                                                                     : "登入密碼已由 OpenSSH 驗證成功。"));
        } else {
            clearPendingPassword();
        }
        return;
    }
    clearPendingPassword();
    if (observed.method == "keyboard-interactive")
        setNotice(std::string("伺服器使用 keyboard-interactive 驗證；為避免誤存一次性密碼，本次不提供儲存。"));
}

void TerminalSession::saveVerifiedPassword()
{
    if (!canBindPasswordToProfile() || !passwordSaveOfferKind_ || !pendingPasswordData_) return;
    const PasswordSaveOfferKind offer = *passwordSaveOfferKind_;
    // Writing the vault may have to unlock the keyring: it runs on the keychain worker, and the offer is
    // gone at once, so that the password is saved once however often the button is pressed meanwhile.
    auto password = std::make_shared<SecretBytes>(std::move(*pendingPasswordData_));
    clearPendingPassword();
    set(passwordSaveOfferKind_, std::optional<PasswordSaveOfferKind>());
    KeychainStore* store = &passwords();
    const UUID hostID = host_->id;
    runThenHandBack(
        keychainWorker(), this,
        [store, password, hostID] {
            auto saved = store->save(*password, hostID);
            password->clear();
            return saved;
        },
        [this, offer](KeychainStore::Outcome<void> saved) {
            if (!saved.ok()) {
                setNotice(saved.error().description());
                return;
            }
            set(hasSavedPassword_, true);
            setNotice(std::string(offer == PasswordSaveOfferKind::login ? "密碼已安全儲存至這台電腦的加密保管庫。"
                                                                        : "新的密碼已安全更新至這台電腦的加密保管庫。"));
        });
}

void TerminalSession::declineVerifiedPassword()
{
    const auto offer = passwordSaveOfferKind_;
    clearPendingPassword();
    set(passwordSaveOfferKind_, std::optional<PasswordSaveOfferKind>());
    setNotice(std::string(offer == PasswordSaveOfferKind::login ? "本次登入密碼未儲存。"
                                                                : "新密碼未寫入 Corvane，本機仍保留原本的儲存密碼。"));
}

} // namespace Kelvary
