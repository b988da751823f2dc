#pragma once

// Tells the SFTP window's remote browser store to revalidate its edit works whenever the host inventory
// really changes, so that the works of a removed or changed host stop uploading. The host store may announce
// an assignment that changed nothing; the observer keeps the last array and passes on only a different
// one, never the array it started with.

#include <QObject>

#include <functional>
#include <vector>

#include "Kelvary/Models/Hosts/HostProfile.h"

namespace Kelvary {

class HostStore;

class SFTPEditInventoryObserver : public QObject {
    Q_OBJECT

public:
    using Validate = std::function<void(const std::vector<HostProfile>&)>;

    // `validate` is the browser store's `validateEditingInventory`.
    SFTPEditInventoryObserver(HostStore& hosts, Validate validate, QObject* parent = nullptr);

private:
    void hostsChanged();

    HostStore& hosts_;
    Validate validate_;
    std::vector<HostProfile> last_;
};

} // namespace Kelvary
