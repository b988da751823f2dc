#pragma once

// What sync keeps of a failure: a coarse category and an integer code, never the error's text. The sync
// diagnostics journal stores the two, and the automatic sync passes sort their failures by the category.
//
//   network      a failure of the HTTP client itself (URLLoadingError), with its code
//   posix        a file-system failure that carries an errno, with that errno
//   cocoa        a JSON decoding failure, or a file-system failure without an errno, each with a fixed code
//   application  an error enumeration of this application's own, with the case's declaration index
//
// Errors of our own are enumerations without explicit values (or classes whose `kind()` is one), so the code
// is the case's declaration index and stays stable as long as cases are only appended. An error that only
// carries another one on is reported as the error it carries.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace Kelvary {

enum class SyncErrorCategory {
    network,
    cocoa,
    posix,
    application,
};

// "network", "cocoa", "posix", "application".
std::string_view rawValue(SyncErrorCategory category);
std::optional<SyncErrorCategory> syncErrorCategoryFromRawValue(std::string_view raw);

struct SyncErrorReport {
    // The codes of the two failures that have none of their own.
    static constexpr std::int64_t decodingErrorCode = 4864;
    static constexpr std::int64_t fileErrorWithoutErrnoCode = 512;

    SyncErrorCategory category = SyncErrorCategory::application;
    std::int64_t code = 0;

    friend bool operator==(const SyncErrorReport&, const SyncErrorReport&) = default;
};

SyncErrorReport syncErrorReport(const URLLoadingError& error);
SyncErrorReport syncErrorReport(URLLoadingError::Code code);
SyncErrorReport syncErrorReport(const FileError& error);
SyncErrorReport syncErrorReport(const DecodingError& error);
SyncErrorReport syncErrorReport(const TaskCancelled& error);

template <typename Error>
    requires std::is_enum_v<Error>
SyncErrorReport syncErrorReport(Error error)
{
    return {SyncErrorCategory::application, static_cast<std::int64_t>(static_cast<std::underlying_type_t<Error>>(error))};
}

// An error class of our own that sorts its cases by a `kind()` enumeration.
template <typename Error>
concept ErrorWithKind = requires(const Error& error) { error.kind(); }
                        && std::is_enum_v<std::remove_cvref_t<decltype(std::declval<const Error&>().kind())>>;

template <ErrorWithKind Error>
SyncErrorReport syncErrorReport(const Error& error)
{
    return syncErrorReport(error.kind());
}

// An error class of our own that holds one of several errors in its `value()` variant: each passes through
// as itself, so the held error is reported by its own rule. An alternative with no rule of its own (a plain
// struct of ours) is reported as "application" with its position in the variant.
template <typename Error>
concept ErrorWithVariantValue = requires(const Error& error) { error.value().index(); };

// The same, for an error class of ours that keeps that variant in a public `value` member.
template <typename Error>
concept ErrorWithVariantMember = requires(const Error& error) { error.value.index(); };

template <typename Error>
concept ReportableError = requires(const Error& error) { syncErrorReport(error); };

namespace Detail {
template <typename Variant>
SyncErrorReport heldErrorReport(const Variant& variant)
{
    return std::visit(
        [&variant](const auto& held) -> SyncErrorReport {
            if constexpr (ReportableError<std::remove_cvref_t<decltype(held)>>) {
                return syncErrorReport(held);
            } else {
                return {SyncErrorCategory::application, static_cast<std::int64_t>(variant.index())};
            }
        },
        variant);
}
} // namespace Detail

template <ErrorWithVariantValue Error>
    requires(!ErrorWithKind<Error>)
SyncErrorReport syncErrorReport(const Error& error)
{
    return Detail::heldErrorReport(error.value());
}

template <ErrorWithVariantMember Error>
    requires(!ErrorWithKind<Error> && !ErrorWithVariantValue<Error>)
SyncErrorReport syncErrorReport(const Error& error)
{
    return Detail::heldErrorReport(error.value);
}

} // namespace Kelvary
