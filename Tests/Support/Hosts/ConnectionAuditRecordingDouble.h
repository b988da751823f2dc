#pragma once

// A connection audit log that only writes down what it was told, in order, for the tests of the session
// manager. A QObject like the real store, so that the manager's weak hold on it can be tested too.

#include "Kelvary/Services/Audit/ConnectionAuditRecording.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

class ConnectionAuditRecordingDouble final : public QObject, public Kelvary::ConnectionAuditRecording {
public:
    struct Call {
        enum class Kind { begin, markConnected, finishCompleted, finishFailed, finishCancelled };
        Kind kind;
        Kelvary::UUID sessionID;
        std::optional<Kelvary::HostProfile> host;
        std::string username;
        std::optional<Kelvary::Date> at;
        std::optional<std::int32_t> exitCode;
        std::string failureCode;
        std::string failureTitle;
    };

    void begin(const Kelvary::UUID& sessionID, const Kelvary::HostProfile& host, const std::string& username) override
    {
        calls.push_back({Call::Kind::begin, sessionID, host, username, {}, {}, {}, {}});
    }
    void markConnected(const Kelvary::UUID& sessionID, std::optional<Kelvary::Date> at) override
    {
        calls.push_back({Call::Kind::markConnected, sessionID, {}, {}, at, {}, {}, {}});
    }
    void finishCompleted(const Kelvary::UUID& sessionID, std::optional<std::int32_t> exitCode) override
    {
        calls.push_back({Call::Kind::finishCompleted, sessionID, {}, {}, {}, exitCode, {}, {}});
    }
    void finishFailed(const Kelvary::UUID& sessionID, std::optional<std::int32_t> exitCode,
                      const std::string& failureCode, const std::string& failureTitle) override
    {
        calls.push_back({Call::Kind::finishFailed, sessionID, {}, {}, {}, exitCode, failureCode, failureTitle});
    }
    void finishCancelled(const Kelvary::UUID& sessionID) override
    {
        calls.push_back({Call::Kind::finishCancelled, sessionID, {}, {}, {}, {}, {}, {}});
    }

    std::vector<Call::Kind> kinds() const
    {
        std::vector<Call::Kind> result;
        for (const Call& call : calls) result.push_back(call.kind);
        return result;
    }

    std::vector<Call> calls;
};

} // namespace TestSupport
