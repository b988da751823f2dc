#pragma once

// Any failure of the cloud account's operations, as one value: the HTTP client's own errors, a cancelled
// task, the sign-in client's, the OAuth safeguards', the retry credential's, the loopback listener's, the
// account store's, the configuration's and the local secret store's. Each keeps its own type, so callers tell
// them apart (the account store's transient restore rule, the sync's outcome mapping) and show their texts.

#include <string>
#include <variant>

#include "Kelvary/Models/Cloud/CloudAccountState.h"
#include "Kelvary/Models/Cloud/CloudConfiguration.h"
#include "Kelvary/Models/Cloud/GoogleFirebaseAuthError.h"
#include "Kelvary/Models/Cloud/GoogleSignInRetryCredential.h"
#include "Kelvary/Models/Cloud/LoopbackOAuthError.h"
#include "Kelvary/Models/Cloud/OAuthSecurityError.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultError.h"

namespace Kelvary {

struct CloudError {
    using Value = std::variant<URLLoadingError, TaskCancelled, GoogleFirebaseAuthError, OAuthSecurityError,
                               GoogleSignInRetryError, LoopbackOAuthError, CloudAccountStoreError,
                               CloudConfigurationError, SecretStoreError>;
    Value value;

    CloudError() : value(TaskCancelled{}) {}
    template <typename E, typename = std::enable_if_t<std::is_constructible_v<Value, E&&>>>
    CloudError(E&& error) : value(std::forward<E>(error))
    {
    }

    template <typename E>
    const E* as() const
    {
        return std::get_if<E>(&value);
    }
    template <typename E>
    bool is() const
    {
        return as<E>() != nullptr;
    }

    // A cancelled task (not a cancelled request, which is a URL-loading error).
    bool isTaskCancellation() const { return is<TaskCancelled>(); }

    std::string description() const;
};

} // namespace Kelvary
