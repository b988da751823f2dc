// Selection in the terminal view: clicks, drags and auto-scroll ticks turned into calls on the terminal's
// SelectionService, the clipboard commands (with the desktop's primary selection), menu validation, and
// the services' upkeep when output arrives or the grid changes, and single clicks on a shell prompt,
// held back for the double-click interval so that the prompt can move its cursor there.

#include "OndrelView/View/TerminalView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>

#include "Ondrel/Search/SearchService.h"
#include "Ondrel/Selection/SelectionService.h"
#include "OndrelView/Drawing/TerminalRowRuns.h"

namespace Ondrel {

namespace {

// Twenty ticks a second, so a step of 3 lines scrolls about 60 lines a second.
constexpr auto autoScrollInterval = std::chrono::milliseconds(50);

// Lines per auto-scroll tick for a pointer `d` rows beyond the screen's edge.
int64_t autoScrollStep(int64_t d, int64_t rows) {
    // A distance of 0 is normal, as the edge row itself already scrolls. Beyond nine rows a tick
    // moves a whole screen, and at least 20 lines on a small one.
    if (d <= 1) return 1;
    if (d <= 5) return 3;
    if (d <= 9) return 10;
    return std::max<int64_t>(rows, 20);
}

}  // namespace

void TerminalView::setupSelectionAndSearch() {
    // The empty deleter leaves ownership with `terminal_`: this pointer only lets the services
    // share it and does not keep the terminal alive. It is made once, so repeated setup hands out
    // the same one.
    if (!sharedTerminal_) sharedTerminal_ = std::shared_ptr<Terminal>(terminal_.get(), [](Terminal*) {});
    if (selection_) selection_->selectNone();
    selection_ = SelectionService::create(sharedTerminal_);
    search_ = std::make_shared<SearchService>(sharedTerminal_);
}

void TerminalView::selectionAndSearchAfterFeed() {
    search_->invalidate();
    // Search results are dropped after every feed, but the selection only when
    // `outputClearsSelection()` says so.
    if (outputClearsSelection()) selection_->setActive(false);
}

void TerminalView::selectionAfterLinefeed() {
    if (allowMouseReporting) selection_->selectNone();
}

void TerminalView::selectionAndSearchAfterResize() {
    // Stored rows and columns may point at other text once the grid has changed, so neither the
    // selection nor the search results are carried over.
    selection_->setActive(false);
    search_->invalidate();
}

// The row runs draw the selection from their own copy of it.
void TerminalView::selectionChanged(Terminal&) {
    if (rowRuns_) {
        // The service may not exist yet, or may hold an inactive selection; in both cases the copy
        // is emptied so that no old highlight stays on screen.
        if (selection_ && selection_->active()) {
            const Position& start = selection_->start();
            const Position& end = selection_->end();
            rowRuns_->selection = SelectionRange{start.row, start.col, end.row, end.col};
        } else {
            rowRuns_->selection.reset();
        }
        // The GL path marks its own rows and queues its own frame, so it returns before the
        // full-screen refresh and the widget update used otherwise.
        if (glView_) {
            markVisibleGLRowsDirty();
            queueGLDisplay();
            return;
        }
        terminal_->updateFullScreen();
    }
    update();
}

// --- Public operations

bool TerminalView::selectionActive() const { return selection_->active(); }

std::optional<std::string> TerminalView::getSelection() const {
    // No selection is reported as no value, which callers can tell apart from a selection whose
    // text is empty.
    if (!selection_->active()) return std::nullopt;
    return selection_->getSelectedText();
}

void TerminalView::selectAll() { selection_->selectAll(); }

void TerminalView::selectNone() { selection_->selectNone(); }

void TerminalView::copy() {
    const std::string text = selection_->getSelectedText();
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

void TerminalView::paste() {
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    insertText(text.toStdString(), /*isPaste*/ true);
}

void TerminalView::pastePrimarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Not every platform has a primary selection; where there is none, a middle click does
    // nothing.
    if (!clipboard->supportsSelection()) return;
    const QString text = clipboard->text(QClipboard::Selection);
    if (text.isEmpty()) return;
    insertText(text.toStdString(), /*isPaste*/ true);
}

bool TerminalView::validateUserInterfaceItem(UserInterfaceAction action, int tag, const std::string& description) {
    switch (action) {
    case UserInterfaceAction::paste:
    case UserInterfaceAction::selectAll:
        return true;
    case UserInterfaceAction::copy:
        return selection_->active();
    case UserInterfaceAction::performFindPanelAction:
        if (tag == 1 || tag == 2 || tag == 3) return true;
        // Tag 7 is the one tag here that depends on the selection, and so is enabled only while
        // one is active.
        return tag == 7 && selection_->active();
    case UserInterfaceAction::performTextFinderAction:
        if (tag == 1 || tag == 2 || tag == 3 || tag == 11 || tag == 12 || tag == 13) return true;
        return tag == 7 && selection_->active();
    case UserInterfaceAction::none:
    case UserInterfaceAction::other:
        break;
    }
    std::printf("Validating User Interface Item: %s\n", description.c_str());
    std::fflush(stdout);
    return false;
}

// --- Pointer gestures

void TerminalView::resetSelectionDrag() {
    // Ends the gesture but leaves the selection itself alone. Dropping the timer handle matters as
    // much as cancelling it, because a tick that runs anyway sees the empty handle and stops.
    pendingSelectionStart_.reset();
    if (selectionAutoScrollTimer_) selectionAutoScrollTimer_->cancel();
    selectionAutoScrollTimer_.reset();
    autoScrollDelta_ = 0;
    lastSelectionDragPoint_.reset();
    didSelectionDrag_ = false;
}

void TerminalView::localPress(const MouseHit& hit, int64_t clickCount, Qt::KeyboardModifiers modifiers) {
    Buffer& buffer = terminal_->getBuffer();
    if (clickCount == 2) {
        selection_->selectWordOrExpression(hit.grid, buffer);
    } else if (clickCount == 1) {
        // Shift with an active selection moves its end to the click; without one, it is treated as
        // a plain click.
        if (selection_->active() && modifiers.testFlag(Qt::ShiftModifier)) {
            selection_->shiftExtend(hit.grid);
        } else {
            // A plain click selects nothing yet. It drops the old selection and only notes where a
            // drag would start, and `localDrag` begins the selection on the first movement.
            selection_->setActive(false);
            if (hit.grid.row >= 0 && hit.grid.row < buffer.lines().count()) {
                const BufferLineRef& line = buffer.lines()[hit.grid.row];
                // Output can move or reuse the line before the pointer moves, so the buffer, the
                // line and its generation are kept along with the position, to be checked later.
                pendingSelectionStart_ =
                    PendingSelectionStart{hit.grid, terminal_->buffer, line, line->recycleGeneration()};
            }
        }
    } else {
        // Three or more clicks, since `countClick` never returns less than 1.
        selection_->select(hit.grid.row);
    }
    update();
}

void TerminalView::localDrag(const MouseHit& hit, QPointF point) {
    Buffer& buffer = terminal_->getBuffer();
    // Covers every move after the first, and also drags that follow a double click, a triple click
    // or a Shift click, which have already made a selection.
    if (selection_->active()) {
        selection_->dragExtend(hit.grid);
    } else if (pendingSelectionStart_) {
        // Copied first, because the reset on the next line destroys the stored value.
        const PendingSelectionStart pending = *pendingSelectionStart_;
        pendingSelectionStart_.reset();
        const Position& p = pending.position;
        const auto line = pending.line.lock();
        // The position counts only if the same buffer is shown, the cell still exists and the same
        // line is still in that row. A recycled line can be the same object with new text, which
        // the generation reveals.
        const bool valid = pending.buffer.lock() == terminal_->buffer && p.row >= 0 &&
                           p.row < buffer.lines().count() && p.col >= 0 && p.col < buffer.cols() && line &&
                           buffer.lines()[p.row] == line && line->recycleGeneration() == pending.generation;
        if (!valid) {
            // With the start lost and no selection active, further moves of this drag end up in
            // the last branch until the next press.
            resetSelectionDrag();
            return;
        }
        // Anchors the selection at the pressed cell before extending it, so the cells crossed
        // before this first move event are included.
        selection_->setSoftStart(p);
        selection_->startSelection();
        selection_->dragExtend(hit.grid);
    } else {
        resetSelectionDrag();
        return;
    }

    didSelectionDrag_ = true;
    // Kept as a point and not as a cell, because the cell under a still pointer changes as the
    // view scrolls.
    lastSelectionDragPoint_ = point;
    autoScrollDelta_ = 0;
    const int64_t top = buffer.yDisp();
    const int64_t rows = buffer.rows();
    // The first visible row already counts as the edge. With `top` at 100, row 100 scrolls by -1
    // and row 96, four rows above, by -3.
    if (selection_->active() && hit.grid.row <= top) {
        autoScrollDelta_ = -autoScrollStep(top - hit.grid.row, terminal_->rows);
        startSelectionAutoScrollTimer();
    } else if (selection_->active() && hit.grid.row >= top + rows) {
        // Counted from the first row below the screen: with `top` 100 and 24 rows, row 124 gives a
        // distance of 0 and a step of 1, row 130 gives 6 and a step of 10. Hits stop at the
        // buffer's last row, so this is not reached at the end of the history.
        autoScrollDelta_ = autoScrollStep(hit.grid.row - top - rows, terminal_->rows);
        startSelectionAutoScrollTimer();
    } else {
        if (selectionAutoScrollTimer_) selectionAutoScrollTimer_->cancel();
        selectionAutoScrollTimer_.reset();
    }
    update();
}

void TerminalView::startSelectionAutoScrollTimer() {
    // A running chain is left as it is; a change of speed or direction takes effect through
    // `autoScrollDelta_` at the next tick.
    if (selectionAutoScrollTimer_) return;
    armAutoScrollTick();
}

// A repeating timer as a chain of single ticks: each tick arms the next while the timer is kept.
void TerminalView::armAutoScrollTick() {
    std::weak_ptr<void> alive = lifeToken();
    selectionAutoScrollTimer_ = timers().postAfter(autoScrollInterval, [this, alive] {
        // The token is tested first, since the members must not be touched once the view is gone.
        if (alive.expired() || !selectionAutoScrollTimer_) return;
        // Armed before scrolling, so that a reset during the scroll cancels the new tick too. In
        // the other order the chain would start again after the reset.
        armAutoScrollTick();
        scrollingTimerElapsed();
    });
}

void TerminalView::scrollingTimerElapsed() {
    if (autoScrollDelta_ == 0) return;
    Buffer& buffer = terminal_->getBuffer();
    if (autoScrollDelta_ < 0) {
        scrollTo(std::max<int64_t>(buffer.yDisp() + autoScrollDelta_, 0), true);
    } else {
        scrollDown(autoScrollDelta_);
    }
    if (selection_->active() && lastSelectionDragPoint_) {
        // The pointer has not moved but the rows beneath it have, so the same point is hit-tested
        // again and the selection grows with the scrolling.
        selection_->dragExtend(calculateMouseHit(*lastSelectionDragPoint_).grid);
    }
    update();
}

// A selection made with the pointer is the desktop's primary selection too.
void TerminalView::finishLocalSelection() {
    // A click without a range must not replace what the primary selection already holds.
    if (!selection_->active() || !selection_->hasSelectionRange()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return;
    clipboard->setText(QString::fromStdString(selection_->getSelectedText()), QClipboard::Selection);
}

// --- Prompt clicks

void TerminalView::routePromptClick(QMouseEvent* event, const MouseHit& hit) {
    if (pointerPressSnapshot_.clickCount != 1) return;
    SemanticPromptClickModifiers modifiers;
    const Qt::KeyboardModifiers held = event->modifiers();
    if (held.testFlag(Qt::ShiftModifier)) modifiers.insert(SemanticPromptClickModifiers::shift);
    if (held.testFlag(Qt::ControlModifier)) modifiers.insert(SemanticPromptClickModifiers::control);
    if (held.testFlag(Qt::AltModifier)) modifiers.insert(SemanticPromptClickModifiers::option);
    if (held.testFlag(Qt::MetaModifier)) modifiers.insert(SemanticPromptClickModifiers::command);
    // The waiting callback needs its own copy, as the member is changed on release and replaced by
    // the next press.
    SemanticPromptPointerSnapshot snapshot = pointerPressSnapshot_;
    snapshot.didDrag = didSelectionDrag_;
    // Asked first, so that clicks which cannot concern a prompt start no timer.
    if (!terminal_->mightRouteSemanticPromptClick(modifiers, snapshot)) return;

    ++semanticDeferralScheduleCount;
    const BufferLineRef line = terminal_->bufferLine(hit.grid.row);
    // For a missing line the 0 is never compared: the weak pointer is then empty and the callback
    // returns at its lock.
    const uint64_t generation = line ? line->recycleGeneration() : 0;
    std::weak_ptr<BufferLine> weakLine = line;
    std::weak_ptr<void> alive = lifeToken();
    const int64_t col = hit.grid.col;
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(semanticClickCoalescingDelay));
    // A second click within the double-click interval cancels this and selects a word instead.
    pendingSemanticClick_ = timers().postAfter(delay, [this, alive, weakLine, generation, col, modifiers, snapshot] {
        if (alive.expired()) return;
        // The handle is cleared as soon as the callback runs, so a later press finds nothing left
        // to cancel.
        pendingSemanticClick_.reset();
        const auto clicked = weakLine.lock();
        if (!clicked || clicked->recycleGeneration() != generation) return;
        // Output may have moved the line during the wait, so its row is looked up again, while the
        // column from the click still holds.
        const auto row = terminal_->semanticRow(*clicked, generation);
        if (!row) return;
        if (terminal_->handleSemanticPromptClick(Position(col, *row), modifiers, snapshot)) update();
    });
}

}  // namespace Ondrel
