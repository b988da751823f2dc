#pragma once

// Transfer outcomes that need the user's attention because something may be left on the server: a
// temporary item after a failure, a final replace the server never confirmed, a finished destination whose
// temporary folder stayed, or a destination that cannot be replaced safely.

#include <string>

namespace Kelvary {

class SFTPTransferError {
public:
    enum class Kind {
        cleanupRequired,          // failed; a temporary item may remain, the destination is untouched
        outcomeUnknown,           // the final replace was sent but never confirmed
        publishedCleanupRequired, // the destination is complete, its temporary folder remained
        unsafeOverwrite,
    };

    // Only fills storage; real errors come from the named makers.
    SFTPTransferError() = default;

    static SFTPTransferError cleanupRequired(std::string path, std::string reason)
    {
        SFTPTransferError error(Kind::cleanupRequired);
        error.path_ = std::move(path);
        error.reason_ = std::move(reason);
        return error;
    }
    static SFTPTransferError outcomeUnknown(std::string destination, std::string temporaryPath)
    {
        SFTPTransferError error(Kind::outcomeUnknown);
        error.destination_ = std::move(destination);
        error.temporaryPath_ = std::move(temporaryPath);
        return error;
    }
    static SFTPTransferError publishedCleanupRequired(std::string destination, std::string temporaryPath)
    {
        SFTPTransferError error(Kind::publishedCleanupRequired);
        error.destination_ = std::move(destination);
        error.temporaryPath_ = std::move(temporaryPath);
        return error;
    }
    static SFTPTransferError unsafeOverwrite() { return SFTPTransferError(Kind::unsafeOverwrite); }

    Kind kind() const { return kind_; }
    // `cleanupRequired`.
    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }
    // `outcomeUnknown` and `publishedCleanupRequired`.
    const std::string& destination() const { return destination_; }
    const std::string& temporaryPath() const { return temporaryPath_; }

    std::string errorDescription() const;

private:
    explicit SFTPTransferError(Kind kind) : kind_(kind) {}

    Kind kind_ = Kind::cleanupRequired;
    std::string path_;
    std::string reason_;
    std::string destination_;
    std::string temporaryPath_;
};

} // namespace Kelvary
