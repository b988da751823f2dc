#pragma once

// Everything decoding an SFTP reply can fail with, and the server's own refusals (status replies), each
// with the text the SFTP window shows. Two errors are equal when their case and every payload are equal.

#include <cstdint>
#include <string>

namespace Kelvary {

class SFTPProtocolError {
public:
    enum class Kind {
        packetTooLarge,
        unsupportedVersion,
        unexpectedPacket,
        mismatchedRequest,
        serverStatus,
        resourceLimit,
        malformedPacket,
        invalidString,
        // A read whose position the server moves by next to nothing, answer after answer.
        starvedRead,
    };

    // Only fills storage (a malformed packet); real errors come from the named makers.
    SFTPProtocolError() = default;

    static SFTPProtocolError packetTooLarge(std::uint64_t length);
    static SFTPProtocolError unsupportedVersion(std::uint32_t version);
    static SFTPProtocolError unexpectedPacket(std::uint8_t type);
    static SFTPProtocolError mismatchedRequest(std::uint32_t expected, std::uint32_t actual);
    // `message` is the text to show: the status table's text with the server's message (see
    // SFTPProtocolCodec::localizedStatus).
    static SFTPProtocolError serverStatus(std::uint32_t code, std::string message);
    static SFTPProtocolError resourceLimit() { return SFTPProtocolError(Kind::resourceLimit); }
    static SFTPProtocolError malformedPacket() { return SFTPProtocolError(Kind::malformedPacket); }
    static SFTPProtocolError invalidString() { return SFTPProtocolError(Kind::invalidString); }
    static SFTPProtocolError starvedRead() { return SFTPProtocolError(Kind::starvedRead); }

    Kind kind() const { return kind_; }
    std::uint64_t length() const { return length_; }
    std::uint32_t version() const { return version_; }
    std::uint8_t type() const { return type_; }
    std::uint32_t expected() const { return expected_; }
    std::uint32_t actual() const { return actual_; }
    std::uint32_t code() const { return code_; }
    const std::string& message() const { return message_; }

    std::string errorDescription() const;

    friend bool operator==(const SFTPProtocolError&, const SFTPProtocolError&) = default;

private:
    explicit SFTPProtocolError(Kind kind) : kind_(kind) {}

    // Fields a case does not carry stay zero or empty, so comparing all of them compares the payload.
    Kind kind_ = Kind::malformedPacket;
    std::uint64_t length_ = 0;
    std::uint32_t version_ = 0;
    std::uint8_t type_ = 0;
    std::uint32_t expected_ = 0;
    std::uint32_t actual_ = 0;
    std::uint32_t code_ = 0;
    std::string message_;
};

} // namespace Kelvary
