#pragma once

// What the session manager records of an ssh session's life in the connection audit log. The audit store
// implements it; the manager holds it weakly and calls it only from an ssh session's connection callbacks.
// None of the operations fails towards the caller: a save that goes wrong is the store's own error to show.

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Kelvary {

class ConnectionAuditRecording {
public:
    virtual ~ConnectionAuditRecording() = default;

    // Opens a connecting record for the session unless it already has an open one.
    virtual void begin(const UUID& sessionID, const HostProfile& host, const std::string& username) = 0;
    // The session's newest open record becomes connected; its connected time is set once.
    virtual void markConnected(const UUID& sessionID, std::optional<Date> at) = 0;
    virtual void finishCompleted(const UUID& sessionID, std::optional<std::int32_t> exitCode) = 0;
    virtual void finishFailed(const UUID& sessionID, std::optional<std::int32_t> exitCode,
                              const std::string& failureCode, const std::string& failureTitle) = 0;
    virtual void finishCancelled(const UUID& sessionID) = 0;
};

} // namespace Kelvary
