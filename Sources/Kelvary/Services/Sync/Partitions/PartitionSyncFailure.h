#pragma once

// Everything one sync pass of a partitioned kind (snippets, remote-folder bookmarks) can end with: the caller's
// own check (cancellation, or the store having moved on), the cloud backend, the kind's sync rules or item
// rules, the record crypto, a cloud plaintext that does not decode, or the file system while saving. Each
// error travels unchanged, so the automatic pass can map it to its own outcome and text.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Sync/Vault/VaultCryptoError.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreSyncRecordBackend.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace Kelvary {

template <typename Collection, typename ItemError>
class PartitionSyncFailure {
public:
    using BackendError = FirestoreSyncBackendError<Collection>;
    using SyncError = typename Collection::SyncError;
    using Value = std::variant<TaskCancelled, URLLoadingError, BackendError, SyncError, ItemError, VaultCryptoError,
                               DecodingError, FileError>;

    PartitionSyncFailure() = default;
    template <typename Error>
        requires std::is_constructible_v<Value, Error>
    PartitionSyncFailure(Error error) : value_(std::move(error))
    {
    }

    // Each error held by another variant (a backend's failure, a store's error) passes on as itself.
    template <typename... Errors>
    static PartitionSyncFailure carrying(const std::variant<Errors...>& held)
    {
        return std::visit([](const auto& error) { return PartitionSyncFailure(error); }, held);
    }

    const Value& value() const { return value_; }
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&value_);
    }

    friend bool operator==(const PartitionSyncFailure& lhs, const PartitionSyncFailure& rhs)
    {
        return lhs.value_.index() == rhs.value_.index()
               && std::visit(
                   [&rhs](const auto& held) {
                       using Held = std::remove_cvref_t<decltype(held)>;
                       if constexpr (std::equality_comparable<Held>) return held == *std::get_if<Held>(&rhs.value_);
                       return true;
                   },
                   lhs.value_);
    }

private:
    Value value_;
};

} // namespace Kelvary
