// The terminal views' headers first: the engine headers under them must come before Qt's keyword macros.
#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"

#include "Kelvary/Views/Shortcuts/AppShortcutMonitorView.h"

#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Shortcuts/AppShortcutKeyEvent.h"
#include "Kelvary/Views/Common/DragPresentation.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"
#include "Kelvary/Views/Common/WindowHandleFilter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>

namespace Kelvary {

namespace {

bool isLeftButtonEvent(const QMouseEvent& event)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: return event.button() == Qt::LeftButton;
    case QEvent::MouseMove: return (event.buttons() & Qt::LeftButton) != 0;
    default: return false;
    }
}

// A sheet is a window-modal dialog of the window.
bool hasSheet(const QWidget& window)
{
    const auto dialogs = window.findChildren<QDialog*>();
    return std::any_of(dialogs.begin(), dialogs.end(), [](const QDialog* dialog) {
        return dialog->isVisible() && dialog->windowModality() != Qt::NonModal;
    });
}

// Holding these keys must not end one session after another without a word.
bool ignoresAutoRepeat(AppShortcutAction action)
{
    return action == AppShortcutAction::closeTab || action == AppShortcutAction::disconnectSession;
}

} // namespace

AppShortcutMonitorView::AppShortcutMonitorView(AppShortcutStore& shortcutStore, HostStore& hostStore,
                                               AppShortcutMonitorCallbacks callbacks, QWidget* window)
    : QWidget(window), shortcutStore_(&shortcutStore), hostStore_(&hostStore), callbacks_(std::move(callbacks))
{
    setObjectName(QStringLiteral("appShortcutMonitor"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 0, 0);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { followFocus(now); });
    followFocus(QApplication::focusWidget());
}

AppShortcutMonitorView::~AppShortcutMonitorView()
{
    removeMonitor();
    if (focusWidget_) focusWidget_->removeEventFilter(this);
}

void AppShortcutMonitorView::updateMonitor(AppShortcutStore& shortcutStore, HostStore& hostStore,
                                           AppShortcutMonitorCallbacks callbacks)
{
    shortcutStore_ = &shortcutStore;
    hostStore_ = &hostStore;
    callbacks_ = std::move(callbacks);
}

void AppShortcutMonitorView::removeMonitor()
{
    windowFilter_.remove();
    clearDragPresentation();
    mouseDownPoint_.reset();
    pressTarget_ = nullptr;
    isTrackingDrag_ = false;
    isDragging_ = false;
}

bool AppShortcutMonitorView::eventFilter(QObject* watched, QEvent* event)
{
    QWindow* installed = windowFilter_.window();
    if (watched == focusWidget_.data() && watched != installed) {
        if (event->type() == QEvent::InputMethod) {
            focusHasPreedit_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        }
        return false;
    }
    if (!installed || watched != installed) return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: return handleKey(*static_cast<QKeyEvent*>(event));
    case QEvent::KeyRelease: {
        // Only noted: the X server repeats a held key as a release and a press of the same time, which Qt
        // reports as a fresh press when the press was not queued yet at the release.
        const auto& key = *static_cast<QKeyEvent*>(event);
        if (!key.isAutoRepeat()) lastRelease_ = {key.key(), key.timestamp()};
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: return handleMouse(*static_cast<QMouseEvent*>(event));
    default: return false;
    }
}

// --- keys

AppShortcutMonitorView::KeyDecision AppShortcutMonitorView::decide(const QKeyEvent& event) const
{
    if (!shortcutStore_) return {};
    // Nearly every key is typing, which the store tells apart at once: only a shortcut's key pays for the
    // look through the window's widgets for a palette or a sheet, twice a key (override and press).
    const AppShortcutKeyEvent key = appShortcutKeyEvent(event);
    const std::optional<AppShortcutAction> action = shortcutStore_->action(key);
    if (!action && !shortcutStore_->isManagedDefault(key)) return {};
    QWidget* mainWindow = window();
    if (!mainWindow) return {};
    if (hasQuickActionPanel(mainWindow) || hasSheet(*mainWindow) || QApplication::activeModalWidget() != nullptr) return {};

    if (action) {
        if (*action == AppShortcutAction::openQuickActions || *action == AppShortcutAction::openSnippetLibrary) {
            if (QGuiApplication::focusWindow() != windowFilter_.window()) return {};
            if (hasMarkedText(mainWindow->focusWidget())) return {};
            if (isRepeat(event)) return {KeyOutcome::swallow, action};
            return {KeyOutcome::perform, action};
        }
        if (ignoresAutoRepeat(*action) && isRepeat(event)) return {KeyOutcome::swallow, action};
        return {KeyOutcome::perform, action};
    }
    if (shortcutStore_->isManagedDefault(key) && callbacks_.shouldSuppressManagedDefaults &&
        callbacks_.shouldSuppressManagedDefaults()) {
        if (!shortcutStore_->isFontZoomDefault(key)) return {KeyOutcome::swallow, std::nullopt};
        // The zoom keys type characters everywhere else; only the terminal view would take them as zoom.
        if (dynamic_cast<LoginAwareTerminalView*>(mainWindow->focusWidget())) return {KeyOutcome::swallow, std::nullopt};
    }
    return {};
}

