#pragma once

// The sheet that runs the read-only sync self-test and shows where sync between this user's computers
// breaks: the stage being checked while the test runs, then a verdict, and one row per check. The test starts
// by itself each time the sheet is shown, can be run again once it has ended, and is cancelled whenever the
// sheet goes away. The sheet checks nothing itself: the stages, checks and words are the store's. While the
// test runs, Escape and the close button do nothing; "關閉" still closes the sheet (and cancels the run).

#include "Kelvary/Views/Settings/SettingsSheet.h"

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Kelvary {

class AutomaticConnectionAuditSyncStore;
class AutomaticMetadataSyncStore;
class CloudAccountStore;
class HostStore;
class SymbolLabel;
class SyncDiagnosticsStore;
class SyncSettingsStore;

class SyncDiagnosticsView : public SettingsSheet {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 700;
    static constexpr int sheetHeight = 570;

    // What the sheet only hands on to the self-test.
    struct Stores {
        HostStore& hostStore;
        SyncSettingsStore& settings;
        CloudAccountStore& accountStore;
        AutomaticMetadataSyncStore& automaticSyncStore;
        // How the last connection-log pass ended, reported with the cloud's connection logs; none leaves it out.
        AutomaticConnectionAuditSyncStore* connectionLogSync = nullptr;
    };

    SyncDiagnosticsView(SyncDiagnosticsStore& store, Stores stores, QWidget* parent = nullptr);
    ~SyncDiagnosticsView() override;

    // Runs the self-test with the four stores.
    void runDiagnostics();
    bool preventsInteractiveDismiss() const override;
    void done(int result) override;

    // What is on screen.
    QLabel* stageLine() const;
    SymbolLabel* verdict() const;
    QWidget* placeholder() const { return placeholder_; }
    // Each result row's title, detail and divider (none under the last).
    struct Row {
        QLabel* title;
        QLabel* detail;
        QWidget* divider;
    };
    const std::vector<Row>& rows() const { return rows_; }
    QPushButton* rerunButton() const { return rerun_; }
    QPushButton* closeButton() const { return close_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildRows();

    SyncDiagnosticsStore& store_;
    Stores stores_;
    bool started_ = false;
    bool cancelled_ = false;
    QWidget* progressRow_ = nullptr;
    QLabel* stage_ = nullptr;
    SymbolLabel* verdict_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<Row> rows_;
    QPushButton* rerun_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace Kelvary
