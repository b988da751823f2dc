/*
 * Builds plain hosts and groups and turns them into sealed sync records for the tests. The free
 * functions make the values; the seal overloads wrap a value in a context and encrypt it, while
 * tombstone goes through sealPlaintext, which takes raw text instead of a value. Everything sealed
 * in one test carries the same owner and that fixture object's masterKey, so open it with the same
 * key.
 */
#pragma once

// Hosts, groups and their cloud records for the host and group sync tests: values with fixed dates, sealed by
// the real record encryption under a random master key of the test's own.

#include <gtest/gtest.h>

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Models/Sync/Vault/VaultRecordContext.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace MetadataSyncTesting {

using namespace Kelvary;

inline const std::string owner = "uid-A";
// The quarter and half second are exact in binary floating point, so these literals bring in no
// rounding. updated lies 100.25 seconds after created.
inline constexpr Date created = Date::fromTimeIntervalSince1970(1'700'000'000.25);
inline constexpr Date updated = Date::fromTimeIntervalSince1970(1'700'000'100.5);

// A fixed identifier made of one repeated hexadecimal digit, for cases that order items by identifier text.
inline UUID identifier(char digit)
{
    // Only the zeros are replaced, so the version digit 4 and the variant digit 8 stay: 'b' gives
    // bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb.
    std::string text = "00000000-0000-4000-8000-000000000000";
    for (char& c : text) {
        if (c == '0') c = digit;
    }
    // The parse result is dereferenced unchecked, so digit must be hexadecimal.
    return *UUID::parse(text);
}

// The default id is drawn anew at each call, so two groups of one name are still different items;
// pass an id to make another version of the same one.
inline HostGroup group(std::string name, std::optional<UUID> parent = std::nullopt, UUID id = UUID::random())
{
    HostGroup value;
    value.id = id;
    value.name = std::move(name);
    value.parentID = parent;
    value.createdAt = created;
    return value;
}

inline HostProfile host(std::string name, std::string hostname = "example.org", std::optional<UUID> groupID = std::nullopt,
                        UUID id = UUID::random())
{
    HostProfile value;
    value.id = id;
    value.name = std::move(name);
    value.hostname = std::move(hostname);
    value.groupID = groupID;
    value.createdAt = created;
    value.updatedAt = updated;
    return value;
}

class MetadataSyncTest : public ::testing::Test {
protected:
    // The modification time is updated whatever the revision, so two records of one item can
    // differ in revision but not in date. Without a device the change counts as made on
    // otherDevice.
    VaultRecordContext context(const UUID& id, SyncRecordType type, std::uint64_t revision, bool deleted = false,
                               std::optional<UUID> device = std::nullopt) const
    {
        VaultRecordContext value;
        value.ownerUID = owner;
        value.recordID = id;
        value.recordType = type;
        value.keyVersion = masterKey.version();
        value.revision = revision;
        value.modifiedAt = updated;
        value.modifiedByDeviceID = device.value_or(otherDevice);
        value.deleted = deleted;
        return value;
    }

    EncryptedSyncRecord seal(const HostGroup& value, std::uint64_t revision = 1, std::optional<UUID> device = std::nullopt) const
    {
        auto record = MetadataSyncCodec::encrypt(value, context(value.id, SyncRecordType::group, revision, false, device),
                                                 masterKey);
        // The streamed message is evaluated only when the check fails, so error() is not read on a
        // good result.
        EXPECT_TRUE(record.ok()) << record.error().localizedDescription();
        return record.value();
    }

    EncryptedSyncRecord seal(const HostProfile& value, std::uint64_t revision = 1, std::optional<UUID> device = std::nullopt) const
    {
        auto record = MetadataSyncCodec::encrypt(value, context(value.id, SyncRecordType::host, revision, false, device),
                                                 masterKey);
        EXPECT_TRUE(record.ok()) << record.error().localizedDescription();
        return record.value();
    }

    // Any plaintext, sealed as a record of that identity.
    EncryptedSyncRecord sealPlaintext(std::string_view plaintext, const UUID& id, SyncRecordType type,
                                      std::uint64_t revision = 1, bool deleted = false) const
    {
        auto record = VaultRecordCrypto::encrypt(byteView(plaintext), context(id, type, revision, deleted), masterKey);
        EXPECT_TRUE(record.ok());
        return record.value();
    }

    // The device is always otherDevice here, as sealPlaintext takes none.
    EncryptedSyncRecord tombstone(const UUID& id, SyncRecordType type, std::uint64_t revision = 1) const
    {
        return sealPlaintext("", id, type, revision, true);
    }

    // GoogleTest builds a new fixture object for each test, so the key and both device identifiers
    // change from test to test.
    VaultMasterKey masterKey = VaultMasterKey::generate(VaultMasterKey::currentVersion).value();
    UUID thisDevice = UUID::random();
    UUID otherDevice = UUID::random();
};

} // namespace MetadataSyncTesting
