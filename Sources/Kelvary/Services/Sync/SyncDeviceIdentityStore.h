#pragma once

// This computer's one stable random identifier for sync: read from the small file "Sync/device-id" under the
// application-support root, or made once and written there. Every call goes to the file; nothing is cached.
// A file that exists but does not hold an identifier is reported, never repaired or replaced.

#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <optional>
#include <string>

namespace Kelvary {

class SyncDeviceIdentityStoreError {
public:
    enum class Kind {
        invalidFile, // over 128 bytes, not UTF-8, or no identifier after trimming
        file,        // reading, creating the folder, writing or setting the mode failed
    };

    static SyncDeviceIdentityStoreError invalidFile() { return SyncDeviceIdentityStoreError(Kind::invalidFile, {}); }
    static SyncDeviceIdentityStoreError file(FileError error) { return SyncDeviceIdentityStoreError(Kind::file, std::move(error)); }

    Kind kind() const { return kind_; }
    const std::optional<FileError>& fileError() const { return fileError_; }
    std::string description() const;

    friend bool operator==(const SyncDeviceIdentityStoreError& lhs, const SyncDeviceIdentityStoreError& rhs)
    {
        return lhs.kind_ == rhs.kind_;
    }

private:
    SyncDeviceIdentityStoreError(Kind kind, std::optional<FileError> error) : kind_(kind), fileError_(std::move(error)) {}

    Kind kind_;
    std::optional<FileError> fileError_;
};

struct SyncDeviceIdentityStore {
    // The largest file that is read as an identifier.
    static constexpr std::size_t maximumFileSize = 128;

    std::string fileURL;

    // The identifier in the file, or a new one written to a new file (folder 0700, file 0600, 37 bytes:
    // the lower-case text and a line feed).
    Result<UUID, SyncDeviceIdentityStoreError> loadOrCreate() const;
};

} // namespace Kelvary
