#pragma once

// The SFTP window as the application shows it: the remote pane's host selector, name and permission sheets,
// application chooser and desktop opener, and the local pane beside it, each bound to the stores the panes
// are given. Remote sheets close as soon as their submission returns; what the store refuses it reports in
// its own error message.

#include "Kelvary/Views/SFTP/Browser/SFTPWorkspaceView.h"

namespace Kelvary {

class HostStore;
class SFTPBookmarkStore;

// `hosts` and `bookmarks` may be null: no host selector, no bookmark menus.
SFTPWorkspaceEnvironment standardSFTPWorkspaceEnvironment(HostStore* hosts, SFTPBookmarkStore* bookmarks);

} // namespace Kelvary
