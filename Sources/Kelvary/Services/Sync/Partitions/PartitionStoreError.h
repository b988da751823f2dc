#pragma once

// Everything an operation of a partition store (PartitionStore.h) can fail with: a rule, limit or refusal of
// its kind's items, a sync rule or a moved-on account, or the file system while writing. Each error keeps its
// own type, and its text is the one the kind gives it.

#include "Kelvary/Platform/Files/PrivateFile.h"

#include <string>
#include <utility>
#include <variant>

namespace Kelvary {

template <typename ItemError, typename SyncError>
class PartitionStoreError {
public:
    using Value = std::variant<ItemError, SyncError, FileError>;
    // What checking stored items can fail with (`BookmarkRuleError`, `SnippetRuleError`).
    using RuleError = std::variant<SyncError, ItemError>;

    PartitionStoreError() = default;
    PartitionStoreError(ItemError error) : value_(error) {}
    PartitionStoreError(SyncError error) : value_(error) {}
    PartitionStoreError(FileError error) : value_(std::move(error)) {}
    PartitionStoreError(const RuleError& error) : value_(std::visit([](auto rule) { return Value(rule); }, error)) {}

    const Value& value() const { return value_; }
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&value_);
    }
    // The text shown to the user unchanged.
    std::string description() const
    {
        if (const auto* file = as<FileError>()) return file->description();
        if (const auto* item = as<ItemError>()) return errorDescription(*item);
        return errorDescription(std::get<SyncError>(value_));
    }

private:
    Value value_;
};

} // namespace Kelvary
