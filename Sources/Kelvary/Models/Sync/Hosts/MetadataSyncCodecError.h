#pragma once

// Why a host or group record could not be read or written by the metadata record codec, each with the text the
// user sees unchanged.

#include <string>

namespace Kelvary {

enum class MetadataSyncCodecError {
    unsupportedRecordType,
    invalidPayload,
    payloadTooLarge,
    recordIdentityMismatch,
};

std::string localizedDescription(MetadataSyncCodecError error);

} // namespace Kelvary
