/*
 * Maps each codec error to one fixed sentence for the user, with no detail of the record
 * concerned; an unlisted value gives an empty string.
 */
#include "Kelvary/Models/Sync/Hosts/MetadataSyncCodecError.h"

namespace Kelvary {

std::string localizedDescription(MetadataSyncCodecError error)
{
    switch (error) {
    case MetadataSyncCodecError::unsupportedRecordType: return "這筆同步資料不是主機或群組。";
    case MetadataSyncCodecError::invalidPayload: return "同步主機或群組的資料格式不正確。";
    case MetadataSyncCodecError::payloadTooLarge: return "同步主機或群組資料超過安全大小限制。";
    case MetadataSyncCodecError::recordIdentityMismatch: return "同步資料的識別碼與加密紀錄不一致。";
    }
    return {};
}

} // namespace Kelvary
