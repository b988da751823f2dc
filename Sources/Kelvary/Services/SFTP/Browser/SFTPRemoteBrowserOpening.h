#pragma once

// The remote browser store as the main window's host opening sees it: the connection that is opened or
// switched, and the ending whose unfinished edit works the window shows. A thin face over one store, which
// it must not outlive. GUI thread only.

#include <optional>

#include "Kelvary/Services/SFTP/Connection/SFTPHostOpeningConnection.h"

namespace Kelvary {

class SFTPRemoteBrowserStore;

class SFTPRemoteBrowserOpening final : public SFTPHostOpeningConnection, public SFTPConnectionEnding {
public:
    explicit SFTPRemoteBrowserOpening(SFTPRemoteBrowserStore& store);

    SFTPConnectionSnapshot openingSnapshot() const override;
    bool canRequestSwitchWhileBusy() const override;
    void connect(const HostProfile& host, const std::string& username) override;
    void requestSwitch(const HostProfile& host, const std::string& username) override;

    const std::optional<SFTPConnectionEndingStatus>& endingStatus() const override;
    void cancelEnding() override;
    void preserveAndEnd() override;
    QMetaObject::Connection observeEndingStatus(QObject* context, std::function<void()> handler) override;

private:
    SFTPRemoteBrowserStore& store_;
    // The store's status in this interface's terms, made again whenever it is read.
    mutable std::optional<SFTPConnectionEndingStatus> status_;
};

} // namespace Kelvary
