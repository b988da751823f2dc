#pragma once

// Drags between the two SFTP panes and from other applications. A dragged row carries one payload as
// compact JSON under its private MIME format; a drop takes either format only when the drag comes from a
// widget of this process (X11 and Wayland offer every format to every client, so a drop from elsewhere is
// refused). Files from other applications arrive as `text/uri-list`: comment lines are skipped, and so is
// every URL that is not a file URL on this machine (host empty or "localhost"); the same file named twice
// counts once. Completions run queued on the GUI thread, never from inside the drop.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "Kelvary/Models/SFTP/Browser/SFTPDragPayload.h"

class QDropEvent;
class QMimeData;

namespace Kelvary {

namespace SFTPDragAndDrop {

inline constexpr const char* uriListFormat = "text/uri-list";

// A new drag's data holding the one payload.
QMimeData* provider(const SFTPLocalDragPayload& payload);
QMimeData* provider(const SFTPRemoteDragPayload& payload);

// Whether the drag started in a widget of this process: only then does the drop event name a source.
bool isFromThisProcess(const QDropEvent& event);

// Whether the drop offers `format` and comes from a widget of this process.
bool offersOwn(const QDropEvent& event, const char* format);
bool offersOwn(const QMimeData* data, bool fromThisProcess, const char* format);

// True when the drop carries the payload type from this process; the completion then gets the decoded
// payload later on the GUI thread, or never when the data does not decode. False: the drop is refused.
bool load(const QDropEvent& event, std::function<void(SFTPLocalDragPayload)> completion);
bool load(const QDropEvent& event, std::function<void(SFTPRemoteDragPayload)> completion);
bool load(const QMimeData* data, bool fromThisProcess, std::function<void(SFTPLocalDragPayload)> completion);
bool load(const QMimeData* data, bool fromThisProcess, std::function<void(SFTPRemoteDragPayload)> completion);

// The local file a uri-list line names, standardized, or nothing.
std::optional<std::filesystem::path> externalFileURL(QByteArray line);
// Every local file of a uri-list, in order, each once.
std::vector<std::filesystem::path> externalFileURLs(const QByteArray& uriList);
// Later duplicates (after standardizing) left out; the first of each stays as it was.
std::vector<std::filesystem::path> uniquedByStandardizedPath(const std::vector<std::filesystem::path>& urls);

bool offersExternalFiles(const QMimeData* data);
// True when the drop carries a uri-list; the completion then gets its files (possibly none) later on the
// GUI thread, exactly once.
bool loadExternalFileURLs(const QMimeData* data, std::function<void(std::vector<std::filesystem::path>)> completion);

} // namespace SFTPDragAndDrop

} // namespace Kelvary
