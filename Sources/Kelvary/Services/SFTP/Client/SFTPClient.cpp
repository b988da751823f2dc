/*
 * Carries out the handshake, the directory requests and the small file-system changes of an SFTP
 * connection over one request channel. A request goes out through channel_.send, which yields an
 * identifier, and its reply is fetched by that identifier; exchange and statusExchange join both
 * halves, while the attribute lookup also keeps them apart. The packet type of a reply is checked
 * before its contents are used, and failures travel back as Result values. createDirectory, rename
 * and setPermissions lock operationLock_ themselves, whereas the methods ending in Unlocked do not
 * touch it.
 */
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"

#include "Kelvary/Models/Common/LastPathComponent.h"

#include <algorithm>

namespace Kelvary {

namespace {

// A STATUS reply where another reply was due: the server's refusal, or, for success, the type that was wrong.
SFTPError statusInsteadOfReply(SFTPPacketReader& reader)
{
    auto status = SFTPProtocolCodec::parseStatus(reader, false);
    if (!status) return status.error();
    return SFTPProtocolError::unexpectedPacket(SFTPPacketType::status);
}

// Compares whole names, so ".profile" and "..." stay in a listing. The two names matched here
// stand for the folder itself and its parent, and a recursive removal must not meet them as
// children.
bool isDotEntry(const SFTPDirectoryEntry& entry)
{
    return entry.name == "." || entry.name == "..";
}

} // namespace

SFTPClient::SFTPClient(std::shared_ptr<SFTPProcessSession> session, bool supportsAtomicOverwrite)
    : channel_(std::move(session)), supportsAtomicOverwrite_(supportsAtomicOverwrite)
{
}

SFTPClient::~SFTPClient()
{
    // The session is held by shared pointer and may have other owners, so it is closed explicitly
    // rather than left to end with its last reference.
    channel_.session().close();
}

// INIT and VERSION carry no request identifier, so both go straight through the session and the
// channel is built only afterwards. Every failure closes the session, so the caller has nothing to
// clean up.
Result<std::unique_ptr<SFTPClient>, SFTPError> SFTPClient::handshake(std::shared_ptr<SFTPProcessSession> session)
{
    // Captures the session pointer by reference, so it may only be used before the
    // std::move(session) in the last statement.
    auto failed = [&session](SFTPError error) -> Result<std::unique_ptr<SFTPClient>, SFTPError> {
        session->close();
        return fail(std::move(error));
    };
    if (auto written = session->write(SFTPProtocolCodec::initializationPacket()); !written) return failed(written.error());
    auto packet = session->readPacket();
    if (!packet) return failed(packet.error());
    auto posixRename = SFTPProtocolCodec::supportsPOSIXRename(*packet);
    if (!posixRename) return failed(posixRename.error());
    // The constructor is private, which rules out std::make_unique here.
    return std::unique_ptr<SFTPClient>(new SFTPClient(std::move(session), *posixRename));
}

// handshake returns without calling this; it stays a separate step for whoever made the client.
void SFTPClient::finishInitialization()
{
    session().finishInitialization();
}

SSHNegotiatedProtection SFTPClient::negotiatedProtection()
{
    // Asked before the log, so that protection recorded earlier is not reported for a connection
    // that is over. The child is checked too, because ssh can end before the session is closed.
    if (session().isClosed() || !session().isChildRunning()) {
        return {SSHNegotiatedProtection::Status::closed, std::nullopt};
    }
    if (auto* log = session().connectionLog()) return log->protection();
    return {SSHNegotiatedProtection::Status::unknown, std::nullopt};
}

void SFTPClient::close()
{
    session().close();
}

Result<SFTPResponse, SFTPError> SFTPClient::exchange(std::uint8_t type,
                                                     const std::function<void(SFTPPacketWriter&)>& payload)
{
    auto id = channel_.send(type, payload);
    if (!id) return fail(id.error());
    return channel_.receive(*id);
}

Result<void, SFTPError> SFTPClient::statusExchange(std::uint8_t type,
                                                   const std::function<void(SFTPPacketWriter&)>& payload)
{
    auto id = channel_.send(type, payload);
    if (!id) return fail(id.error());
    return statusReply(*id);
}

Result<void, SFTPError> SFTPClient::statusReply(std::uint32_t id)
{
    auto response = channel_.receive(id);
    if (!response) return fail(response.error());
    if (response->type != SFTPPacketType::status) return fail(SFTPProtocolError::unexpectedPacket(response->type));
    auto status = SFTPProtocolCodec::parseStatus(response->reader, false);
    if (!status) return fail(status.error());
    return {};
}

// The handle is opaque: a 32-bit count, then that many bytes, kept as they came and sent back in
// later requests. A count of 4 takes the four bytes after it. STATUS is tested first because it is
// how a server refuses an open.
Result<Bytes, SFTPError> SFTPClient::handleReply(SFTPResponse& response)
{
    if (response.type == SFTPPacketType::status) return fail(statusInsteadOfReply(response.reader));
    if (response.type != SFTPPacketType::handle) return fail(SFTPProtocolError::unexpectedPacket(response.type));
    auto count = response.reader.readUInt32();
    if (!count) return fail(count.error());
    auto handle = response.reader.readBytes(*count);
    if (!handle) return fail(handle.error());
    return std::move(*handle);
}

Result<std::string, SFTPError> SFTPClient::realPathUnlocked(const std::string& path)
{
    auto response = exchange(SFTPPacketType::realpath, [&](SFTPPacketWriter& writer) { writer.appendData(path); });
    if (!response) return fail(response.error());
    if (response->type == SFTPPacketType::status) return fail(statusInsteadOfReply(response->reader));
    if (response->type != SFTPPacketType::name) return fail(SFTPProtocolError::unexpectedPacket(response->type));
    auto entries = SFTPProtocolCodec::parseNameEntries(response->reader);
    if (!entries) return fail(entries.error());
    // Must come before front(), which is undefined on an empty vector. Entries after the first are
    // ignored.
    if (entries->empty()) return fail(SFTPProtocolError::malformedPacket());
    return std::move(entries->front().name);
}

Result<std::vector<SFTPDirectoryEntry>, SFTPError> SFTPClient::listDirectoryUnlocked(const std::string& path)
{
    auto opened = exchange(SFTPPacketType::opendir, [&](SFTPPacketWriter& writer) { writer.appendData(path); });
    if (!opened) return fail(opened.error());
    auto handle = handleReply(*opened);
    if (!handle) return fail(handle.error());

    std::vector<SFTPDirectoryEntry> entries;
    std::uint64_t replyBytes = 0;
    // Counted down after each accepted batch, and reaching zero fails: from 10000, a listing of
    // 9999 NAME replies followed by the end status still succeeds.
    int nameRepliesLeft = maximumNameReplies;
    // A lambda, so that every early return inside it leads to the one place below where the
    // directory handle is closed.
    auto readEntries = [&]() -> Result<void, SFTPError> {
        while (true) {
            auto response =
                exchange(SFTPPacketType::readdir, [&](SFTPPacketWriter& writer) { writer.appendData(ByteView(*handle)); });
            if (!response) return fail(response.error());
            // The reply's length counts from its type byte; the reader sits after type and identifier.
            replyBytes += response->reader.remainingCount() + 5;
            // Tested before parsing, so an oversized listing costs no further work. A reply with
            // 100 bytes left in its reader has added 105 to the sum.
            if (replyBytes > maximumListingBytes) return fail(SFTPProtocolError::resourceLimit());
            if (response->type == SFTPPacketType::status) {
                // With true as the second argument the end of the directory arrives as a false
                // value instead of an error. A true value is a plain success, which does not
                // answer READDIR.
                auto status = SFTPProtocolCodec::parseStatus(response->reader, true);
                if (!status) return fail(status.error());
                if (*status) return fail(SFTPProtocolError::unexpectedPacket(SFTPPacketType::status));
                return {};
            }
            if (response->type != SFTPPacketType::name) return fail(SFTPProtocolError::unexpectedPacket(response->type));
            auto batch = SFTPProtocolCodec::parseNameEntries(response->reader);
            if (!batch) return fail(batch.error());
            // The end is told by STATUS, so a NAME reply without entries would only keep the loop
            // turning without progress.
            if (batch->empty()) return fail(SFTPProtocolError::malformedPacket());
            // Checked before appending: 99,990 entries plus a batch of 10 pass, plus 11 fail. "."
            // and ".." count here, since they are dropped only after the loop.
            if (entries.size() + batch->size() > maximumListingEntries) return fail(SFTPProtocolError::resourceLimit());
            std::move(batch->begin(), batch->end(), std::back_inserter(entries));
            if (--nameRepliesLeft == 0) return fail(SFTPProtocolError::resourceLimit());
        }
    };
    // The handle is closed on failure as well, but the result of that close is dropped so that the
    // first error is the one reported.
    if (auto read = readEntries(); !read) {
        (void)closeHandle(*handle);
        return fail(read.error());
    }
    if (auto closed = closeHandle(*handle); !closed) return fail(closed.error());
    entries.erase(std::remove_if(entries.begin(), entries.end(), isDotEntry), entries.end());
    return entries;
}

Result<std::optional<SFTPFileAttributes>, SFTPError> SFTPClient::attributesUnlocked(const std::string& path)
{
    auto id = sendAttributesRequest(path);
    if (!id) return fail(id.error());
    return attributesReply(*id);
}

Result<std::uint32_t, SFTPError> SFTPClient::sendAttributesRequest(const std::string& path)
{
    // LSTAT describes a link itself, so a link whose target is gone still counts as something
    // present at the path.
    return channel_.send(SFTPPacketType::lstat, [&](SFTPPacketWriter& writer) { writer.appendData(path); });
}

Result<std::optional<SFTPFileAttributes>, SFTPError> SFTPClient::attributesReply(std::uint32_t id)
{
    auto response = channel_.receive(id);
    if (!response) return fail(response.error());
    if (response->type == SFTPPacketType::attributes) {
        auto attributes = response->reader.readAttributes();
        if (!attributes) return fail(attributes.error());
        return std::optional<SFTPFileAttributes>(*attributes);
    }
    if (response->type != SFTPPacketType::status) return fail(SFTPProtocolError::unexpectedPacket(response->type));
    auto code = response->reader.readUInt32();
    if (!code) return fail(code.error());
    // Only this code means absent and gives an empty optional. Any other refusal stays an error,
    // so a failed lookup is never taken for a free name.
    if (*code == SFTPStatusCode::noSuchFile) return std::optional<SFTPFileAttributes>();
    // The server's own words, not the status table: the window then names what the server found wrong.
    std::string message;
    // The text is optional: if it is absent or unreadable the message stays empty and the status
    // code is still reported.
    if (!response->reader.isAtEnd()) {
        if (auto text = response->reader.readString()) message = std::move(*text);
    }
    return fail(SFTPProtocolError::serverStatus(*code, std::move(message)));
}

// The answer holds only for the moment the server gave it. createDirectory and rename therefore
// keep operationLock_ from this check through their own request, so no other holder of the lock
// comes between.
Result<void, SFTPError> SFTPClient::requireMissingUnlocked(const std::string& path)
{
    auto attributes = attributesUnlocked(path);
    if (!attributes) return fail(attributes.error());
    return missingAt(path, *attributes);
}

Result<void, SFTPError> SFTPClient::missingAt(const std::string& path, const std::optional<SFTPFileAttributes>& found)
{
    if (found) return fail(SFTPFileOperationError::destinationExists(lastPathComponent(path)));
    return {};
}

// Works depth first, since a server removes only empty directories: children go before their
// folder. The first failure stops the walk, and what was removed by then stays removed.
Result<void, SFTPError> SFTPClient::removeRecursivelyUnlocked(const std::string& path, SFTPFileKind kind, int depth)
{
    // Starting from 0, depth 64 is still handled and 65 is refused, for files as well as folders.
    if (depth > maximumRemovalDepth) return fail(SFTPProtocolError::resourceLimit());
    // Links are removed as themselves, never followed.
    if (kind != SFTPFileKind::directory) return removeFileUnlocked(path);
    auto entries = listDirectoryUnlocked(path);
    if (!entries) return fail(entries.error());
    for (const auto& entry : *entries) {
        // The name comes from the server and is about to become part of a path to delete, so it is
        // checked before joining. One rejected name ends the whole removal.
        if (auto valid = validatePathComponent(entry.name); !valid) return fail(valid.error());
        auto removed = removeRecursivelyUnlocked(appending(entry.name, path), entry.kind(), depth + 1);
        if (!removed) return fail(removed.error());
    }
    return statusExchange(SFTPPacketType::rmdir, [&](SFTPPacketWriter& writer) { writer.appendData(path); });
}

Result<void, SFTPError> SFTPClient::createDirectory(const std::string& path, std::uint32_t permissions)
{
    // std::mutex is not recursive, so a thread that already holds operationLock() must not enter
    // here.
    std::lock_guard lock(operationLock_);
    if (auto missing = requireMissingUnlocked(path); !missing) return fail(missing.error());
    return statusExchange(SFTPPacketType::mkdir, [&](SFTPPacketWriter& writer) {
        writer.appendData(path);
        writer.appendPermissions(permissions);
    });
}

Result<void, SFTPError> SFTPClient::rename(const std::string& from, const std::string& to)
{
    std::lock_guard lock(operationLock_);
    // Only the target is looked up; a missing source is left for the server to report in its
    // status.
    if (auto missing = requireMissingUnlocked(to); !missing) return fail(missing.error());
    return statusExchange(SFTPPacketType::rename, [&](SFTPPacketWriter& writer) {
        writer.appendData(from);
        writer.appendData(to);
    });
}

Result<void, SFTPError> SFTPClient::setPermissions(std::uint32_t permissions, const std::string& path)
{
    std::lock_guard lock(operationLock_);
    return statusExchange(SFTPPacketType::setstat, [&](SFTPPacketWriter& writer) {
        writer.appendData(path);
        writer.appendPermissions(permissions);
    });
}

} // namespace Kelvary
