#pragma once

// What one host or group record of the cloud holds once opened: a group, a host, or the tombstone of a deleted
// record with the identity and type the record names.

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/SyncRecordType.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <variant>

namespace Kelvary {

struct MetadataTombstone {
    UUID recordID;
    SyncRecordType recordType = SyncRecordType::host;

    friend bool operator==(const MetadataTombstone&, const MetadataTombstone&) = default;
};

struct DecryptedMetadataRecord {
    std::variant<HostGroup, HostProfile, MetadataTombstone> value;

    const HostGroup* group() const { return std::get_if<HostGroup>(&value); }
    const HostProfile* host() const { return std::get_if<HostProfile>(&value); }
    const MetadataTombstone* tombstone() const { return std::get_if<MetadataTombstone>(&value); }

    friend bool operator==(const DecryptedMetadataRecord&, const DecryptedMetadataRecord&) = default;
};

} // namespace Kelvary
