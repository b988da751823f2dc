/*
 * Compares each announced host list with a stored copy and forwards it only when they differ.
 */
#include "Kelvary/Views/SFTP/Editing/SFTPEditInventoryObserver.h"

#include "Kelvary/Services/Hosts/HostStore.h"

namespace Kelvary {

SFTPEditInventoryObserver::SFTPEditInventoryObserver(HostStore& hosts, Validate validate, QObject* parent)
    : QObject(parent), hosts_(hosts), validate_(std::move(validate)), last_(hosts.hosts())
{
    connect(&hosts_, &HostStore::hostsChanged, this, &SFTPEditInventoryObserver::hostsChanged);
}

void SFTPEditInventoryObserver::hostsChanged()
{
    if (hosts_.hosts() == last_) return;
    // Stored before the callback runs, so a repeated announcement during it stops at the
    // comparison.
    last_ = hosts_.hosts();
    if (validate_) validate_(last_);
}

} // namespace Kelvary
