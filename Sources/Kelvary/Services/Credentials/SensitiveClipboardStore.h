#pragma once

// Puts one saved password on the clipboard under a 30-second lease and takes it away again without ever
// touching content that is no longer its own: at the deadline, when the computer sleeps, the session is
// locked or switched away, the application quits, the host it came from is deleted or now logs in elsewhere
// or as someone else, its saved password changes, or the credentials page locks with clipboard clearing. If
// anyone has put anything on the clipboard since, the lease is simply dropped. The secret itself is never
// kept. GUI thread only.

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Credentials/ProtectedCredentialIdentity.h"
#include "Kelvary/Platform/Desktop/DesktopSessionEvents.h"
#include "Kelvary/Platform/Desktop/SensitivePasteboard.h"
#include "Kelvary/Services/Credentials/CredentialCheckTimer.h"

namespace Kelvary {

class SensitiveClipboardStore : public QObject {
    Q_OBJECT
public:
    static constexpr double leaseDuration = 30;

    struct Lease {
        ProtectedCredentialIdentity source;
        std::string marker;
        std::int64_t changeCount = 0;
        double deadline = 0;
    };

    // Without `timers` a lease gets no timer and ends only through `tick()` and the other events; with
    // `sessionEvents` the store clears on sleep, lock, switch and quit and ticks on wake, unlock and activation.
    SensitiveClipboardStore(std::shared_ptr<SensitivePasteboard> pasteboard, CredentialClock now = bootTimeSeconds,
                            CredentialCheckTimerFactory timers = nullptr,
                            std::shared_ptr<DesktopSessionEvents> sessionEvents = nullptr, QObject* parent = nullptr);
    ~SensitiveClipboardStore() override;

    // True when the secret is on the clipboard under a new lease.
    bool copy(std::string_view secret, const ProtectedCredentialIdentity& source);
    void tick();
    void reconcile(const std::vector<HostProfile>& hosts);
    void invalidate(const UUID& hostID);
    // Removes the leased secret if the clipboard still holds it, and ends the lease.
    void clear();

    const std::optional<Lease>& lease() const { return lease_; }
    bool hasTimer() const { return timer_ != nullptr; }

private:
    bool owns(const Lease& lease) const;
    void abandonLease();

    std::shared_ptr<SensitivePasteboard> pasteboard_;
    CredentialClock now_;
    CredentialCheckTimerFactory timers_;
    std::shared_ptr<DesktopSessionEvents> sessionEvents_;
    std::optional<Lease> lease_;
    std::unique_ptr<CredentialCheckTimer> timer_;
};

} // namespace Kelvary
