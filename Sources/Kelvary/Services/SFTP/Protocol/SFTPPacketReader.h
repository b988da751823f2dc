#pragma once

// Reads the fields of one SFTP reply packet (held without its length prefix) from a position that moves
// forward. Every read checks the bytes that remain first, so a count that runs past the end is a malformed
// packet, never a read beyond the buffer. A reader that failed is abandoned by its caller.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Kelvary/Models/SFTP/SFTPFileAttributes.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolError.h"

namespace Kelvary {

class SFTPPacketReader {
public:
    // Extended attribute pairs beyond this many make the packet malformed.
    static constexpr std::uint32_t maximumExtendedPairs = 4096;

    explicit SFTPPacketReader(Bytes packet, std::size_t position = 0);

    // The next `count` bytes; a negative count or more than remain is a malformed packet.
    Result<Bytes, SFTPProtocolError> readBytes(std::int64_t count);
    Result<std::uint32_t, SFTPProtocolError> readUInt32();
    Result<std::uint64_t, SFTPProtocolError> readUInt64();
    // A uint32 count and that many bytes, which must be UTF-8 (else `invalidString`).
    Result<std::string, SFTPProtocolError> readString();
    // A flags word and the fields it announces; extended pairs are read and dropped.
    Result<SFTPFileAttributes, SFTPProtocolError> readAttributes();

    std::size_t position() const { return position_; }
    std::size_t remainingCount() const { return bytes_.size() - position_; }
    bool isAtEnd() const { return position_ >= bytes_.size(); }

private:
    Result<ByteView, SFTPProtocolError> take(std::size_t count);
    Result<ByteView, SFTPProtocolError> takeCounted();

    Bytes bytes_;
    std::size_t position_ = 0;
};

} // namespace Kelvary
