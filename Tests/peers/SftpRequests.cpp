/*
 * Builds each packet from the inside out: a body of type byte, words and length-prefixed texts is
 * filled first, then `frame()` puts its size in front, which is known only then.
 */
#include "peers/SftpRequests.h"

namespace TestPeers::SftpRequests {

namespace {

// Most significant byte first, as SFTP wants it: 258 goes out as 00 00 01 02.
void putWord(std::string& out, std::uint32_t value)
{
    out += static_cast<char>((value >> 24) & 0xFF);
    out += static_cast<char>((value >> 16) & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

void putText(std::string& out, std::string_view text)
{
    putWord(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

std::string frame(const std::string& body)
{
    std::string packet;
    putWord(packet, static_cast<std::uint32_t>(body.size()));
    return packet + body;
}

std::string header(std::uint8_t type, std::uint32_t id)
{
    std::string body(1, static_cast<char>(type));
    putWord(body, id);
    return body;
}

} // namespace

std::string init(std::uint32_t version)
{
    std::string body(1, static_cast<char>(typeInit));
    putWord(body, version);
    return frame(body);
}

// withPath(typeStat, 5, "/a") has a body of 1 + 4 + 4 + 2 = 11 bytes and returns 15 with the
// length word.
std::string withPath(std::uint8_t type, std::uint32_t id, std::string_view path)
{
    std::string body = header(type, id);
    putText(body, path);
    return frame(body);
}

std::string withHandle(std::uint8_t type, std::uint32_t id, std::string_view handle)
{
    return withPath(type, id, handle);
}

std::string mkdir(std::uint32_t id, std::string_view path, std::uint32_t mode)
{
    std::string body = header(typeMkdir, id);
    putText(body, path);
    // This flags word announces the mode as the one attribute that follows, so the two lines must
    // change together.
    putWord(body, 0x00000004);
    putWord(body, mode);
    return frame(body);
}

} // namespace TestPeers::SftpRequests
