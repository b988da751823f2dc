#pragma once

// The SFTP version 3 client: one object per connection, owning one ssh child (an SFTPProcessSession) and
// speaking the protocol through SFTPProtocolCodec. It is made by `connect` (the ssh command line for the
// `sftp` subsystem, the saved password through an askpass pipe, the handshake), and offers blocking
// operations for worker threads, one request in flight at a time.
//
// Lock rule: an operation whose name ends in `Unlocked` expects its caller to hold `operationLock()` for the
// whole call; `createDirectory`, `rename` and `setPermissions` take it themselves (never call them with it
// held). `finishInitialization`, `close` and `negotiatedProtection` do not use it and may run on any thread
// at any time. A reply for another request, or a reply too long to read, closes the connection: the stream
// can no longer be read in step. After a close every operation fails with `cancelled`; protocol and server
// errors leave the connection usable.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Models/HostProfile.h"
#include "Kelvary/Models/SFTPDirectoryEntry.h"
#include "Kelvary/Models/SFTPFileAttributes.h"
#include "Kelvary/Models/SFTPFileKind.h"
#include "Kelvary/Platform/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/SecretBytes.h"
#include "Kelvary/Platform/UUID.h"
#include "Kelvary/Services/SFTPCancellation.h"
#include "Kelvary/Services/SFTPError.h"
#include "Kelvary/Services/SFTPPacketWriter.h"
#include "Kelvary/Services/SFTPProcessSession.h"
#include "Kelvary/Services/SFTPProtocolCodec.h"
#include "Kelvary/Services/SSHClientCapabilities.h"

namespace Kelvary {

class KeychainStore;

class SFTPClient {
public:
    // Safety limits of one listing and of one removal.
    static constexpr std::uint64_t maximumListingBytes = 64ull * 1024 * 1024;
    static constexpr std::size_t maximumListingEntries = 100000;
    static constexpr int maximumNameReplies = 10000;
    static constexpr int maximumRemovalDepth = 64;

    // Open flags and the permissions sent with them, and the size of one READ or WRITE.
    static constexpr std::uint32_t openRead = 0x01;
    static constexpr std::uint32_t openCreateExclusive = 0x2A; // WRITE | CREAT | EXCL
    static constexpr std::uint32_t openedFilePermissions = 0644;
    static constexpr std::uint32_t transferChunkSize = 65536;

    static constexpr const char* sshExecutable = "/usr/bin/ssh";
    static constexpr const char* missingDestinationMessage = "缺少 SSH 目的地。";

    // What `connect` reads from outside; the defaults are the application's own.
    struct Environment {
        // The saved password of a host; by default KeychainStore::shared().
        std::function<Result<std::optional<SecretBytes>, SecretStoreError>(const UUID& hostID)> savedPassword;
        // The local ssh's capabilities for a host that requires post-quantum key exchange, asked only off the
        // main thread; by default SSHCapabilityService::shared().
        std::function<std::optional<SSHClientCapabilities>()> capabilities;
        // The connection log of one ssh child; by default an SSH diagnostic stream.
        std::function<Result<std::shared_ptr<SFTPConnectionLog>, FileError>(bool requiresPostQuantum)> connectionLog;
        // This process's environment, from which the child's is built.
        std::function<std::map<std::string, std::string>()> processEnvironment;
        std::string executable = sshExecutable;
        // Where the askpass folder is made; empty means the user's runtime folder.
        std::string askPassParentFolder;
        double responseTimeout = SFTPProcessSession::defaultResponseTimeout;
        double initializationTimeout = SFTPProcessSession::defaultInitializationTimeout;
        SFTPUptimeClock clock = systemUptimeClock();
    };

    // Starts ssh for the host's `sftp` subsystem as `username` and completes the handshake. Blocks; not for
    // the main thread when the host requires post-quantum key exchange.
    static Result<std::unique_ptr<SFTPClient>, SFTPError>
    connect(const HostProfile& host, const std::string& username, SFTPCancellation* cancellation,
            const Environment& environment);
    static Result<std::unique_ptr<SFTPClient>, SFTPError>
    connect(const HostProfile& host, const std::string& username, SFTPCancellation* cancellation = nullptr);

