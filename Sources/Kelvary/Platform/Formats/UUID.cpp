/*
 * Creates, parses and prints 128-bit identifiers held as 16 bytes in text order. random, parse and
 * fromBytes each fill a Storage completely before building a UUID from it, and the two string
 * functions share format, differing in the digit table they pass. The hash at the end lets UUIDs
 * serve as keys in unordered containers.
 */
#include "Kelvary/Platform/Formats/UUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Kelvary {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHyphenPosition(std::size_t index)
{
    return index == 8 || index == 13 || index == 18 || index == 23;
}

std::string format(const UUID::Storage& bytes, const char* digits)
{
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 fall on text positions 8, 13, 18 and 23, matching
        // isHyphenPosition.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace

UUID UUID::random()
{
    Storage bytes{};
    std::size_t filled = 0;
    // getrandom from the kernel pool only fails for bad arguments or interruption; identifiers must never
    // come out of a weaker source.
    while (filled < bytes.size()) {
        // A shorter count than requested is accepted: the loop goes on from filled.
        ssize_t count = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        filled += static_cast<std::size_t>(count);
    }
    // Sets the version 4 and variant bits, leaving 122 random ones: 0xAB becomes 0x4B in byte 6,
    // 0xFF becomes 0xBF in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text)
{
    if (text.size() != 36) return std::nullopt;
    Storage bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        // The last pair begins at 34, so i + 1 stays inside the 36 characters.
        int low = isHyphenPosition(i + 1) ? -1 : hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[out++] = static_cast<std::uint8_t>((high << 4) | low);
        i += 2;
    }
    return UUID(bytes);
}

std::optional<UUID> UUID::fromBytes(ByteView bytes)
{
    if (bytes.size() != 16) return std::nullopt;
    Storage storage{};
    // Copies the bytes as given, without setting version or variant bits as random does.
    std::memcpy(storage.data(), bytes.data(), storage.size());
    return UUID(storage);
}

std::string UUID::uuidString() const
{
    return format(bytes_, "0123456789ABCDEF");
}

std::string UUID::lowercaseString() const
{
    return format(bytes_, "0123456789abcdef");
}

bool UUID::isNil() const
{
    for (std::uint8_t byte : bytes_) {
        if (byte != 0) return false;
    }
    return true;
}

} // namespace Kelvary

std::size_t std::hash<Kelvary::UUID>::operator()(const Kelvary::UUID& uuid) const noexcept
{
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, uuid.bytes().data(), 8);
    std::memcpy(&b, uuid.bytes().data() + 8, 8);
    // Multiplying one half keeps UUIDs with two equal halves from all cancelling to 0. Equal UUIDs
    // read the same bytes and hash alike, but the value depends on the machine's byte order.
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
}
