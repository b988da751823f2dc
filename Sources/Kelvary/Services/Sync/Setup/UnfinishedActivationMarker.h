#pragma once

// That this computer began switching sync on for an account and has not seen it through: a small file in the
// sync folder, "activation-<owner digest>.json", written once the vault is in place here and in the cloud (so
// that nothing more needs the user's passphrase) and removed when the switch is on, or when the activation
// ended in a way the user must decide about. A file that is there at a start tells that the application ended
// in the middle; its content is only what it is for.

#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"

#include <string>

namespace Kelvary {

class UnfinishedActivationMarker {
public:
    explicit UnfinishedActivationMarker(std::string syncFolder) : folder_(std::move(syncFolder)) {}

    std::string fileURL(const std::string& ownerUID) const;
    // Whether an activation for the account was begun and not finished; a file in any form counts.
    bool contains(const std::string& ownerUID) const;
    Result<void, FileError> save(const std::string& ownerUID) const;
    // Nothing to remove is no failure.
    Result<void, FileError> remove(const std::string& ownerUID) const;

private:
    std::string folder_;
};

} // namespace Kelvary
