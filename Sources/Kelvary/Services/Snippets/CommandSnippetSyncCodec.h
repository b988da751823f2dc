#pragma once

// Turns one snippet of an account's partition into its end-to-end-encrypted cloud record and a listed record
// back into a snippet. The plaintext is the snippet as compact JSON with sorted keys (nothing for a deletion);
// the record is sealed with the account's partition key, not the user identifier, as its owner, so it opens
// only for the same project and user. A cloud snippet is accepted only in the form validation leaves unchanged.

#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreSnippetBackend.h"
#include "Kelvary/Services/Sync/Partitions/PartitionSyncFailure.h"

#include <cstddef>
#include <string_view>

namespace Kelvary {

// What a snippet sync pass, and each of its steps, can end with.
using SnippetSyncFailure = PartitionSyncFailure<SnippetSyncCollection, CommandSnippetError>;

namespace CommandSnippetSyncCodec {

// Seals the value at its revision, stamped with the current whole second and this computer's identifier.
// `invalidData` for a revision outside 1 ... 2^63 - 2 or a snippet with another id, the snippet rule's error,
// `capacity` for a plaintext over the bound, or the record crypto's error.
Result<EncryptedSyncRecord, SnippetSyncFailure> encrypt(const SnippetRemoteValue& value, std::string_view projectID,
                                                        std::string_view ownerUID, const VaultMasterKey& masterKey,
                                                        const UUID& deviceID);

// Checks a listed record's clear fields, opens it under the account's partition key (deletions too, which
// authenticates them) and reads its snippet. `invalidData` for a rule of the record or a snippet that is not
// the record's or not in validated form; the crypto's, the decoder's or the snippet rule's error unchanged.
Result<SnippetRemoteValue, SnippetSyncFailure> open(const EncryptedSyncRecord& record, std::string_view scope,
                                                    const VaultMasterKey& masterKey);

} // namespace CommandSnippetSyncCodec

} // namespace Kelvary
