// Links in the terminal view: the link under the pointer and its underline, what a click opens, the
// preview of a link's target while the link modifier (Ctrl) is held, and the default way of opening a
// link. Opening is careful because the text comes from the program: web and mail links open directly,
// local files only in local sessions and only when they exist and are not executable, anything else
// after the user agreed; relative paths resolve against the session's own directory (OSC 7).

#include "OndrelView/View/TerminalView.h"

#include <algorithm>
#include <any>
#include <optional>
#include <set>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QUrl>

#include "Ondrel/Unicode/TinyAtom.h"

namespace Ondrel {

namespace {

bool hasLinkModifier(Qt::KeyboardModifiers modifiers) { return modifiers.testFlag(Qt::ControlModifier); }

// Gives nothing both when the cell has no payload and when the payload holds another type: the
// pointer form of any_cast answers null on a type mismatch instead of throwing.
std::optional<std::string> stringPayload(const CharData& cell) {
    if (!cell.hasPayload()) return std::nullopt;
    const auto value = cell.payload.target();
    if (!value) return std::nullopt;
    if (const auto* text = std::any_cast<std::string>(&*value)) return *text;
    return std::nullopt;
}

QString localHostName() {
    // The zeroed array and the size passed as one less keep the name terminated even when
    // gethostname cuts a long one short. On failure the result is empty, and isLocalHost then
    // accepts only an empty host or localhost.
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return {};
    return QString::fromLocal8Bit(name);
}

bool isLocalHost(const QString& host) {
    return host.isEmpty() || host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
           host.compare(localHostName(), Qt::CaseInsensitive) == 0;
}

// The local path of a file URL whose host is this machine; a file URL naming another host has none.
std::optional<QString> localPath(const QUrl& url) {
    if (!url.isValid() || url.scheme().compare(QStringLiteral("file"), Qt::CaseInsensitive) != 0) return std::nullopt;
    if (!isLocalHost(url.host())) return std::nullopt;
    const QString path = url.path();
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// stat follows symbolic links, so a link whose target is gone counts as missing. Directories count
// as existing.
bool pathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Empty text is not a number, so a path that merely ends in a colon, such as "a.c:", has no line
// suffix.
bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where a trailing ":LINE" or ":LINE:COLUMN" that compilers and grep print after a path begins.
std::optional<size_t> lineSuffixStart(std::string_view path) {
    const size_t last = path.rfind(':');
    if (last == std::string_view::npos || !isDigits(path.substr(last + 1))) return std::nullopt;
    // Without the test for zero, last - 1 would wrap to npos and rfind would search the whole
    // string, finding the same colon again.
    const size_t before = last == 0 ? std::string_view::npos : path.rfind(':', last - 1);
    // In "a.c:12:5" the last colon is at 6 and the one before at 3; "12" between them is digits,
    // so 3 is returned and "a.c" remains. In "a:b:12" the part between is "b", so only ":12" is
    // cut, from 3.
    if (before != std::string_view::npos && isDigits(path.substr(before + 1, last - before - 1))) return before;
    return last;
}

// Hands every press and release of a modifier key to the view's link handling before the view's own key
// handling sees it.
class LinkModifierWatcher : public QObject {
public:
    // The view is the watcher's QObject parent and so deletes it, which is why the reference kept
    // here does not outlive the view.
    LinkModifierWatcher(TerminalView& view) : QObject(&view), view_(view) { view.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &view_) return false;
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        Qt::KeyboardModifiers held = key->modifiers();
        // The modifiers carried by the event for a modifier key may not yet include that key's own
        // change, so for Ctrl the state is taken from the event type: held on press, not held on
        // release.
        if (key->key() == Qt::Key_Control) {
            held.setFlag(Qt::ControlModifier, event->type() == QEvent::KeyPress);
        }
        // Any key whose modifiers disagree with the view's state is passed on too. If the release
        // of Ctrl went to another window, the next key typed here without it ends the link state.
        if (hasLinkModifier(held) != view_.commandActive() || key->key() == Qt::Key_Control) {
            view_.linkModifiersChanged(held);
        }
        // False lets the event travel on, so the view still handles the key as usual.
        return false;
    }

private:
    TerminalView& view_;
};

}  // namespace

// Nobody keeps the pointer because the view owns the watcher. Each call would install one more
// filter, and every one of them would forward the same key changes.
void TerminalView::setupLinkModifierWatch() { new LinkModifierWatcher(*this); }

// --- State

void TerminalView::setLinkHighlightMode(LinkHighlightMode mode) {
    linkHighlightMode_ = mode;
    // The range was found under the old mode. Its rows need no separate invalidation, since the
    // full screen update below covers them.
    linkHighlightRange_.reset();
    updateLinkHighlightTracking();
    terminal_->updateFullScreen();
    queuePendingDisplay();
}

bool TerminalView::linksNeedPointerMotion() const {
    // The mode hoverWithModifier needs no case of its own: it underlines only while the modifier
    // is held, and commandActive_ covers that time.
    return commandActive_ || linkHighlightMode_ == LinkHighlightMode::hover;
}

// --- The hovered link

void TerminalView::invalidateLinkHighlight(const std::optional<std::vector<LinkMatch::RowRange>>& oldRange,
                                           const std::optional<std::vector<LinkMatch::RowRange>>& newRange) {
    // The old and new ranges often share rows; the set makes sure each row is marked once.
    std::set<int64_t> rows;
    for (const auto* ranges : {&oldRange, &newRange}) {
        if (!*ranges) continue;
        for (const auto& r : **ranges) rows.insert(r.row);
    }
    // Ranges hold buffer rows while updateRange takes screen rows. With the top at 100 and 24 rows
    // shown, buffer row 105 becomes screen row 5, and row 130 becomes 30 and is skipped as out of
    // sight.
    const int64_t top = terminal_->getBuffer().yDisp();
    for (int64_t row : rows) {
        const int64_t screenRow = row - top;
        if (screenRow >= 0 && screenRow < terminal_->rows) terminal_->updateRange(screenRow, false);
    }
}

void TerminalView::clearLinkHighlight() {
    // Pointer motion away from links ends up here again and again, so without a highlight nothing
    // is repainted.
    if (!linkHighlightRange_) return;
    const auto old = linkHighlightRange_;
    linkHighlightRange_.reset();
    invalidateLinkHighlight(old, std::nullopt);
    queuePendingDisplay();
    update();
}

// An explicit link wins over one recognised in the text at the same place. Callers pass
// allowImplicit as false when text that merely looks like a link must not count.
std::optional<LinkMatch> TerminalView::linkMatchAt(Position at, bool allowImplicit) {
    Buffer& buffer = terminal_->getBuffer();
    const auto position = terminal_->resolveLinkLocation(LinkLookupLocation::buffer(at), buffer);
    if (!position) return std::nullopt;
    if (auto match = terminal_->explicitLinkMatch(*position, buffer)) return match;
    if (!allowImplicit) return std::nullopt;
    return terminal_->implicitLinkMatch(*position, buffer);
}

// Moves the underline to the link at the given position or removes it. The override lets a mouse
// release supply a modifier state that commandActive_ does not show yet; nullopt means
// commandActive_ decides.
void TerminalView::updateHoverLink(Position at, std::optional<bool> commandOverride) {
    const bool command = commandOverride.value_or(commandActive_);
    // The two always modes fail this test, so under them any hover range is cleared.
    const bool looks = linkHighlightMode_ == LinkHighlightMode::hover ||
                       (linkHighlightMode_ == LinkHighlightMode::hoverWithModifier && command);
    if (!looks) {
        clearLinkHighlight();
        return;
    }
    const auto match = linkMatchAt(at, true);
    if (!match) {
        clearLinkHighlight();
        return;
    }
    // Motion within one link finds the same ranges each time; returning here avoids a repaint for
    // every pointer step.
    if (linkHighlightRange_ && *linkHighlightRange_ == match->rowRanges) return;
    const auto old = linkHighlightRange_;
    linkHighlightRange_ = match->rowRanges;
    invalidateLinkHighlight(old, linkHighlightRange_);
    queuePendingDisplay();
    update();
}

// --- Clicks

std::optional<std::pair<std::string, TerminalView::LinkParams>> TerminalView::linkForClick(Position at,
                                                                                          bool hasCommandModifier) {
    const LinkHighlightMode mode = linkHighlightMode_;
    // Implicit links can be clicked only in the hover modes and only while something is
    // underlined, so plain text does not react to a click without having been shown as a link.
    const bool implicitAllowed = (mode == LinkHighlightMode::hover ||
                                  (mode == LinkHighlightMode::hoverWithModifier && hasCommandModifier)) &&
                                 linkHighlightRange_.has_value();
    const auto match = linkMatchAt(at, implicitAllowed);
    if (!match) return std::nullopt;
    // The hover modes accept only the link that is underlined now, compared by its row ranges. A
    // different link at the clicked position is not opened.
    const bool sameAsHighlighted = linkHighlightRange_ && *linkHighlightRange_ == match->rowRanges;
    bool accepted = false;
    switch (mode) {
    case LinkHighlightMode::always: accepted = match->isExplicit; break;
    case LinkHighlightMode::alwaysWithModifier: accepted = match->isExplicit && hasCommandModifier; break;
    case LinkHighlightMode::hover: accepted = sameAsHighlighted; break;
    case LinkHighlightMode::hoverWithModifier: accepted = hasCommandModifier && sameAsHighlighted; break;
    }
    if (!accepted) return std::nullopt;
    if (match->isExplicit) {
        // The payload holds the real target and its parameters. When the cell yields none, or it
        // has no semicolon, the match's own text is used with empty parameters.
        if (const auto payload = payloadString(at)) {
            if (auto pair = urlAndParamsFrom(*payload)) return pair;
        }
    }
    return std::make_pair(match->text, LinkParams{});
}

bool TerminalView::openLinkOnRelease(QMouseEvent* event, const MouseHit& hit) {
    const bool command = hasLinkModifier(event->modifiers());
    // This must come before linkForClick, which in the hover modes accepts only the range that is
    // highlighted. It lets a click work even if no motion came first.
    updateHoverLink(hit.grid, commandActive_ || command);
    // The release that ends a selection drag is not a click, even when it lands on a link.
    if (didSelectionDrag_) return false;
    const auto link = linkForClick(hit.grid, command);
    if (!link) return false;
    if (auto d = viewDelegate()) {
        d->requestOpenLink(*this, link->first, link->second);
    }
    // True means that a link was hit, whether or not a delegate was there to receive it.
    return true;
}

// --- Payloads

std::optional<std::string> TerminalView::payloadString(Position at) {
    Buffer& buffer = terminal_->getBuffer();
    if (at.row < 0 || at.row >= buffer.lines().count()) return std::nullopt;
    const BufferLine& line = *buffer.lines()[at.row];
    if (line.count() == 0) return std::nullopt;
    // The column is clamped to the shorter of the line and the terminal width. With 80 columns and
    // a line of 100 cells, column 95 reads cell 79. Empty lines have already returned, so last is
    // not negative when the terminal has columns.
    const int64_t last = std::min<int64_t>(line.count(), terminal_->cols) - 1;
    const int64_t col = std::clamp<int64_t>(at.col, 0, std::max<int64_t>(last, 0));
    const CharData& cell = line[col];
    if (auto text = stringPayload(cell)) return text;
    // The right half of a wide character carries no payload of its own.
    if (cell.code == 0 && col > 0) {
        const CharData& left = line[col - 1];
        if (left.width == 2) return stringPayload(left);
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, TerminalView::LinkParams>> TerminalView::urlAndParamsFrom(
    const std::string& payload) {
    const size_t semi = payload.find(';');
    if (semi == std::string::npos) return std::nullopt;
    const std::string url = payload.substr(semi + 1);
    LinkParams params;
    const std::string text = payload.substr(0, semi);
    size_t start = 0;
    // When no colon is left, end becomes the text's size and start one more than that, which ends
    // the loop after the last piece. The inner loop stops in the same way.
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        std::vector<std::string> parts;
        size_t from = 0;
        while (from <= piece.size()) {
            size_t eq = piece.find('=', from);
            if (eq == std::string::npos) eq = piece.size();
            if (eq > from) parts.push_back(piece.substr(from, eq - from));
            from = eq + 1;
        }
        // Empty parts were not collected, so "id=" has one part and "a=b=c" three; both are
        // dropped without rejecting the rest of the payload.
        if (parts.size() != 2) continue;
        auto existing = std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.first == parts[0]; });
        // A repeated key keeps its first place in the list but takes the later value.
        if (existing != params.end()) {
            existing->second = parts[1];
        } else {
            params.emplace_back(parts[0], parts[1]);
        }
    }
    return std::make_pair(url, params);
}

