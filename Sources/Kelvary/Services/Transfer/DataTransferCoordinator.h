#pragma once

// The relay by which the data menu asks the settings window to import or export host data: the menu writes
// the requested action, the settings window handles it and consumes it. A request replaced by a different one
// before the settings window got to the first is therefore not lost. GUI thread only.

#include <QObject>

#include <optional>

namespace Kelvary {

enum class DataTransferAction {
    importHosts,
    exportHosts,
};

class DataTransferCoordinator : public QObject {
    Q_OBJECT

public:
    explicit DataTransferCoordinator(QObject* parent = nullptr);

    const std::optional<DataTransferAction>& requestedAction() const { return requestedAction_; }
    void setRequestedAction(std::optional<DataTransferAction> action);
    // Clears the request only when it still is `action`.
    void consume(DataTransferAction action);

signals:
    void requestedActionChanged();

private:
    std::optional<DataTransferAction> requestedAction_;
};

} // namespace Kelvary
