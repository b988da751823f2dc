/*
 * Finds the card frame that holds a point by a linear scan in identifier order, where the first
 * match wins; the host lookup is the group lookup with nothing excluded.
 */
#include "Kelvary/Views/Hosts/HostGroupDropHitTesting.h"

namespace Kelvary::HostGroupDropHitTesting {

bool frameContains(const QRectF& frame, const QPointF& point)
{
    // Normalizing lets a frame of negative width or height match too; an empty frame contains no
    // point.
    const QRectF normal = frame.normalized();
    return point.x() >= normal.left() && point.x() < normal.left() + normal.width() && point.y() >= normal.top()
        && point.y() < normal.top() + normal.height();
}

std::optional<UUID> hostID(const QPointF& point, const CardFrames& hostFrames)
{
    return groupID(point, hostFrames, std::nullopt);
}

std::optional<UUID> groupID(const QPointF& point, const CardFrames& groupFrames, const std::optional<UUID>& excluding)
{
    for (const auto& [id, frame] : groupFrames) {
        if (excluding && id == *excluding) continue;
        if (frameContains(frame, point)) return id;
    }
    return std::nullopt;
}

} // namespace Kelvary::HostGroupDropHitTesting