// --- The link modifier, the preview and recording

void TerminalView::linkModifiersChanged(Qt::KeyboardModifiers modifiers) {
    if (!hasLinkModifier(modifiers)) {
        turnOffUrlPreview();
        return;
    }
    // Set before the calls below, because updateHoverLink reads it when it gets no override.
    commandActive_ = true;
    startTracking();
    // A key event carries no pointer position, so the link under the resting pointer is looked up
    // here; otherwise preview and underline would wait for the next motion.
    if (const auto at = currentMouseHit()) {
        previewLinkTarget(*at);
        reportLink(*at);
        updateHoverLink(*at, std::nullopt);
    }
    // In this mode links react to the modifier wherever they are, not just under the pointer, so
    // the whole screen is redrawn.
    if (linkHighlightMode_ == LinkHighlightMode::alwaysWithModifier) {
        terminal_->updateFullScreen();
        queuePendingDisplay();
        update();
    }
}

void TerminalView::turnOffUrlPreview() {
    // Repeated calls do nothing, so releases and leave events can both come here without checking
    // first.
    if (!commandActive_) return;
    commandActive_ = false;
    deregisterTrackingInterest();
    removePreviewUrl();
    lastReportedLink_.reset();
    // In plain hover mode the underline does not depend on the modifier and therefore stays when
    // the key is released.
    if (linkHighlightMode_ == LinkHighlightMode::hoverWithModifier) {
        clearLinkHighlight();
    } else if (linkHighlightMode_ == LinkHighlightMode::alwaysWithModifier) {
        terminal_->updateFullScreen();
        queuePendingDisplay();
        update();
    }
}

