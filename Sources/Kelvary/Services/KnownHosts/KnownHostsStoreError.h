#pragma once

// What the known-hosts store can fail with: the three refusals of the import, with the texts the user
// sees, a file-system error, or a snapshot file that cannot be read back.

#include "Kelvary/Platform/Files/PrivateFile.h"

#include <string>
#include <variant>

namespace Kelvary {

enum class KnownHostsImportError {
    sourceMissing,
    sourceTooLarge,
    invalidEncoding,
};

std::string localizedDescription(KnownHostsImportError error);

// known-hosts-import.json is no JSON, does not have the snapshot's shape, or cannot be encoded.
struct KnownHostsSnapshotError {
    std::string description;
};

class KnownHostsStoreError {
public:
    using Value = std::variant<KnownHostsImportError, FileError, KnownHostsSnapshotError>;

    KnownHostsStoreError() = default;
    KnownHostsStoreError(KnownHostsImportError error) : value_(error) {}
    KnownHostsStoreError(FileError error) : value_(std::move(error)) {}
    KnownHostsStoreError(KnownHostsSnapshotError error) : value_(std::move(error)) {}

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
