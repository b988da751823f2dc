#pragma once

// Which card lies under a point of the library grid, from the cards' last reported frames. A point lies in a
// frame when it is inside it or on its left or top edge; the right and bottom edges are outside, so two cards
// that touch never both contain a point.

#include "Kelvary/Platform/Formats/UUID.h"

#include <QPointF>
#include <QRectF>

#include <map>
#include <optional>

namespace Kelvary {

// Card identifier to frame, in the grid's drag coordinates; a later report of the same card replaces its frame.
using CardFrames = std::map<UUID, QRectF>;

namespace HostGroupDropHitTesting {

// Half-open containment (QRectF::contains counts the right and bottom edges as inside).
bool frameContains(const QRectF& frame, const QPointF& point);

std::optional<UUID> hostID(const QPointF& point, const CardFrames& hostFrames);
// The card of `excluding` (a host's own group) is never answered.
std::optional<UUID> groupID(const QPointF& point, const CardFrames& groupFrames, const std::optional<UUID>& excluding);

} // namespace HostGroupDropHitTesting

} // namespace Kelvary
