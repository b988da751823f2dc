#pragma once

// Turns one remote-folder bookmark of an account's partition into its end-to-end-encrypted cloud record and a
// listed record back into a bookmark: the sealed form shared with snippets (PartitionRecordCodec.h) with the
// bookmark's JSON as plaintext. A cloud bookmark must pass the title, path and target rules, in that order,
// and already carry the title the name rule returns.

#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Models/Bookmarks/SFTPDirectoryBookmark.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBookmarkBackend.h"
#include "Kelvary/Services/Sync/Partitions/PartitionSyncFailure.h"

#include <string_view>

namespace Kelvary {

// What a bookmark sync pass, and each of its steps, can end with.
using BookmarkSyncFailure = PartitionSyncFailure<BookmarkSyncCollection, BookmarkError>;

namespace SFTPBookmarkSyncCodec {

// `invalidData` for a revision outside 1 ... 2^63 - 2 or a bookmark with another id, the bookmark rule's
// error, `capacity` for a plaintext over 131072 bytes, or the record crypto's error.
Result<EncryptedSyncRecord, BookmarkSyncFailure> encrypt(const BookmarkRemoteValue& value, std::string_view projectID,
                                                         std::string_view ownerUID, const VaultMasterKey& masterKey,
                                                         const UUID& deviceID);

// `invalidData` for a rule of the record, a bookmark of another record or a title not in normalised form; the
// crypto's, the decoder's or the bookmark rule's error unchanged.
Result<BookmarkRemoteValue, BookmarkSyncFailure> open(const EncryptedSyncRecord& record, std::string_view scope,
                                                      const VaultMasterKey& masterKey);

} // namespace SFTPBookmarkSyncCodec

} // namespace Kelvary
