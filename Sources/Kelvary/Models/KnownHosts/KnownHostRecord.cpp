/*
 * Derives the readable host and the key fingerprint of a known-hosts entry, and converts the entry
 * to JSON and back. Nothing derived is stored: each call works from the record's text fields, so
 * the fingerprint decodes and hashes the key again every time. Encoding and decoding share the
 * same key names, with the marker as the one optional member.
 */
#include "Kelvary/Models/KnownHosts/KnownHostRecord.h"

#include "Kelvary/Models/Common/HashCombine.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Crypto/Crypto.h"

#include <string_view>

namespace Kelvary {

bool KnownHostRecord::isHashedHost() const
{
    return std::string_view(hostField).starts_with(hashedHostPrefix);
}

std::string KnownHostRecord::displayHost() const
{
    // The host field of a hashed entry tells nothing a person can read; the identifier at least tells two
    // entries apart.
    if (isHashedHost()) return "雜湊主機 · " + id.substr(0, 6);
    // Walks the comma-separated patterns and skips empty ones: ",,alpha,beta" gives "alpha". A
    // field of nothing but commas falls through to the end and is returned unchanged.
    std::string_view rest = hostField;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view entry = rest.substr(0, comma);
        if (!entry.empty()) return std::string(entry);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return hostField;
}

std::string KnownHostRecord::fingerprint() const
{
    const auto blob = Base64::decode(keyData);
    if (!blob) return "無法計算指紋";
    const Crypto::SHA256Digest digest = Crypto::sha256(*blob);
    // The 32-byte digest encodes to 44 Base64 characters, the last of them "=", so 43 are left
    // after the loop.
    std::string text = Base64::encode(digest);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}

nlohmann::json encodeJSON(const KnownHostRecord& record)
{
    nlohmann::json object = {
        {"id", record.id},           {"hostField", record.hostField}, {"keyType", record.keyType},
        {"keyData", record.keyData}, {"comment", record.comment},     {"rawLine", record.rawLine},
    };
    if (record.marker) object["marker"] = *record.marker;
    return object;
}

Result<KnownHostRecord, DecodingError> decodeKnownHostRecord(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    KnownHostRecord record;
    record.id = reader.requiredString("id");
    record.marker = reader.optionalString("marker");
    record.hostField = reader.requiredString("hostField");
    record.keyType = reader.requiredString("keyType");
    record.keyData = reader.requiredString("keyData");
    record.comment = reader.requiredString("comment");
    record.rawLine = reader.requiredString("rawLine");
    if (reader.error()) return fail(*reader.error());
    return record;
}

} // namespace Kelvary

std::size_t std::hash<Kelvary::KnownHostRecord>::operator()(const Kelvary::KnownHostRecord& value) const noexcept
{
    // Takes in the same seven fields that the defaulted equality compares, so equal records hash
    // alike. Anything hashed here must also take part in equality, or equal records could land in
    // different buckets.
    std::size_t seed = 0;
    Kelvary::hashField(seed, value.id);
    Kelvary::hashField(seed, value.marker);
    Kelvary::hashField(seed, value.hostField);
    Kelvary::hashField(seed, value.keyType);
    Kelvary::hashField(seed, value.keyData);
    Kelvary::hashField(seed, value.comment);
    Kelvary::hashField(seed, value.rawLine);
    return seed;
}
