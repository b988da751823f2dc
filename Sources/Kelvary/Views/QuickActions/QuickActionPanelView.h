#pragma once

// What the quick-action palette shows and the small pieces that tie it to the application: the card's content
// (search row, grouped rows, footer), its search field, the invisible anchor that tells the controller which
// window it serves, and the "快速操作…" menu command. All behaviour is the controller's; these only draw its
// state and hand user input to it.

#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Kelvary/Models/QuickActions/QuickAction.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace Kelvary {

class AppShortcutStore;
class QuickActionPanelController;

// The search field: keys go to the controller unless an input method is composing.
class QuickActionSearchField : public QLineEdit {
    Q_OBJECT

public:
    QuickActionSearchField(QuickActionPanelController& controller, QWidget* parent);

    // An input method's preedit is showing.
    bool hasMarkedText() const { return hasMarkedText_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QuickActionPanelController& controller_;
    bool hasMarkedText_ = false;
};

// One palette row.
class QuickActionRow : public QWidget {
    Q_OBJECT

public:
    QuickActionRow(QuickActionPanelController& controller, QuickActionItem item, QWidget* parent);

    const QuickActionItem& item() const { return item_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    // The title, the detail and the hint, and the platform's name, joined by "，".
    static QString accessibleLabel(const QuickActionItem& item);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateColours();

    QuickActionPanelController& controller_;
    QuickActionItem item_;
    bool selected_ = false;
    bool pressed_ = false;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* hint_ = nullptr;
};

class QuickActionPanelView : public QWidget {
    Q_OBJECT

public:
    static QString sectionTitle(QuickActionItem::Section section);

    QuickActionPanelView(QuickActionPanelController& controller, QWidget* parent);

    QuickActionSearchField* searchField() const { return searchField_; }
    QScrollArea* list() const { return list_; }
    const std::vector<QuickActionRow*>& rows() const { return rows_; }
    QuickActionRow* row(const QuickActionDestination& id) const;
    // The section headers shown, in order.
    QStringList headerTexts() const;
    // The empty-list text, or nothing while rows show.
    std::optional<QString> emptyText() const;
    QLabel* footerShortcut() const { return footerShortcut_; }
    // Posts `text` to assistive technology as an alert.
    void announce(const QString& text);
    QLabel* statusLabel() const { return status_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuildRows();
    void updateSelection();
    void scrollToSelection();
    void updateColours();

    QuickActionPanelController& controller_;
    QuickActionSearchField* searchField_ = nullptr;
    QLabel* searchIcon_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* listContent_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QLabel* empty_ = nullptr;
    std::vector<QLabel*> headers_;
    std::vector<QuickActionRow*> rows_;
    QLabel* footerKeys_ = nullptr;
    QLabel* footerShortcut_ = nullptr;
    QLabel* status_ = nullptr;
};

// Placed in the main window: tells the controller its window and, when it is taken out, disposes of it.
class QuickActionWindowAnchor : public QWidget {
    Q_OBJECT

public:
    QuickActionWindowAnchor(QuickActionPanelController& controller, QWidget* parent);
    ~QuickActionWindowAnchor() override;

protected:
    bool event(QEvent* event) override;

private:
    void updateHostWindow();

    QPointer<QuickActionPanelController> controller_;
};

// The "快速操作…" menu item: titled with the palette's shortcut, without a key sequence of its own (the main
// window's shortcut monitor serves it), enabled while a main window that publishes its palette is active.
class QuickActionCommands : public QObject {
    Q_OBJECT

public:
    static QString title(const AppShortcutStore& shortcuts);

    QuickActionCommands(AppShortcutStore& shortcuts, QObject* parent = nullptr);

    QAction* action() const { return action_; }
    // The window offers its palette while it is the active window; `open` toggles it.
    void publish(QWidget* window, std::function<void()> open);
    void unpublish(QWidget* window);

private:
    void updateTitle();
    void updateEnabled();
    std::function<void()> focusedOpen() const;

    AppShortcutStore& shortcuts_;
    QAction* action_ = nullptr;
    std::vector<std::pair<QPointer<QWidget>, std::function<void()>>> published_;
};

} // namespace Kelvary
