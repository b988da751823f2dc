#pragma once

// The JSON forms of a host, a group and a host's algorithm lists. Dates take the coding of the embedding
// document; UUIDs are written in upper-case canonical text. A host's legacy group name is read from "group"
// and never written.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Result.h"

#include <nlohmann/json.hpp>

namespace Kelvary {

nlohmann::json encodeJSON(const CustomAlgorithms& algorithms);
Result<CustomAlgorithms, DecodingError> decodeCustomAlgorithms(const nlohmann::json& value);

nlohmann::json encodeJSON(const HostProfile& profile, const JSONDateCoding& dates);
// Missing or null members take their defaults; a member of the wrong type, an unknown enumeration text or a
// malformed algorithm object fails the whole host.
Result<HostProfile, DecodingError> decodeHostProfile(const nlohmann::json& value, const JSONDateCoding& dates);

nlohmann::json encodeJSON(const HostGroup& group, const JSONDateCoding& dates);
Result<HostGroup, DecodingError> decodeHostGroup(const nlohmann::json& value, const JSONDateCoding& dates);

} // namespace Kelvary
