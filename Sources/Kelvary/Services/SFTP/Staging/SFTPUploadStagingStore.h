#pragma once

// The staging folders uploads have asked servers for and not yet seen gone, kept in the data folder as one
// private file per folder ("SFTP Upload Staging/<UUID>.json", 0600 in a 0700 folder, written atomically and
// synced) from just before the folder is asked for until it is known gone. A folder an upload of this
// process is staging in right now is never handed out as left behind. Any thread; it must outlive every
// connection that records through it.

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
    // The records of that connection whose folders no upload of this process is using, by path. A record
    // file that cannot be read is left as it is.
    std::vector<SFTPUploadStagingRecord> leftovers(const SFTPUploadStagingRecord::Connection& connection) const;

    // What the client of one connection records its staging folders through.
    std::shared_ptr<SFTPUploadStaging> staging(SFTPUploadStagingRecord::Connection connection);

private:
    std::string recordPath(const UUID& identifier) const;

    const std::string folder_;
    mutable std::mutex lock_;
    std::set<UUID> inUse_;
};

} // namespace Kelvary
