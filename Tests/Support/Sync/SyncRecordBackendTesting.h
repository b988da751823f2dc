#pragma once

// The bookmark and snippet collections' clients are one implementation used twice: their tests run every
// case against both, as typed tests over `SyncRecordBackendKinds`, with the helpers here to read a result's
// failure.

#include <gtest/gtest.h>

#include "Kelvary/Services/Sync/Firestore/FirestoreBookmarkBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreSnippetBackend.h"

#include <optional>
#include <string>
#include <variant>

namespace TestSupport {

// The other collection of the pair: a document of its kind must never pass for one of ours.
template <typename Collection>
struct OtherCollection;

template <>
struct OtherCollection<Kelvary::BookmarkSyncCollection> {
    using Type = Kelvary::SnippetSyncCollection;
};

template <>
struct OtherCollection<Kelvary::SnippetSyncCollection> {
    using Type = Kelvary::BookmarkSyncCollection;
};

using SyncRecordBackendKinds = ::testing::Types<Kelvary::BookmarkSyncCollection, Kelvary::SnippetSyncCollection>;

struct SyncRecordBackendKindNames {
    template <typename Collection>
    static std::string GetName(int)
    {
        return std::string(Collection::name);
    }
};

template <typename Collection, typename T>
std::optional<Kelvary::FirestoreSyncBackendError<Collection>> backendError(
    const Kelvary::Result<T, Kelvary::FirestoreSyncBackendFailure<Collection>>& result)
{
    if (result.ok()) return std::nullopt;
    if (const auto* error = std::get_if<Kelvary::FirestoreSyncBackendError<Collection>>(&result.error())) return *error;
    return std::nullopt;
}

template <typename Collection, typename T>
std::optional<typename Collection::SyncError> syncError(
    const Kelvary::Result<T, Kelvary::FirestoreSyncBackendFailure<Collection>>& result)
{
    if (result.ok()) return std::nullopt;
    if (const auto* error = std::get_if<typename Collection::SyncError>(&result.error())) return *error;
    return std::nullopt;
}

template <typename Collection, typename T>
std::optional<Kelvary::DecodingError> decodingError(
    const Kelvary::Result<T, Kelvary::FirestoreSyncBackendFailure<Collection>>& result)
{
    if (result.ok()) return std::nullopt;
    if (const auto* error = std::get_if<Kelvary::DecodingError>(&result.error())) return *error;
    return std::nullopt;
}

template <typename Collection, typename T>
std::optional<Kelvary::URLLoadingError> loadingError(
    const Kelvary::Result<T, Kelvary::FirestoreSyncBackendFailure<Collection>>& result)
{
    if (result.ok()) return std::nullopt;
    if (const auto* error = std::get_if<Kelvary::URLLoadingError>(&result.error())) return *error;
    return std::nullopt;
}

} // namespace TestSupport
