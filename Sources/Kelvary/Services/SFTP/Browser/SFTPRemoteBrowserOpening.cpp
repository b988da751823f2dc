/*
 * Passes the host opening's calls straight to the one browser store it refers to, so connection
 * state lives there and not here. The exception is the ending status, which is converted from the
 * store's type into this interface's type on each read and kept in a member.
 */
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserOpening.h"

#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"

namespace Kelvary {

SFTPRemoteBrowserOpening::SFTPRemoteBrowserOpening(SFTPRemoteBrowserStore& store) : store_(store) {}

SFTPConnectionSnapshot SFTPRemoteBrowserOpening::openingSnapshot() const
{
    return store_.openingSnapshot();
}

bool SFTPRemoteBrowserOpening::canRequestSwitchWhileBusy() const
{
    return store_.canRequestSwitchWhileBusy();
}

void SFTPRemoteBrowserOpening::connect(const HostProfile& host, const std::string& username)
{
    store_.connect(host, username);
}

void SFTPRemoteBrowserOpening::requestSwitch(const HostProfile& host, const std::string& username)
{
    store_.requestSwitch(host, username);
}

const std::optional<SFTPConnectionEndingStatus>& SFTPRemoteBrowserOpening::endingStatus() const
{
    // Cleared first, so an ending that is over in the store reads as nullopt here. The returned
    // reference points at this member, and the next call overwrites what it refers to.
    status_.reset();
    if (const auto& status = store_.endingStatus()) {
        SFTPConnectionEndingStatus converted;
        converted.fileName = status->fileName;
        converted.checking = status->checking;
        for (const auto& issue : status->issues) converted.issues.push_back({issue.id, issue.name, issue.reason});
        status_ = std::move(converted);
    }
    return status_;
}

void SFTPRemoteBrowserOpening::cancelEnding()
{
    store_.cancelEnding();
}

void SFTPRemoteBrowserOpening::preserveAndEnd()
{
    store_.preserveAndEnd();
}

QMetaObject::Connection SFTPRemoteBrowserOpening::observeEndingStatus(QObject* context, std::function<void()> handler)
{
    return QObject::connect(&store_, &SFTPRemoteBrowserStore::endingStatusChanged, context, std::move(handler));
}

} // namespace Kelvary
