#pragma once

// Everything an operation of the snippet store can fail with: a snippet rule or limit, a sync rule or a moved-on
// account, or the file system while writing.

#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Platform/Files/PrivateFile.h"

#include <string>
#include <variant>

namespace Kelvary {

class CommandSnippetStoreError {
public:
    using Value = std::variant<CommandSnippetError, SnippetSyncError, FileError>;

    CommandSnippetStoreError() = default;
    CommandSnippetStoreError(CommandSnippetError error) : value_(error) {}
    CommandSnippetStoreError(SnippetSyncError error) : value_(error) {}
    CommandSnippetStoreError(FileError error) : value_(std::move(error)) {}
    CommandSnippetStoreError(const SnippetRuleError& error)
        : value_(std::visit([](auto rule) { return Value(rule); }, error))
    {
    }

    const Value& value() const { return value_; }
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&value_);
    }
    // The text shown to the user unchanged.
    std::string description() const;

private:
    Value value_;
};

} // namespace Kelvary
