#pragma once

// The "檢查更新…" command's state. Corvane is updated by the distribution's packages, so no updater runs
// inside the application: the store reads the update configuration compiled into the build (none by
// default), judges whether it would be complete enough to start an updater, keeps the command enabled and
// asks for the notice that updating is not connected whenever the command is used. Main thread only.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <map>
#include <optional>
#include <string>

#include "Kelvary/Platform/Application/AppInfoValues.h"

namespace Kelvary {

struct AppUpdateConfiguration {
    static constexpr const char* feedURLKey = AppInfoKeys::updateFeedURL;
    static constexpr const char* publicKeyKey = AppInfoKeys::updatePublicKey;
    static constexpr const char* labModeKey = AppInfoKeys::updateLabMode;

    // The value under the feed key when it is a text that reads as a URL.
    std::optional<QUrl> feedURL;
    // That text as written: QUrl lower-cases the host, and the loopback rule is case-sensitive.
    QString feedText;
    // The value under the public-key key when it is a text.
    std::optional<std::string> publicKey;
    // True only when the lab-mode key holds the Boolean true.
    bool allowsLoopbackHTTP = false;

    AppUpdateConfiguration() = default;
    explicit AppUpdateConfiguration(const AppInfoValues& info);

    // An https feed (or, in lab mode, plain http to exactly "127.0.0.1" or "localhost") with a public key
    // that is not blank.
    bool isReady() const;

    friend bool operator==(const AppUpdateConfiguration&, const AppUpdateConfiguration&) = default;
};

// The alert the command shows while updating is not connected.
struct AppUpdateNotice {
    std::string message;
    std::string informativeText;
    std::string buttonTitle;

    friend bool operator==(const AppUpdateNotice&, const AppUpdateNotice&) = default;
};

class AppUpdaterStore : public QObject {
    Q_OBJECT

public:
    // The values this build was configured with: the version, and the build number, build date and update
    // configuration when the build supplied them.
    static AppInfoValues buildInfo();
    static AppUpdateNotice unavailableNotice();

    explicit AppUpdaterStore(const AppInfoValues& info = buildInfo(), QObject* parent = nullptr);

    const AppUpdateConfiguration& configuration() const { return configuration_; }
    // Whether the command is enabled: always, once built, since no updater's own state can hold it back.
    bool canCheckForUpdates() const { return canCheckForUpdates_; }

    // The command's action: requests the notice; nothing is started, fetched or logged.
    void checkForUpdates();

signals:
    // Connected directly, so a modal alert shown by the receiver is dismissed before the command returns.
    void noticeRequested(const Kelvary::AppUpdateNotice& notice);

private:
    AppUpdateConfiguration configuration_;
    bool canCheckForUpdates_ = false;
};

} // namespace Kelvary
