#pragma once

// What the remote browser store needs of the store of external-edit works: when a connection epoch ends, the
// works bound to that connection stop watching and wait for a reconnect; when the transfer queue starts the
// save-back upload of a work, the work becomes uploading. The edit store implements it and
// identifies the connection by the store and its `editingGeneration()`. `none()` serves a browser that has
// no edit store.

#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

class SFTPRemoteBrowserStore;

class SFTPBrowserEditWorks {
public:
    virtual ~SFTPBrowserEditWorks() = default;

    // Called while `connection` still answers the generation that is ending.
    virtual void pause(SFTPRemoteBrowserStore& connection) = 0;
    // The queue has just started the save-back upload of this edit work.
    virtual void started(const UUID& work) { (void)work; }

    static SFTPBrowserEditWorks& none();
};

} // namespace Kelvary
