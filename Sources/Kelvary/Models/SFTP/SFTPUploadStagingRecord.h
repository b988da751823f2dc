#pragma once

// One hidden folder an upload asked a server to make for its staging: the connection it was asked on (saved
// host, address, port and login) and the folder's path as the upload named it, ".corvane-upload-" and an
// upper-case UUID inside the destination folder. Kept in the data folder from before the folder is asked for
// until it is known gone, so that the next connection to that host can remove what an upload ended by a
// crash or a kill left behind. Its JSON form is the record file's content, with sorted keys.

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

    // The UUID of a staging folder's own name ("/srv/.corvane-upload-<UUID>" gives the UUID); nothing for a path
    // whose last component is anything else, a lower-case UUID or a trailing slash included.
    static std::optional<UUID> folderIdentifier(std::string_view path);

    friend bool operator==(const SFTPUploadStagingRecord&, const SFTPUploadStagingRecord&) = default;
};

nlohmann::json encodeJSON(const SFTPUploadStagingRecord& record);
// A document of this schema with every member present and of its type, and a path that names a staging folder.
Result<SFTPUploadStagingRecord, DecodingError> decodeSFTPUploadStagingRecord(const nlohmann::json& value);

} // namespace Kelvary
