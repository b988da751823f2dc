#pragma once

// What a cloud backend's failed result says, for a test's failure message: the backend error's own text, the
// vault setup error's, or the code of the URL loading error that ended the request; "ok" for a success.

#include <string>
#include <variant>

#include "Kelvary/Models/Sync/Vault/LocalVaultEnvelopeDocument.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"

namespace TestSupport {

inline std::string failureText(const Kelvary::URLLoadingError& error)
{
    return "URL loading error " + std::to_string(error.code);
}

inline std::string failureText(Kelvary::VaultSetupError error)
{
    return Kelvary::localizedDescription(error);
}

template <typename Error>
std::string failureText(const Error& error)
{
    return error.description();
}

template <typename... Errors>
std::string failureText(const std::variant<Errors...>& error)
{
    return std::visit([](const auto& alternative) { return failureText(alternative); }, error);
}

template <typename T, typename Error>
std::string describe(const Kelvary::Result<T, Error>& result)
{
    return result.ok() ? std::string("ok") : failureText(result.error());
}

} // namespace TestSupport
