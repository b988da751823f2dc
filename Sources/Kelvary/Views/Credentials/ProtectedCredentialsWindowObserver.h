#pragma once

// Drives a credentials store from what happens to the window its page is shown in: an invisible,
// mouse-transparent child that lies under the whole page, follows the page into whatever window it is
// re-parented to, and for that window tells the store whether the page holds the focus, locks it when the
// page could be seen or used by someone else (the window closes, is minimised, or the focus goes to another
// window, except while the owner authentication is being asked for; the computer sleeps, the session is
// locked or switched away, which also clears a copied password), lets it finish an authentication or an
// automatic unlock when the focus comes back, and reports clicks, scrolls and key presses inside the page as
// interaction. GUI thread only.

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <optional>
#include <utility>
#include <vector>

namespace Kelvary {

class DesktopSessionEvents;
class ProtectedCredentialsStore;

class ProtectedCredentialsWindowObserver : public QWidget {
    Q_OBJECT
public:
    // The dynamic property, set on a window, by which the application's own password dialog is recognised:
    // while the store authenticates, the focus going to it is no reason to lock.
    static constexpr const char* authenticationPromptProperty = "corvaneAuthenticationPrompt";

    // `page` is the widget the anchor lies under; `session` (may be missing) brings sleep, lock and switches
    // of the session and must outlive the observer.
    ProtectedCredentialsWindowObserver(ProtectedCredentialsStore& store, DesktopSessionEvents* session, QWidget* page);
    ~ProtectedCredentialsWindowObserver() override;

    QWindow* observedWindow() const { return window_; }
    // Whether the window (a menu, a combo list or a tooltip) is a popup of the observed one.
    static bool isPopupOf(QWindow* candidate, QWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followAncestors();
    void windowMayHaveChanged();
    void attach(QWindow* window);
    void removeObservers();
    void focusHandoff();
    void focusWindowChanged(QWindow* focus);
    void interactionEvent(QEvent* event);

    ProtectedCredentialsStore& store_;
    QPointer<QWindow> window_;
    bool attached_ = false;
    std::vector<QMetaObject::Connection> connections_;
    std::vector<QPointer<QObject>> ancestors_;
    std::optional<std::pair<quint32, quint64>> lastRelease_;
};

} // namespace Kelvary
