// The five file requests the transfers are made of (OPEN, READ, WRITE, CLOSE, REMOVE) and the two rules for
// remote names: which names are safe as one path component, and how a folder path and a name are joined.

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"

namespace Kelvary {

Result<Bytes, SFTPError> SFTPClient::openFileUnlocked(const std::string& path, std::uint32_t flags,
                                                     std::uint32_t permissions)
{
    auto id = sendOpen(path, flags, permissions);
    if (!id) return fail(id.error());
    auto response = channel_.receive(*id);
    if (!response) return fail(response.error());
    return handleReply(*response);
}

Result<std::uint32_t, SFTPError> SFTPClient::sendOpen(const std::string& path, std::uint32_t flags,
                                                      std::uint32_t permissions)
{
    return channel_.send(SFTPPacketType::open, [&](SFTPPacketWriter& writer) {
        writer.appendData(path);
        writer.appendUInt32(flags);
        writer.appendPermissions(permissions);
    });
}

// The absence check and the exclusive open go out together, a round trip sooner: the open can make nothing
// where the check finds something, and a file it made although the check failed is closed again (it lies in
// a staging folder, which the upload removes).
Result<Bytes, SFTPError> SFTPClient::createMissingFileUnlocked(const std::string& path)
{
    auto check = sendAttributesRequest(path);
    if (!check) return fail(check.error());
    auto open = sendOpen(path, openCreateExclusive, openedFilePermissions);
    auto found = attributesReply(*check);
    if (!open) return fail(open.error());
    auto response = channel_.receive(*open);
    auto handle = response ? handleReply(*response) : Result<Bytes, SFTPError>(fail(response.error()));
    auto missing = found ? missingAt(path, *found) : Result<void, SFTPError>(fail(found.error()));
    if (!missing) {
        if (handle) (void)closeHandle(*handle);
        return fail(missing.error());
    }
    return handle;
}

Result<std::optional<Bytes>, SFTPError> SFTPClient::readFileUnlocked(ByteView handle, std::uint64_t offset,
                                                                    std::uint32_t length)
{
    auto id = sendRead(handle, offset, length);
    if (!id) return fail(id.error());
    return awaitRead(*id, length);
}

Result<std::uint32_t, SFTPError> SFTPClient::sendRead(ByteView handle, std::uint64_t offset, std::uint32_t length)
{
    return channel_.send(SFTPPacketType::read, [&](SFTPPacketWriter& writer) {
        writer.appendData(handle);
        writer.appendUInt64(offset);
        writer.appendUInt32(length);
    });
}

Result<std::optional<Bytes>, SFTPError> SFTPClient::awaitRead(std::uint32_t id, std::uint32_t length)
{
    auto response = channel_.receive(id);
    if (!response) return fail(response.error());
    if (response->type == SFTPPacketType::status) {
        auto status = SFTPProtocolCodec::parseStatus(response->reader, true);
        if (!status) return fail(status.error());
        // Success is no answer to a read: it owes data or end of file.
        if (*status) return fail(SFTPProtocolError::unexpectedPacket(SFTPPacketType::status));
        return std::optional<Bytes>();
    }
    if (response->type != SFTPPacketType::data) return fail(SFTPProtocolError::unexpectedPacket(response->type));
    auto count = response->reader.readUInt32();
    if (!count) return fail(count.error());
    if (*count == 0 || *count > length) return fail(SFTPProtocolError::malformedPacket());
    auto data = response->reader.readBytes(*count);
    if (!data) return fail(data.error());
    return std::optional<Bytes>(std::move(*data));
}

Result<void, SFTPError> SFTPClient::writeFileUnlocked(ByteView handle, std::uint64_t offset, ByteView data)
{
    auto id = sendWrite(handle, offset, data);
    if (!id) return fail(id.error());
    return awaitWrite(*id);
}

Result<std::uint32_t, SFTPError> SFTPClient::sendWrite(ByteView handle, std::uint64_t offset, ByteView data)
{
    return channel_.send(SFTPPacketType::write, [&](SFTPPacketWriter& writer) {
        writer.appendData(handle);
        writer.appendUInt64(offset);
        writer.appendData(data);
    });
}

Result<void, SFTPError> SFTPClient::awaitWrite(std::uint32_t id)
{
    return statusReply(id);
}

Result<void, SFTPError> SFTPClient::closeHandle(ByteView handle)
{
    return statusExchange(SFTPPacketType::close, [&](SFTPPacketWriter& writer) { writer.appendData(handle); });
}

Result<void, SFTPError> SFTPClient::removeFileUnlocked(const std::string& path)
{
    return statusExchange(SFTPPacketType::remove, [&](SFTPPacketWriter& writer) { writer.appendData(path); });
}

Result<void, SFTPFileOperationError> SFTPClient::validatePathComponent(std::string_view name)
{
    const bool unsafe = name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos
                     || name.find('\0') != std::string_view::npos;
    if (unsafe) return fail(SFTPFileOperationError::unsafeName(std::string(name)));
    return {};
}

std::string SFTPClient::appending(std::string_view name, std::string_view directory)
{
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    if (directory != "/") path.append(directory);
    path.push_back('/');
    path.append(name);
    return path;
}

} // namespace Kelvary
