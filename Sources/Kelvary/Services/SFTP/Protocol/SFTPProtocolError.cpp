/*
 * Builds the errors that carry details and words every error for display. Each maker here sets the
 * kind through the private constructor and then fills the fields belonging to that kind;
 * errorDescription switches on the kind and reads a field only where its text needs one.
 */
#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolError.h"

namespace Kelvary {

SFTPProtocolError SFTPProtocolError::packetTooLarge(std::uint64_t length)
{
    SFTPProtocolError error(Kind::packetTooLarge);
    error.length_ = length;
    return error;
}

SFTPProtocolError SFTPProtocolError::unsupportedVersion(std::uint32_t version)
{
    SFTPProtocolError error(Kind::unsupportedVersion);
    error.version_ = version;
    return error;
}

SFTPProtocolError SFTPProtocolError::unexpectedPacket(std::uint8_t type)
{
    SFTPProtocolError error(Kind::unexpectedPacket);
    error.type_ = type;
    return error;
}

// Both identifiers are kept for the accessors and for equality; the displayed text leaves them
// out.
SFTPProtocolError SFTPProtocolError::mismatchedRequest(std::uint32_t expected, std::uint32_t actual)
{
    SFTPProtocolError error(Kind::mismatchedRequest);
    error.expected_ = expected;
    error.actual_ = actual;
    return error;
}

SFTPProtocolError SFTPProtocolError::serverStatus(std::uint32_t code, std::string message)
{
    SFTPProtocolError error(Kind::serverStatus);
    error.code_ = code;
    error.message_ = std::move(message);
    return error;
}

std::string SFTPProtocolError::errorDescription() const
{
    switch (kind_) {
    case Kind::packetTooLarge: return "SFTP 封包超過安全上限（" + std::to_string(length_) + " bytes）。";
    case Kind::unsupportedVersion: return "伺服器使用不支援的 SFTP 版本 " + std::to_string(version_) + "。";
    // std::to_string promotes the byte to an integer, so type 101 is shown as "101" and not as a
    // character.
    case Kind::unexpectedPacket: return "SFTP 伺服器傳回非預期的封包（類型 " + std::to_string(type_) + "）。";
    case Kind::mismatchedRequest: return "SFTP 回應與目前的要求不相符。";
    // The code is not added here, so it shows only if the message already contains it.
    case Kind::serverStatus: return message_.empty() ? "SFTP 操作失敗。" : message_;
    case Kind::resourceLimit: return "SFTP 目錄資料或遞迴深度超過安全上限，操作已停止。";
    case Kind::malformedPacket: return "SFTP 伺服器傳回了格式不正確的資料。";
    case Kind::invalidString: return "SFTP 回應包含無法辨識的文字編碼。";
    case Kind::starvedRead: return "SFTP 伺服器每次只傳回極少的資料，傳輸已停止。";
    }
    // Reached only if the kind holds none of the listed values.
    return {};
}

} // namespace Kelvary
