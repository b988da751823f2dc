#pragma once

// Asks the owner of this computer to prove their presence before a saved host password is revealed or
// copied: through polkit and the desktop's own authentication dialog, or, where no polkit agent runs, by
// re-entering the login password in the application's dialog, checked by PAM. At most one request is open;
// a new request ends the older one, whose completion then never runs.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "Kelvary/Platform/Desktop/DeviceOwnerAuthentication.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

enum class LocalUserAuthenticationError {
    cancelled,
    unavailable,
    denied,
};

using LocalUserAuthenticationResult = Result<void, LocalUserAuthenticationError>;

class LocalUserAuthenticating {
public:
    using Completion = std::function<void(LocalUserAuthenticationResult)>;
    virtual ~LocalUserAuthenticating() = default;
    virtual void authenticate(Completion completion) = 0;
    // Abandons the request in progress: its dialog is withdrawn and its completion never runs.
    virtual void cancel() = 0;
};

// The application's password dialog, shown only where polkit has no agent to ask the user.
class LocalPasswordPrompt {
public:
    static constexpr const char* reason = "查看或複製已儲存的主機登入密碼";
    static constexpr const char* cancelTitle = "取消";

    virtual ~LocalPasswordPrompt() = default;
    // Shows the dialog; `reply` receives the typed password, or nothing when the user cancelled.
    virtual void requestPassword(std::function<void(std::optional<SecretBytes>)> reply) = 0;
    // Closes a dialog that is still open, without calling its reply.
    virtual void dismiss() = 0;
};

class LocalUserAuthentication final : public QObject, public LocalUserAuthenticating {
    Q_OBJECT
public:
    // Any of the three may be missing; with none usable, every request is `unavailable` at once.
    LocalUserAuthentication(std::shared_ptr<PolkitAuthority> polkit, std::shared_ptr<LocalPasswordPrompt> prompt,
                            std::shared_ptr<PamPasswordCheck> pam, QObject* parent = nullptr);
    // Polkit on the system bus, PAM service "corvane", and the given dialog.
    explicit LocalUserAuthentication(std::shared_ptr<LocalPasswordPrompt> prompt = nullptr);
    ~LocalUserAuthentication() override;

    void authenticate(Completion completion) override;
    // With no request open nothing changes.
    void cancel() override;

    bool hasOpenRequest() const { return requestID_.has_value(); }

private:
    enum class Stage { polkit, prompt, pam };
    struct Context {
        Stage stage = Stage::polkit;
        QString cancellationID;
    };

    bool canFallBack() const { return prompt_ && pam_; }
    void invalidate(const Context& context);
    void startFallback(UUID request, Completion completion);
    void finish(UUID request, Completion completion, LocalUserAuthenticationResult result);
    bool isOpen(const UUID& request) const { return requestID_ && *requestID_ == request && context_; }

    std::shared_ptr<PolkitAuthority> polkit_;
    std::shared_ptr<LocalPasswordPrompt> prompt_;
    std::shared_ptr<PamPasswordCheck> pam_;
    std::optional<Context> context_;
    std::optional<UUID> requestID_;
};

} // namespace Kelvary
