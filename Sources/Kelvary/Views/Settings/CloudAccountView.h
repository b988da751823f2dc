#pragma once

// The Google account block of the account and sync page: one layout per state of the cloud account store
// (not configured, signed out, restoring, signing in, signed in, failed), drawn anew whenever the state, the
// retry offer or the sync switch changes. Its buttons only call the store; what they lead to comes back as a
// new state. The retry button goes through the store's retry, which reuses the kept credential only while
// it has more than 30 seconds left on both of the store's clocks.

#include "Kelvary/Models/Cloud/CloudAccountState.h"

#include <QWidget>

#include <vector>

class QPushButton;
class QVBoxLayout;

namespace Kelvary {

class CloudAccountStore;
class SyncSettingsStore;

// The name lines of a signed-in account: the display name, else the e-mail address, else "Google 使用者";
// and the e-mail address under it only when both are there and differ.
std::vector<QString> cloudAccountNameLines(const FirebaseAccount& account);

class CloudAccountView : public QWidget {
    Q_OBJECT

public:
    CloudAccountView(CloudAccountStore& account, SyncSettingsStore& settings, QWidget* parent = nullptr);

    // The state the block shows.
    CloudAccountState::Kind shownKind() const { return shownKind_; }
    // The block's buttons, in order, and one by its title (none when not shown).
    std::vector<QPushButton*> buttons() const;
    QPushButton* button(const QString& title) const;
    // Every text the block shows, in order.
    QStringList texts() const;

private:
    void rebuild();
    void clear();
    void buildSignedOut();
    void buildProgress(const QString& text, bool cancellable);
    void buildSignedIn(const FirebaseAccount& account);
    void buildFailed(const QString& message);
    void buildUnavailable(const QString& message);
    QPushButton* addButton(const QString& title, QWidget* parent);

    CloudAccountStore& account_;
    SyncSettingsStore& settings_;
    CloudAccountState::Kind shownKind_ = CloudAccountState::Kind::signedOut;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
};

} // namespace Kelvary