bool AppShortcutMonitorView::handleKey(QKeyEvent& event)
{
    const KeyDecision decision = decide(event);
    if (decision.outcome == KeyOutcome::pass) return false;
    if (event.type() == QEvent::ShortcutOverride) {
        // Claimed: no menu or window shortcut fires, and the press comes here next.
        event.accept();
        return true;
    }
    if (decision.outcome == KeyOutcome::swallow) return true;
    return callbacks_.perform && callbacks_.perform(*decision.action);
}

bool AppShortcutMonitorView::isRepeat(const QKeyEvent& event) const
{
    if (event.isAutoRepeat()) return true;
    return lastRelease_ && lastRelease_->first == event.key() && lastRelease_->second == event.timestamp() &&
           event.timestamp() != 0;
}

bool AppShortcutMonitorView::hasMarkedText(const QWidget* focus) const
{
    if (!focus) return false;
    if (const auto* terminal = dynamic_cast<const Ondrel::TerminalView*>(focus)) return terminal->hasMarkedText();
    return focus == focusWidget_ && focusHasPreedit_;
}

void AppShortcutMonitorView::followFocus(QWidget* focus)
{
    if (focus == focusWidget_) return;
    if (focusWidget_) focusWidget_->removeEventFilter(this);
    focusWidget_ = focus;
    focusHasPreedit_ = false;
    if (focusWidget_) focusWidget_->installEventFilter(this);
}

// --- mouse

bool AppShortcutMonitorView::handleMouse(QMouseEvent& event)
{
    if (!isLeftButtonEvent(event)) return false;
    QWidget* mainWindow = window();
    if (!mainWindow || hasQuickActionPanel(mainWindow)) {
        // The palette took the window over in the middle of a gesture, and its release will not be ours:
        // end the gesture now as a release without a drag would, so no tab stays faded or selected for it.
        if (isTrackingDrag_) {
            mouseDownPoint_.reset();
            pressTarget_ = nullptr;
            isTrackingDrag_ = false;
            isDragging_ = false;
            if (callbacks_.cancelDrag) callbacks_.cancelDrag();
            clearDragPresentation();
        }
        return false;
    }
    // The QWindow's coordinates are the top-level widget's: window top-left coordinates.
    const QPoint point = event.position().toPoint();

    switch (event.type()) {
    case QEvent::MouseButtonPress:
        if (callbacks_.prepareDrag) callbacks_.prepareDrag(QRect(QPoint(0, 0), mainWindow->size()));
        mouseDownPoint_ = point;
        pressTarget_ = mainWindow->childAt(point);
        isTrackingDrag_ = callbacks_.beginDrag && callbacks_.beginDrag(point);
        isDragging_ = false;
        return false;
    case QEvent::MouseButtonRelease: {
        const bool dragged = isTrackingDrag_ && isDragging_;
        if (isTrackingDrag_) {
            if (isDragging_) {
                if (callbacks_.endDrag) callbacks_.endDrag(point);
            } else if (callbacks_.cancelDrag) {
                callbacks_.cancelDrag();
            }
        }
        clearDragPresentation();
        // The release still reaches the window; a button that took the press must not call it a click.
        if (dragged) releasePressTarget();
        mouseDownPoint_.reset();
        pressTarget_ = nullptr;
        isTrackingDrag_ = false;
        isDragging_ = false;
        return false;
    }
    case QEvent::MouseMove: {
        if (!isTrackingDrag_ || !mouseDownPoint_) return false;
        if (!isDragging_) {
            const QPoint delta = point - *mouseDownPoint_;
            if (delta.x() * delta.x() + delta.y() * delta.y() < 16) return false;
            isDragging_ = true;
            releasePressTarget();
        }
        if (callbacks_.changeDrag) {
            if (auto presentation = callbacks_.changeDrag(point); presentation && hostStore_) {
                showDragPresentation(*presentation, *hostStore_);
            }
        }
        return true;
    }
    default: return false;
    }
}

