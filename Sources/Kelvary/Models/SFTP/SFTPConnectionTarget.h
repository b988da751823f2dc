#pragma once

// The identity of one SFTP connection: which saved host, at which address, as which login, with which
// authentication and algorithm settings. Built only from a host profile and the login name in use, so an edit
// of a host's name, group or notes never makes it another connection. Stored inside every edit work record;
// its JSON form is a persisted format with its keys in the field order.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

struct SFTPConnectionTarget {
    UUID hostID;
    std::string hostname;
    std::int64_t port = 22;
    std::string username;
    std::string savedUsername;
    AuthenticationMethod authentication = AuthenticationMethod::password;
    std::string privateKeyPath;
    AlgorithmMode algorithmMode = AlgorithmMode::systemDefault;
    CustomAlgorithms algorithms;

    // The fields copied as stored, without trimming.
    static SFTPConnectionTarget make(const HostProfile& host, std::string username);

    // All nine fields; texts compare as canonically equivalent Unicode.
    friend bool operator==(const SFTPConnectionTarget& lhs, const SFTPConnectionTarget& rhs);
};

nlohmann::ordered_json encodeJSON(const SFTPConnectionTarget& target);
// Every key required with a value of its type; an unknown enumeration text fails. Other keys are ignored.
Result<SFTPConnectionTarget, DecodingError> decodeSFTPConnectionTarget(const nlohmann::json& value);

} // namespace Kelvary
