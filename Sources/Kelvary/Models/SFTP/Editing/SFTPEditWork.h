#pragma once

// The persisted record of one external edit of a remote file: which connection and path it belongs to, the
// host trust it was made under, the last remote revision both sides agreed on, the newest local content and
// where the work stands in the upload cycle. Written as the work's `work.json`, compact, keys in the order of
// the fields; the three optional members are left out when absent.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/SFTP/SFTPConnectionTarget.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditRevision.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

struct SFTPEditWork {
    enum class State { paused, watching, waiting, uploading, failed, conflict, unknown, stopped, cleanup };

    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    UUID id;
    SFTPConnectionTarget target;
    std::string hostName;
    std::string remotePath;
    std::string trustDigest;
    SFTPEditRevision baseline;
    std::string latestDigest;
    std::optional<SFTPEditRevision> possiblePublished;
    State state = State::paused;
    std::optional<std::string> message;
    std::optional<bool> cleanupStarted;

    // The server may not hold the newest local content.
    bool hasUnsavedChanges() const { return latestDigest != baseline.digest || possiblePublished.has_value(); }

    friend bool operator==(const SFTPEditWork&, const SFTPEditWork&) = default;
};

inline constexpr std::array<SFTPEditWork::State, 9> allSFTPEditWorkStates = {
    SFTPEditWork::State::paused,   SFTPEditWork::State::watching, SFTPEditWork::State::waiting,
    SFTPEditWork::State::uploading, SFTPEditWork::State::failed,  SFTPEditWork::State::conflict,
    SFTPEditWork::State::unknown,  SFTPEditWork::State::stopped,  SFTPEditWork::State::cleanup};

// The case name.
std::string rawValue(SFTPEditWork::State state);
std::optional<SFTPEditWork::State> sftpEditWorkStateFromRawValue(std::string_view raw);

nlohmann::ordered_json encodeJSON(const SFTPEditWork& work);
// The bytes of `work.json`.
Bytes encodeWorkFile(const SFTPEditWork& work);
// Every member but the three optional ones is required; a state outside the nine cases fails. The schema
// version is read as stored: whether it is one the caller accepts is the caller's rule.
Result<SFTPEditWork, DecodingError> decodeSFTPEditWork(const nlohmann::json& value);

} // namespace Kelvary
