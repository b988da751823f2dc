/*
 * Places a secret on the pasteboard together with a random marker and holds a lease that records
 * the marker, the pasteboard's change count and a deadline. Before anything is erased, the change
 * count and marker are compared with the pasteboard again, so content put there by others
 * survives. Ticks, session events, host updates and password changes all end in the same clearing
 * step, which drops the lease whether or not the pasteboard was still ours.
 */
#include "Kelvary/Services/Credentials/SensitiveClipboardStore.h"

#include <QCoreApplication>
#include <QPointer>

#include <cassert>

#include "Kelvary/Platform/Threads/GuiThread.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

SensitiveClipboardStore::SensitiveClipboardStore(std::shared_ptr<SensitivePasteboard> pasteboard, CredentialClock now,
                                                 CredentialCheckTimerFactory timers,
                                                 std::shared_ptr<DesktopSessionEvents> sessionEvents, QObject* parent)
    : QObject(parent), pasteboard_(std::move(pasteboard)), now_(std::move(now)), timers_(std::move(timers)),
      sessionEvents_(std::move(sessionEvents))
{
    if (sessionEvents_) {
        // Direct: at quit the secret must be gone before Qt hands what it still owns to the clipboard manager.
        connect(sessionEvents_.get(), &DesktopSessionEvents::leaving, this, &SensitiveClipboardStore::clear);
        connect(sessionEvents_.get(), &DesktopSessionEvents::returning, this, &SensitiveClipboardStore::tick);
    }
}

// The clipboard is left as it is: the process-wide store lives until the process ends and clears on quit.
SensitiveClipboardStore::~SensitiveClipboardStore() = default;

bool SensitiveClipboardStore::owns(const Lease& lease) const
{
    const std::int64_t before = pasteboard_->changeCount();
    if (before != lease.changeCount) return false;
    const auto marker = pasteboard_->ownerMarker();
    if (!marker || *marker != lease.marker) return false;
    // The count is read on both sides of the marker, because another program may write between the
    // two calls; only an unchanged count ties the marker to the content that was counted.
    return pasteboard_->changeCount() == before;
}

void SensitiveClipboardStore::abandonLease()
{
    timer_.reset();
    lease_.reset();
}

void SensitiveClipboardStore::clear()
{
    assert(isGuiThread() || !QCoreApplication::instance());
    if (lease_ && owns(*lease_)) pasteboard_->clearContents();
    abandonLease();
}

bool SensitiveClipboardStore::copy(std::string_view secret, const ProtectedCredentialIdentity& source)
{
    // Ending the old lease first means a failed copy leaves no lease behind, and the old timer
    // cannot act on the new one.
    clear();
    const std::string marker = UUID::random().uuidString();
    const bool written = pasteboard_->write(secret, marker);
    const std::int64_t afterWrite = pasteboard_->changeCount();
    const auto readBack = pasteboard_->ownerMarker();
    if (written && readBack && *readBack == marker) {
        // A foreign write that slips in before this count is taken would be recorded here, but its
        // content lacks the marker, so `owns` still refuses it. With a clock reading of 100 the
        // deadline is 130, and a tick at exactly 130 clears.
        lease_ = Lease{source, marker, pasteboard_->changeCount(), now_() + leaseDuration};
        if (timers_) {
            // The callback may outlive the store, so it holds a guarded pointer that turns null on
            // destruction.
            QPointer<SensitiveClipboardStore> self(this);
            timer_ = timers_([self] {
                if (self) self->tick();
            });
        }
        return true;
    }
    // Leave no half-finished write of this copy behind, but never touch what someone else put there since.
    if (readBack && *readBack == marker && pasteboard_->changeCount() == afterWrite) pasteboard_->clearContents();
    return false;
}

void SensitiveClipboardStore::tick()
{
    if (!lease_) return;
    if (!owns(*lease_)) {
        abandonLease();
        return;
    }
    if (now_() >= lease_->deadline) clear();
}

void SensitiveClipboardStore::reconcile(const std::vector<HostProfile>& hosts)
{
    if (!lease_) return;
    for (const auto& host : hosts) {
        if (host.id != lease_->source.hostID) continue;
        if (ProtectedCredentialIdentity::of(host) == lease_->source) return;
        // The first entry with the leased id decides; a changed identity ends in the same clear as
        // a host that is absent from the list.
        break;
    }
    clear();
}

void SensitiveClipboardStore::invalidate(const UUID& hostID)
{
    if (lease_ && lease_->source.hostID == hostID) clear();
}

} // namespace Kelvary
