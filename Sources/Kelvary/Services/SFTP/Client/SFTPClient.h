#pragma once

// The SFTP version 3 client: one object per connection, owning one ssh child (an SFTPProcessSession) and
// speaking the protocol through SFTPProtocolCodec. It is made by `connect` (the ssh command line for the
// `sftp` subsystem, the saved password through an askpass pipe, the handshake), and offers blocking
// operations for worker threads.
//
// Several threads may use one client at once: every request goes out whole under its own identifier and its
// reply comes back to the thread that asked (SFTPRequestChannel), so a listing or a rename asked for while a
// transfer runs is answered between the transfer's requests, not after it. Transfers keep many READ or
// WRITE requests in flight (SFTPReadPipeline, SFTPWritePipeline) and wait for every one of them before they
// close a file, so no reply of theirs is ever left for another request.
//
// Transfers publish nothing under a final name until it is complete: a download is assembled in a hidden
// local folder through hidden partial files, an upload is staged in a hidden remote folder and put in place
// by one rename once every write has been acknowledged. Each can be cancelled until that last step and never
// after it. Progress is called on the worker thread that runs the transfer.
//
// `operationLock()` is for a sequence of operations that no other holder's may come between: `createDirectory`,
// `rename` and `setPermissions` hold it around their check and their request (never call them with it held).
// Nothing else needs it, whatever its name, and no transfer holds it, so holding it never waits behind one. A
// reply for a request nobody sent, or a reply too long to read, closes the connection: the stream can no
// longer be read in step. After a close every operation fails with `cancelled`; protocol and server errors
// leave the connection usable.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/SFTP/SFTPDirectoryEntry.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditRevision.h"
#include "Kelvary/Models/SFTP/SFTPFileAttributes.h"
#include "Kelvary/Models/SFTP/SFTPFileKind.h"
#include "Kelvary/Models/SFTP/Browser/SFTPTransferItem.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/SFTP/Client/SFTPCancellation.h"
#include "Kelvary/Services/SFTP/Client/SFTPError.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPPacketWriter.h"
#include "Kelvary/Services/SFTP/Connection/SFTPProcessSession.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolCodec.h"
#include "Kelvary/Services/SFTP/Client/SFTPRequestChannel.h"
#include "Kelvary/Services/SFTP/Staging/SFTPUploadStaging.h"
#include "Kelvary/Services/SFTP/Browser/SFTPTransferCancellation.h"
#include "Kelvary/Services/SSH/SSHClientCapabilities.h"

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

    // Hidden names of the transfers; a fresh upper-case UUID follows each prefix.
    static constexpr const char* downloadFolderPrefix = ".corvane-download-";
    static constexpr const char* partialFilePrefix = ".corvane-part-";
    static constexpr const char* backupPrefix = ".corvane-backup-";
    static constexpr const char* uploadFolderPrefix = ".corvane-upload-";
    // Under the user's runtime folder; one UUID-named folder per preview copy.
    static constexpr const char* previewFolderName = "Corvane SFTP Preview";
    static constexpr int maximumTransferDepth = 64;
    static constexpr const char* posixRenameExtension = "posix-rename@openssh.com";

    // (completed bytes, total when known)
    using TransferProgress = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;
    using RevisionProgress = std::function<void(std::uint64_t, std::uint64_t)>;
    using PreparationProgress = std::function<void(SFTPPreparationPhase, std::uint64_t, std::optional<std::uint64_t>)>;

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
    // first value it reads), then the builder's options, then "-o BatchMode=yes" unless the host logs in by
    // password and "-T -s", then the builder's "-- <destination>" and "sftp".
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
    std::uint32_t nextRequestID() const { return channel_.nextRequestID(); }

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
    // READ and WRITE sent without waiting, and the wait for the reply of each: the pipelines keep many on
    // their way. Every identifier sent is awaited once, with the length its READ asked for.
    Result<std::uint32_t, SFTPError> sendRead(ByteView handle, std::uint64_t offset, std::uint32_t length);
    Result<std::optional<Bytes>, SFTPError> awaitRead(std::uint32_t id, std::uint32_t length);
    Result<std::uint32_t, SFTPError> sendWrite(ByteView handle, std::uint64_t offset, ByteView data);
    Result<void, SFTPError> awaitWrite(std::uint32_t id);

    // Downloads: the entry of the remote `directory` into the local folder `to` under its own name, replacing
    // an existing item (through a backup that is put back on failure) only with `overwrite`.
    Result<void, SFTPError> downloadItem(const SFTPDirectoryEntry& entry, const std::string& directory,
                                         const std::filesystem::path& to, bool overwrite,
                                         SFTPTransferCancellation* cancellation, const TransferProgress& progress);
    // One remote file into a fresh private preview folder; the local file's path.
    Result<std::filesystem::path, SFTPError> downloadTemporaryCopy(const SFTPDirectoryEntry& entry,
                                                                   const std::string& directory,
                                                                   SFTPTransferCancellation* cancellation,
                                                                   const TransferProgress& progress);
    // The recursive worker: `localURL` is the item's own (final or staged) path, which must not exist.
    Result<void, SFTPError> downloadItemUnlocked(const SFTPDirectoryEntry& entry, const std::string& remotePath,
                                                 const std::filesystem::path& localURL, std::uint64_t& completed,
                                                 std::optional<std::uint64_t> total,
                                                 SFTPTransferCancellation* cancellation,
                                                 const TransferProgress& progress, int depth);
    // Puts `newItem` in place of the existing `destination`, which is kept under a backup name until then.
    static Result<void, SFTPError> replaceLocalItem(const std::filesystem::path& destination,
                                                    const std::filesystem::path& newItem);
    // Where preview copies go: the runtime folder's "Corvane SFTP Preview".
    static std::string previewParentFolder();

    // Uploads: the local item into the remote `directory` under its own name. With `overwrite` only a
    // regular file replaces a regular file, and only atomically. With `editingBaseline` the remote file must
    // still be that revision, and the new file gets its owner, group and permissions.
    Result<void, SFTPError> uploadItem(const std::filesystem::path& localURL, const std::string& directory, bool overwrite,
                                       SFTPTransferCancellation* cancellation,
                                       const std::optional<SFTPEditRevision>& editingBaseline,
                                       const TransferProgress& progress);
    // Told of every staging folder an upload asks for and of each one known gone; set before any upload runs.
    void setUploadStaging(std::shared_ptr<SFTPUploadStaging> staging) { uploadStaging_ = std::move(staging); }
    // The recursive worker; `overwriteExisting` must be false.
    Result<void, SFTPError> uploadItemUnlocked(const std::filesystem::path& localURL, const std::string& remotePath,
                                               bool overwriteExisting, std::uint64_t& completed,
                                               std::optional<std::uint64_t> total,
                                               SFTPTransferCancellation* cancellation,
                                               const TransferProgress& progress, int depth);

    // Edit revisions: the revision of a remote regular file, read in full; with `copyTo` the content also
    // goes to a new local 0600 file there (which stays whatever happens).
    Result<SFTPEditRevision, SFTPError> editingRevisionUnlocked(const std::string& path,
                                                                const std::optional<std::filesystem::path>& copyTo,
                                                                SFTPTransferCancellation* cancellation,
                                                                const RevisionProgress& progress);
    // A copy for editing, verified by a second reading; the progress runs from 0 to twice the size.
    Result<SFTPEditRevision, SFTPError> downloadEditingCopy(const std::string& path, const std::filesystem::path& localURL,
                                                            SFTPTransferCancellation* cancellation,
                                                            const PreparationProgress& progress);

    // Name rules of remote paths.
    static Result<void, SFTPFileOperationError> validatePathComponent(std::string_view name);
    static std::string appending(std::string_view name, std::string_view directory);

    void finishInitialization();
    // `closed` once the session is closed or ssh has ended; else what the connection log saw, or `unknown`
    // without one.
    SSHNegotiatedProtection negotiatedProtection();
    void close();
    SFTPProcessSession& session() { return channel_.session(); }

