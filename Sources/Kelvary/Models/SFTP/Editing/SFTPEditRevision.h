#pragma once

// One version of a remote regular file as an external edit knows it: the SHA-256 of its whole content with
// its size, owner, group and nine permission bits. Two readings are the same version only when all five
// are equal, so a change of owner or mode alone is a new version. Kept in each edit work's record under the
// field names as JSON keys.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Platform/Result.h"

namespace Kelvary {

struct SFTPEditRevision {
    std::string digest; // lower-case hexadecimal, 64 characters
    std::uint64_t size = 0;
    std::uint32_t userID = 0;
    std::uint32_t groupID = 0;
    std::uint32_t permissions = 0; // the mode masked with 0o777

    friend bool operator==(const SFTPEditRevision&, const SFTPEditRevision&) = default;
};

nlohmann::json encodeJSON(const SFTPEditRevision& revision);
// Every key required; a number outside its field's range fails. Other keys are ignored.
Result<SFTPEditRevision, DecodingError> decodeSFTPEditRevision(const nlohmann::json& value);

} // namespace Kelvary
