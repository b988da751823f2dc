/*
 * Decodes packet fields by moving one position through a buffer the reader owns. The reads all end
 * in take, the only place that checks the remaining bytes and advances; counted fields first read
 * their length through takeCounted. These two return views into the buffer, and the public reads
 * turn them into values or copies before returning. readAttributes combines the integer reads in
 * the order the fields have on the wire.
 */
#include "Kelvary/Services/SFTP/Protocol/SFTPPacketReader.h"

#include <algorithm>

#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolCodec.h"

namespace Kelvary {

namespace {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(ByteView bytes)
{
    std::size_t index = 0;
    while (index < bytes.size()) {
        const std::uint8_t lead = bytes[index];
        if (lead < 0x80) {
            ++index;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            // A continuation byte in lead position (0x80 to 0xBF) or a lead of 0xF8 and above.
            return false;
        }
        // index is below the size here, so the subtraction cannot wrap, and the loop below stays
        // within the buffer.
        if (bytes.size() - index < length) return false;
        // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
        // 0x20AC.
        for (std::size_t offset = 1; offset < length; ++offset) {
            const std::uint8_t next = bytes[index + offset];
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Indexed by sequence length. C0 80 decodes to 0, which is below the 0x80 needed for two
        // bytes, so this overlong form is refused.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        index += length;
    }
    return true;
}

// The first byte ends up highest: 00 00 01 02 gives 258. More than eight bytes would push the
// first ones out.
std::uint64_t bigEndian(ByteView bytes)
{
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

Date dateOfSeconds(std::uint32_t seconds)
{
    return Date::fromTimeIntervalSince1970(static_cast<double>(seconds));
}

} // namespace

// A start beyond the end is clamped to the end, so remainingCount cannot wrap below zero. The size
// is that of the member, which is initialised before position_, not of the moved-from parameter.
SFTPPacketReader::SFTPPacketReader(Bytes packet, std::size_t position)
    : bytes_(std::move(packet)), position_(std::min(position, bytes_.size()))
{
}

Result<ByteView, SFTPProtocolError> SFTPPacketReader::take(std::size_t count)
{
    // Compared with what remains rather than by adding to the position, since that sum could
    // overflow for a huge count.
    if (count > remainingCount()) return fail(SFTPProtocolError::malformedPacket());
    const ByteView view(bytes_.data() + position_, count);
    position_ += count;
    return view;
}

// The four count bytes stay consumed even when the bytes they announce are missing.
Result<ByteView, SFTPProtocolError> SFTPPacketReader::takeCounted()
{
    auto count = readUInt32();
    if (!count) return fail(count.error());
    return take(*count);
}

Result<Bytes, SFTPProtocolError> SFTPPacketReader::readBytes(std::int64_t count)
{
    if (count < 0) return fail(SFTPProtocolError::malformedPacket());
    auto view = take(static_cast<std::size_t>(count));
    if (!view) return fail(view.error());
    return Bytes(view->begin(), view->end());
}

Result<std::uint32_t, SFTPProtocolError> SFTPPacketReader::readUInt32()
{
    auto view = take(4);
    if (!view) return fail(view.error());
    return static_cast<std::uint32_t>(bigEndian(*view));
}

Result<std::uint64_t, SFTPProtocolError> SFTPPacketReader::readUInt64()
{
    auto view = take(8);
    if (!view) return fail(view.error());
    return bigEndian(*view);
}

Result<std::string, SFTPProtocolError> SFTPPacketReader::readString()
{
    auto view = takeCounted();
    if (!view) return fail(view.error());
    if (!isValidUTF8(*view)) return fail(SFTPProtocolError::invalidString());
    return stringOf(*view);
}

// Fields have no tags of their own, so they must be read in exactly this order. With only size and
// permissions flagged, 4 + 8 + 4 = 16 bytes are consumed. Flag bits not tested here are ignored,
// and fields not announced stay unset.
Result<SFTPFileAttributes, SFTPProtocolError> SFTPPacketReader::readAttributes()
{
    auto flags = readUInt32();
    if (!flags) return fail(flags.error());
    SFTPFileAttributes attributes;
    if (*flags & SFTPAttributeFlag::size) {
        auto size = readUInt64();
        if (!size) return fail(size.error());
        attributes.size = *size;
    }
    if (*flags & SFTPAttributeFlag::userAndGroupID) {
        auto user = readUInt32();
        if (!user) return fail(user.error());
        auto group = readUInt32();
        if (!group) return fail(group.error());
        attributes.userID = *user;
        attributes.groupID = *group;
    }
    if (*flags & SFTPAttributeFlag::permissions) {
        auto permissions = readUInt32();
        if (!permissions) return fail(permissions.error());
        attributes.permissions = *permissions;
    }
    if (*flags & SFTPAttributeFlag::accessAndModificationTime) {
        auto accessTime = readUInt32();
        if (!accessTime) return fail(accessTime.error());
        auto modificationTime = readUInt32();
        if (!modificationTime) return fail(modificationTime.error());
        attributes.accessTime = dateOfSeconds(*accessTime);
        attributes.modificationTime = dateOfSeconds(*modificationTime);
    }
    if (*flags & SFTPAttributeFlag::extended) {
        auto pairCount = readUInt32();
        if (!pairCount) return fail(pairCount.error());
        // Checked before the loop, so a huge count is refused at once; 4096 pairs pass and 4097 do
        // not.
        if (*pairCount > maximumExtendedPairs) return fail(SFTPProtocolError::malformedPacket());
        // Read as raw bytes: nothing of them is kept, so their text encoding does not matter.
        for (std::uint32_t pair = 0; pair < *pairCount; ++pair) {
            // The views are unused; reading them moves the position past the pair.
            auto type = takeCounted();
            if (!type) return fail(type.error());
            auto data = takeCounted();
            if (!data) return fail(data.error());
        }
    }
    return attributes;
}

} // namespace Kelvary
