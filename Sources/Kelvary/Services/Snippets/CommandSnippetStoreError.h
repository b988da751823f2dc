#pragma once

// Everything an operation of the snippet store can fail with: a snippet rule or limit, a sync rule or a moved-on
// account, or the file system while writing.

#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Services/Sync/Partitions/PartitionStoreError.h"

namespace Kelvary {

using CommandSnippetStoreError = PartitionStoreError<CommandSnippetError, SnippetSyncError>;

} // namespace Kelvary
