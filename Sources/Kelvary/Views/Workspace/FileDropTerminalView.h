#pragma once

// A pane that files can be dropped on: the paths are typed at the shell's prompt, quoted, never with a line
// end. The drop is aimed when the drag enters: the session and the input attempt under the pointer then are
// fixed, and the drop lands only if they still hold at the end, so a drag can never end up in a reconnected
// or another shell. Only local-shell panes switch drops on (`setAcceptDrops`), and only file URLs of the
// desktop's `text/uri-list` are taken, with the copy operation. Refusals are silent.

#include "Kelvary/Models/Workspace/LocalTerminalFileDropTarget.h"
#include "Kelvary/Views/Snippets/SnippetGuardedTerminalView.h"

#include <QList>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

class QMimeData;

namespace Kelvary {

class FileDropTerminalView : public SnippetGuardedTerminalView {
public:
    static constexpr std::size_t maximumDroppedItems = 256;
    static constexpr std::size_t maximumItemBytes = 49152;

    explicit FileDropTerminalView(QWidget* parent = nullptr, std::optional<QFont> font = std::nullopt,
                                  Ondrel::TerminalOptions options = Ondrel::TerminalOptions());
    ~FileDropTerminalView() override;

    // The target a drop into this pane would address now; absent while the pane cannot take input.
    std::function<std::optional<LocalTerminalFileDropTarget>()> fileDropTarget;
    // Inserts the files into the target's session; true when they were inserted.
    std::function<bool(const QList<QUrl>&, const LocalTerminalFileDropTarget&)> insertDroppedFiles;
    // Kept equal to the pane's visibility by the pane host.
    bool fileDropVisible = false;

    // Types the text into the program through the view's own send path, between bracketed-paste markers
    // when the program asked for them; adds no line end.
    void sendDroppedPathText(std::string_view text);

    // The three steps of one drag, each with the drag's data and its sequence number.
    bool beginFileDrop(const QMimeData* data, int sequence);
    bool acceptsFileDrop(const QMimeData* data, int sequence) const;
    bool finishFileDrop(const QMimeData* data, int sequence);
    bool hasPendingDrop() const { return pendingDrop_.has_value(); }

    // The file URLs of a drag, or nothing when the drag must be refused as a whole.
    static std::optional<QList<QUrl>> fileURLs(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct PendingDrop {
        int sequence = 0;
        LocalTerminalFileDropTarget target;
    };

    std::optional<LocalTerminalFileDropTarget> currentFileDropTarget() const;

    std::optional<PendingDrop> pendingDrop_;
    // Qt numbers no drags: every entry starts a new one.
    int dragSequence_ = 0;
};

} // namespace Kelvary
