#pragma once

// The sheet in which the user adds a host or edits a saved one. It edits a private copy of the host, with
// a new password kept only in its field, and hands both to the host store on "儲存", which checks, stamps
// and persists them; every failure stays in a red line under the form with the input intact. Its third
// section sets the host's algorithm policy and shows what the local ssh supports. A window-modal dialog
// of the presenting window; nothing reaches the inventory before "儲存".

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Services/SSH/SSHClientCapabilities.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace Kelvary {

class HostStore;
class KeychainStore;
class SSHCapabilityService;

class HostEditorView : public QDialog {
    Q_OBJECT

public:
    // What the sheet works with; all must outlive it.
    struct Services {
        HostStore& store;
        // Only asked whether the host has a saved password.
        KeychainStore& passwords;
        SSHCapabilityService& capabilities;
    };

    // Without a profile the sheet adds a new host, in `defaultGroupID`; with one it edits a copy of it and
    // the default group is ignored.
    HostEditorView(Services services, const std::optional<HostProfile>& profile,
                   const std::optional<UUID>& defaultGroupID, QWidget* parent = nullptr);
    ~HostEditorView() override;

    bool isNew() const { return isNew_; }
    // The working copy, as the controls have set it.
    const HostProfile& profile() const { return profile_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    // The last finished check of the local ssh (none before the first), and whether one runs now.
    const std::optional<SSHCapabilityQueryResult>& capability() const { return capability_; }
    bool isCheckingCapability() const { return checkingCapability_; }
    QString capabilityDescription() const;
    // The working copy's algorithm lists allow nothing but post-quantum key exchange.
    bool requiresPostQuantumKeyExchange() const;
    // The key-file chooser is open.
    bool isShowingKeyPicker() const { return keyPicker_ != nullptr; }

    // "儲存" and Return: one save through the store; closes the sheet on success.
    void save();
    // "重新檢查": one new probe of the local ssh, unless one runs.
    void refreshCapability();

    // Every way of closing drops a running check's result and empties the password field.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildHostSection();
    QWidget* buildAuthenticationSection();
    QWidget* buildAlgorithmSection();

    void rebuildGroupPicker();
    void updateAuthenticationSection();
    void updateAlgorithmSection();
    void updateSupportInformation();
    void updateNotesHeight();
    void updateColours();

    void usernameChanged(const QString& text);
    void portChanged(const QString& text);
    void requirementSwitched(bool required);
    void algorithmModeChosen(int index);
    void customListChanged();
    void chooseKeyFile();

    void setErrorMessage(std::optional<QString> message);
    void finishCapabilityCheck(SSHCapabilityQueryResult result);
    void closeSheet();

    Services services_;
    HostProfile profile_;
    const bool isNew_;
    std::optional<QString> errorMessage_;
    std::optional<SSHCapabilityQueryResult> capability_;
    bool checkingCapability_ = false;
    // A check answers only while its generation is current: closing the sheet moves it on.
    std::uint64_t checkGeneration_ = 0;
    // The port field's text did not read as an integer of the current locale.
    bool portTextUnreadable_ = false;

    QFormLayout* hostForm_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* hostnameField_ = nullptr;
    QLineEdit* portField_ = nullptr;
    QLineEdit* usernameField_ = nullptr;
    QComboBox* groupPicker_ = nullptr;
    QPlainTextEdit* notesField_ = nullptr;

    QFormLayout* authenticationForm_ = nullptr;
    QComboBox* methodPicker_ = nullptr;
    QLabel* passwordTitle_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QLabel* passwordNote_ = nullptr;
    QWidget* usernameHint_ = nullptr;
    QLabel* usernameHintIcon_ = nullptr;
    QWidget* keyFileRow_ = nullptr;
    QLineEdit* keyPathField_ = nullptr;
    QPushButton* keyChooseButton_ = nullptr;
    QFileDialog* keyPicker_ = nullptr;

    QFormLayout* algorithmForm_ = nullptr;
    QCheckBox* requirementSwitch_ = nullptr;
    QLabel* requirementNote_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* recheckButton_ = nullptr;
    QWidget* supportGroup_ = nullptr;
    QToolButton* supportToggle_ = nullptr;
    QWidget* supportContent_ = nullptr;
    QVBoxLayout* supportRows_ = nullptr;
    std::vector<QLabel*> supportLabels_;
    QComboBox* modePicker_ = nullptr;
    QWidget* rsaWarning_ = nullptr;
    QLabel* rsaWarningIcon_ = nullptr;
    QLabel* rsaWarningText_ = nullptr;
    QWidget* customWarning_ = nullptr;
    QLabel* customWarningIcon_ = nullptr;
    QLabel* customWarningText_ = nullptr;
    QLineEdit* hostKeyField_ = nullptr;
    QLineEdit* publicKeyField_ = nullptr;
    QLineEdit* keyExchangeField_ = nullptr;
    QLineEdit* ciphersField_ = nullptr;
    QLabel* customNote_ = nullptr;

    QLabel* errorLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    std::vector<QLabel*> secondaryLabels_;
};

} // namespace Kelvary
