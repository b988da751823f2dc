/*
 * Holds what the host library page shows, which group card is selected, and the course of a host
 * drag. The setters do nothing when the value is unchanged; otherwise they store first and signal
 * afterwards, so listeners read the new value. A drag passes through begin, change and end, tested
 * against the card frames last handed in. A drop on a group does not move the host yet: it leaves
 * a pending request, which is then either confirmed, and carried out by the store, or dismissed.
 */
#include "Kelvary/Views/Hosts/HostLibraryState.h"

#include "Kelvary/Models/Hosts/GroupStoreError.h"
#include "Kelvary/Views/Hosts/HostLibraryFiltering.h"

#include <algorithm>

namespace Kelvary {

HostLibraryState::HostLibraryState(HostStore& store, QObject* parent) : QObject(parent), store_(store)
{
    // Only changes after the page exists count: a group selection found stale at first sight is kept.
    connect(&store_, &HostStore::groupsChanged, this, &HostLibraryState::groupsChanged);
}

void HostLibraryState::setSelection(const HostLibrarySelection& selection)
{
    if (selection == selection_) return;
    // Has to be worked out before selection_ is overwritten, as it compares the old page with the
    // new one.
    const bool gridStaysShown = selection_.showsLibrary() && selection.showsLibrary();
    selection_ = selection;
    if (gridStaysShown) {
        // Card selection and drag belong to the cards being replaced. Both are cleared before
        // selectionChanged, so a listener that rebuilds on it does not pick them up again.
        setSelectedGroupCardID(std::nullopt);
        resetHostDrag();
    }
    emit selectionChanged();
}

void HostLibraryState::setSearchText(std::string text)
{
    if (text == searchText_) return;
    searchText_ = std::move(text);
    emit searchTextChanged();
}

void HostLibraryState::setSelectedGroupCardID(std::optional<UUID> id)
{
    if (id == selectedGroupCardID_) return;
    selectedGroupCardID_ = id;
    emit selectedGroupCardChanged();
}

void HostLibraryState::setActive(bool active)
{
    if (active == isActive_) return;
    isActive_ = active;
    emit activeChanged();
}

std::vector<HostProfile> HostLibraryState::allFilteredHosts() const
{
    return HostLibraryFiltering::allFilteredHosts(store_, selection_, searchText_);
}

std::vector<HostGroup> HostLibraryState::visibleGroups() const
{
    return HostLibraryFiltering::visibleGroups(store_, selection_, searchText_);
}

std::string HostLibraryState::pageTitle() const
{
    return HostLibraryFiltering::pageTitle(store_, selection_);
}

std::optional<HostProfile> HostLibraryState::ghostHost() const
{
    if (!draggedHostID_ || !hostDragLocation_) return std::nullopt;
    // The profile is looked up afresh, so the ghost follows edits to the host and disappears if
    // the host is deleted during the drag.
    return store_.profile(draggedHostID_);
}

std::optional<UUID> HostLibraryState::beginHostDrag(const QPointF& point) const
{
    // No drag starts while an earlier drop awaits its answer, while the page is inactive, or
    // outside the list of all hosts. Nothing is recorded here; the drag state begins with the
    // first changeHostDrag.
    if (pendingHostMove_ || !isActive_ || selection_.kind() != HostLibrarySelection::Kind::all) return std::nullopt;
    return HostGroupDropHitTesting::hostID(point, hostCardFrames_);
}

void HostLibraryState::changeHostDrag(const UUID& hostID, const QPointF& location)
{
    // Checked again on each move, because the selection or the host can change while the pointer
    // is down.
    if (selection_.kind() != HostLibrarySelection::Kind::all || !store_.profile(hostID)) {
        resetHostDrag();
        return;
    }
    const std::optional<UUID> target = targetGroup(location, hostID);
    // A repeated report with the same host, place and target sends no signal.
    if (draggedHostID_ == hostID && hostDragLocation_ == location && targetedDropGroupID_ == target) return;
    draggedHostID_ = hostID;
    hostDragLocation_ = location;
    targetedDropGroupID_ = target;
    emit dragChanged();
}

void HostLibraryState::endHostDrag(const UUID& hostID, const QPointF& point)
{
    // The target is tested anew at the release point, as targetedDropGroupID_ belongs to the last
    // move. The drag is then cleared before the request is made, so the ghost is gone when the
    // request is announced.
    const std::optional<UUID> target = targetGroup(point, hostID);
    resetHostDrag();
    if (target) prepareHostMove(hostID, *target);
}

void HostLibraryState::resetHostDrag()
{
    if (!draggedHostID_ && !hostDragLocation_ && !targetedDropGroupID_) return;
    draggedHostID_.reset();
    hostDragLocation_.reset();
    targetedDropGroupID_.reset();
    emit dragChanged();
}

std::optional<UUID> HostLibraryState::targetGroup(const QPointF& point, const UUID& hostID) const
{
    const std::optional<HostProfile> host = store_.profile(hostID);
    // A host no longer in the store is treated here like one without a group; prepareHostMove
    // reports it as missing.
    const std::optional<UUID> ownGroup = host ? host->groupID : std::nullopt;
    return HostGroupDropHitTesting::groupID(point, groupCardFrames_, ownGroup);
}

void HostLibraryState::prepareHostMove(const UUID& hostID, const UUID& targetGroupID)
{
    const std::optional<HostProfile> host = store_.profile(hostID);
    if (!host) {
        store_.setLastError(localizedDescription(HostGroupMoveError::missingHost));
        return;
    }
    // A drop on the group the host is already in ends quietly, with neither a request nor an
    // error.
    if (host->groupID == targetGroupID) return;
    if (!store_.group(targetGroupID)) {
        store_.setLastError(localizedDescription(HostGroupMoveError::missingGroup));
        return;
    }
    // The names are copied as they are now and do not follow later renames; the move itself goes
    // by the two ids.
    HostGroupMoveRequest request;
    request.hostID = hostID;
    request.hostName = HostLibraryFiltering::shownName(*host);
    request.sourceGroupName = HostLibraryFiltering::groupText(store_, *host);
    request.targetGroupID = targetGroupID;
    request.targetGroupName = store_.groupPath(targetGroupID);
    setPendingHostMove(std::move(request));
}

void HostLibraryState::confirmPendingHostMove()
{
    if (!pendingHostMove_) return;
    // The copy is needed because the next line empties the field. Clearing it before the move
    // means signals from the store find no request pending, and a failed move leaves an error
    // rather than a request to retry.
    const HostGroupMoveRequest request = *pendingHostMove_;
    setPendingHostMove(std::nullopt);
    if (auto moved = store_.moveHost(request.hostID, request.targetGroupID); !moved) {
        store_.setLastError(moved.error().localizedDescription());
    }
}

void HostLibraryState::dismissPendingHostMove()
{
    setPendingHostMove(std::nullopt);
}

void HostLibraryState::setPendingHostMove(std::optional<HostGroupMoveRequest> request)
{
    // Dismissing when nothing is pending therefore stays silent.
    if (request == pendingHostMove_) return;
    pendingHostMove_ = std::move(request);
    emit pendingHostMoveChanged();
}

void HostLibraryState::groupsChanged()
{
    const auto& current = selection_.currentGroup();
    if (selection_.kind() != HostLibrarySelection::Kind::group || !current) return;
    const auto& groups = store_.groups();
    const bool exists = std::any_of(groups.begin(), groups.end(), [&](const HostGroup& g) { return g.id == *current; });
    // When the open group has been deleted, the page falls back to all hosts. Going through
    // setSelection also clears the card selection and any drag.
    if (!exists) setSelection(HostLibrarySelection::all());
}

} // namespace Kelvary