void TerminalView::hoverMotionForLinks(QMouseEvent* event, const MouseHit& hit) {
    // Motion carries the modifiers too, so the link modifier is followed even without key events.
    if (hasLinkModifier(event->modifiers()) != commandActive_) linkModifiersChanged(event->modifiers());
    if (commandActive_) {
        previewLinkTarget(hit.grid);
        reportLink(hit.grid);
    }
    // With no override this uses commandActive_, which the lines above have just brought into step
    // with the event.
    updateHoverLink(hit.grid, std::nullopt);
}

void TerminalView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    turnOffUrlPreview();
    // turnOffUrlPreview returns early when the modifier was not held and does not touch a plain
    // hover underline, so the range is dropped here as well.
    if (linkHighlightMode_ == LinkHighlightMode::hover || linkHighlightMode_ == LinkHighlightMode::hoverWithModifier) {
        const auto old = linkHighlightRange_;
        linkHighlightRange_.reset();
        invalidateLinkHighlight(old, std::nullopt);
        queuePendingDisplay();
        update();
    }
}

// Rebuilds what the user sees of the link, row after row without separators, so that a wrapped
// link can be compared with its target. The upper bound of each range is exclusive.
std::string TerminalView::linkVisibleText(const LinkMatch& match) {
    Buffer& buffer = terminal_->getBuffer();
    std::string text;
    for (const auto& r : match.rowRanges) {
        if (r.row < 0 || r.row >= buffer.lines().count()) continue;
        const BufferLine& line = *buffer.lines()[r.row];
        for (int64_t col = r.range.lowerBound; col < r.range.upperBound && col < line.count(); ++col) {
            const CharData& cell = line[col];
            // A cell of width 0 is the right half of a wide character. Its text was added with the
            // left half, and going on would insert a space.
            if (cell.width == 0) continue;
            text += cell.code == 0 ? std::string(" ") : terminal_->getCharacterText(cell);
        }
    }
    return text;
}

