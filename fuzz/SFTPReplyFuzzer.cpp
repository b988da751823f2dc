// libFuzzer entry point: arbitrary bytes as SFTP replies for every decoder the client applies to what the
// server sends: the length prefix, VERSION with its extensions, the reply header, and STATUS, NAME and
// ATTRS bodies. Beyond staying within bounds, each decoder must keep its limits, and attributes it
// decoded must decode the same once more after encoding them again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Kelvary/Services/SFTP/Protocol/SFTPPacketWriter.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolCodec.h"

using namespace Kelvary;

namespace {

// Aborts rather than using assert, so a broken rule still stops the run when NDEBUG is defined.
void check(bool condition)
{
    if (!condition) std::abort();
}

// Building the description also runs the error's formatting on values taken from the input.
void checkError(const SFTPProtocolError& error)
{
    check(!error.errorDescription().empty());
}

// SFTP carries these times as unsigned 32-bit seconds, so a date decoded from the wire fits the
// cast.
std::uint32_t seconds(const Date& date)
{
    return static_cast<std::uint32_t>(date.timeIntervalSince1970);
}

// The fields of decoded attributes written back in wire form, with the flags they need.
Bytes encoded(const SFTPFileAttributes& attributes)
{
    // The flags go out before any field, so they are gathered first. The fields must then follow
    // in the order size, IDs, permissions, times, because the reader tells them apart only by
    // flags and position.
    std::uint32_t flags = 0;
    if (attributes.size) flags |= SFTPAttributeFlag::size;
    if (attributes.userID) flags |= SFTPAttributeFlag::userAndGroupID;
    if (attributes.permissions) flags |= SFTPAttributeFlag::permissions;
    if (attributes.modificationTime) flags |= SFTPAttributeFlag::accessAndModificationTime;
    SFTPPacketWriter writer;
    writer.appendUInt32(flags);
    if (attributes.size) writer.appendUInt64(*attributes.size);
    // One flag covers both IDs, so the group is dereferenced on the strength of the user alone;
    // checkRoundTrip proves the pairing before it calls this.
    if (attributes.userID) {
        writer.appendUInt32(*attributes.userID);
        writer.appendUInt32(*attributes.groupID);
    }
    if (attributes.permissions) writer.appendUInt32(*attributes.permissions);
    if (attributes.modificationTime) {
        writer.appendUInt32(seconds(*attributes.accessTime));
        writer.appendUInt32(seconds(*attributes.modificationTime));
    }
    return writer.bytes();
}

void checkRoundTrip(const SFTPFileAttributes& attributes)
{
    check(attributes.userID.has_value() == attributes.groupID.has_value());
    check(attributes.accessTime.has_value() == attributes.modificationTime.has_value());
    SFTPPacketReader again(encoded(attributes));
    auto decoded = again.readAttributes();
    // The end check catches a decoder that leaves bytes of its own fields unread, which equal
    // values alone would not show.
    check(decoded.ok() && *decoded == attributes && again.isAtEnd());
}

void fuzzBodies(const SFTPPacketReader& reader)
{
    // Each decoder works on its own copy of the reader, so all start at the same body byte
    // whatever the previous one consumed.
    for (bool allowEndOfFile : {false, true}) {
        SFTPPacketReader status = reader;
        auto result = SFTPProtocolCodec::parseStatus(status, allowEndOfFile);
        if (result.ok()) {
            check(*result || allowEndOfFile);
        } else {
            checkError(result.error());
            // Status code 0 means success in SFTP, so it must not surface as a server error.
            if (result.error().kind() == SFTPProtocolError::Kind::serverStatus) check(result.error().code() > 0);
        }
    }

    SFTPPacketReader names = reader;
    auto entries = SFTPProtocolCodec::parseNameEntries(names);
    if (entries.ok()) {
        check(entries->size() <= SFTPProtocolCodec::maximumNameEntries);
        for (const auto& entry : *entries) checkRoundTrip(entry.attributes);
    } else {
        checkError(entries.error());
    }

    SFTPPacketReader attributesReader = reader;
    auto attributes = attributesReader.readAttributes();
    if (attributes.ok()) {
        checkRoundTrip(*attributes);
    } else {
        checkError(attributes.error());
    }
}

} // namespace

// The length prefix, VERSION and reply decoders each see the input from its first byte; nothing is
// stripped between them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ByteView input(data, size);

    auto length = SFTPProtocolCodec::parseReplyLength(input);
    if (length.ok()) {
        check(*length > 0 && *length <= SFTPProtocolCodec::maximumReplyLength);
    } else {
        checkError(length.error());
    }

    // Both calls parse the same packet, so they must succeed together or fail with the same error.
    auto version = SFTPProtocolCodec::parseVersion(input);
    auto rename = SFTPProtocolCodec::supportsPOSIXRename(input);
    if (rename.ok()) check(version.ok());
    if (!version.ok()) check(!rename.ok() && rename.error() == version.error());
    if (!rename.ok()) checkError(rename.error());

    // A reply header takes five bytes, one for the type and four for the request ID.
    if (size < 5) {
        check(!SFTPProtocolCodec::responseReader(Bytes(input.begin(), input.end()), 0).ok());
        return 0;
    }
    // Big-endian: bytes 00 00 01 02 give 258. Taking the ID from the input lets the matching call
    // below succeed.
    const std::uint32_t requestID = (std::uint32_t(data[1]) << 24) | (std::uint32_t(data[2]) << 16)
        | (std::uint32_t(data[3]) << 8) | std::uint32_t(data[4]);
    // At 0xFFFFFFFF the sum wraps to 0, which still differs from the ID.
    auto other = SFTPProtocolCodec::responseReader(Bytes(input.begin(), input.end()), requestID + 1);
    check(!other.ok() && other.error() == SFTPProtocolError::mismatchedRequest(requestID + 1, requestID));

    auto response = SFTPProtocolCodec::responseReader(Bytes(input.begin(), input.end()), requestID);
    check(response.ok() && response->type == data[0] && response->reader.position() == 5);
    // The type byte does not select a decoder: each body parser runs on whatever follows the
    // header.
    fuzzBodies(response->reader);
    return 0;
}
