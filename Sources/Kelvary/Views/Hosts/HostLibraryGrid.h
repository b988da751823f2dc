#pragma once

// The lower part of the host library page: a scrolling column with the group cards ("分類", only when there
// are any) and the host cards ("主機", or an empty state), each in an adaptive grid of 245 to 380 pixel
// columns; the cards' context menus; and what lets a host card be dragged onto a group card: the drag monitor
// laid over the whole grid, the cards' frames in the grid's own coordinates, the highlight of the targeted
// group card and the ghost under the pointer. The grid's coordinates are the drag coordinate space.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QWidget>

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace Kelvary {

class GroupCard;
class HostCard;
class HostLibraryDragGhost;
class HostLibraryDragMonitor;
class HostLibraryState;

// What the main window does for the library; each may be left empty.
struct HostLibraryCallbacks {
    std::function<void(std::optional<UUID>)> onAddHost;
    std::function<void(std::optional<UUID>)> onAddGroup;
    std::function<void(const HostProfile&)> onEditHost;
    std::function<void(const HostProfile&)> onConnectHost;
    std::function<void(const HostProfile&)> onConnectOtherAccount;
    std::function<void(const HostProfile&)> onOpenSFTP;
    std::function<void(const HostProfile&)> onDeleteHost;
    std::function<void(const HostGroup&)> onRenameGroup;
    std::function<void(const HostGroup&)> onDeleteGroup;
    std::function<void()> onOpenLocalTerminal;
    std::function<void()> onOpenSerial;
};

// Lays its cards out in as many columns of 245 to 380 pixels as the width allows, 14 apart, centred.
class CardFlow : public QWidget {
    Q_OBJECT

public:
    explicit CardFlow(QWidget* parent = nullptr);
    void setCards(std::vector<QWidget*> cards);
    const std::vector<QWidget*>& cards() const { return cards_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    std::vector<QWidget*> cards_;
};

class HostLibraryGrid : public QWidget {
    Q_OBJECT

public:
    HostLibraryGrid(HostLibraryState& state, const HostLibraryCallbacks& callbacks, QWidget* parent = nullptr);
    ~HostLibraryGrid() override;

    std::vector<GroupCard*> groupCards() const;
    std::vector<HostCard*> hostCards() const;
    GroupCard* groupCard(const UUID& id) const;
    HostCard* hostCard(const UUID& id) const;
    QScrollArea* scrollArea() const { return scrollArea_; }
    HostLibraryDragMonitor* dragMonitor() const { return monitor_; }
    HostLibraryDragGhost* ghost() const { return ghost_; }
    bool groupsSectionShown() const;
    bool showsEmptyState() const;
    QString emptyStateTitle() const;
    QPushButton* emptyStateAddButton() const { return emptyAddButton_; }
    // The menus the cards offer on a right click, built afresh each time.
    QMenu* makeGroupMenu(const HostGroup& group, QWidget* parent);
    QMenu* makeHostMenu(const HostProfile& host, QWidget* parent);
    // Every card's frame in grid coordinates, cut to the visible part of the scroll area, into the state.
    void reportFrames();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void refreshSelection();
    void refreshDrag();
    // A card whose press became a drag keeps its button held down, since its release was swallowed.
    void releaseCardPresses();
    void applyColours();

    HostLibraryState& state_;
    const HostLibraryCallbacks& callbacks_;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* groupsTitle_ = nullptr;
    CardFlow* groupFlow_ = nullptr;
    QLabel* hostsTitle_ = nullptr;
    CardFlow* hostFlow_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptySymbol_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QPushButton* emptyAddButton_ = nullptr;
    HostLibraryDragMonitor* monitor_ = nullptr;
    HostLibraryDragGhost* ghost_ = nullptr;
    std::vector<GroupCard*> groupCards_;
    std::vector<HostCard*> hostCards_;
};

} // namespace Kelvary
