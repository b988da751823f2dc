#pragma once

// Groups and hosts grown until their sealed payload JSON is exactly so many bytes long, for the tests of the
// payload limits of host and group sync records.

#include <cstddef>
#include <string>

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Models/Sync/Vault/VaultRecordContext.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"

namespace TestSupport {

// The size of `value`'s sealed payload.
template <typename Value>
std::size_t payloadSize(const Value& value, Kelvary::SyncRecordType type, const Kelvary::VaultMasterKey& key)
{
    Kelvary::VaultRecordContext context;
    context.ownerUID = "size";
    context.recordID = value.id;
    context.recordType = type;
    context.keyVersion = key.version();
    return Kelvary::MetadataSyncCodec::encrypt(value, context, key).value().ciphertext.size();
}

// `group` (named with one letter) with as many combining marks on its letter as it takes to reach `bytes`:
// still a single character, so the name rule holds at any size.
inline Kelvary::HostGroup groupOfPayloadSize(Kelvary::HostGroup group, std::size_t bytes,
                                             const Kelvary::VaultMasterKey& key)
{
    std::size_t missing = bytes - payloadSize(group, Kelvary::SyncRecordType::group, key);
    if (missing % 2 == 1) {
        group.name += "a";
        --missing;
    }
    for (std::size_t i = 0; i < missing / 2; ++i) group.name += "\xcc\x81";
    return group;
}

// `host` with four-byte characters in its notes, up to `bytes`.
inline Kelvary::HostProfile hostOfPayloadSize(Kelvary::HostProfile host, std::size_t bytes,
                                              const Kelvary::VaultMasterKey& key)
{
    const std::size_t missing = bytes - payloadSize(host, Kelvary::SyncRecordType::host, key);
    for (std::size_t i = 0; i < missing / 4; ++i) host.notes += "\xf0\x9f\x9a\x80";
    host.notes += std::string(missing % 4, 'n');
    return host;
}

} // namespace TestSupport
