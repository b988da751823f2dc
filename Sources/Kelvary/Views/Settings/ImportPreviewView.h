#pragma once

// The sheet between a decoded import file and any change to the library. The user picks the scope (every
// host of the file, or hosts chosen one by one through a search) and what happens to connections the library
// has already, and sees the counts the merge would give against the host store's current groups and hosts,
// recomputed at every such choice. Only "匯入" changes data, through the host store's import, which backs
// the library up first; a failure stays on the sheet in red, ready for another try.

#include "Kelvary/Models/Transfer/HostImportMergeResult.h"
#include "Kelvary/Models/Transfer/HostImportPayload.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace Kelvary {

class HostStore;
class ImportHostSelectionModel;
class SymbolLabel;
class ToneLabel;

enum class HostSelectionMode { all, custom };

class ImportPreviewView : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 680;
    static constexpr int allHeight = 590;
    static constexpr int customHeight = 700;
    static constexpr int listHeight = 165;

    ImportPreviewView(HostImportPayload payload, HostStore& hostStore, std::function<void(const QString&)> onComplete,
                      QWidget* parent = nullptr);
    ~ImportPreviewView() override;

    HostSelectionMode selectionMode() const { return selectionMode_; }
    void setSelectionMode(HostSelectionMode mode);
    const std::set<std::int64_t>& selectedHostIndexes() const { return selectedHostIndexes_; }
    void setHostSelected(std::int64_t index, bool selected);
    void selectAllHosts();
    void deselectAllHosts();
    const QString& hostSearch() const { return hostSearch_; }
    void setHostSearch(const QString& search);
    HostImportDuplicatePolicy duplicatePolicy() const { return duplicatePolicy_; }
    void setDuplicatePolicy(HostImportDuplicatePolicy policy);
    const std::optional<HostImportMergeResult>& preview() const { return preview_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool isImporting() const { return isImporting_; }

    // The payload the scope stands for: the file's in scope all, the chosen hosts and their groups in custom.
    HostImportPayload activePayload() const;
    // Positions of the file's hosts the search matches, in file order.
    std::vector<std::int64_t> filteredHostIndexes() const;
    // The host list's two lines for a position of the file's hosts.
    QString hostTitle(std::int64_t index) const;
    QString hostSubtitle(std::int64_t index) const;

    void refreshPreview();
    void applyImport();

    // The counts as shown, by label; a row that is not shown is absent.
    std::vector<std::pair<QString, QString>> metricRows() const;
    QPushButton* importButton() const { return import_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* selectAllButton() const { return selectAll_; }
    QPushButton* deselectAllButton() const { return deselectAll_; }
    QLineEdit* searchField() const { return search_; }
    QListView* hostList() const { return list_; }
    QComboBox* policyMenu() const { return policy_; }
    QAbstractButton* scopeButton(HostSelectionMode mode) const;
    QToolButton* issuesToggle() const { return issuesToggle_; }
    QLabel* issuesList() const { return issues_; }
    QLabel* errorLine() const;
    QLabel* privateKeyWarning() const;
    bool showsEmptyList() const;
    int targetHeight() const;

private:
    void buildLayout();
    QWidget* buildCustomSelection();
    void selectionChanged();
    void refreshControls();
    void resizeForScope(bool animated);
    std::string groupPathOf(std::int64_t index) const;

    HostImportPayload payload_;
    HostStore& hostStore_;
    std::function<void(const QString&)> onComplete_;
    std::unordered_map<std::string, std::string> groupPaths_;

    HostSelectionMode selectionMode_ = HostSelectionMode::all;
    std::set<std::int64_t> selectedHostIndexes_;
    QString hostSearch_;
    HostImportDuplicatePolicy duplicatePolicy_ = HostImportDuplicatePolicy::skipExisting;
    std::optional<HostImportMergeResult> preview_;
    std::optional<QString> errorMessage_;
    bool isImporting_ = false;

    QAbstractButton* allScope_ = nullptr;
    QAbstractButton* customScope_ = nullptr;
    QWidget* allCaption_ = nullptr;
    QWidget* customSelection_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* selectedCount_ = nullptr;
    QPushButton* selectAll_ = nullptr;
    QPushButton* deselectAll_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    QListView* list_ = nullptr;
    ImportHostSelectionModel* model_ = nullptr;
    std::vector<std::pair<QLabel*, QLabel*>> metrics_;
    QComboBox* policy_ = nullptr;
    ToneLabel* policyExplanation_ = nullptr;
    SymbolLabel* keyWarning_ = nullptr;
    QToolButton* issuesToggle_ = nullptr;
    QLabel* issues_ = nullptr;
    ToneLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* import_ = nullptr;
    QVariantAnimation* heightAnimation_ = nullptr;
};

} // namespace Kelvary