// The preview names where a link leads when its text does not already say so.
void TerminalView::previewLinkTarget(Position at) {
    const auto match = linkMatchAt(at, linkReporting != LinkReporting::none);
    if (!match) return;
    std::optional<std::string> target;
    if (match->isExplicit) {
        if (const auto payload = payloadString(at)) {
            if (auto pair = urlAndParamsFrom(*payload)) target = pair->first;
        }
        // An explicit link whose payload cannot be split still has the match's text as its target.
        if (!target) target = match->text;
    } else if (const auto url = defaultLinkURL(match->text, linkDirectory(), isLocalSession)) {
        // For an implicit link this shows the resolved path: "src/a.c:12" with the directory
        // /home/u/p previews as /home/u/p/src/a.c, provided that file exists.
        target = url->isLocalFile() ? url->toLocalFile().toStdString() : url->toString().toStdString();
    }
    // A link whose visible text is its own target needs no preview; one that reads "click here"
    // gets one.
    if (!target || target->empty() || *target == linkVisibleText(*match)) return;
    previewUrl(*target);
}

// The label is created at the first preview and reused while the pointer moves on;
// removePreviewUrl discards it, so the next one picks up the view's current colours.
void TerminalView::previewUrl(const std::string& target) {
    const QString text = QString::fromStdString(target);
    if (!urlPreview_) {
        urlPreview_ = new QLabel(this);
        // QLabel would otherwise guess the format and could render a target that looks like markup
        // instead of showing its characters.
        urlPreview_->setTextFormat(Qt::PlainText);
        urlPreview_->setFont(tryUrlFont());
        urlPreview_->setAutoFillBackground(true);
        urlPreview_->setContentsMargins(3, 1, 3, 1);
        // The terminal's own colours, inverted.
        QPalette palette = urlPreview_->palette();
        palette.setColor(QPalette::Window, viewColors_.nativeForegroundColor());
        palette.setColor(QPalette::WindowText, viewColors_.nativeBackgroundColor());
        urlPreview_->setPalette(palette);
    }
    urlPreview_->setText(text);
    urlPreview_->adjustSize();
    // Sits in the lower left corner. A label taller than the view starts at 0, so its top stays
    // visible.
    urlPreview_->move(0, std::max(0, height() - urlPreview_->height()));
    urlPreview_->show();
    urlPreview_->raise();
}

