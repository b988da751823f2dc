/*
 * Packs SFTP rows into drag data and turns drops back into payloads or local paths. The overloads
 * taking a drop event reduce it to its MIME data and a same-process flag, then pass both to the
 * overloads that do the work. Whether a drop is accepted is decided at once from its format;
 * decoding waits for a queued call, so a true result promises the format, not a readable payload.
 * A uri-list is filtered line by line, and the surviving paths are then stripped of duplicates.
 */
#include "Kelvary/Views/SFTP/SFTPDragAndDrop.h"

#include <set>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>


namespace Kelvary {

namespace SFTPDragAndDrop {

namespace {

// The returned object has no owner yet: the caller must hand it to a drag or delete it.
QMimeData* carrying(const char* format, const std::string& json)
{
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(format), QByteArray::fromStdString(json));
    return data;
}

template <typename Payload, typename Decode>
bool loadPayload(const QMimeData* mime, bool fromThisProcess, const char* format, Decode decode,
                 std::function<void(Payload)> completion)
{
    if (!offersOwn(mime, fromThisProcess, format)) return false;
    // The drop's data lives only as long as the drop.
    const QByteArray data = mime->data(QString::fromLatin1(format));
    // The lambda holds its own copy of the bytes and the completion, so it touches neither the
    // event nor its MIME data once the drop is over.
    QMetaObject::invokeMethod(
        qApp,
        [data, decode, completion = std::move(completion)] {
            // The view borrows the captured bytes, which live as long as the lambda. A payload
            // that does not decode ends here without a call.
            auto payload = decode(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
            if (payload && completion) completion(std::move(*payload));
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace

QMimeData* provider(const SFTPLocalDragPayload& payload)
{
    return carrying(SFTPLocalDragPayload::mimeType, dragData(payload));
}

QMimeData* provider(const SFTPRemoteDragPayload& payload)
{
    return carrying(SFTPRemoteDragPayload::mimeType, dragData(payload));
}

bool isFromThisProcess(const QDropEvent& event)
{
    // A source object that is not a widget fails the cast and counts as foreign, just like a null
    // source.
    return qobject_cast<QWidget*>(event.source()) != nullptr;
}

bool offersOwn(const QDropEvent& event, const char* format)
{
    return offersOwn(event.mimeData(), isFromThisProcess(event), format);
}

bool offersOwn(const QMimeData* data, bool fromThisProcess, const char* format)
{
    return fromThisProcess && data && data->hasFormat(QString::fromLatin1(format));
}

bool load(const QDropEvent& event, std::function<void(SFTPLocalDragPayload)> completion)
{
    return load(event.mimeData(), isFromThisProcess(event), std::move(completion));
}

bool load(const QDropEvent& event, std::function<void(SFTPRemoteDragPayload)> completion)
{
    return load(event.mimeData(), isFromThisProcess(event), std::move(completion));
}

bool load(const QMimeData* data, bool fromThisProcess, std::function<void(SFTPLocalDragPayload)> completion)
{
    return loadPayload<SFTPLocalDragPayload>(data, fromThisProcess, SFTPLocalDragPayload::mimeType,
                                             &localDragPayload, std::move(completion));
}

bool load(const QMimeData* data, bool fromThisProcess, std::function<void(SFTPRemoteDragPayload)> completion)
{
    return loadPayload<SFTPRemoteDragPayload>(data, fromThisProcess, SFTPRemoteDragPayload::mimeType,
                                              &remoteDragPayload, std::move(completion));
}

std::optional<std::filesystem::path> externalFileURL(QByteArray line)
{
    // Lines of a uri-list end in CRLF, so splitting at '\n' leaves a '\r' that has to go before
    // the URL is parsed.
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) return std::nullopt;
    // Strict parsing makes a malformed URL invalid where the tolerant mode would try to repair it.
    const QUrl url(QString::fromUtf8(line), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return std::nullopt;
    // QUrl takes "file://otherhost/x" for a local file too, and cleaning its path would drop the host.
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    // A URL such as "file:notes.txt" has a relative path, which names no definite file.
    if (!path.startsWith(u'/')) return std::nullopt;
    return std::filesystem::path(QDir::cleanPath(path).toStdString());
}

std::vector<std::filesystem::path> uniquedByStandardizedPath(const std::vector<std::filesystem::path>& urls)
{
    std::set<std::string> seen;
    std::vector<std::filesystem::path> unique;
    for (const auto& url : urls) {
        // Cleaning compares text only: "/a/./b" and "/a/b" count as one, while a symbolic link and
        // its target stay two entries.
        const std::string standardized = QDir::cleanPath(QString::fromStdString(url.string())).toStdString();
        if (seen.insert(standardized).second) unique.push_back(url);
    }
    return unique;
}

std::vector<std::filesystem::path> externalFileURLs(const QByteArray& uriList)
{
    std::vector<std::filesystem::path> files;
    for (const QByteArray& line : uriList.split('\n')) {
        if (auto file = externalFileURL(line)) files.push_back(std::move(*file));
    }
    return uniquedByStandardizedPath(files);
}

bool offersExternalFiles(const QMimeData* data)
{
    return data && data->hasFormat(QString::fromLatin1(uriListFormat));
}

bool loadExternalFileURLs(const QMimeData* data, std::function<void(std::vector<std::filesystem::path>)> completion)
{
    if (!offersExternalFiles(data)) return false;
    const QByteArray list = data->data(QString::fromLatin1(uriListFormat));
    QMetaObject::invokeMethod(
        qApp,
        [list, completion = std::move(completion)] {
            if (completion) completion(externalFileURLs(list));
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace SFTPDragAndDrop

} // namespace Kelvary