// --- drag presentation

void AppShortcutMonitorView::releasePressTarget()
{
    // The press went on to a widget (a tab's button, a pane header's button), which holds it until the
    // release. Let go of it as the drag starts, so that neither the drag nor its release clicks it.
    QWidget* mainWindow = window();
    for (QWidget* widget = pressTarget_; widget && widget != mainWindow; widget = widget->parentWidget()) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->isDown()) {
            button->setDown(false);
            break;
        }
    }
}

void AppShortcutMonitorView::ensureOverlay()
{
    QWidget* mainWindow = window();
    if (!overlay_) {
        overlay_ = new QWidget(mainWindow);
        overlay_->setObjectName(QStringLiteral("workspaceDragOverlay"));
        overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
        overlay_->setFocusPolicy(Qt::NoFocus);
        ghostHost_ = new QWidget(overlay_);
        ghostHost_->setAttribute(Qt::WA_TransparentForMouseEvents);
        ghostHost_->hide();
    }
    overlay_->setGeometry(QRect(QPoint(0, 0), mainWindow->size()));
    overlay_->show();
    overlay_->raise();
}

void AppShortcutMonitorView::showDragPresentation(const WorkspaceDragPresentation& presentation, HostStore& hostStore)
{
    if (!presentation.session) return;
    ensureOverlay();
    const bool rebuild = ghostSessionID_ != presentation.session->id() || ghostTitle_ != presentation.title ||
                         ghostIsWorkspace_ != presentation.isWorkspace;
    if (rebuild || !ghost_) {
        delete ghost_;
        ghost_ = new WorkspaceDragGhost(hostStore, *presentation.session, presentation.title, presentation.isWorkspace,
                                        ghostHost_);
        ghostSessionID_ = presentation.session->id();
        ghostTitle_ = presentation.title;
        ghostIsWorkspace_ = presentation.isWorkspace;
        // Measured in the font it will be drawn in, which the style settles when it polishes the ghost.
        ghost_->ensurePolished();
        ghostSize_ = ghost_->sizeHint();
        ghost_->setGeometry(QRect(QPoint(0, 0), ghostSize_));
        ghost_->show();
        ++ghostBuildCount_;
    }
    // The overlay lies at the window's top-left corner: its coordinates are window top-left coordinates.
    const QPoint centre = presentation.location;
    ghostHost_->setGeometry(centre.x() - ghostSize_.width() / 2, centre.y() - ghostSize_.height() / 2,
                            ghostSize_.width(), ghostSize_.height());
    ghostHost_->show();

    if (!presentation.previewPosition) {
        if (previewHost_) previewHost_->hide();
        previewPosition_.reset();
        return;
    }
    if (!previewHost_) {
        previewHost_ = new QWidget(overlay_);
        previewHost_->setAttribute(Qt::WA_TransparentForMouseEvents);
        previewHost_->stackUnder(ghostHost_);
    }
    if (presentation.previewPosition != previewPosition_) {
        if (!preview_) {
            preview_ = new WorkspaceSplitDropPreview(*presentation.previewPosition, true, previewHost_);
            preview_->show();
        } else {
            preview_->setPosition(*presentation.previewPosition);
        }
        previewPosition_ = presentation.previewPosition;
        ++previewPositionChangeCount_;
    }
    previewHost_->setGeometry(presentation.previewFrame);
    preview_->setGeometry(QRect(QPoint(0, 0), presentation.previewFrame.size()));
    previewHost_->show();
}

void AppShortcutMonitorView::clearDragPresentation()
{
    if (ghostHost_) ghostHost_->hide();
    if (previewHost_) previewHost_->hide();
    if (overlay_) overlay_->hide();
    ghostSessionID_.reset();
    ghostTitle_.clear();
    ghostIsWorkspace_ = false;
    ghostSize_ = QSize();
    previewPosition_.reset();
}

} // namespace Kelvary
