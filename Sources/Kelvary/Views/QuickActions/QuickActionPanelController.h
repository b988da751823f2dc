#pragma once

// The quick-action palette of one main window: a rounded card laid over the window, 70 pixels below its
// top, that lists open sessions, saved hosts, a quick-connect endpoint and the application's operations
// for the typed query, and hands the chosen row back to the window. The controller owns no data: rows come
// from `source`, a choice is carried out by `perform`, and `canOpen` lets the window refuse. While the card
// is open every key press, click and wheel turn aimed at the rest of the window is swallowed (a click also
// closes the card), the card's own shortcut and Ctrl+Shift+W close it, and the rows follow the host store
// and the sessions. A chosen row is performed only after the card has closed and the window is active
// again, on a later turn of the event loop. GUI thread only.

#include "Kelvary/Sessions/QuickActionSessionManager.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include "Kelvary/Models/QuickActions/QuickAction.h"
#include "Kelvary/Platform/Formats/UUID.h"

class QKeyEvent;

namespace Kelvary {

class AppShortcutStore;
class HostStore;
class QuickActionPanelView;
class QuickActionSearchField;
class TerminalSession;

// The overlay the card lives in; a child of the main window. It draws the card's shadow around it.
class QuickActionWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int shadowMargin = 18;

    explicit QuickActionWindow(QWidget* hostWindow);

    QuickActionPanelView* content() const { return content_; }
    void setContent(QuickActionPanelView* content);
    // The card's frame in the host window's coordinates.
    void setCardGeometry(const QRect& frame);
    QRect cardGeometry() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuickActionPanelView* content_ = nullptr;
};

// Whether the window shows its quick-action palette; the window's shortcut monitor, the library's drag
// monitor and the terminal pane stand aside while it does.
bool hasQuickActionPanel(const QWidget* window);

class QuickActionPanelController : public QObject {
    Q_OBJECT

public:
    static constexpr const char* endpointHint = "請輸入 帳號@主機，可加 :連接埠；IPv6 請使用方括號。";
    static constexpr const char* vanishedAnnouncement = "此項目已不存在，請重新選擇。";

    explicit QuickActionPanelController(QObject* parent = nullptr);
    ~QuickActionPanelController() override;

    // What the card shows.
    const std::vector<QuickActionItem>& results() const { return results_; }
    const std::optional<QuickActionDestination>& selectedID() const { return selectedID_; }
    // Raised whenever the highlight moved by keyboard or the query changed; the list then scrolls to it.
    int scrollSelectionRevision() const { return scrollSelectionRevision_; }
    const std::string& shortcutLabel() const { return shortcutLabel_; }
    // Shown instead of the empty-list text while the query looks like an endpoint that does not parse.
    const std::optional<std::string>& inputHint() const { return inputHint_; }
    const std::string& query() const { return query_; }

    // The open card's overlay; null while the palette is closed.
    QuickActionWindow* panel() const { return panel_; }
    QWidget* hostWindow() const { return hostWindow_; }
    void setHostWindow(QWidget* window);
    QuickActionSearchField* searchField() const { return searchField_; }
    void setSearchField(QuickActionSearchField* field);

    // Set by the owner; each may be replaced at any time.
    std::function<std::vector<QuickActionItem>()> source;
    std::function<void(const QuickActionDestination&)> perform;
    std::function<bool()> canOpen;
    AppShortcutStore* shortcuts = nullptr;
    // The pointer's position on the screen.
    std::function<QPoint()> pointerLocation;

    // Opens the card over the host window, or closes it (focus back where it was) when it is open.
    void toggle();
    // Follows the host store, the session manager and every current session; safe to call repeatedly.
    void observe(HostStore& hosts, QuickActionSessionManager& sessions);
    // Re-reads the rows of an open card, keeping the highlight where possible.
    void refresh();
    void search(const std::string& text);
    // By `delta` rows, wrapping around.
    void move(int delta);
    // The pointer moved over a row; ignored unless the pointer really moved.
    void hover(const QuickActionDestination& id);
    void execute(const std::optional<QuickActionDestination>& id);
    void close(bool restoreFocus);
    // The window is going away: closes the card and drops every reference to the window's world.
    void dispose();

signals:
    void resultsChanged();
    void selectedIDChanged();
    void scrollSelectionRevisionChanged();
    void shortcutLabelChanged();
    void inputHintChanged();
    // Posted to assistive technology on the card.
    void announced(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateResults(bool selectFirst);
    void setResults(std::vector<QuickActionItem> results);
    void setSelectedID(std::optional<QuickActionDestination> id);
    void setInputHint(std::optional<std::string> hint);
    void setShortcutLabel(std::string label);
    void raiseScrollRevision();
    void position();
    void installEvents();
    void removeEvents();
    void scheduleRefresh();
    // The card's own keys; true when the press is taken.
    bool handlePanelKey(QKeyEvent& event);
    // Whether the palette claims this combination: its own shortcut or Ctrl+Shift+W.
    bool claimsShortcut(const QKeyEvent& event) const;
    bool isInsideCard(const QWidget* widget) const;
    bool isInHostWindow(const QObject* object) const;

    std::vector<QuickActionItem> results_;
    std::optional<QuickActionDestination> selectedID_;
    int scrollSelectionRevision_ = 0;
    std::string shortcutLabel_;
    std::optional<std::string> inputHint_;
    std::string query_;
    std::vector<QuickActionItem> items_;
    QPointer<QuickActionWindow> panel_;
    QPointer<QWidget> originalResponder_;
    QPointer<QWidget> hostWindow_;
    QPointer<QuickActionSearchField> searchField_;
    bool eventsInstalled_ = false;
    std::vector<QMetaObject::Connection> notifications_;
    std::vector<QMetaObject::Connection> subscriptions_;
    std::vector<UUID> observedSessionIDs_;
    QPoint lastPointerLocation_;
};

} // namespace Kelvary
