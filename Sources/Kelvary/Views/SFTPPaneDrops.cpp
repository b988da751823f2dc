/*
 * Connects the two file lists to their stores for dragging out and dropping in. Each attach
 * function creates one drag source on the list and one drop target on its viewport. Their handlers
 * run long after the attach call, so they capture QPointers, which turn null when a store is
 * destroyed, and test them before use. The payload's MIME type tells the panes apart.
 */
#include "Kelvary/Views/SFTPPaneDrops.h"

#include <QAbstractItemView>
#include <QDropEvent>
#include <QPointer>

#include "Kelvary/Services/SFTPBrowserStores/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTPBrowserStores/SFTPRemoteBrowserStore.h"
#include "Kelvary/Views/SFTPDragAndDrop.h"

namespace Kelvary::SFTPPaneDrops {

void attachLocalList(QAbstractItemView& list, LocalFileBrowserStore& local, SFTPRemoteBrowserStore& remote)
{
    QPointer<LocalFileBrowserStore> localStore(&local);
    QPointer<SFTPRemoteBrowserStore> remoteStore(&remote);
    new SFTPDragSource(list, [localStore](int row) -> QMimeData* {
        // The row is checked against the entries as they are now, since the list may have changed
        // since it was drawn. With 3 entries, rows 0 to 2 give a payload, while -1 and 3 give a
        // null pointer and so no drag data.
        if (!localStore || row < 0 || static_cast<std::size_t>(row) >= localStore->visibleEntries().size()) {
            return nullptr;
        }
        return SFTPDragAndDrop::provider(localStore->dragPayload(localStore->visibleEntries()[row]));
    });
    new SFTPDropTarget(
        *list.viewport(), QString::fromUtf8(localDropTitle),
        [](const QDropEvent& event) { return SFTPDragAndDrop::offersOwn(event, SFTPRemoteDragPayload::mimeType); },
        [localStore, remoteStore](const QDropEvent& event) {
            // The spelled-out std::function type states which payload is to be read from the drop.
            return SFTPDragAndDrop::load(event, std::function<void(SFTPRemoteDragPayload)>(
                                                    [localStore, remoteStore](SFTPRemoteDragPayload payload) {
                                                        if (!localStore || !remoteStore) return;
                                                        // The destination is the folder shown when the
                                                        // payload arrives, not the one shown when the list
                                                        // was attached.
                                                        remoteStore->download({payload}, localStore->currentURL(),
                                                                              [localStore] {
                                                                                  // Tested again because this runs as a later
                                                                                  // callback, when the store may be gone although it
                                                                                  // existed at the drop.
                                                                                  if (localStore) localStore->reload();
                                                                              });
                                                    }));
        });
}

void attachRemoteList(QAbstractItemView& list, SFTPRemoteBrowserStore& remote, LocalFileBrowserStore& local)
{
    QPointer<LocalFileBrowserStore> localStore(&local);
    QPointer<SFTPRemoteBrowserStore> remoteStore(&remote);
    new SFTPDragSource(list, [remoteStore](int row) -> QMimeData* {
        if (!remoteStore || row < 0 || static_cast<std::size_t>(row) >= remoteStore->visibleEntries().size()) {
            return nullptr;
        }
        return SFTPDragAndDrop::provider(remoteStore->dragPayload(remoteStore->visibleEntries()[row]));
    });
    new SFTPDropTarget(
        *list.viewport(), QString::fromUtf8(remoteDropTitle),
        [](const QDropEvent& event) {
            return SFTPDragAndDrop::offersOwn(event, SFTPLocalDragPayload::mimeType) ||
                   SFTPDragAndDrop::offersExternalFiles(event.mimeData());
        },
        [localStore, remoteStore](const QDropEvent& event) {
            // The application's own entries are tried first and external files only when that
            // fails, so a drag that offers both is not uploaded twice.
            const bool local = SFTPDragAndDrop::load(
                event, std::function<void(SFTPLocalDragPayload)>([localStore, remoteStore](SFTPLocalDragPayload payload) {
                    if (localStore && remoteStore) remoteStore->upload({payload}, *localStore);
                }));
            if (local) return true;
            return SFTPDragAndDrop::loadExternalFileURLs(
                event.mimeData(), [remoteStore](std::vector<std::filesystem::path> files) {
                    // Files from outside need no local store, so only the remote one is tested
                    // here.
                    if (remoteStore) remoteStore->upload(files);
                });
        });
}

} // namespace Kelvary::SFTPPaneDrops
