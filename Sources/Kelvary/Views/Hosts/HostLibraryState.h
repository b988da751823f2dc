#pragma once

// The view state of the host library page and what acts on it, kept apart from the widgets: the selection
// the main window hands in, the search text, the selected group card, the cards' frames, a host drag in
// progress with its targeted group, and a move by drag waiting for confirmation. The inventory changes only
// through a confirmed move; every failure of that flow goes to the host store's `lastError`. GUI thread only.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QObject>
#include <QPointF>

#include "Kelvary/Models/Hosts/HostLibrarySelection.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Views/Hosts/HostGroupDropHitTesting.h"

#include <optional>
#include <string>
#include <vector>

namespace Kelvary {

// A move by drag that the user has still to confirm; every request has an identifier of its own.
struct HostGroupMoveRequest {
    UUID id = UUID::random();
    UUID hostID;
    std::string hostName;        // the host's shown name
    std::string sourceGroupName; // its group's path, or "未分類"
    std::optional<UUID> targetGroupID;
    std::string targetGroupName;

    friend bool operator==(const HostGroupMoveRequest&, const HostGroupMoveRequest&) = default;
};

class HostLibraryState : public QObject {
    Q_OBJECT

public:
    explicit HostLibraryState(HostStore& store, QObject* parent = nullptr);

    HostStore& hostStore() const { return store_; }

    const HostLibrarySelection& selection() const { return selection_; }
    // Moving between the library's own selections (all, a group, ungrouped) clears the selected group card and
    // ends a drag; entering or leaving the known-hosts or log page keeps them.
    void setSelection(const HostLibrarySelection& selection);

    const std::string& searchText() const { return searchText_; }
    void setSearchText(std::string text);

    const std::optional<UUID>& selectedGroupCardID() const { return selectedGroupCardID_; }
    void setSelectedGroupCardID(std::optional<UUID> id);

    // Host dragging works only while the page is the one the main window shows.
    bool isActive() const { return isActive_; }
    void setActive(bool active);

    const CardFrames& groupCardFrames() const { return groupCardFrames_; }
    const CardFrames& hostCardFrames() const { return hostCardFrames_; }
    void setGroupCardFrames(CardFrames frames) { groupCardFrames_ = std::move(frames); }
    void setHostCardFrames(CardFrames frames) { hostCardFrames_ = std::move(frames); }

    const std::optional<UUID>& draggedHostID() const { return draggedHostID_; }
    const std::optional<QPointF>& hostDragLocation() const { return hostDragLocation_; }
    const std::optional<UUID>& targetedDropGroupID() const { return targetedDropGroupID_; }
    const std::optional<HostGroupMoveRequest>& pendingHostMove() const { return pendingHostMove_; }

    // Derived afresh from the store on every call.
    std::vector<HostProfile> allFilteredHosts() const;
    std::vector<HostGroup> visibleGroups() const;
    std::string pageTitle() const;
    // The dragged host while the ghost is to be drawn: dragging, located, and still in the store.
    std::optional<HostProfile> ghostHost() const;

    // The drag monitor's callbacks. A drag starts only on the all-hosts page, while active, with nothing pending.
    std::optional<UUID> beginHostDrag(const QPointF& point) const;
    void changeHostDrag(const UUID& hostID, const QPointF& location);
    void endHostDrag(const UUID& hostID, const QPointF& point);
    void resetHostDrag();
    // The group card under the point that may receive the host; never the host's own group.
    std::optional<UUID> targetGroup(const QPointF& point, const UUID& hostID) const;

    void prepareHostMove(const UUID& hostID, const UUID& targetGroupID);
    // Closes the confirmation first, whatever the move then does.
    void confirmPendingHostMove();
    // "取消" and every other way the confirmation goes away.
    void dismissPendingHostMove();

signals:
    void selectionChanged();
    void searchTextChanged();
    void selectedGroupCardChanged();
    void activeChanged();
    // The dragged host, its location or the targeted group changed.
    void dragChanged();
    void pendingHostMoveChanged();

private:
    void setPendingHostMove(std::optional<HostGroupMoveRequest> request);
    void groupsChanged();

    HostStore& store_;
    HostLibrarySelection selection_;
    std::string searchText_;
    std::optional<UUID> selectedGroupCardID_;
    bool isActive_ = true;
    CardFrames groupCardFrames_;
    CardFrames hostCardFrames_;
    std::optional<UUID> draggedHostID_;
    std::optional<QPointF> hostDragLocation_;
    std::optional<UUID> targetedDropGroupID_;
    std::optional<HostGroupMoveRequest> pendingHostMove_;
};

} // namespace Kelvary
