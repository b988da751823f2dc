/*
 * Builds the import and export actions once, with both triggers going through one shared helper,
 * and puts them in a menu bar on request.
 */
#include "Kelvary/Views/Transfer/DataTransferCommands.h"

#include "Kelvary/Services/Transfer/DataTransferCoordinator.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace Kelvary {

DataTransferCommands::DataTransferCommands(DataTransferCoordinator& coordinator, std::function<void()> openSettings,
                                           QObject* parent)
    : QObject(parent), coordinator_(coordinator), openSettings_(std::move(openSettings))
{
    // The request is recorded before the callback runs, so it is already in place when the
    // settings open. Both connections copy this helper, since the local ends with the constructor.
    const auto request = [this](DataTransferAction action) {
        coordinator_.setRequestedAction(action);
        if (openSettings_) openSettings_();
    };
    importAction_ = new QAction(QString::fromUtf8(importTitle), this);
    importAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    importAction_->setShortcutContext(Qt::ApplicationShortcut);
    connect(importAction_, &QAction::triggered, this, [request] { request(DataTransferAction::importHosts); });
    exportAction_ = new QAction(QString::fromUtf8(exportTitle), this);
    exportAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    exportAction_->setShortcutContext(Qt::ApplicationShortcut);
    connect(exportAction_, &QAction::triggered, this, [request] { request(DataTransferAction::exportHosts); });
}

QMenu* DataTransferCommands::install(QMenuBar& bar)
{
    // The bar stays untouched in this case, so callers must expect null. Otherwise the bar owns
    // the new menu, while the actions remain children of this object.
    if (!openSettings_) return nullptr;
    QMenu* menu = bar.addMenu(QString::fromUtf8(menuTitle));
    menu->addAction(importAction_);
    menu->addAction(exportAction_);
    return menu;
}

} // namespace Kelvary
