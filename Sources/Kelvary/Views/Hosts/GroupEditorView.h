#pragma once

// The sheet in which the user creates a host group, or renames one and moves it under another parent. It
// checks nothing itself: the host store enforces every rule of the group tree, and its error text stays in
// a red line under the form until a save succeeds or the user cancels. The parent menu follows the store's
// groups while the sheet is open. A window-modal dialog of the presenting window.

#include <QDialog>
#include <QString>

#include <optional>

#include "Kelvary/Models/Hosts/HostGroup.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Kelvary {

class HostStore;

class GroupEditorView : public QDialog {
    Q_OBJECT

public:
    // Without a group the sheet creates one, under `defaultParentID`; with one it edits that group, starting
    // from its own parent.
    GroupEditorView(HostStore& store, const std::optional<HostGroup>& group,
                    const std::optional<UUID>& defaultParentID, QWidget* parent = nullptr);

    bool isNew() const { return !group_.has_value(); }
    QString name() const;
    const std::optional<UUID>& parentID() const { return parentID_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    // "儲存" and Return.
    void save();

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuildParentMenu();
    void updateColours();
    void fitHeight();

    HostStore& store_;
    const std::optional<HostGroup> group_;
    std::optional<UUID> parentID_;
    std::optional<QString> errorMessage_;

    QLineEdit* nameField_ = nullptr;
    QComboBox* parentMenu_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

} // namespace Kelvary
