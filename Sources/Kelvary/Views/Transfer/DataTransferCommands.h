#pragma once

// The "資料" menu: importing and exporting host data, on Ctrl+Shift+I and Ctrl+Shift+E (keys the shortcut
// table keeps free, since a menu key fires before the main window's key monitor sees the press). Each item
// records its request with the data transfer coordinator and then opens the settings window, which carries
// the request out. Without a settings window there is nowhere to carry it out, so the menu is not offered.

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace Kelvary {

class DataTransferCoordinator;

class DataTransferCommands : public QObject {
    Q_OBJECT

public:
    static constexpr const char* menuTitle = "資料";
    static constexpr const char* importTitle = "匯入主機資料…";
    static constexpr const char* exportTitle = "匯出主機資料…";

    // `openSettings` opens the settings window or brings it forward.
    DataTransferCommands(DataTransferCoordinator& coordinator, std::function<void()> openSettings,
                         QObject* parent = nullptr);

    QAction* importAction() const { return importAction_; }
    QAction* exportAction() const { return exportAction_; }
    // Adds the menu to the bar when a settings window can be opened; returns it, or null.
    QMenu* install(QMenuBar& bar);

private:
    DataTransferCoordinator& coordinator_;
    std::function<void()> openSettings_;
    QAction* importAction_ = nullptr;
    QAction* exportAction_ = nullptr;
};

} // namespace Kelvary
