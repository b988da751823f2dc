/*
 * Words a store failure by trying the file and snippet errors first, which leaves the sync error
 * for last.
 */
#include "Kelvary/Services/Snippets/CommandSnippetStoreError.h"

namespace Kelvary {

std::string CommandSnippetStoreError::description() const
{
    if (const auto* file = as<FileError>()) return file->description();
    if (const auto* snippet = as<CommandSnippetError>()) return errorDescription(*snippet);
    return errorDescription(std::get<SnippetSyncError>(value_));
}

} // namespace Kelvary
