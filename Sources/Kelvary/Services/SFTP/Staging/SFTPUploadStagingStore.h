#pragma once

// The staging folders uploads have asked servers for and not yet seen gone, kept in the data folder as one
// private file per folder ("SFTP Upload Staging/<UUID>.json", 0600 in a 0700 folder, written atomically and
// synced) from just before the folder is asked for until it is known gone. A folder an upload of this
// process is staging in right now is never handed out as left behind. The records an earlier run left are
// also its interrupted uploads: each one stays, once its folder is dealt with, until the user has dismissed it.
// Any thread; it must outlive every connection that records through it.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Kelvary/Models/SFTP/SFTPUploadStagingRecord.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/SFTP/Staging/SFTPUploadStaging.h"

namespace Kelvary {

class SFTPUploadStagingStore {
public:
    static constexpr const char* folderName = "SFTP Upload Staging";
    // A record file is a few hundred bytes; anything much larger is not one.
    static constexpr std::size_t maximumRecordBytes = 65536;

    explicit SFTPUploadStagingStore(std::string folder);
    // The application's, in its data folder.
    static SFTPUploadStagingStore& shared();

    const std::string& folder() const { return folder_; }

    // Writes the record before its folder is asked for; the folder counts as in use until it is removed.
    Result<void, FileError> add(const SFTPUploadStagingRecord& record);
    // Forgets the record of that staging folder; a file that cannot be removed is only logged.
    void remove(const std::string& stagingFolder);
    // A leftover's folder has been dealt with: its record goes too, or stays for its notice while that is not
    // dismissed.
    void removeLeftover(const SFTPUploadStagingRecord& record);
    // The records of that connection whose folders no upload of this process is using, by path, leaving out
    // those already dealt with. A record file that cannot be read is left as it is.
    std::vector<SFTPUploadStagingRecord> leftovers(const SFTPUploadStagingRecord::Connection& connection) const;
    // The uploads an earlier run left unfinished and the user has not dismissed, of every connection, by path.
    std::vector<SFTPUploadStagingRecord> interruptedUploads() const;
    // The user has been told how the upload staging in that folder ended: its record is no interrupted upload
    // any more, and goes once its folder has been dealt with.
    void dismiss(const std::string& stagingFolder);

    // What the client of one connection records its staging folders through; `hostName` is the host's name
    // as shown, kept for the notice of an upload that never finished.
    std::shared_ptr<SFTPUploadStaging> staging(SFTPUploadStagingRecord::Connection connection,
                                               std::string hostName = {});

private:
    std::string recordPath(const UUID& identifier) const;
    // Every readable record no upload of this process is using, by path.
    std::vector<SFTPUploadStagingRecord> recordsNotInUse() const;
    std::optional<SFTPUploadStagingRecord> read(const UUID& identifier) const;
    void rewrite(const SFTPUploadStagingRecord& record);

    const std::string folder_;
    mutable std::mutex lock_;
    std::set<UUID> inUse_;
};

} // namespace Kelvary