void TerminalView::removePreviewUrl() {
    if (!urlPreview_) return;
    // Deletion waits for the event loop, so the label is hidden at once, and the cleared pointer
    // makes previewUrl build a new one.
    urlPreview_->deleteLater();
    urlPreview_->hide();
    urlPreview_ = nullptr;
}

QFont TerminalView::tryUrlFont() {
    const QStringList families = QFontDatabase::families();
    for (const char* name : {"Optima", "Helvetica", "Helvetica Neue"}) {
        if (families.contains(QString::fromLatin1(name))) return QFont(QString::fromLatin1(name), 12);
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(12);
    return font;
}

void TerminalView::reportLink(Position at) {
    if (linkReporting == LinkReporting::none) {
        lastReportedLink_.reset();
        return;
    }
    // Implicit links are recorded only in the implicit mode, whereas the preview considers them in
    // every mode but none.
    const auto match = linkMatchAt(at, linkReporting == LinkReporting::implicit);
    if (!match) {
        lastReportedLink_.reset();
        return;
    }
    if (lastReportedLink_ != match->text) lastReportedLink_ = match->text;
}

// --- Opening

std::optional<std::string> TerminalView::linkDirectory() const {
    // The reported directory is read as a file URL. If it names another host, as after a remote
    // login, there is no directory, and relative paths are not looked up on this machine.
    if (!terminal_->hostCurrentDirectory) return std::nullopt;
    const auto path = localPath(QUrl(QString::fromStdString(*terminal_->hostCurrentDirectory)));
    if (!path) return std::nullopt;
    return path->toStdString();
}

// Tries the link as an existing local path first, then as a URL. The caller passes the directory
// for relative paths and says whether local files may be considered at all.
std::optional<QUrl> TerminalView::defaultLinkURL(const std::string& link, const std::optional<std::string>& directory,
                                                 bool localFiles) {
    if (link.empty()) return std::nullopt;
    if (localFiles) {
        std::string path = link;
        // substr(1) drops only the tilde, so "~/a" becomes the home path followed by "/a". A form
        // like "~name" is not expanded and counts as relative.
        if (path == "~" || path.rfind("~/", 0) == 0) path = QDir::homePath().toStdString() + path.substr(1);
        // A relative path means the session's directory; without one it cannot be placed.
        const bool placeable = path.front() == '/' || directory;
        if (path.front() != '/' && directory) path = *directory + "/" + path;
        if (placeable) {
            if (pathExists(path)) return QUrl::fromLocalFile(QString::fromStdString(path));
            if (const auto suffix = lineSuffixStart(path)) {
                const std::string file = path.substr(0, *suffix);
                if (!file.empty() && pathExists(file)) return QUrl::fromLocalFile(QString::fromStdString(file));
            }
        }
    }
    // Whatever is not an existing file must parse strictly and carry a scheme; a bare "notes.txt"
    // that does not exist gives no URL.
    const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) return url;
    return std::nullopt;
}

