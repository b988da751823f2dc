#pragma once

// The audit trail of interactive SSH connection attempts: one record per attempt (which host, address, port
// and login name, from which device, when it started, authenticated and ended, and how), and the file form
// of the whole log. Commands and terminal output are never part of a record.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Hosts/HostPlatform.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

enum class ConnectionAuditStatus {
    connecting,
    connected,
    completed,
    failed,
    cancelled,
    interrupted,
};

inline constexpr std::array<ConnectionAuditStatus, 6> allConnectionAuditStatuses = {
    ConnectionAuditStatus::connecting, ConnectionAuditStatus::connected, ConnectionAuditStatus::completed,
    ConnectionAuditStatus::failed,     ConnectionAuditStatus::cancelled, ConnectionAuditStatus::interrupted};

std::string rawValue(ConnectionAuditStatus status);
std::optional<ConnectionAuditStatus> connectionAuditStatusFromRawValue(std::string_view raw);
// Connecting and connected records are open; the other four states are final.
bool isOngoing(ConnectionAuditStatus status);

struct ConnectionAuditRecord {
    UUID id;
    UUID sessionID;
    UUID hostID;
    // The host's display name at the time of the attempt, or its address when it had none.
    std::string hostName;
    std::string hostname;
    std::int64_t port = 22;
    std::string username;
    std::string connectionProtocol;
    std::optional<UUID> sourceDeviceID;
    std::optional<std::string> sourceDeviceName;
    std::optional<HostPlatform> platform;
    Date startedAt;
    std::optional<Date> connectedAt;
    std::optional<Date> endedAt;
    ConnectionAuditStatus status = ConnectionAuditStatus::connecting;
    std::optional<std::int32_t> exitCode;
    std::optional<std::string> failureCode;
    std::optional<std::string> failureTitle;

    bool isOpen() const { return isOngoing(status); }
    // The date a finalized record is kept from: an interrupted session's start (its end is only when this
    // computer noticed), otherwise its end, or its start when it has none.
    Date retentionDate() const
    {
        if (status == ConnectionAuditStatus::interrupted) return startedAt;
        return endedAt.value_or(startedAt);
    }

    friend bool operator==(const ConnectionAuditRecord&, const ConnectionAuditRecord&) = default;
};

// The file form of the log, connection-audit-log.json. Only version 1 is written; refusing other versions
// is the store's decision, not the decoder's.
struct ConnectionAuditDocument {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::vector<ConnectionAuditRecord> records;

    friend bool operator==(const ConnectionAuditDocument&, const ConnectionAuditDocument&) = default;
};

// Dates as JSON numbers of milliseconds since 1970, fractions of a millisecond kept.
const JSONDateCoding& connectionAuditDateCoding();

// The members of one record; absent optional fields are left out.
nlohmann::json encodeJSON(const ConnectionAuditRecord& record);
Result<ConnectionAuditRecord, DecodingError> decodeConnectionAuditRecord(const nlohmann::json& value);
nlohmann::json encodeJSON(const ConnectionAuditDocument& document);
Result<ConnectionAuditDocument, DecodingError> decodeConnectionAuditDocument(const nlohmann::json& value);

// The exact bytes: sorted keys, no white space, "/" escaped. Used for the file and for one synced record.
// Nothing when a value cannot be carried by JSON (a date that is not a finite number).
std::optional<std::string> encodedConnectionAuditRecord(const ConnectionAuditRecord& record);
std::optional<std::string> encodedConnectionAuditDocument(const ConnectionAuditDocument& document);

} // namespace Kelvary
