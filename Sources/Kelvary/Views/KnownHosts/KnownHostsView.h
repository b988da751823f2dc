#pragma once

// The read-only page of imported known hosts: a header with the way back to the host list, the title and
// a summary (how many records, when they were last loaded), the search field and the load button, and
// below it the list of matching records or, before anything was imported, an empty state. The user's
// ~/.ssh/known_hosts is read only when a load button is pressed; whether it exists is asked when the page
// shows, when the store publishes and when the window becomes active, never while painting. A failed
// import goes to the store's `lastError()`, which the main window's alert shows.

#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace Kelvary {

class KnownHostsListModel;
class LibrarySearchField;

class KnownHostsView : public QWidget {
    Q_OBJECT

public:
    KnownHostsView(KnownHostsStore& store, std::function<void()> onReturnToHosts, QWidget* parent = nullptr);
    ~KnownHostsView() override;

    // What the page shows, as a person reads it.
    QString summaryText() const;
    bool showsEmptyState() const;
    QString emptyStateDescription() const;

    QPushButton* backButton() const { return backButton_; }
    QLineEdit* searchField() const { return searchField_; }
    QPushButton* loadButton() const { return loadButton_; }
    // Shown only while the user's file exists and nothing is listed.
    QPushButton* emptyStateLoadButton() const { return emptyLoadButton_; }
    QListView* list() const { return list_; }
    const KnownHostsListModel& model() const { return *model_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeEmptyState();
    void runImport();
    // Asks whether the user's file exists, then brings every part of the page up to date.
    void refresh();
    void applyColours();

    KnownHostsStore& store_;
    std::function<void()> onReturnToHosts_;
    bool sourceExists_ = false;

    KnownHostsListModel* model_ = nullptr;
    QPushButton* backButton_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* summary_ = nullptr;
    LibrarySearchField* searchBox_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QPushButton* loadButton_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QListView* list_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptySymbol_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QPushButton* emptyLoadButton_ = nullptr;
};

} // namespace Kelvary
