#pragma once

// One hidden folder an upload asked a server to make for its staging: the connection it was asked on (saved
// host, address, port and login) and the folder's path as the upload named it, ".corvane-upload-" and an
// upper-case UUID inside the destination folder. Kept in the data folder from before the folder is asked for
// until it is known gone, so that the next connection to that host can remove what an upload ended by a
// crash or a kill left behind. It also names what was being uploaded, so that the next run can tell the user
// that the upload did not happen; such a record stays, its folder dealt with, until the user has dismissed
// that notice. Its JSON form is the record file's content, with sorted keys; records of earlier versions have
// neither the item nor the notice.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

struct SFTPUploadStagingRecord {
    static constexpr std::int64_t schemaVersion = 1;
    static constexpr std::string_view folderPrefix = ".corvane-upload-";

    // The connection: which saved host, at which address and port, as which login.
    struct Connection {
        UUID hostID;
        std::string hostname;
        std::int64_t port = 22;
        std::string username;
        friend bool operator==(const Connection&, const Connection&) = default;
    };

    Connection connection;
    std::string path;
    // What was being uploaded: the item's own name, its local path, and the host's name as shown then.
    std::optional<std::string> name{};
    std::optional<std::string> localPath{};
    std::optional<std::string> hostName{};
    // The user has seen that the upload did not happen and dismissed it.
    bool noticeDismissed = false;
    // A later connection has dealt with the folder (removed it, found it gone, or reported why not); the
    // record is kept only for its notice.
    bool settled = false;

    // The UUID of a staging folder's own name ("/srv/.corvane-upload-<UUID>" gives the UUID); nothing for a path
    // whose last component is anything else, a lower-case UUID or a trailing slash included.
    static std::optional<UUID> folderIdentifier(std::string_view path);

    friend bool operator==(const SFTPUploadStagingRecord&, const SFTPUploadStagingRecord&) = default;
};

nlohmann::json encodeJSON(const SFTPUploadStagingRecord& record);
// A document of this schema with every member present and of its type, and a path that names a staging folder.
Result<SFTPUploadStagingRecord, DecodingError> decodeSFTPUploadStagingRecord(const nlohmann::json& value);

} // namespace Kelvary