private:
    SFTPClient(std::shared_ptr<SFTPProcessSession> session, bool supportsAtomicOverwrite);

    // One request and its reply, matched by identifier.
    Result<SFTPResponse, SFTPError> exchange(std::uint8_t type, const std::function<void(SFTPPacketWriter&)>& payload);
    // A request whose only good answer is STATUS OK.
    Result<void, SFTPError> statusExchange(std::uint8_t type, const std::function<void(SFTPPacketWriter&)>& payload);
    Result<void, SFTPError> statusReply(std::uint32_t id);
    Result<Bytes, SFTPError> handleReply(SFTPResponse& response);
    Result<std::uint32_t, SFTPError> sendAttributesRequest(const std::string& path);
    Result<std::optional<SFTPFileAttributes>, SFTPError> attributesReply(std::uint32_t id);
    static Result<void, SFTPError> missingAt(const std::string& path, const std::optional<SFTPFileAttributes>& found);
    Result<std::uint32_t, SFTPError> sendOpen(const std::string& path, std::uint32_t flags, std::uint32_t permissions);
    // A new file at `path` for an upload, opened only where nothing is: the handle.
    Result<Bytes, SFTPError> createMissingFileUnlocked(const std::string& path);

    struct LocalItem;
    Result<void, SFTPError> uploadOpenedUnlocked(LocalItem& item, const std::string& name, const std::string& remotePath,
                                                 std::uint64_t& completed, std::optional<std::uint64_t> total,
                                                 SFTPTransferCancellation* cancellation,
                                                 const TransferProgress& progress, int depth);
    Result<void, SFTPError> uploadStagedUnlocked(const std::filesystem::path& localURL, const std::string& name,
                                                 const std::string& directory, const std::string& remotePath,
                                                 bool isFolder, std::optional<std::uint64_t> total, bool overwrite,
                                                 SFTPTransferCancellation* cancellation,
                                                 const std::optional<SFTPEditRevision>& editingBaseline,
                                                 const TransferProgress& progress);

    SFTPRequestChannel channel_;
    std::mutex operationLock_;
    std::shared_ptr<SFTPUploadStaging> uploadStaging_;
    const bool supportsAtomicOverwrite_;
};

} // namespace Kelvary
