#pragma once

// Everything a host store operation can fail with: a refused profile, a group-tree rule, a host move, the
// inventory file, the password store, the store's refusal to overwrite an inventory it could not read, an
// import or export of host data, or an inventory from cloud sync that may not replace this one.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Hosts/GroupStoreError.h"
#include "Kelvary/Models/Hosts/HostValidationError.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Models/Transfer/HostTransferError.h"
#include "Kelvary/Platform/Files/PrivateFile.h"

#include <string>
#include <variant>

namespace Kelvary {

struct PasswordStoreFailure {
    std::string description;
};

// The inventory on disk could not be read, or was written by a newer version, or belongs to another running
// instance: nothing is written over it until the user has dealt with it.
struct InventoryWriteRefusal {
    std::string description;
};

class HostStoreError {
public:
    using Value = std::variant<FileError, HostValidationError, GroupStoreError, HostGroupMoveError, PasswordStoreFailure,
                               InventoryWriteRefusal, DecodingError, HostTransferError, HostTransferEncodingError,
                               MetadataSyncFailure>;

    HostStoreError() = default;
    HostStoreError(FileError error) : value_(std::move(error)) {}
    HostStoreError(HostValidationError error) : value_(std::move(error)) {}
    HostStoreError(GroupStoreError error) : value_(error) {}
    HostStoreError(HostGroupMoveError error) : value_(error) {}
    HostStoreError(PasswordStoreFailure error) : value_(std::move(error)) {}
    HostStoreError(InventoryWriteRefusal error) : value_(std::move(error)) {}
    HostStoreError(DecodingError error) : value_(std::move(error)) {}
    HostStoreError(HostTransferError error) : value_(error) {}
    HostStoreError(HostTransferEncodingError error) : value_(error) {}
    HostStoreError(MetadataSyncFailure error) : value_(std::move(error)) {}

    const Value& value() const { return value_; }
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&value_);
    }
    std::string localizedDescription() const;

private:
    Value value_;
};

} // namespace Kelvary
