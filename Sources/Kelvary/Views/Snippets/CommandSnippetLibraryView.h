#pragma once

// The snippet panel beside the terminal area: browse, search and preview the library, add, edit and delete
// snippets, copy a command, type one into the chosen pane, and keep the conflict copies sync left behind. It
// changes the library only through the store, edits through the editor sheet and types only through the
// insert action the main window gives it; it holds nothing but transient view state, which goes with it.
// The main window tells it, on every change, which pane is the target and how that pane is named
// (`SnippetLibraryTarget`). GUI thread only.

#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Models/Snippets/SnippetTargetSelection.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Snippets/CommandSnippetStoreError.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Snippets/CommandSnippetEditor.h"
#include "Kelvary/Views/Snippets/SnippetInsertButton.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace Ondrel {
class ViewClock;
} // namespace Ondrel

namespace Kelvary {

class CommandSnippetStore;

// The pane a snippet goes to, as the main window determined it at its latest render.
struct SnippetLibraryTarget {
    std::optional<SnippetTargetIdentity> target;
    // How the pane is named in the panel.
    std::string targetName;
    // The session of `target`; none without a target or once that session is gone.
    QPointer<TerminalSession> targetSession;
    // The session selected in the main window.
    std::optional<UUID> currentSessionID;
};

class CommandSnippetLibraryView : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 320;

    // Types the snippet into the target pane, after the main window's own checks, and hides the panel. It runs
    // from inside the insert button's click, so the panel may be hidden there but deleted only later
    // (`deleteLater`).
    using InsertAction = std::function<Result<void, CommandSnippetStoreError>(const CommandSnippet&)>;

    // `clock` paces the insert button's re-evaluation; the terminal views' clock when absent.
    CommandSnippetLibraryView(CommandSnippetStore& store, InsertAction onInsert, std::function<void()> onClose,
                              std::shared_ptr<Ondrel::ViewClock> clock = nullptr, QWidget* parent = nullptr);
    ~CommandSnippetLibraryView() override;

    // The snippets a query shows, sorted by title (stable): all of them for a blank query, else those whose
    // title, command, category and note joined by single spaces contain the trimmed query, compared
    // canonically and without regard to case.
    static std::vector<CommandSnippet> matching(const std::vector<CommandSnippet>& snippets, std::string_view query);

    void setTarget(SnippetLibraryTarget target);
    const SnippetLibraryTarget& target() const { return target_; }
    // The per-account sync switch of the signed-in account; off until sync settings exist.
    void setMetadataSyncEnabled(bool enabled);

    // --- what the panel shows, for the main window and tests
    QString query() const;
    void setQuery(const QString& query);
    const std::optional<UUID>& selection() const { return selection_; }
    std::vector<CommandSnippet> matches() const;
    std::optional<CommandSnippet> selected() const;
    bool copied() const { return copied_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    CommandSnippetEditor* editor() const { return editor_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    QMessageBox* errorAlert() const { return errorAlert_; }
    // Present while a snippet with a target session is shown.
    SnippetInsertButton* insertButton() const { return insertButton_; }

    // --- the user's actions, as the controls run them
    // Clicking a row.
    void select(const UUID& id);
    void startAdding();
    void startEditing();
    void requestDeletion();
    // "刪除" in the confirmation.
    void confirmDeletion();
    void keepConflictCopy();
    void insertSelected();
    void copySelected();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Row;

    void openEditor(const CommandSnippet& snippet, std::optional<CommandSnippet> original);
    void showError(const QString& message);
    void scopeMayHaveChanged();
    void rebuild();
    void rebuildList(const std::vector<CommandSnippet>& shown);
    void rebuildDetail(const std::optional<CommandSnippet>& shown);
    void updateColours();

    CommandSnippetStore& store_;
    InsertAction onInsert_;
    std::function<void()> onClose_;
    std::shared_ptr<Ondrel::ViewClock> clock_;
    SnippetLibraryTarget target_;
    bool metadataSyncEnabled_ = false;

    std::optional<UUID> selection_;
    std::optional<CommandSnippet> editorOriginal_;
    std::string editorScope_ = "local";
    std::string deletionScope_ = "local";
    std::optional<CommandSnippet> deleting_;
    std::optional<QString> errorMessage_;
    bool copied_ = false;
    std::string shownScope_;

    QLabel* headerSymbol_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QToolButton* closeButton_ = nullptr;
    QLabel* syncLine_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QWidget* loadErrorArea_ = nullptr;
    QLabel* loadErrorLabel_ = nullptr;
    QWidget* listContent_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QWidget* detail_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QPointer<SnippetInsertButton> insertButton_;
    QPointer<CommandSnippetEditor> editor_;
    QPointer<QMessageBox> deleteConfirmation_;
    QPointer<QMessageBox> errorAlert_;
};

} // namespace Kelvary
