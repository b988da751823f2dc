#pragma once

// A Google ID token that has passed its checks, held in memory for a short while so that the Firebase step of
// a sign-in can be repeated without another trip through the browser (after the cloud service refused the
// account). Usable for at most 30 minutes and never later than 30 seconds before the token expires; the
// 30-minute bound is measured on the continuous clock, so setting the wall clock back cannot extend it. It is
// never stored and never describes its contents.

#include <QUrl>

#include <optional>
#include <string>

#include "Kelvary/Models/Cloud/CloudConfiguration.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

struct GoogleSignInRetryError {
    enum class Kind { expired, contextMismatch };
    Kind kind = Kind::expired;

    std::string description() const { return "這次 Google 驗證已無法繼續使用，請重新登入。"; }

    friend bool operator==(const GoogleSignInRetryError&, const GoogleSignInRetryError&) = default;
};

class GoogleSignInRetryCredential {
public:
    static constexpr double expiryMargin = 30;
    static constexpr double maximumLifetime = 1800;

    // `now` and `instant` (continuous-clock seconds) are taken when the credential is built.
    GoogleSignInRetryCredential(QUrl requestURI, std::string idToken, std::string clientID, std::string projectID,
                                Date expiresAt, Date now, double instant);

    const UUID& id() const { return id_; }
    const QUrl& requestURI() const { return requestURI_; }
    const std::string& idToken() const { return idToken_; }
    const std::string& clientID() const { return clientID_; }
    const std::string& projectID() const { return projectID_; }
    Date expiresAt() const { return expiresAt_; }
    double deadline() const { return deadline_; }

    // Seconds it may still be used, or nothing when it is not usable any more (or its expiry is not finite).
    std::optional<double> remainingLifetime(Date now, double instant) const;
    // Made under this configuration's client and project.
    bool matches(const CloudConfiguration& configuration) const;

    std::string description() const { return "GoogleSignInRetryCredential(<redacted>)"; }

private:
    UUID id_;
    QUrl requestURI_;
    std::string idToken_;
    std::string clientID_;
    std::string projectID_;
    Date expiresAt_;
    double deadline_ = 0;
};

} // namespace Kelvary
