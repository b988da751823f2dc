#pragma once

// What a pane tells the connection audit log: the remote platform its terminal detected, stored on the
// newest record of the session. The audit store implements it; a pane never learns whether a record changed.

#include "Kelvary/Models/Hosts/HostPlatform.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

class ConnectionAuditPlatformRecording {
public:
    virtual ~ConnectionAuditPlatformRecording() = default;

    virtual void recordDetectedPlatform(const UUID& sessionID, HostPlatform platform) = 0;
};

} // namespace Kelvary
