/*
 * Keeps one JSON file per account whose presence alone is the state: `contains` never opens it,
 * and saving, looking and removing meet only through the name that `fileURL` derives from the
 * owner.
 */
#include "Kelvary/Services/Sync/Setup/UnfinishedActivationMarker.h"

#include "Kelvary/Platform/Formats/Json.h"

#include <cerrno>
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"

#include <nlohmann/json.hpp>

namespace Kelvary {

std::string UnfinishedActivationMarker::fileURL(const std::string& ownerUID) const
{
    return folder_ + "/activation-" + MetadataSyncBaselineStore::ownerDigest(ownerUID) + ".json";
}

bool UnfinishedActivationMarker::contains(const std::string& ownerUID) const
{
    return PrivateFile::exists(fileURL(ownerUID));
}

Result<void, FileError> UnfinishedActivationMarker::save(const std::string& ownerUID) const
{
    if (auto made = PrivateFile::createDirectory(folder_); !made) return made;
    const nlohmann::json marker = {{"schemaVersion", 1}, {"ownerUIDDigest", MetadataSyncBaselineStore::ownerDigest(ownerUID)}};
    const std::optional<std::string> text = Json::compact(marker);
    // No system call has failed here, so `errno` would mean nothing; EINVAL stands for a marker
    // that could not be serialised.
    if (!text) return fail(FileError::fromErrno("寫入", fileURL(ownerUID), EINVAL));
    return PrivateFile::write(fileURL(ownerUID), byteView(*text));
}

Result<void, FileError> UnfinishedActivationMarker::remove(const std::string& ownerUID) const
{
    // `noteActivationUnderWay` carries on when saving fails, so a removal can come for a marker
    // that was never written.
    if (!contains(ownerUID)) return {};
    return PrivateFile::remove(fileURL(ownerUID));
}

} // namespace Kelvary
