/*
 * Keeps one JSON file per staging folder, named after the identifier found in the folder's path.
 * Uploads reach it through a ConnectionStaging, which adds a record before the folder is requested
 * and removes it once the folder is gone. The set inUse_, guarded by lock_, marks folders added by
 * this process so that listings pass over them. A leftover record has two parties to satisfy, the
 * server cleanup (settled) and the user notice (noticeDismissed), and its file is deleted when the
 * second of them finishes, in whichever order they come.
 */
#include "Kelvary/Services/SFTP/Staging/SFTPUploadStagingStore.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Kelvary/Services/Common/AppPaths.h"

namespace Kelvary {

namespace {

constexpr std::string_view recordSuffix = ".json";

// Ties the store to one connection, so an upload passes just the folder and item while connection
// and host name are filled in here. It holds the store by reference, and the store must therefore
// outlive it.
class ConnectionStaging final : public SFTPUploadStaging {
public:
    ConnectionStaging(SFTPUploadStagingStore& store, SFTPUploadStagingRecord::Connection connection,
                      std::string hostName)
        : store_(store), connection_(std::move(connection)), hostName_(std::move(hostName))
    {
    }

    Result<void, SFTPError> willCreate(const std::string& folder, const std::string& name,
                                       const std::string& localPath) override
    {
        SFTPUploadStagingRecord record{connection_, folder};
        record.name = name;
        record.localPath = localPath;
        // An empty host name leaves the record's field as it was, so no blank name is stored.
        if (!hostName_.empty()) record.hostName = hostName_;
        if (auto added = store_.add(record); !added) return fail(added.error());
        return {};
    }

    void removed(const std::string& folder) override { store_.remove(folder); }
    void reported(const std::string& folder) override { store_.dismiss(folder); }

private:
    SFTPUploadStagingStore& store_;
    const SFTPUploadStagingRecord::Connection connection_;
    const std::string hostName_;
};

} // namespace

SFTPUploadStagingStore::SFTPUploadStagingStore(std::string folder) : folder_(std::move(folder)) {}

SFTPUploadStagingStore& SFTPUploadStagingStore::shared()
{
    // Allocated once and never deleted, so references to it stay valid while other static objects
    // are destroyed at exit.
    static SFTPUploadStagingStore* store = new SFTPUploadStagingStore(AppPaths::pathInRoot(folderName));
    return *store;
}

std::string SFTPUploadStagingStore::recordPath(const UUID& identifier) const
{
    return folder_ + "/" + identifier.uuidString() + std::string(recordSuffix);
}

Result<void, FileError> SFTPUploadStagingStore::add(const SFTPUploadStagingRecord& record)
{
    const auto identifier = SFTPUploadStagingRecord::folderIdentifier(record.path);
    // The identifier becomes the file name, so a path without one cannot be recorded and fails as
    // an invalid argument.
    if (!identifier) return fail(FileError::fromErrno("寫入", record.path, EINVAL));
    if (auto made = PrivateFile::createDirectory(folder_); !made) return fail(made.error());
    const std::string text = encodeJSON(record).dump(2) + "\n";
    {
        std::lock_guard guard(lock_);
        // Marked before the file is written, so a listing started once the file exists already
        // finds the mark.
        inUse_.insert(*identifier);
    }
    if (auto written = PrivateFile::write(recordPath(*identifier), byteView(text), PrivateFile::Existing::keep);
        !written) {
        // Takes the mark back, as otherwise the identifier would count as in use although its
        // upload never got started.
        std::lock_guard guard(lock_);
        inUse_.erase(*identifier);
        return fail(written.error());
    }
    return {};
}

void SFTPUploadStagingStore::remove(const std::string& stagingFolder)
{
    const auto identifier = SFTPUploadStagingRecord::folderIdentifier(stagingFolder);
    if (!identifier) return;
    // The file goes before the mark, so a listing in between does not take a finished upload for a
    // leftover. If deletion fails, the mark is still dropped and the record can be listed again
    // for cleanup.
    if (auto removed = PrivateFile::remove(recordPath(*identifier)); !removed) {
        qWarning("Corvane SFTP upload staging record removal failed: %s", removed.error().description().c_str());
    }
    std::lock_guard guard(lock_);
    inUse_.erase(*identifier);
}

void SFTPUploadStagingStore::removeLeftover(const SFTPUploadStagingRecord& record)
{
    const auto identifier = SFTPUploadStagingRecord::folderIdentifier(record.path);
    if (!identifier) return;
    // Read again from disk because the caller's copy comes from an earlier listing, and the notice
    // may have been dismissed since.
    const auto current = read(*identifier);
    if (!current || current->noticeDismissed || current->settled) {
        remove(record.path);
        return;
    }
    // The notice is still open, so the record stays for interruptedUploads, while settled keeps
    // leftovers from returning it again.
    SFTPUploadStagingRecord kept = *current;
    kept.settled = true;
    rewrite(kept);
}

std::optional<SFTPUploadStagingRecord> SFTPUploadStagingStore::read(const UUID& identifier) const
{
    auto bytes = PrivateFile::read(recordPath(identifier), maximumRecordBytes);
    if (!bytes) return std::nullopt;
    // With exceptions turned off, broken JSON yields a discarded value for the decoder instead of
    // a throw.
    const auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    auto record = decodeSFTPUploadStagingRecord(json);
    // A file renamed onto another folder's name says nothing about that folder.
    if (!record || SFTPUploadStagingRecord::folderIdentifier(record->path) != identifier) return std::nullopt;
    return std::move(record.value());
}

void SFTPUploadStagingStore::rewrite(const SFTPUploadStagingRecord& record)
{
    const auto identifier = SFTPUploadStagingRecord::folderIdentifier(record.path);
    if (!identifier) return;
    const std::string text = encodeJSON(record).dump(2) + "\n";
    // A failed write is only logged; callers are not told that the flag was not saved.
    if (auto written = PrivateFile::write(recordPath(*identifier), byteView(text), PrivateFile::Existing::replace);
        !written) {
        qWarning("Corvane SFTP upload staging record update failed: %s", written.error().description().c_str());
    }
}

std::vector<SFTPUploadStagingRecord> SFTPUploadStagingStore::recordsNotInUse() const
{
    std::set<UUID> inUse;
    {
        std::lock_guard guard(lock_);
        inUse = inUse_;
    }
    std::vector<SFTPUploadStagingRecord> found;
    std::error_code error;
    // Given an error code, a folder that does not exist yet produces an empty listing and no
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        // The size test also skips a file named just ".json", which would leave no identifier to
        // parse.
        if (name.size() <= recordSuffix.size() || !name.ends_with(recordSuffix)) continue;
        const auto identifier = UUID::parse(std::string_view(name).substr(0, name.size() - recordSuffix.size()));
        if (!identifier || inUse.contains(*identifier)) continue;
        if (auto record = read(*identifier)) found.push_back(std::move(*record));
    }
    // Directory order is unspecified; sorting by path gives callers a stable one.
    std::sort(found.begin(), found.end(), [](const auto& lhs, const auto& rhs) { return lhs.path < rhs.path; });
    return found;
}

