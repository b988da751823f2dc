#pragma once

// The connection log page: every recorded interactive SSH connection, newest first, with a search field, a
// result filter, the number of records kept, the state of the log's automatic sync and any error of the log
// file. It only reads: no record is ever changed here. Each time it is shown it asks the sync for a round.
// Open records count their duration up once a second, from one timer that runs only while such rows show.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QWidget>

#include "Kelvary/Models/Audit/ConnectionAuditRecord.h"
#include "Kelvary/Services/Audit/ConnectionAuditLogSync.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace Kelvary {

class ConnectionAuditRow;
class ConnectionAuditStore;

enum class ConnectionAuditFilter {
    all,
    completed,
    failed,
    ongoing,
};

namespace ConnectionAuditLogText {

inline constexpr ConnectionAuditFilter allFilters[] = {ConnectionAuditFilter::all, ConnectionAuditFilter::completed,
                                                       ConnectionAuditFilter::failed, ConnectionAuditFilter::ongoing};
std::string rawValue(ConnectionAuditFilter filter);
std::optional<ConnectionAuditFilter> filterFromRawValue(std::string_view raw);
QString label(ConnectionAuditFilter filter);
bool admits(ConnectionAuditFilter filter, ConnectionAuditStatus status);

// The records that pass the filter and contain the trimmed search text, in the order given.
std::vector<ConnectionAuditRecord> filteredRecords(const std::vector<ConnectionAuditRecord>& records,
                                                   const QString& searchText, ConnectionAuditFilter filter);
// "N 筆互動式 SSH 連線記錄 · 保留 30 天"
QString subtitle(std::size_t count);
// Title and description of the empty state; criteria are a search field that is not empty as typed, or a
// filter other than all.
QString emptyTitle(const QString& searchText, ConnectionAuditFilter filter);
QString emptyDescription(const QString& searchText, ConnectionAuditFilter filter);
// "Logs：" and the status's text (a failure's message as it stands).
QString syncStatusText(const AutomaticConnectionAuditSyncStatus& status);
// "最後成功：" and the date in the user's locale.
QString lastSuccessText(Date date);

} // namespace ConnectionAuditLogText

class ConnectionAuditLogView : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<Date()>;

    // `sync` may be none: then there is no sync line and no request.
    ConnectionAuditLogView(ConnectionAuditStore& store, ConnectionAuditLogSync* sync, std::function<void()> onReturnToHosts,
                           Clock now = Date::now, QWidget* parent = nullptr);
    ~ConnectionAuditLogView() override;

    // What the page shows, as a person reads it.
    QString subtitleText() const;
    bool showsEmptyState() const;
    QString emptyTitleText() const;
    QString emptyDescriptionText() const;
    bool showsSyncLine() const;
    QString syncStatusLineText() const;
    QString lastSuccessLineText() const;
    bool showsErrorBanner() const;
    QString errorBannerText() const;
    // The rows built so far, in order (they are built as the list scrolls).
    std::vector<ConnectionAuditRow*> rows() const;
    std::size_t shownRecordCount() const { return shown_.size(); }
    // The column header's four widths.
    std::vector<int> headerWidths() const;

    QPushButton* backButton() const { return backButton_; }
    QLineEdit* searchField() const { return searchField_; }
    QComboBox* filterPicker() const { return filterPicker_; }
    QScrollArea* list() const { return scroll_; }
    bool liveTimerRunning() const;

public slots:
    // Moves every open row to the clock's present; the live timer's tick.
    void refreshLiveRows();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeToolbar();
    void refresh();
    void rebuildRows();
    void buildMoreRows();
    // Builds rows up to `count` (or all shown records).
    void buildRows(std::size_t count);
    void refreshSyncLine();
    void updateLiveTimer();
    void applyColours();
    double listWidth() const;

    ConnectionAuditStore& store_;
    ConnectionAuditLogSync* sync_;
    std::function<void()> onReturnToHosts_;
    Clock now_;
    std::vector<ConnectionAuditRecord> shown_;
    double layoutWidth_ = -1;

    QPushButton* backButton_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QComboBox* filterPicker_ = nullptr;
    QWidget* syncLine_ = nullptr;
    QLabel* syncStatus_ = nullptr;
    QLabel* lastSuccess_ = nullptr;
    QWidget* errorBanner_ = nullptr;
    QLabel* errorSymbol_ = nullptr;
    QLabel* errorText_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptySymbol_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QWidget* listPage_ = nullptr;
    QWidget* header_ = nullptr;
    std::vector<QLabel*> headerLabels_;
    QScrollArea* scroll_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<ConnectionAuditRow*> rows_;
    QTimer* liveTimer_ = nullptr;
};

} // namespace Kelvary
