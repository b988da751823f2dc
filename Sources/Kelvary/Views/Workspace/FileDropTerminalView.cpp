/*
 * Qt's drag events over a terminal pane end here in a callback that receives a list of local file
 * URLs. Entry checks the pane and the data, then records the drag's number together with the
 * target of that moment. Each move and the drop ask for the target again and parse the data again,
 * and refuse when the number or the target no longer matches the record. A leave or a drop clears
 * the record, whatever the outcome. Sending the resulting text to the program is a separate call,
 * sendDroppedPathText.
 */
#include "Kelvary/Views/Workspace/FileDropTerminalView.h"

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Services/Workspace/LocalTerminalFileDrop.h"

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

#include <string>

namespace Kelvary {

namespace {

const QString uriListType = QStringLiteral("text/uri-list");

bool offersCopy(const QDropEvent& event) { return (event.possibleActions() & Qt::CopyAction) != 0; }

// A window-modal dialog shown over the window: the pane is covered by a sheet.
bool showsSheet(const QWidget& window)
{
    // The search goes through all levels of children, so a sheet opened by another widget of the
    // same window counts as well.
    const auto dialogs = window.findChildren<QDialog*>();
    for (const QDialog* dialog : dialogs) {
        if (dialog->isVisible() && dialog->windowModality() == Qt::WindowModal) return true;
    }
    return false;
}

} // namespace

FileDropTerminalView::FileDropTerminalView(QWidget* parent, std::optional<QFont> font, Ondrel::TerminalOptions options)
    : SnippetGuardedTerminalView(parent, std::move(font), std::move(options))
{
}

FileDropTerminalView::~FileDropTerminalView() = default;

void FileDropTerminalView::sendDroppedPathText(std::string_view text)
{
    std::string bytes;
    if (getTerminal().bracketedPasteMode) {
        bytes = "\x1b[200~";
        bytes += text;
        bytes += "\x1b[201~";
    } else {
        bytes = text;
    }
    send(byteView(bytes));
}

std::optional<LocalTerminalFileDropTarget> FileDropTerminalView::currentFileDropTarget() const
{
    // isVisible: shown in a window, neither the view nor any ancestor hidden.
    if (!fileDropVisible || !isVisible()) return std::nullopt;
    if (showsSheet(*window()) || QApplication::activeModalWidget() != nullptr) return std::nullopt;
    if (!fileDropTarget) return std::nullopt;
    return fileDropTarget();
}

std::optional<QList<QUrl>> FileDropTerminalView::fileURLs(const QMimeData* data)
{
    if (!data || !data->hasFormat(uriListType)) return std::nullopt;
    // The list's own lines, checked before anything decodes them: a comment line is no item.
    const QByteArray list = data->data(uriListType);
    QList<QUrl> urls;
    for (QByteArray line : list.split('\n')) {
        // Lines may end in CR LF: the split at LF leaves the CR to cut off here, and the piece
        // after a final line end is empty and skipped.
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty() || line.startsWith('#')) continue;
        // Tested before the append, so 256 items pass and a 257th refuses the whole drag instead
        // of shortening the list.
        if (std::size_t(urls.size()) == maximumDroppedItems) return std::nullopt;
        // Measured on the encoded line, where an escaped byte such as %20 counts as three.
        if (std::size_t(line.size()) > maximumItemBytes) return std::nullopt;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
        urls.append(url);
    }
    if (urls.isEmpty()) return std::nullopt;
    // Only asks whether the list can be turned into text, so such a drag is refused at entry and
    // not first at the drop.
    if (!LocalTerminalFileDrop::text(urls)) return std::nullopt;
    return urls;
}

bool FileDropTerminalView::beginFileDrop(const QMimeData* data, int sequence)
{
    // Cleared before the checks, so a refused entry cannot leave the record of an earlier drag
    // behind.
    pendingDrop_.reset();
    const auto target = currentFileDropTarget();
    if (!target) return false;
    if (!fileURLs(data)) return false;
    pendingDrop_ = PendingDrop{sequence, *target};
    return true;
}

bool FileDropTerminalView::acceptsFileDrop(const QMimeData* data, int sequence) const
{
    if (!pendingDrop_ || pendingDrop_->sequence != sequence) return false;
    const auto target = currentFileDropTarget();
    // A mismatch refuses without clearing the record: a later move succeeds again if the target
    // returns to the recorded one.
    if (!target || !(*target == pendingDrop_->target)) return false;
    return fileURLs(data).has_value();
}

bool FileDropTerminalView::finishFileDrop(const QMimeData* data, int sequence)
{
    if (!acceptsFileDrop(data, sequence)) {
        pendingDrop_.reset();
        return false;
    }
    const auto urls = fileURLs(data);
    if (!urls) {
        pendingDrop_.reset();
        return false;
    }
    // The target fixed at entry, not a fresh one.
    const LocalTerminalFileDropTarget target = pendingDrop_->target;
    // Without a callback the drop counts as not inserted, and dropEvent then ignores the event.
    const bool inserted = insertDroppedFiles ? insertDroppedFiles(*urls, target) : false;
    pendingDrop_.reset();
    return inserted;
}

void FileDropTerminalView::dragEnterEvent(QDragEnterEvent* event)
{
    ++dragSequence_;
    if (offersCopy(*event) && beginFileDrop(event->mimeData(), dragSequence_)) {
        // The copy action is set explicitly because the proposed action may be a move, after which
        // the drag's source may remove its files.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FileDropTerminalView::dragMoveEvent(QDragMoveEvent* event)
{
    if (offersCopy(*event) && acceptsFileDrop(event->mimeData(), dragSequence_)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FileDropTerminalView::dragLeaveEvent(QDragLeaveEvent* event)
{
    pendingDrop_.reset();
    event->accept();
}

void FileDropTerminalView::dropEvent(QDropEvent* event)
{
    if (!offersCopy(*event)) {
        pendingDrop_.reset();
        event->ignore();
        return;
    }
    if (finishFileDrop(event->mimeData(), dragSequence_)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace Kelvary
