/*
 * Decodes SFTP packets held in memory and reports the first problem found as an SFTPProtocolError.
 * Fixed fields are read by position after a size test, while counted strings and attributes go
 * through an SFTPPacketReader that starts at byte 5, past the type byte and the four-byte word
 * behind it. For a reply, parseReplyLength judges the prefix, responseReader then checks the body
 * and hands over its reader, and parseStatus or parseNameEntries consumes that reader in wire
 * order. The functions share no state beyond the reader passed to them.
 */
#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolCodec.h"

#include <algorithm>

#include "Kelvary/Services/SFTP/Protocol/SFTPPacketWriter.h"

namespace Kelvary::SFTPProtocolCodec {

namespace {

// Needs at least four bytes, which callers test first. Widening before the shift matters: a byte
// of 0x80 or more promoted to int would be shifted into the sign bit. Bytes 00 00 01 02 give 258.
std::uint32_t bigEndian32(ByteView bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
        | std::uint32_t(bytes[3]);
}

// Codes without a text of their own, 0 included, fall to the default, which shows the number so
// that an unusual refusal can still be told apart.
std::string statusText(std::uint32_t code)
{
    switch (code) {
    case SFTPStatusCode::endOfFile: return "已到達目錄結尾。";
    case SFTPStatusCode::noSuchFile: return "找不到遠端檔案或目錄。";
    case SFTPStatusCode::permissionDenied: return "沒有權限執行這項 SFTP 操作。";
    case SFTPStatusCode::failure: return "遠端伺服器無法完成這項 SFTP 操作。";
    case SFTPStatusCode::badMessage: return "SFTP 回應包含無效訊息。";
    case SFTPStatusCode::noConnection: return "SFTP 連線已中斷。";
    case SFTPStatusCode::connectionLost: return "SFTP 連線已關閉。";
    case SFTPStatusCode::operationUnsupported: return "遠端伺服器不支援這項 SFTP 操作。";
    default: return "SFTP 操作失敗（狀態碼 " + std::to_string(code) + "）。";
    }
}

} // namespace

Bytes initializationPacket()
{
    SFTPPacketWriter writer;
    writer.appendByte(SFTPPacketType::initialize);
    writer.appendUInt32(protocolVersion);
    return writer.framed();
}

Result<std::uint32_t, SFTPProtocolError> parseReplyLength(ByteView prefix)
{
    if (prefix.size() < 4) return fail(SFTPProtocolError::malformedPacket());
    const std::uint32_t length = bigEndian32(prefix);
    if (length == 0) return fail(SFTPProtocolError::malformedPacket());
    // The limit itself is accepted: 16777216 passes and 16777217 is refused.
    if (length > maximumReplyLength) return fail(SFTPProtocolError::packetTooLarge(length));
    return length;
}

Result<void, SFTPProtocolError> parseVersion(ByteView packet)
{
    if (packet.empty()) return fail(SFTPProtocolError::malformedPacket());
    // Tested before the size, so a short packet of another type is reported by its type and not as
    // malformed.
    if (packet[0] != SFTPPacketType::version) return fail(SFTPProtocolError::unexpectedPacket(packet[0]));
    if (packet.size() < 5) return fail(SFTPProtocolError::malformedPacket());
    const std::uint32_t version = bigEndian32(packet.subspan(1, 4));
    if (version != protocolVersion) return fail(SFTPProtocolError::unsupportedVersion(version));
    return {};
}

Result<bool, SFTPProtocolError> supportsPOSIXRename(ByteView packet)
{
    if (auto valid = parseVersion(packet); !valid) return fail(valid.error());
    // parseVersion has proved that five bytes exist, so the reader starts at the end of the packet
    // at the latest. It gets its own copy because the packet is just a view.
    SFTPPacketReader reader(Bytes(packet.begin(), packet.end()), 5);
    bool supported = false;
    for (std::size_t pair = 0; !reader.isAtEnd(); ++pair) {
        // Checked before a pair is read: 1,024 pairs pass, and data left after them is an error.
        if (pair == maximumVersionExtensions) return fail(SFTPProtocolError::resourceLimit());
        auto name = reader.readString();
        if (!name) return fail(name.error());
        auto data = reader.readString();
        if (!data) return fail(data.error());
        // The loop goes on after a match, so a broken pair further on still fails the whole call.
        if (*name == posixRenameExtension && *data == "1") supported = true;
    }
    return supported;
}

Result<SFTPResponse, SFTPProtocolError> responseReader(Bytes packet, std::uint32_t expectedRequestID)
{
    if (packet.size() < 5) return fail(SFTPProtocolError::malformedPacket());
    const std::uint8_t type = packet[0];
    const std::uint32_t requestID = bigEndian32(ByteView(packet).subspan(1, 4));
    if (requestID != expectedRequestID) return fail(SFTPProtocolError::mismatchedRequest(expectedRequestID, requestID));
    // The type and identifier were copied out above, since the packet is moved into the reader
    // here. The type is not judged; that is left to whoever receives the response.
    return SFTPResponse{type, SFTPPacketReader(std::move(packet), 5)};
}

Result<bool, SFTPProtocolError> parseStatus(SFTPPacketReader& reader, bool allowEndOfFile)
{
    auto code = reader.readUInt32();
    if (!code) return fail(code.error());
    std::string message;
    if (!reader.isAtEnd()) {
        // A message that does not read is no error of its own: the code's text is shown alone.
        if (auto text = reader.readString()) message = std::move(*text);
    }
    if (*code == SFTPStatusCode::ok) return true;
    // False is a result and not an error, which lets a caller end a read loop without inspecting
    // error codes.
    if (*code == SFTPStatusCode::endOfFile && allowEndOfFile) return false;
    return fail(SFTPProtocolError::serverStatus(*code, localizedStatus(*code, message)));
}

std::string localizedStatus(std::uint32_t code, std::string_view serverMessage)
{
    std::string text = statusText(code);
    if (!serverMessage.empty()) {
        text += " 伺服器訊息：";
        text += serverMessage;
    }
    return text;
}

Result<std::vector<SFTPDirectoryEntry>, SFTPProtocolError> parseNameEntries(SFTPPacketReader& reader)
{
    auto count = reader.readUInt32();
    if (!count) return fail(count.error());
    if (*count > maximumNameEntries) return fail(SFTPProtocolError::malformedPacket());
    std::vector<SFTPDirectoryEntry> entries;
    // Each entry takes at least twelve bytes, so a count the packet cannot hold reserves no more than it can.
    entries.reserve(std::min<std::size_t>(*count, reader.remainingCount() / 12));
    // With 100,000 entries announced and 120 bytes left, room for 10 is reserved and the loop
    // fails at the first field that cannot be read. Entries decoded before a failure are discarded
    // with it.
    for (std::uint32_t index = 0; index < *count; ++index) {
        SFTPDirectoryEntry entry;
        auto name = reader.readString();
        if (!name) return fail(name.error());
        auto longName = reader.readString();
        if (!longName) return fail(longName.error());
        auto attributes = reader.readAttributes();
        if (!attributes) return fail(attributes.error());
        entry.name = std::move(*name);
        entry.longName = std::move(*longName);
        entry.attributes = *attributes;
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace Kelvary::SFTPProtocolCodec
