#pragma once

// Sends a saved password at most once per connection attempt: the first login prompt gets it, every later
// prompt of the same attempt (after a refused password, say) is left to the user, whose typing is captured.
// A plain value owned by the terminal session; a new attempt starts from a fresh value.

namespace Kelvary {

class LoginPasswordPromptPolicy {
public:
    enum class Action { sendSavedPassword, captureTypedPassword };

    // What to do at a login prompt; choosing to send marks the saved password as tried.
    Action actionAtPrompt(bool hasSavedPassword)
    {
        if (!hasSavedPassword || didAttemptSavedPassword_) return Action::captureTypedPassword;
        didAttemptSavedPassword_ = true;
        return Action::sendSavedPassword;
    }

    bool didAttemptSavedPassword() const { return didAttemptSavedPassword_; }
    void reset() { didAttemptSavedPassword_ = false; }

private:
    bool didAttemptSavedPassword_ = false;
};

} // namespace Kelvary
