/*
 * Builds a packet by appending big-endian fields to one buffer, in the order of the calls. framed
 * then returns a copy with the length in front, leaving the buffer unchanged. Lengths pass through
 * countOf, which ends the process rather than write a truncated count.
 */
#include "Kelvary/Services/SFTP/Protocol/SFTPPacketWriter.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolCodec.h"

namespace Kelvary {

namespace {

// Writes the highest byte first: 258 in four bytes uses shifts 24, 16, 8 and 0 and gives 00 00 01
// 02.
void appendBigEndian(Bytes& buffer, std::uint64_t value, int byteCount)
{
    for (int shift = (byteCount - 1) * 8; shift >= 0; shift -= 8) {
        buffer.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A count that wrapped would desynchronise the whole stream, so an impossible length stops here.
std::uint32_t countOf(std::size_t size)
{
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        std::fprintf(stderr, "Kelvary: an SFTP string or packet longer than 4 GiB cannot be encoded\n");
        std::abort();
    }
    return static_cast<std::uint32_t>(size);
}

} // namespace

void SFTPPacketWriter::appendByte(std::uint8_t value)
{
    buffer_.push_back(value);
}

void SFTPPacketWriter::appendUInt32(std::uint32_t value)
{
    appendBigEndian(buffer_, value, 4);
}

void SFTPPacketWriter::appendUInt64(std::uint64_t value)
{
    appendBigEndian(buffer_, value, 8);
}

void SFTPPacketWriter::appendData(ByteView data)
{
    appendUInt32(countOf(data.size()));
    buffer_.insert(buffer_.end(), data.begin(), data.end());
}

void SFTPPacketWriter::appendPermissions(std::uint32_t mode)
{
    // The flags word announces permissions alone, so the mode must follow directly.
    appendUInt32(SFTPAttributeFlag::permissions);
    appendUInt32(mode);
}

Bytes SFTPPacketWriter::framed() const
{
    Bytes packet;
    packet.reserve(buffer_.size() + 4);
    // The length does not include its own four bytes.
    appendBigEndian(packet, countOf(buffer_.size()), 4);
    packet.insert(packet.end(), buffer_.begin(), buffer_.end());
    return packet;
}

} // namespace Kelvary
