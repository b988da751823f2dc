#pragma once

// The SFTP version 3 handshake and reply decoding as the client speaks it over an ssh child's pipes: the
// INIT packet, the server's VERSION and its posix-rename extension, the length prefix of a reply, the
// header of a reply to one request, status replies with their texts and name lists. Pure functions over
// bytes; the process session moves the framed bytes and the client operations compose requests with
// SFTPPacketWriter.
//
// Wire: big-endian uint32/uint64, strings as a uint32 count and the bytes, a packet as a uint32 length,
// the type byte and (except INIT and VERSION) the request identifier.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Models/SFTP/SFTPDirectoryEntry.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPPacketReader.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolError.h"

namespace Kelvary {

namespace SFTPPacketType {
inline constexpr std::uint8_t initialize = 1;
inline constexpr std::uint8_t version = 2;
inline constexpr std::uint8_t open = 3;
inline constexpr std::uint8_t close = 4;
inline constexpr std::uint8_t read = 5;
inline constexpr std::uint8_t write = 6;
inline constexpr std::uint8_t lstat = 7;
inline constexpr std::uint8_t setstat = 9;
inline constexpr std::uint8_t opendir = 11;
inline constexpr std::uint8_t readdir = 12;
inline constexpr std::uint8_t remove = 13;
inline constexpr std::uint8_t mkdir = 14;
inline constexpr std::uint8_t rmdir = 15;
inline constexpr std::uint8_t realpath = 16;
inline constexpr std::uint8_t rename = 18;
inline constexpr std::uint8_t status = 101;
inline constexpr std::uint8_t handle = 102;
inline constexpr std::uint8_t data = 103;
inline constexpr std::uint8_t name = 104;
inline constexpr std::uint8_t attributes = 105;
inline constexpr std::uint8_t extended = 200;
} // namespace SFTPPacketType

namespace SFTPAttributeFlag {
inline constexpr std::uint32_t size = 0x00000001;
inline constexpr std::uint32_t userAndGroupID = 0x00000002;
inline constexpr std::uint32_t permissions = 0x00000004;
inline constexpr std::uint32_t accessAndModificationTime = 0x00000008;
inline constexpr std::uint32_t extended = 0x80000000;
} // namespace SFTPAttributeFlag

namespace SFTPStatusCode {
inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t endOfFile = 1;
inline constexpr std::uint32_t noSuchFile = 2;
inline constexpr std::uint32_t permissionDenied = 3;
inline constexpr std::uint32_t failure = 4;
inline constexpr std::uint32_t badMessage = 5;
inline constexpr std::uint32_t noConnection = 6;
inline constexpr std::uint32_t connectionLost = 7;
inline constexpr std::uint32_t operationUnsupported = 8;
} // namespace SFTPStatusCode

// The type byte of a reply and a reader placed just after its request identifier.
struct SFTPResponse {
    std::uint8_t type = 0;
    SFTPPacketReader reader;
};

namespace SFTPProtocolCodec {

inline constexpr std::uint32_t protocolVersion = 3;
// 16 MiB: a longer reply is refused before any of it is read.
inline constexpr std::uint32_t maximumReplyLength = 16 * 1024 * 1024;
inline constexpr std::uint32_t maximumNameEntries = 100000;
inline constexpr std::size_t maximumVersionExtensions = 1024;
inline constexpr std::string_view posixRenameExtension = "posix-rename@openssh.com";

// Framed INIT: 00 00 00 05 01 00 00 00 03.
Bytes initializationPacket();

// The length of the reply that follows a 4-byte prefix (fewer bytes, or a length of 0: malformed; above
// 16 MiB: too large).
Result<std::uint32_t, SFTPProtocolError> parseReplyLength(ByteView prefix);

// A VERSION packet (without its length) announcing version 3.
Result<void, SFTPProtocolError> parseVersion(ByteView packet);
// Whether the VERSION packet offers "posix-rename@openssh.com" with data "1". At most 1,024 extension
// pairs are read, all of them even after a match.
Result<bool, SFTPProtocolError> supportsPOSIXRename(ByteView packet);

// The header of the reply to request `expectedRequestID` (packet without its length).
Result<SFTPResponse, SFTPProtocolError> responseReader(Bytes packet, std::uint32_t expectedRequestID);

// A STATUS body: true for success, false for end of file when allowed, else the server's refusal as
// `serverStatus` with the text of localizedStatus.
Result<bool, SFTPProtocolError> parseStatus(SFTPPacketReader& reader, bool allowEndOfFile);
// The text of a status code, followed by " 伺服器訊息：" and the server's message when it sent one.
std::string localizedStatus(std::uint32_t code, std::string_view serverMessage);

// A NAME body: at most 100,000 entries (name, long name, attributes) in the order received.
Result<std::vector<SFTPDirectoryEntry>, SFTPProtocolError> parseNameEntries(SFTPPacketReader& reader);

} // namespace SFTPProtocolCodec

} // namespace Kelvary
