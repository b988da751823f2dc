#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Common/AppPaths.h"

#include <unordered_set>

namespace Kelvary {

namespace {

constexpr std::string_view fileNamePrefix = "metadata-baseline-";

// The characters are not checked: only that there are exactly 64 of them.
bool hasDigestLength(const std::string& digest)
{
    return hasAtMostCharacters(digest, MetadataSyncBaselineStore::digestLength)
        && !hasAtMostCharacters(digest, MetadataSyncBaselineStore::digestLength - 1);
}

bool followsTheRules(const MetadataSyncBaseline& baseline, const std::string& ownerDigest)
{
    if (baseline.schemaVersion != MetadataSyncBaseline::currentSchemaVersion) return false;
    if (baseline.ownerUIDDigest != ownerDigest) return false;
    if (baseline.entries.size() > MetadataSyncBaselineStore::maximumEntryCount) return false;
    std::unordered_set<UUID> seen;
    seen.reserve(baseline.entries.size());
    for (const MetadataSyncBaselineEntry& entry : baseline.entries) {
        if (!seen.insert(entry.recordID).second) return false;
    }
    for (const MetadataSyncBaselineEntry& entry : baseline.entries) {
        if (entry.recordType != SyncRecordType::group && entry.recordType != SyncRecordType::host) return false;
        if (entry.remoteRevision == 0) return false;
        if (!hasDigestLength(entry.localContentDigest) || !hasDigestLength(entry.remoteRecordDigest)) return false;
    }
    return true;
}

} // namespace

MetadataSyncBaselineStore MetadataSyncBaselineStore::standard()
{
    return {AppPaths::pathInRoot(AppPaths::syncFolderName)};
}

std::string MetadataSyncBaselineStore::ownerDigest(std::string_view ownerUID)
{
    return Crypto::sha256Hex(byteView(ownerUID));
}

std::string MetadataSyncBaselineStore::fileURL(std::string_view ownerUID) const
{
    return directoryURL + "/" + std::string(fileNamePrefix) + ownerDigest(ownerUID) + ".json";
}

Result<std::optional<MetadataSyncBaseline>, MetadataSyncFailure> MetadataSyncBaselineStore::load(std::string_view ownerUID) const
{
    const std::string path = fileURL(ownerUID);
    if (!PrivateFile::exists(path)) return std::optional<MetadataSyncBaseline>();
    auto bytes = PrivateFile::read(path, maximumFileSize);
    if (!bytes) {
        if (bytes.error().kind == FileError::Kind::tooLarge) return fail(MetadataSyncBaselineError::invalidFile);
        return fail(bytes.error());
    }
    auto document = Json::parse(ByteView(bytes->data(), bytes->size()));
    if (!document) return fail(MetadataSyncBaselineError::invalidFile);
    auto baseline = decodeMetadataSyncBaseline(*document);
    if (!baseline) return fail(MetadataSyncBaselineError::invalidFile);
    if (!followsTheRules(baseline.value(), ownerDigest(ownerUID))) return fail(MetadataSyncBaselineError::invalidFile);
    return std::optional<MetadataSyncBaseline>(std::move(baseline.value()));
}

Result<std::string, MetadataSyncFailure> MetadataSyncBaselineStore::save(const MetadataSyncBaseline& baseline,
                                                                         std::string_view ownerUID) const
{
    if (baseline.schemaVersion != MetadataSyncBaseline::currentSchemaVersion || baseline.ownerUIDDigest != ownerDigest(ownerUID)) {
        return fail(MetadataSyncBaselineError::invalidFile);
    }
    if (auto folder = PrivateFile::createDirectory(directoryURL); !folder) return fail(folder.error());
    auto text = Json::compact(encodeJSON(baseline));
    if (!text) return fail(MetadataSyncBaselineError::invalidFile);
    const std::string path = fileURL(ownerUID);
    if (auto written = PrivateFile::write(path, byteView(*text)); !written) return fail(written.error());
    return path;
}

} // namespace Kelvary
