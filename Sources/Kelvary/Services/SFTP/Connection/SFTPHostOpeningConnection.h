#pragma once

// How opening a saved host in the SFTP window drives the window's remote browser store: the snapshot of its
// current connection that each decision is taken on, whether it may be asked to switch while busy, and the
// two ways of opening a host (connect when nothing is open, switch otherwise). Apart from it, the ending a
// switch may have to wait for: while external edit works of the old connection are unfinished, the store
// shows which, and the user either goes back to wait or keeps their local copies and ends. The browser store
// adopts both; GUI thread only.

#include <QMetaObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/SFTP/SFTPConnectionSnapshot.h"
#include "Kelvary/Models/SFTP/SFTPConnectionTarget.h"
#include "Kelvary/Platform/Formats/UUID.h"

class QObject;

namespace Kelvary {

class SFTPHostOpeningConnection {
public:
    virtual ~SFTPHostOpeningConnection() = default;

    virtual SFTPConnectionSnapshot openingSnapshot() const = 0;
    // Whether a switch may be requested although the snapshot says busy.
    virtual bool canRequestSwitchWhileBusy() const = 0;
    // Only while no connection is open or opening.
    virtual void connect(const HostProfile& host, const std::string& username) = 0;
    // Ends the current connection, then connects to the host with that login name.
    virtual void requestSwitch(const HostProfile& host, const std::string& username) = 0;
};

// One unfinished edit work reported when a connection ends: the work (or, for the store's own work, a fresh
// identifier), the edited file's name and why the work is not finished. The external-edit store's issue.
struct SFTPEditEndIssue {
    UUID id;
    std::string name;
    std::string reason;
    friend bool operator==(const SFTPEditEndIssue&, const SFTPEditEndIssue&) = default;
};

// Present while a connection with external edit works is being ended.
struct SFTPConnectionEndingStatus {
    // The edit copy being checked or cleaned; empty when none.
    std::string fileName;
    std::vector<SFTPEditEndIssue> issues;
    // True while finished caches are verified and cleaned; false while the issues wait for the user.
    bool checking = true;
    friend bool operator==(const SFTPConnectionEndingStatus&, const SFTPConnectionEndingStatus&) = default;
};

class SFTPConnectionEnding {
public:
    virtual ~SFTPConnectionEnding() = default;

    virtual const std::optional<SFTPConnectionEndingStatus>& endingStatus() const = 0;
    // Abandons the ending in progress; the connection stays as it was.
    virtual void cancelEnding() = 0;
    // Finishes the ending, keeping the local copies of the works in `issues`; nothing while checking.
    virtual void preserveAndEnd() = 0;
    // `handler` runs after every change of `endingStatus`, until the connection or `context` goes away.
    virtual QMetaObject::Connection observeEndingStatus(QObject* context, std::function<void()> handler) = 0;
};

} // namespace Kelvary