std::vector<SFTPUploadStagingRecord>
SFTPUploadStagingStore::leftovers(const SFTPUploadStagingRecord::Connection& connection) const
{
    auto found = recordsNotInUse();
    std::erase_if(found, [&](const SFTPUploadStagingRecord& record) {
        return record.settled || record.connection != connection;
    });
    return found;
}

std::vector<SFTPUploadStagingRecord> SFTPUploadStagingStore::interruptedUploads() const
{
    auto found = recordsNotInUse();
    // Settled records stay in, and so do those of every connection: a folder already cleaned up
    // still stands for an upload the user has not been told about.
    std::erase_if(found, [](const SFTPUploadStagingRecord& record) { return record.noticeDismissed; });
    return found;
}

void SFTPUploadStagingStore::dismiss(const std::string& stagingFolder)
{
    const auto identifier = SFTPUploadStagingRecord::folderIdentifier(stagingFolder);
    if (!identifier) return;
    auto record = read(*identifier);
    if (!record || record->noticeDismissed) return;
    // The cleanup finished first, so the dismissal was the last thing the record waited for. For
    // example, a settled record is deleted here, while an unsettled one is rewritten with
    // noticeDismissed and deleted later by removeLeftover.
    if (record->settled) {
        remove(stagingFolder);
        return;
    }
    record->noticeDismissed = true;
    rewrite(*record);
}

std::shared_ptr<SFTPUploadStaging> SFTPUploadStagingStore::staging(SFTPUploadStagingRecord::Connection connection,
                                                                   std::string hostName)
{
    return std::make_shared<ConnectionStaging>(*this, std::move(connection), std::move(hostName));
}

} // namespace Kelvary
