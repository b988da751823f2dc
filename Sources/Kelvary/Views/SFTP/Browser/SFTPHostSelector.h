#pragma once

// What fills the remote pane while no SFTP connection is open: the saved host library walked group by group,
// filtered by a search text, one card selected with a click and a connection opened with a double click.
// It reads the host store and never changes it. A host without a saved login name first gets the
// connection username prompt, whose name is used for this connection only. The selector opens nothing
// itself: it hands the host and the login name to its connect handler.

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace Kelvary {

class ConnectionUsernameView;
class HostPlatformBadge;
class HostStore;
class SFTPHostSelector;

// How a card's rounded background is drawn: selected wins over hovered.
struct SFTPSelectorCardStyle {
    const AppThemeColor* fill;
    const AppThemeColor* outline;
    qreal outlineOpacity;
    qreal lineWidth;

    friend bool operator==(const SFTPSelectorCardStyle&, const SFTPSelectorCardStyle&) = default;
};
SFTPSelectorCardStyle selectorCardBackground(bool isSelected, bool isHovered);

// One group or host card of the selector.
class SFTPHostSelectorCard : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { group, host };

    SFTPHostSelectorCard(SFTPHostSelector& selector, Kind kind, UUID id, QWidget* parent);

    Kind kind() const { return kind_; }
    const UUID& id() const { return id_; }
    void setSelected(bool selected);
    void setHovered(bool hovered);
    bool isSelected() const { return selected_; }
    bool isHovered() const { return hovered_; }
    // The title and the line below it.
    const QString& title() const { return title_; }
    const QString& detail() const { return detail_; }
    void setTexts(QString title, QString detail);
    // The leading tile (folder or platform badge), placed by the card.
    void setLeading(QWidget* leading);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    SFTPHostSelector& selector_;
    Kind kind_;
    UUID id_;
    bool selected_ = false;
    bool hovered_ = false;
    QString title_;
    QString detail_;
    QWidget* leading_ = nullptr;
};

class SFTPHostSelector : public QWidget {
    Q_OBJECT
public:
    using ConnectHandler = std::function<void(const HostProfile& host, const std::string& username)>;

    SFTPHostSelector(HostStore& hostStore, ConnectHandler onConnect, QWidget* parent = nullptr);
    ~SFTPHostSelector() override;

    // Enters a group (none: the top level); selection and hover are cleared, the search stays.
    void navigate(const std::optional<UUID>& groupID);
    // With an empty search the current level's own hosts; otherwise every host whose label, host name or login
    // name contains the search, in the store's order.
    std::vector<HostProfile> visibleHosts() const;
    // Connects at once with the saved login name, or asks for one first.
    void beginConnection(const HostProfile& host);

    // The card actions: a click selects, a double click opens the group or connects to the host.
    void selectCard(SFTPHostSelectorCard::Kind kind, const UUID& id);
    void activateCard(SFTPHostSelectorCard::Kind kind, const UUID& id);
    void pointerEntered(SFTPHostSelectorCard::Kind kind, const UUID& id);
    void pointerLeft(SFTPHostSelectorCard::Kind kind, const UUID& id);

    const std::optional<UUID>& currentGroupID() const { return currentGroupID_; }
    QString searchText() const;
    void setSearchText(const QString& text);
    const std::optional<UUID>& selectedGroupID() const { return selectedGroupID_; }
    const std::optional<UUID>& selectedHostID() const { return selectedHostID_; }
    const std::optional<UUID>& hoveredGroupID() const { return hoveredGroupID_; }
    const std::optional<UUID>& hoveredHostID() const { return hoveredHostID_; }
    const std::optional<HostProfile>& usernameHost() const { return usernameHost_; }
    ConnectionUsernameView* usernamePrompt() const;

    // The cards shown, groups first; the breadcrumb's buttons ("全部主機" first); the empty state.
    const std::vector<SFTPHostSelectorCard*>& cards() const { return cards_; }
    SFTPHostSelectorCard* card(SFTPHostSelectorCard::Kind kind, const UUID& id) const;
    std::vector<QAbstractButton*> crumbs() const;
    QLineEdit* searchField() const { return search_; }
    QWidget* emptyState() const { return emptyState_; }
    bool showsEmptyState() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    void rebuild();
    void rebuildCrumbs();
    void showMarks();
    void placeEmptyState();
    SFTPHostSelectorCard* makeGroupCard(const HostGroup& group);
    SFTPHostSelectorCard* makeHostCard(const HostProfile& host);
    std::optional<HostProfile> host(const UUID& id) const;

    HostStore& hostStore_;
    ConnectHandler onConnect_;
    std::optional<UUID> currentGroupID_;
    std::optional<UUID> selectedGroupID_;
    std::optional<UUID> selectedHostID_;
    std::optional<UUID> hoveredGroupID_;
    std::optional<UUID> hoveredHostID_;
    std::optional<HostProfile> usernameHost_;

    QHBoxLayout* crumbRow_ = nullptr;
    std::vector<QWidget*> crumbWidgets_;
    std::vector<QAbstractButton*> crumbButtons_;
    QLineEdit* search_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    std::vector<SFTPHostSelectorCard*> cards_;
    QWidget* emptyState_ = nullptr;
    QList<QLabel*> secondaryLabels_;
    QPointer<ConnectionUsernameView> prompt_;
};

} // namespace Kelvary