// Decides without opening anything. A file URL is either opened or refused, never put to the user;
// asking is for schemes not listed here.
TerminalView::LinkOpening TerminalView::linkOpening(const QUrl& url, bool localSession) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
        return LinkOpening::open;
    }
    if (scheme != QLatin1String("file")) return LinkOpening::ask;
    if (!localSession) return LinkOpening::refuse;
    const auto path = localPath(url);
    if (!path) return LinkOpening::refuse;
    struct stat info {};
    // stat looks at the target of a symbolic link, so the checks below judge the file that would
    // really be opened.
    if (::stat(path->toLocal8Bit().constData(), &info) != 0) return LinkOpening::refuse;
    // Directories are settled before the executable test, because their execute bits mean
    // permission to enter and would get them refused.
    if (S_ISDIR(info.st_mode)) return LinkOpening::open;
    // Devices, pipes and sockets are refused. For a regular file one execute bit of owner, group
    // or others is enough to refuse it: mode 0755 is refused, 0644 opens.
    if (!S_ISREG(info.st_mode)) return LinkOpening::refuse;
    // Opening an executable would run it.
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return LinkOpening::refuse;
    return LinkOpening::open;
}

void TerminalView::openDefaultLink(const std::string& link) {
    // Uses the same resolution as the preview, so an implicit link opens the path that was shown,
    // if the files and the directory have not changed since.
    const auto url = defaultLinkURL(link, linkDirectory(), isLocalSession);
    if (!url) return;
    switch (linkOpening(*url, isLocalSession)) {
    case LinkOpening::refuse:
        return;
    case LinkOpening::ask:
        if (!confirmLinkOpen(*url)) return;
        break;
    case LinkOpening::open:
        break;
    }
    // A local file is handed on as a plain local file URL, whatever host name the program wrote.
    if (const auto path = localPath(*url)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(*path));
    } else {
        QDesktopServices::openUrl(*url);
    }
}

bool TerminalView::confirmLinkOpen(const QUrl& url) {
    // When set, this callback replaces the dialog and its answer is final.
    if (askToOpenLink) return askToOpenLink(url);
    QMessageBox box(QMessageBox::Question, QStringLiteral("開啟連結"),
                    QStringLiteral("要開啟這個連結嗎？\n") + url.toDisplayString(),
                    QMessageBox::Open | QMessageBox::Cancel, this);
    // The URL is part of the message, and plain text keeps the box from rendering it as markup.
    box.setTextFormat(Qt::PlainText);
    // Pressing Enter without reading cancels; only an explicit choice of Open returns true.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Open;
}

}  // namespace Ondrel