    // The handshake (INIT, then a VERSION 3 reply) over a session that is already running.
    static Result<std::unique_ptr<SFTPClient>, SFTPError> handshake(std::shared_ptr<SFTPProcessSession> session);

    // The argument list of the ssh child, after the program name: our own options first (ssh keeps the
    // first value it reads), then the builder's list without its destination, then "-o BatchMode=yes"
    // unless the host logs in by password, then "-T -s -- <destination> sftp".
    static Result<std::vector<std::string>, SFTPError>
    sshArguments(const HostProfile& host, const std::string& username, const std::optional<std::string>& connectionLogPath,
                 const std::optional<SSHClientCapabilities>& capabilities);
    // Options that go in front of the builder's list: no host-key question, one password attempt, and
    // nothing of a user's ssh configuration that would reach the server (agent, X11, forwardings) or run a
    // local command.
    static const std::vector<std::string>& leadingOptions();

    // Closes the session.
    ~SFTPClient();
    SFTPClient(const SFTPClient&) = delete;
    SFTPClient& operator=(const SFTPClient&) = delete;

    std::mutex& operationLock() { return operationLock_; }
    bool supportsAtomicOverwrite() const { return supportsAtomicOverwrite_; }
    // The identifier the next request will carry.
    std::uint32_t nextRequestID() const { return nextRequestID_; }

    // Directory operations.
    Result<std::string, SFTPError> realPathUnlocked(const std::string& path);
    // Without "." and "..", in the order the server sent them.
    Result<std::vector<SFTPDirectoryEntry>, SFTPError> listDirectoryUnlocked(const std::string& path);
    // The attributes of the path itself (links are not followed); nothing when it does not exist.
    Result<std::optional<SFTPFileAttributes>, SFTPError> attributesUnlocked(const std::string& path);
    Result<void, SFTPError> requireMissingUnlocked(const std::string& path);
    // A file, link or directory tree; the caller passes the item's kind and depth 0.
    Result<void, SFTPError> removeRecursivelyUnlocked(const std::string& path, SFTPFileKind kind, int depth);
    Result<void, SFTPError> createDirectory(const std::string& path, std::uint32_t permissions);
    Result<void, SFTPError> rename(const std::string& from, const std::string& to);
    Result<void, SFTPError> setPermissions(std::uint32_t permissions, const std::string& path);

    // File requests of the transfers.
    Result<Bytes, SFTPError> openFileUnlocked(const std::string& path, std::uint32_t flags, std::uint32_t permissions);
    // Nothing at end of file.
    Result<std::optional<Bytes>, SFTPError> readFileUnlocked(ByteView handle, std::uint64_t offset, std::uint32_t length);
    Result<void, SFTPError> writeFileUnlocked(ByteView handle, std::uint64_t offset, ByteView data);
    Result<void, SFTPError> closeHandle(ByteView handle);
    Result<void, SFTPError> removeFileUnlocked(const std::string& path);

    // Name rules of remote paths.
    static Result<void, SFTPFileOperationError> validatePathComponent(std::string_view name);
    static std::string appending(std::string_view name, std::string_view directory);

    void finishInitialization();
    // `closed` once the session is closed or ssh has ended; else what the connection log saw, or `unknown`
    // without one.
    SSHNegotiatedProtection negotiatedProtection();
    void close();
    SFTPProcessSession& session() { return *session_; }

private:
    SFTPClient(std::shared_ptr<SFTPProcessSession> session, bool supportsAtomicOverwrite);

    // One request and its reply, matched by identifier.
    Result<SFTPResponse, SFTPError> exchange(std::uint8_t type, const std::function<void(SFTPPacketWriter&)>& payload);
    // A request whose only good answer is STATUS OK.
    Result<void, SFTPError> statusExchange(std::uint8_t type, const std::function<void(SFTPPacketWriter&)>& payload);
    Result<Bytes, SFTPError> handleReply(SFTPResponse& response);

    std::shared_ptr<SFTPProcessSession> session_;
    std::uint32_t nextRequestID_ = 1;
    std::mutex operationLock_;
    const bool supportsAtomicOverwrite_;
};

} // namespace Kelvary
