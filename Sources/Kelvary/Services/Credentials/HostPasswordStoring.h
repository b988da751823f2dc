#pragma once

// Where the host store keeps a host's saved password, keyed by the host identifier: the local secret vault
// in the application, an in-memory stand-in in tests. Failures carry the description the user is shown.

#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <string>

namespace Kelvary {

class HostPasswordStoring {
public:
    virtual ~HostPasswordStoring() = default;

    virtual Result<void, std::string> savePassword(const SecretBytes& password, const UUID& hostID) = 0;
    // True when a saved password was removed.
    virtual Result<bool, std::string> deletePassword(const UUID& hostID) = 0;
};

} // namespace Kelvary
