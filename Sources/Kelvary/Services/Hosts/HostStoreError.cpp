/*
 * Turns whichever failure a HostStoreError holds into one text. The visitor passes the work on to
 * the held error, or returns its stored description, and needs an overload for each alternative of
 * Value, so a new alternative means a new line here.
 */
#include "Kelvary/Services/Hosts/HostStoreError.h"

namespace Kelvary {

std::string HostStoreError::localizedDescription() const
{
    struct Describe {
        std::string operator()(const FileError& error) const { return error.description(); }
        std::string operator()(const HostValidationError& error) const { return error.localizedDescription(); }
        // The qualifier is required: unqualified, the name would find the member function being
        // defined here, which takes no argument and hides the free functions.
        std::string operator()(GroupStoreError error) const { return Kelvary::localizedDescription(error); }
        std::string operator()(HostGroupMoveError error) const { return Kelvary::localizedDescription(error); }
        std::string operator()(const PasswordStoreFailure& error) const { return error.description; }
        std::string operator()(const InventoryWriteRefusal& error) const { return error.description; }
        std::string operator()(const DecodingError& error) const { return error.localizedDescription(); }
        std::string operator()(HostTransferError error) const { return Kelvary::localizedDescription(error); }
        std::string operator()(const HostTransferEncodingError& error) const { return error.localizedDescription(); }
        std::string operator()(const MetadataSyncFailure& error) const { return error.localizedDescription(); }
    };
    return std::visit(Describe{}, value_);
}

} // namespace Kelvary
