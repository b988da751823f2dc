/*
 * Keeps one JSON file per account and lets a baseline out only when the whole of it passes. A load
 * goes from presence to a size-capped read, then parsing, decoding and the rules in
 * followsTheRules, and the first step that fails ends it. A save compares just the schema and the
 * owner before it writes. The owner digest ties both together: it forms the file name and is also
 * stored in the contents.
 */
#include "Kelvary/Services/Sync/Passwords/PasswordSyncBaselineStore.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"

#include <algorithm>
#include <unordered_set>

namespace Kelvary {

namespace {

constexpr std::string_view fileNamePrefix = "password-baseline-";

// Counted in characters; the characters themselves are not checked.
bool hasDigestLength(const std::string& digest)
{
    // Digests are hex: so many ASCII bytes without a CR (which joins a following LF) are as many characters,
    // counted without the break iterator that every entry of a whole baseline would otherwise run twice.
    if (digest.size() == PasswordSyncBaselineStore::digestLength
        && std::none_of(digest.begin(), digest.end(), [](char byte) {
               return static_cast<unsigned char>(byte) >= 0x80 || byte == '\r';
           })) {
        return true;
    }
    // Exactly 64 characters means at most 64 but not at most 63. Text of 62 ASCII bytes and one
    // two-byte character has 64 bytes but 63 characters, so it lands here and fails.
    return hasAtMostCharacters(digest, PasswordSyncBaselineStore::digestLength)
        && !hasAtMostCharacters(digest, PasswordSyncBaselineStore::digestLength - 1);
}

// Repeats are looked for first, so a baseline with one is refused before any identifier is hashed.
// As a record identifier depends on the host alone, the two loops together also rule out two
// entries for one host.
bool followsTheRules(const PasswordSyncBaseline& baseline, const std::string& ownerDigest)
{
    if (baseline.schemaVersion != PasswordSyncBaseline::currentSchemaVersion) return false;
    if (baseline.ownerUIDDigest != ownerDigest) return false;
    if (baseline.entries.size() > PasswordSyncBaselineStore::maximumEntryCount) return false;
    std::unordered_set<UUID> seen;
    seen.reserve(baseline.entries.size());
    for (const PasswordSyncBaselineEntry& entry : baseline.entries) {
        if (!seen.insert(entry.recordID).second) return false;
    }
    for (const PasswordSyncBaselineEntry& entry : baseline.entries) {
        if (entry.recordID != PasswordSyncCodec::recordID(entry.hostID)) return false;
        if (entry.remoteRevision == 0) return false;
        if (!hasDigestLength(entry.localSecretDigest) || !hasDigestLength(entry.remoteRecordDigest)) return false;
    }
    return true;
}

} // namespace

PasswordSyncBaselineStore PasswordSyncBaselineStore::standard()
{
    return {AppPaths::pathInRoot(AppPaths::syncFolderName)};
}

PasswordSyncBaseline PasswordSyncBaselineStore::empty(std::string_view ownerUID, const UUID& deviceID)
{
    PasswordSyncBaseline baseline;
    baseline.ownerUIDDigest = MetadataSyncBaselineStore::ownerDigest(ownerUID);
    baseline.deviceID = deviceID;
    return baseline;
}

// A file renamed to another account's name is still refused on load, because the digest inside it
// no longer matches.
std::string PasswordSyncBaselineStore::fileURL(std::string_view ownerUID) const
{
    return directoryURL + "/" + std::string(fileNamePrefix) + MetadataSyncBaselineStore::ownerDigest(ownerUID) + ".json";
}

PasswordSyncResult<std::optional<PasswordSyncBaseline>> PasswordSyncBaselineStore::load(std::string_view ownerUID) const
{
    const std::string path = fileURL(ownerUID);
    // A missing file is a success without a value, so callers can tell a first sync from a damaged
    // baseline.
    if (!PrivateFile::exists(path)) return std::optional<PasswordSyncBaseline>();
    auto bytes = PrivateFile::read(path, maximumFileSize);
    if (!bytes) {
        // Too large counts as bad content; other read errors keep their own kind.
        if (bytes.error().kind == FileError::Kind::tooLarge) return fail(PasswordSyncError::invalidBaseline);
        return fail(bytes.error());
    }
    auto document = Json::parse(ByteView(bytes->data(), bytes->size()));
    if (!document) return fail(PasswordSyncError::invalidBaseline);
    auto baseline = decodePasswordSyncBaseline(*document);
    if (!baseline) return fail(PasswordSyncError::invalidBaseline);
    if (!followsTheRules(*baseline, MetadataSyncBaselineStore::ownerDigest(ownerUID)))
        return fail(PasswordSyncError::invalidBaseline);
    return std::optional<PasswordSyncBaseline>(std::move(*baseline));
}

PasswordSyncResult<void> PasswordSyncBaselineStore::save(const PasswordSyncBaseline& baseline, std::string_view ownerUID) const
{
    // Without this check a baseline could land under a name whose next load refuses it.
    if (baseline.schemaVersion != PasswordSyncBaseline::currentSchemaVersion
        || baseline.ownerUIDDigest != MetadataSyncBaselineStore::ownerDigest(ownerUID)) {
        return fail(PasswordSyncError::invalidBaseline);
    }
    if (auto folder = PrivateFile::createDirectory(directoryURL); !folder) return fail(folder.error());
    auto text = Json::compact(encodeJSON(baseline));
    if (!text) return fail(PasswordSyncError::invalidBaseline);
    if (auto written = PrivateFile::write(fileURL(ownerUID), byteView(*text)); !written) return fail(written.error());
    return {};
}

} // namespace Kelvary
