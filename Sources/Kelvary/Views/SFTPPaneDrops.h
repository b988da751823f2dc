#pragma once

// What the two panes' file lists do with drags: each row drags its store's payload, the local list takes
// remote entries (downloaded into its folder, which is then listed again), the remote list takes local
// entries or files from other applications (uploaded into the current remote folder). A list never takes
// its own pane's entries.

#include <functional>

class QAbstractItemView;

namespace Kelvary {

class LocalFileBrowserStore;
class SFTPRemoteBrowserStore;
class SFTPDropTarget;

namespace SFTPPaneDrops {

inline constexpr const char* localDropTitle = "下載到目前本機資料夾";
inline constexpr const char* remoteDropTitle = "上傳到目前遠端資料夾";

// Rows of the local list are the local store's visible entries, in order; so are the remote list's.
void attachLocalList(QAbstractItemView& list, LocalFileBrowserStore& local, SFTPRemoteBrowserStore& remote);
void attachRemoteList(QAbstractItemView& list, SFTPRemoteBrowserStore& remote, LocalFileBrowserStore& local);

} // namespace SFTPPaneDrops

} // namespace Kelvary
