#pragma once

// The credentials page: after the owner has authenticated, a searchable list of the hosts beside the detail
// of the chosen one, where its saved login password can be revealed for a short time or copied. A thin face
// over one credentials store, which holds every rule; the page only draws the store's state and passes the
// user's actions on. The main window keeps it in its stack for good and tells it, through `setActive`,
// whether it is the chosen page; while it is not, the store stays locked. Passwords are never selectable
// and never named to assistive technology. GUI thread only.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Services/Credentials/ProtectedCredentialsLiveSource.h"
#include "Kelvary/Services/Credentials/ProtectedCredentialsStore.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace Kelvary {

class DesktopSessionEvents;
class LocalPasswordPromptDialog;
class ProtectedCredentialsWindowObserver;

class ProtectedCredentialsView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* maskedPassword = "••••••••";

    // The application's page: a store from the shared live source with the system's owner authentication
    // (this page's password dialog where polkit has no agent), and logind on the system bus.
    ProtectedCredentialsView(HostStore& hosts, bool isActive, QWidget* parent = nullptr);
    // With a store and live source of the caller's; `session` may be missing and must outlive the page.
    ProtectedCredentialsView(HostStore& hosts, ProtectedCredentialsLiveSource& source,
                             std::unique_ptr<ProtectedCredentialsStore> store, DesktopSessionEvents* session,
                             bool isActive, QWidget* parent = nullptr);
    ~ProtectedCredentialsView() override;

    void setActive(bool isActive);
    bool isActive() const { return isActive_; }

    ProtectedCredentialsStore& store() { return *store_; }
    ProtectedCredentialsWindowObserver& observer() { return *observer_; }

    // The width of the host list for a page this wide.
    static int listColumnWidth(int pageWidth);

    // For tests: the parts that change with the store.
    QWidget* lockedFace() const { return lockedFace_; }
    QWidget* unlockedFace() const { return unlockedFace_; }
    QPushButton* unlockButton() const { return unlockButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* lockButton() const { return lockButton_; }
    QLineEdit* searchField() const { return searchField_; }
    QWidget* listColumn() const { return listColumn_; }
    QLabel* countLabel() const { return countLabel_; }
    QListWidget* hostList() const { return hostList_; }
    QLabel* emptyListLabel() const { return emptyListLabel_; }
    QLabel* hostTitle() const { return hostTitle_; }
    QLabel* addressValue() const { return addressValue_; }
    QToolButton* addressCopyButton() const { return addressCopy_; }
    QLabel* accountValue() const { return accountValue_; }
    QToolButton* accountCopyButton() const { return accountCopy_; }
    QLabel* methodValue() const { return methodValue_; }
    QLabel* unavailableLabel() const { return unavailable_; }
    QWidget* passwordSection() const { return passwordSection_; }
    QLabel* notSavedLabel() const { return notSaved_; }
    QLabel* passwordLine() const { return passwordLine_; }
    QPushButton* revealButton() const { return revealButton_; }
    QPushButton* copyButton() const { return copyButton_; }
    QProgressBar* readingIndicator() const { return readingIndicator_; }
    QLabel* lockedMessage() const { return lockedMessage_; }
    QLabel* detailMessage() const { return detailMessage_; }
    QWidget* noSelection() const { return noSelection_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build(HostStore& hosts, ProtectedCredentialsLiveSource& source, std::unique_ptr<ProtectedCredentialsStore> store,
               DesktopSessionEvents* session);
    QWidget* buildHeader();
    QWidget* buildLockedFace();
    QWidget* buildUnlockedFace();
    QWidget* buildDetail();
    QToolButton* metadataRow(QWidget* parent, QLabel*& value, const char* label);
    QLabel* secondaryLabel(const QString& content, QWidget* parent);
    void updateVisibility();
    void refresh();
    void refreshList();
    void refreshDetail();
    void refreshPasswordLine();
    void copyMetadata(ProtectedCredentialsStore::MetadataField field);
    void applyColours();
    void setSymbol(QWidget* button, const char* symbol);

    bool isActive_ = false;
    bool syncing_ = false;
    std::unique_ptr<DesktopSessionEvents> ownSession_;
    std::shared_ptr<LocalPasswordPromptDialog> prompt_;
    std::unique_ptr<ProtectedCredentialsStore> store_;
    std::vector<ScopedSubscription> subscriptions_;
    ProtectedCredentialsWindowObserver* observer_ = nullptr;
    std::vector<std::string> shownRows_;
    std::vector<UUID> shownIDs_;
    std::vector<QLabel*> secondaryLabels_;
    // The reveal the password line shows; 0 while it shows the mask.
    std::uint64_t shownReveal_ = 0;

    QWidget* header_ = nullptr;
    QWidget* searchBox_ = nullptr;
    QLabel* searchSymbol_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QPushButton* lockButton_ = nullptr;
    QStackedWidget* faces_ = nullptr;
    QWidget* lockedFace_ = nullptr;
    QLabel* lockedSymbol_ = nullptr;
    QWidget* authenticatingRow_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* unlockButton_ = nullptr;
    QLabel* lockedMessage_ = nullptr;
    QWidget* unlockedFace_ = nullptr;
    QWidget* listColumn_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QListWidget* hostList_ = nullptr;
    QLabel* emptyListLabel_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QScrollArea* detailScroll_ = nullptr;
    QWidget* noSelection_ = nullptr;
    QLabel* noSelectionSymbol_ = nullptr;
    QLabel* hostTitle_ = nullptr;
    QLabel* addressValue_ = nullptr;
    QToolButton* addressCopy_ = nullptr;
    QLabel* accountValue_ = nullptr;
    QToolButton* accountCopy_ = nullptr;
    QLabel* methodValue_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QWidget* passwordSection_ = nullptr;
    QLabel* notSaved_ = nullptr;
    QLabel* passwordLine_ = nullptr;
    QWidget* passwordButtons_ = nullptr;
    QPushButton* revealButton_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QProgressBar* readingIndicator_ = nullptr;
    QLabel* detailMessage_ = nullptr;
};

} // namespace Kelvary
