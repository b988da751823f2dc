/*
 * Asks the desktop user to prove presence, first through polkit and, when polkit gives no verdict,
 * through a password prompt whose answer PAM checks. One request is open at a time: requestID_
 * names it, and context_ records the stage it has reached so that a cancellation withdraws the
 * right dialog. Each asynchronous reply carries the request's ID and is dropped once that request
 * is no longer open. A request that is cancelled or replaced therefore never has its completion
 * called.
 */
#include "Kelvary/Services/Credentials/LocalUserAuthentication.h"

#include <QPointer>

namespace Kelvary {

namespace {

LocalUserAuthenticationResult resultOf(DeviceOwnerCheckOutcome outcome)
{
    switch (outcome) {
    case DeviceOwnerCheckOutcome::authorized: return {};
    case DeviceOwnerCheckOutcome::cancelled: return fail(LocalUserAuthenticationError::cancelled);
    case DeviceOwnerCheckOutcome::noAgent:
    case DeviceOwnerCheckOutcome::unavailable: return fail(LocalUserAuthenticationError::unavailable);
    // Denial leaves the switch for the shared return, so a value outside the listed cases also
    // counts as denied and never as success.
    case DeviceOwnerCheckOutcome::denied: break;
    }
    return fail(LocalUserAuthenticationError::denied);
}

} // namespace

LocalUserAuthentication::LocalUserAuthentication(std::shared_ptr<PolkitAuthority> polkit,
                                                 std::shared_ptr<LocalPasswordPrompt> prompt,
                                                 std::shared_ptr<PamPasswordCheck> pam, QObject* parent)
    : QObject(parent), polkit_(std::move(polkit)), prompt_(std::move(prompt)), pam_(std::move(pam))
{
}

LocalUserAuthentication::LocalUserAuthentication(std::shared_ptr<LocalPasswordPrompt> prompt)
    : LocalUserAuthentication(PolkitAuthority::onSystemBus(), std::move(prompt),
                              std::make_shared<PamPasswordCheck>())
{
}

LocalUserAuthentication::~LocalUserAuthentication()
{
    // A desktop dialog must not outlive the object that asked for it; its reply is dropped either way.
    if (context_) invalidate(*context_);
}

void LocalUserAuthentication::invalidate(const Context& context)
{
    switch (context.stage) {
    case Stage::polkit:
        if (polkit_) polkit_->cancel(context.cancellationID);
        break;
    case Stage::prompt:
        if (prompt_) prompt_->dismiss();
        break;
    case Stage::pam:
        break; // the check finishes on its worker and its outcome is dropped
    }
}

void LocalUserAuthentication::cancel()
{
    // Both fields are cleared before the dialog is withdrawn, so a reply that the withdrawal itself provokes
    // already finds no open request and is dropped.
    auto taken = std::exchange(context_, std::nullopt);
    requestID_.reset();
    if (taken) invalidate(*taken);
}

void LocalUserAuthentication::authenticate(Completion completion)
{
    // A new call replaces the open one: if B starts while A waits, A's late reply carries A's ID,
    // no longer matches and is ignored.
    cancel();

    const bool polkitUsable = polkit_ && polkit_->isReachable();
    if (!polkitUsable && !canFallBack()) {
        // With neither route usable the completion runs before this call returns, and no request
        // is left open.
        completion(fail(LocalUserAuthenticationError::unavailable));
        return;
    }

    const UUID request = UUID::random();
    requestID_ = request;
    if (!polkitUsable) {
        context_ = Context{Stage::prompt, {}};
        startFallback(request, std::move(completion));
        return;
    }

    // The request's ID doubles as polkit's cancellation handle, which invalidate() later passes
    // back to withdraw this very check.
    context_ = Context{Stage::polkit, QString::fromStdString(request.lowercaseString())};
    QPointer<LocalUserAuthentication> self(this);
    polkit_->check(context_->cancellationID, [self, request, completion = std::move(completion)](DeviceOwnerCheckOutcome outcome) {
        if (!self || !self->isOpen(request)) return;
        // Only a missing verdict leads to the password prompt. A denial or a cancellation from
        // polkit is final, so the prompt is no second chance after a refusal.
        const bool needsFallback = outcome == DeviceOwnerCheckOutcome::noAgent
                                   || outcome == DeviceOwnerCheckOutcome::unavailable;
        if (needsFallback && self->canFallBack()) {
            // The stage moves on before the prompt opens, so that cancel() dismisses the prompt
            // instead of cancelling the finished polkit check.
            self->context_ = Context{Stage::prompt, {}};
            self->startFallback(request, completion);
            return;
        }
        self->finish(request, completion, resultOf(outcome));
    });
}

void LocalUserAuthentication::startFallback(UUID request, Completion completion)
{
    QPointer<LocalUserAuthentication> self(this);
    prompt_->requestPassword([self, request, completion](std::optional<SecretBytes> password) mutable {
        if (!self || !self->isOpen(request)) return;
        // Only an absent value means the user cancelled; an empty password that is present still
        // goes to PAM.
        if (!password) {
            self->finish(request, completion, fail(LocalUserAuthenticationError::cancelled));
            return;
        }
        self->context_ = Context{Stage::pam, {}};
        // An unavailable outcome ends as denied here, whereas the same outcome from polkit without
        // a fallback is reported as unavailable.
        self->pam_->checkAsync(self, std::move(*password), [self, request, completion](DeviceOwnerCheckOutcome outcome) {
            if (!self || !self->isOpen(request)) return;
            // A password PAM could not check at all is still no proof of presence.
            self->finish(request, completion, outcome == DeviceOwnerCheckOutcome::authorized
                                                  ? LocalUserAuthenticationResult()
                                                  : resultOf(outcome == DeviceOwnerCheckOutcome::cancelled
                                                                 ? outcome
                                                                 : DeviceOwnerCheckOutcome::denied));
        });
    });
}

void LocalUserAuthentication::finish(UUID request, Completion completion, LocalUserAuthenticationResult result)
{
    if (!isOpen(request)) return;
    // The state is cleared before the completion runs, so the completion may start a new request
    // without having it wiped afterwards.
    requestID_.reset();
    context_.reset();
    completion(std::move(result));
}

} // namespace Kelvary
