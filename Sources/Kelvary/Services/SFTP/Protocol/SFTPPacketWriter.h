#pragma once

// Builds one SFTP version 3 request: big-endian integers, counted strings and a permissions-only
// attributes block appended to a buffer, then framed with its length. A request is its type byte, its
// request identifier and its payload; a path is appended as the UTF-8 bytes of its text.

#include <cstdint>
#include <string_view>

#include "Kelvary/Platform/Formats/Bytes.h"

namespace Kelvary {

class SFTPPacketWriter {
public:
    void appendByte(std::uint8_t value);
    void appendUInt32(std::uint32_t value);
    void appendUInt64(std::uint64_t value);
    // A string: its byte count as uint32, then the bytes. Longer than 4 GiB cannot be encoded and aborts.
    void appendData(ByteView data);
    void appendData(std::string_view text) { appendData(byteView(text)); }
    // Attributes carrying only a mode word: flags 0x00000004, then the mode.
    void appendPermissions(std::uint32_t mode);

    // The buffer so far, without a length.
    const Bytes& bytes() const { return buffer_; }
    // A new byte sequence: the buffer's length as uint32, then the buffer.
    Bytes framed() const;

private:
    Bytes buffer_;
};

} // namespace Kelvary
