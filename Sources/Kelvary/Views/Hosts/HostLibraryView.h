#pragma once

// The host library page of the main window. For the known-hosts and logs selections it shows the known-hosts
// page or the connection log page (each made afresh each time it is entered); otherwise a header (the title,
// or a breadcrumb inside a group; the host count; the "Known Hosts" and "Logs" buttons; the add menu, the local "Terminal" and "Serial" buttons and the
// search field) above the card grid. It asks before a host moved by drag changes its group, and changes
// nothing else itself: adding, editing, deleting and connecting go to the main window's callbacks. The
// main window owns the selection: it sets it here and hears every change the page's navigation makes.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QWidget>

#include "Kelvary/Models/Hosts/HostLibrarySelection.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Views/Hosts/HostLibraryGrid.h"

#include <functional>
#include <memory>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace Kelvary {

class ConnectionAuditLogSync;
class ConnectionAuditLogView;
class ConnectionAuditStore;
class HostLibraryState;
class LibrarySearchField;
class HostLibraryTerminalButton;
class HostStore;
class KnownHostsStore;
class KnownHostsView;

class HostLibraryView : public QWidget {
    Q_OBJECT

public:
    HostLibraryView(HostStore& hostStore, KnownHostsStore& knownHostsStore, HostLibraryCallbacks callbacks,
                    QWidget* parent = nullptr);
    ~HostLibraryView() override;

    const HostLibrarySelection& selection() const;
    void setSelection(const HostLibrarySelection& selection);
    // The log the logs selection shows; without a store that selection shows an empty page. `sync` may be
    // none (no sync line, no request); `clock` is what open records count their duration up to.
    void setConnectionLog(ConnectionAuditStore* store, ConnectionAuditLogSync* sync,
                          std::function<Date()> clock = Date::now);
    // False while the main window shows something else; host dragging works only while true.
    void setActive(bool active);

    HostLibraryState& state() const { return *state_; }
    HostLibraryGrid* grid() const { return grid_; }
    // What the header shows, as a person reads it.
    QString titleText() const;
    QString countText() const;
    bool showsBreadcrumb() const;
    // The breadcrumb's parts in order: "所有主機", then each group; the links among them are buttons.
    QList<QWidget*> breadcrumbItems() const;
    QLineEdit* searchField() const { return searchField_; }
    QToolButton* addMenuButton() const { return addButton_; }
    QPushButton* knownHostsButton() const { return knownHostsButton_; }
    QPushButton* logsButton() const { return logsButton_; }
    // The connection log page while the logs selection shows it, else none.
    ConnectionAuditLogView* connectionLogPage() const { return connectionLogPage_; }
    HostLibraryTerminalButton* terminalButton() const { return terminalButton_; }
    QPushButton* serialButton() const { return serialButton_; }
    KnownHostsView* knownHostsPage() const { return knownHostsPage_; }
    // The move confirmation while it is up, else none.
    QMessageBox* moveConfirmation() const { return moveConfirmation_; }
    QWidget* libraryPage() const { return libraryPage_; }

signals:
    void selectionChanged(const HostLibrarySelection& selection);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    void showPage();
    void refreshHeader();
    void rebuildBreadcrumb();
    void presentMoveConfirmation();
    void applyColours();

    HostStore& hostStore_;
    KnownHostsStore& knownHostsStore_;
    HostLibraryCallbacks callbacks_;
    std::unique_ptr<HostLibraryState> state_;

    QStackedWidget* pages_ = nullptr;
    QWidget* libraryPage_ = nullptr;
    QWidget* logsPage_ = nullptr;
    KnownHostsView* knownHostsPage_ = nullptr;
    HostLibraryGrid* grid_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* breadcrumb_ = nullptr;
    QHBoxLayout* breadcrumbRow_ = nullptr;
    QList<QWidget*> breadcrumbItems_;
    QLabel* count_ = nullptr;
    QPushButton* knownHostsButton_ = nullptr;
    QPushButton* logsButton_ = nullptr;
    ConnectionAuditStore* auditStore_ = nullptr;
    ConnectionAuditLogSync* auditSync_ = nullptr;
    std::function<Date()> auditClock_ = Date::now;
    ConnectionAuditLogView* connectionLogPage_ = nullptr;
    QToolButton* addButton_ = nullptr;
    HostLibraryTerminalButton* terminalButton_ = nullptr;
    QPushButton* serialButton_ = nullptr;
    LibrarySearchField* searchBox_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QMessageBox* moveConfirmation_ = nullptr;
};

} // namespace Kelvary
