#pragma once

// What a drag between the two SFTP panes carries: local paths dragged onto the remote pane, or remote names
// of one folder of one connection dragged onto the local pane. Decoding checks the JSON shape only; the
// browser checks the values when the drop arrives. On the clipboard each travels as compact UTF-8 JSON
// under its own MIME format; data that does not decode is no payload.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

struct SFTPLocalDragPayload {
    static constexpr const char* mimeType = "application/x-tw.local.Kelvary.sftp.local-drag-payload";

    // Absolute, standardized paths of the dragged local entries.
    std::vector<std::string> paths;

    friend bool operator==(const SFTPLocalDragPayload&, const SFTPLocalDragPayload&) = default;
};

struct SFTPRemoteDragPayload {
    static constexpr const char* mimeType = "application/x-tw.local.Kelvary.sftp.remote-drag-payload";

    // The connection generation of the remote pane when the drag began.
    UUID sessionID;
    std::string sourceDirectory;
    std::vector<std::string> names;

    friend bool operator==(const SFTPRemoteDragPayload&, const SFTPRemoteDragPayload&) = default;
};

nlohmann::ordered_json encodeJSON(const SFTPLocalDragPayload& payload);
nlohmann::ordered_json encodeJSON(const SFTPRemoteDragPayload& payload);
Result<SFTPLocalDragPayload, DecodingError> decodeSFTPLocalDragPayload(const nlohmann::json& value);
Result<SFTPRemoteDragPayload, DecodingError> decodeSFTPRemoteDragPayload(const nlohmann::json& value);

// The clipboard data of a payload, and the payload of clipboard data (nothing when it does not decode).
std::string dragData(const SFTPLocalDragPayload& payload);
std::string dragData(const SFTPRemoteDragPayload& payload);
std::optional<SFTPLocalDragPayload> localDragPayload(std::string_view data);
std::optional<SFTPRemoteDragPayload> remoteDragPayload(std::string_view data);

} // namespace Kelvary
