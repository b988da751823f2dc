#pragma once

// The sheet through which a signed-in user switches end-to-end-encrypted sync on in one step. It mirrors the
// state of the unified setup store: the cloud check, the passphrase (twice when a new vault is created, once
// to open the existing one), the store's progress texts, failure, the offer to adopt the cloud's data, and
// success with the one-time recovery key of a new vault, which stays until the user confirms it is saved.
// It does no cryptography, network or file work itself: every button only calls the store.
//
// The passphrase leaves the fields before the store starts: "啟用同步" moves it into secret bytes and wipes
// both fields, so they are already empty when the first progress text shows. Opening the cloud's vault, the
// user may give the recovery key in place of the passphrase ("改用復原金鑰"); it travels the same way. A vault the activation created
// shows its recovery key in whichever state the activation (or the adoption after it) ends, under one rule:
// until the user ticks that it is saved, Escape and the close button do nothing and no button that would let
// the key go is enabled; the button that then lets it go confirms it to the store, which keeps it no longer.
// While the store works, Escape and the close button do nothing either.

#include "Kelvary/Views/Settings/SettingsSheet.h"

#include <QLineEdit>
#include <QPointer>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Kelvary {

class CloudAccountStore;
class HostStore;
class RecoveryKeyView;
class SecretBytes;
class SymbolLabel;
class SyncSettingsStore;
class UnifiedSyncSetupStore;
class VaultSetupStore;

class UnifiedSyncActivationView : public SettingsSheet {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 620;
    static constexpr int sheetHeight = 500;
    static constexpr int minimumPassphraseCharacters = 12;

    // What the sheet only hands on to the setup store.
    struct Stores {
        HostStore& hostStore;
        SyncSettingsStore& settings;
        CloudAccountStore& accountStore;
        VaultSetupStore& vaultSetupStore;
    };

    UnifiedSyncActivationView(UnifiedSyncSetupStore& setupStore, Stores stores, QWidget* parent = nullptr);
    ~UnifiedSyncActivationView() override;

    bool passphraseIsValid() const;
    bool preventsInteractiveDismiss() const override;

    // What is on screen: each is none while its state is not shown.
    QLineEdit* passphraseField() const { return passphrase_; }
    QLineEdit* confirmationField() const { return confirmation_; }
    // In the restore mode: whether the field takes the recovery key in place of the passphrase.
    QCheckBox* recoveryKeyToggle() const { return recoveryKeyToggle_; }
    bool usesRecoveryKey() const { return usesRecoveryKey_; }
    void setUsesRecoveryKey(bool recoveryKey);
    // The hint under the fields, and the warning that replaces it when the two entries differ.
    QLabel* passphraseHint() const { return passphraseStatus_; }
    SymbolLabel* passphraseWarning() const { return passphraseWarning_; }
    QLabel* heading() const { return heading_; }
    QLabel* progressText() const { return progressText_; }
    RecoveryKeyView* recoveryKey() const { return recoveryKey_; }
    QCheckBox* recoveryKeySavedBox() const { return recoveryKeySavedBox_; }
    // The footer's buttons, leading to trailing.
    QList<QPushButton*> footerButtons() const;
    QPushButton* footerButton(const QString& title) const;
    // Every text the content shows, in order.
    QStringList contentTexts() const;

    bool recoveryKeySaved() const { return recoveryKeySaved_; }

private:
    void followStore();
    void rebuild();
    void buildProgress(const QString& text);
    void buildPassphrase(bool create);
    void buildRecoveryKeyEntry();
    void showPassphraseTexts();
    void buildSuccess();
    void buildFailure(const QString& message);
    void buildAdoption();
    void buildRecoveryKeyRows(const SecretBytes& key);
    void buildFooter();
    QPushButton* addFooterButton(const QString& title, bool prominent);
    void refreshPassphraseStatus();
    // The key of the state shown (completed, failed or awaiting adoption), while the store holds one.
    const SecretBytes* shownRecoveryKey() const;
    bool keyAwaitsConfirmation() const;
    void refreshFooter();
    void clearFields();
    // The user ticked that the key shown is saved and takes an action that lets it go: the store confirms it.
    void letSavedKeyGo();

    void activate();
    void cancel();
    void finish();
    void restart();
    void adopt();

    UnifiedSyncSetupStore& setupStore_;
    Stores stores_;
    bool recoveryKeySaved_ = false;
    bool usesRecoveryKey_ = false;
    // The state the content was built for, by its index in the state's cases and, for the passphrase, its
    // mode: a repeated assignment of the same awaiting state keeps what the user typed.
    int shownIndex_ = -1;
    bool shownCreate_ = false;

    QVBoxLayout* contentSlot_ = nullptr;
    QBoxLayout* footerSlot_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* footer_ = nullptr;
    QPointer<QLineEdit> passphrase_;
    QPointer<QLineEdit> confirmation_;
    QLabel* passphraseStatus_ = nullptr;
    SymbolLabel* passphraseWarning_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* progressText_ = nullptr;
    RecoveryKeyView* recoveryKey_ = nullptr;
    QCheckBox* recoveryKeySavedBox_ = nullptr;
    QCheckBox* recoveryKeyToggle_ = nullptr;
    QLabel* explanation_ = nullptr;
    QPushButton* prominent_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace Kelvary
