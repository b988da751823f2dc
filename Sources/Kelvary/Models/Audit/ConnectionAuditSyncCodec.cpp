/*
 * Decides whether a connection record may be synced, by a chain of early refusals that share one
 * error, and holds the two constants that stand for device and time.
 */
#include "Kelvary/Models/Audit/ConnectionAuditSyncCodec.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Models/Common/UnicodeText.h"

namespace Kelvary {

std::string localizedDescription(ConnectionAuditSyncCodecError error)
{
    switch (error) {
    case ConnectionAuditSyncCodecError::invalidRecord: return "只有已結束且包含來源裝置的連線紀錄可以同步。";
    case ConnectionAuditSyncCodecError::invalidPayload: return "雲端連線紀錄格式不正確。";
    }
    return {};
}

namespace ConnectionAuditSyncCodec {

const UUID& fixedDeviceID()
{
    static const UUID id;
    return id;
}

const Date& fixedModifiedAt()
{
    static const Date date = Date::fromTimeIntervalSince1970(0);
    return date;
}

Result<void, ConnectionAuditSyncCodecError> validate(const ConnectionAuditRecord& record)
{
    const auto refused = fail(ConnectionAuditSyncCodecError::invalidRecord);
    if (record.isOpen()) return refused;
    if (!record.sourceDeviceID) return refused;
    if (!record.sourceDeviceName) return refused;
    // Only the measuring uses the trimmed name; the record itself is left as it is. A name of
    // three spaces is refused as empty, while 128 letters with a space on each side pass.
    const std::string name = trimmed(*record.sourceDeviceName);
    if (name.empty() || !hasAtMostCharacters(name, maximumDeviceNameCharacters)) return refused;
    if (record.connectionProtocol != "ssh") return refused;
    if (record.port < 1 || record.port > 65'535) return refused;
    return {};
}

} // namespace ConnectionAuditSyncCodec

} // namespace Kelvary
