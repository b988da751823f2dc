#pragma once

// One entry of an OpenSSH known-hosts file as the user's own file holds it: the optional marker, the host
// patterns, the key type and Base64 key as written, and the comment. `id` (the SHA-256 of the trimmed line)
// identifies it; the display host and the key fingerprint are computed from it whenever they are read.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Platform/Result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace Kelvary {

struct KnownHostRecord {
    // Lower-case hexadecimal SHA-256 of the UTF-8 bytes of `rawLine`.
    std::string id;
    // "@revoked", "@cert-authority" or any other leading "@" token, with its "@".
    std::optional<std::string> marker;
    std::string hostField;
    std::string keyType;
    // Standard Base64 of the public-key blob; always decodes for a record made by the parser.
    std::string keyData;
    // The fields after the key, joined by one space.
    std::string comment;
    // The whole line without its surrounding white space.
    std::string rawLine;

    // "雜湊主機 · " and the first six digits of `id` for a hashed host name, otherwise the first non-empty
    // entry of the host patterns as written.
    std::string displayHost() const;
    // "SHA256:" and the unpadded Base64 of the SHA-256 of the key blob, as the OpenSSH tools print it;
    // "無法計算指紋" when `keyData` does not decode.
    std::string fingerprint() const;
    bool isHashedHost() const;

    friend bool operator==(const KnownHostRecord&, const KnownHostRecord&) = default;
};

inline constexpr const char* hashedHostPrefix = "|1|";
inline constexpr const char* revokedMarker = "@revoked";

// Keys "comment", "hostField", "id", "keyData", "keyType", "marker" (only when there is one) and "rawLine".
nlohmann::json encodeJSON(const KnownHostRecord& record);
// Every key but "marker" is required.
Result<KnownHostRecord, DecodingError> decodeKnownHostRecord(const nlohmann::json& value);

} // namespace Kelvary

template <>
struct std::hash<Kelvary::KnownHostRecord> {
    std::size_t operator()(const Kelvary::KnownHostRecord& value) const noexcept;
};
