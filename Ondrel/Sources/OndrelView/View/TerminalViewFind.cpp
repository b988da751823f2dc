// Find in the terminal view: the find bar's life and callbacks, the find commands, the application-wide
// find text, and searches that show their match as the selection and scroll it into view. Typing is
// debounced so that a costly pattern over a long history runs once the keys pause, not on every key.

#include "OndrelView/View/TerminalView.h"

#include <algorithm>

#include <QLineEdit>

#include "Ondrel/Search/SearchService.h"
#include "Ondrel/Selection/SelectionService.h"
#include "OndrelView/Overlays/TerminalFindBarView.h"

namespace Ondrel {

// The function-local static is built on the first call and lives as long as the process, so every
// terminal view reads and writes the same string. Callers assign through the returned reference. A
// search started from one view's bar therefore becomes the starting text of a bar opened in
// another.
std::string& TerminalView::sharedFindText() {
    static std::string text;
    return text;
}

// --- Searching

bool TerminalView::find(const std::string& term, SearchOptions options, bool scrollToResult, bool forward) {
    if (!search_ || !selection_) return false;
    if (selection_->active()) {
        // A selection may run backwards, with its end before its start, so the two are put in
        // order before the search service gets them. With no active selection the stored one is
        // cleared, so a search never works from a selection that is gone.
        Position first = selection_->start();
        Position last = selection_->end();
        if (Position::compare(last, first) == Position::compareResult::before) std::swap(first, last);
        search_->lastSelection = SearchSelection{first, last};
    } else {
        search_->lastSelection.reset();
    }
    const auto result = forward ? search_->findNext(term, options) : search_->findPrevious(term, options);
    // A miss also drops the selection, so the previous match does not stay highlighted as if it
    // answered the new term.
    if (!result) {
        if (selection_->active()) selection_->selectNone();
        return false;
    }
    const Position start(result->col, result->row);
    Position end = start;
    if (result->size > 0) {
        // The end is found by counting cells from the top left. With 80 columns, a match of 5
        // cells at column 78 of row 10 gives 78 + 800 + 5 = 883, which is column 3 of row 11, one
        // past the last matched cell. The floor of one column keeps the division defined. A match
        // of size zero keeps its end at its start.
        const int64_t w = std::max<int64_t>(terminal_->cols, 1);
        const int64_t p = result->col + result->row * w + result->size;
        end = Position(p % w, p / w);
    }
    selection_->setSelection(start, end);
    if (scrollToResult) scrollToReveal(result->row);
    return true;
}

bool TerminalView::findNext(const std::string& term, SearchOptions options, bool scrollToResult) {
    return find(term, options, scrollToResult, true);
}

bool TerminalView::findPrevious(const std::string& term, SearchOptions options, bool scrollToResult) {
    return find(term, options, scrollToResult, false);
}

// Handles a missing service on either side, so it can be called whether or not a search ever ran.
void TerminalView::clearSearch() {
    if (search_) search_->reset();
    if (selection_ && selection_->active()) selection_->selectNone();
}

// Returns the one-based place of the current match and the number found, so the third of seven is
// {3, 7}. The place is 0 when there is no last result or when it is not among the matches
// `findAll` returned under `limit`.
std::pair<int64_t, int64_t> TerminalView::searchMatchSummary(const std::string& term, SearchOptions options,
                                                             int64_t limit) {
    if (!search_) return {0, 0};
    const auto all = search_->findAll(term, options, limit);
    const auto total = static_cast<int64_t>(all.size());
    int64_t index = 0;
    if (const auto& last = search_->lastResult) {
        for (size_t i = 0; i < all.size(); ++i) {
            // Column and row identify the match; its size is not compared.
            if (all[i].col == last->col && all[i].row == last->row) {
                index = static_cast<int64_t>(i) + 1;
                break;
            }
        }
    }
    return {index, total};
}

// The match's row lands mid-screen where the history allows; the alternate screen never scrolls.
void TerminalView::scrollToReveal(int64_t row) {
    Buffer& buffer = terminal_->getBuffer();
    const int64_t lines = buffer.lines().count();
    if (lines == 0 || terminal_->isCurrentBufferAlternate()) return;
    const int64_t rows = buffer.rows();
    // A row already on screen does not move the view. With 24 rows and the top at 100, rows 100 to
    // 123 count as visible.
    if (row >= buffer.yDisp() && row <= buffer.yDisp() + rows - 1) return;
    // Half a screen is subtracted to centre the row, then the top is held between 0 and the last
    // full screen. With 24 rows, row 500 asks for top 488, but a buffer of 505 lines allows only
    // 481.
    scrollTo(std::min(std::max<int64_t>(lines - rows, 0), std::max<int64_t>(row - rows / 2, 0)), true);
}

// --- The find bar

TerminalFindBarView& TerminalView::ensureFindBar() {
    // The bar is made on first use and kept. Being a child widget of the view, it is deleted by Qt
    // together with it.
    if (findBar_) return *findBar_;
    findBar_ = new TerminalFindBarView(this);
    findBar_->hide();
    // The callbacks capture `this` without owning it, so each one tests the view's life token
    // before it touches a member. A new callback needs the same test.
    std::weak_ptr<void> alive = lifeToken();
    findBar_->onSearchChanged = [this, alive](const std::string& term) {
        if (!alive.expired()) handleFindBarSearchChanged(term);
    };
    findBar_->onFindNext = [this, alive] {
        if (!alive.expired()) performFind(true);
    };
    findBar_->onFindPrevious = [this, alive] {
        if (!alive.expired()) performFind(false);
    };
    findBar_->onClose = [this, alive] {
        if (!alive.expired()) hideFindBar();
    };
    findBar_->onOptionsChanged = [this, alive](SearchOptions options) {
        if (alive.expired()) return;
        // The options are stored even with no term, so the next typed search uses them. With a
        // term the search repeats at once, without the typing delay.
        findBarOptions_ = options;
        if (!findBarTerm_.empty()) findNext(findBarTerm_, options, true);
    };
    return *findBar_;
}

void TerminalView::showFindBar(bool prefillSelection) {
    TerminalFindBarView& bar = ensureFindBar();
    bar.placeInParent();
    bar.show();
    bar.raise();
    std::string initial;
    // The selected text wins over the shared find text, which is the fallback when the selection
    // is inactive, yields no text or was not asked for.
    if (prefillSelection && selection_->active()) initial = selection_->getSelectedText();
    if (initial.empty()) initial = sharedFindText();
    if (!initial.empty()) {
        bar.searchField->setText(QString::fromStdString(initial));
        bar.searchField->selectAll();
        // The search runs directly below, so a delayed one still pending, perhaps for an older
        // term, must not fire afterwards and move the match.
        if (findDebounce_) findDebounce_->cancel();
        findDebounce_.reset();
        findBarTerm_ = initial;
        runFindBarSearch(initial);
    }
    bar.searchField->setFocus(Qt::OtherFocusReason);
}

// Only the bar goes away: the match stays selected and the term is kept. Focus returns to the view
// so that keys reach the terminal again.
void TerminalView::hideFindBar() {
    if (!findBar_) return;
    findBar_->hide();
    setFocus(Qt::OtherFocusReason);
}

void TerminalView::handleFindBarSearchChanged(const std::string& term) {
    findBarTerm_ = term;
    // Each change drops the waiting search before a new one is scheduled, so only the last text
    // typed within the delay is searched.
    if (findDebounce_) findDebounce_->cancel();
    findDebounce_.reset();
    // An emptied field takes effect at once, since there is no costly pattern to wait for.
    if (term.empty()) {
        clearSearch();
        return;
    }
    // The timer may fire after the caller's string is gone, so the term is captured by value, and
    // the life token guards `this`.
    std::weak_ptr<void> alive = lifeToken();
    findDebounce_ = timers().postAfter(findTypingDebounce, [this, alive, term] {
        if (alive.expired()) return;
        findDebounce_.reset();
        runFindBarSearch(term);
    });
}

void TerminalView::runFindBarSearch(const std::string& term) {
    sharedFindText() = term;
    findNext(term, findBarOptions_, true);
}

void TerminalView::performFind(bool next) {
    // A step through the matches supersedes a search still waiting for the keys to pause.
    if (findDebounce_) findDebounce_->cancel();
    findDebounce_.reset();
    std::string term;
    if (findBar_ && !findBar_->isHidden()) {
        term = findBar_->searchField->text().toStdString();
    } else {
        // With the bar hidden or never made, the step uses the shared text, so find next works in
        // a view whose own bar was never opened.
        term = sharedFindText();
    }
    if (term.empty()) return;
    sharedFindText() = term;
    // Once a bar exists its options apply even while it is hidden; before that the defaults do.
    const SearchOptions options = findBar_ ? findBar_->options() : SearchOptions{};
    if (next) {
        findNext(term, options, true);
    } else {
        findPrevious(term, options, true);
    }
}

void TerminalView::setFindPasteboardFromSelection() {
    if (!selection_->active()) return;
    const std::string text = selection_->getSelectedText();
    // A selection without text leaves the shared find text as it was.
    if (!text.empty()) sharedFindText() = text;
}

void TerminalView::performFindPanelAction(int tag) {
    switch (tag) {
    case 1: showFindBar(true); break;
    case 2: performFind(true); break;
    case 3: performFind(false); break;
    case 7:
        // The selection is stored first, then the bar opens on it; a later step uses that text
        // even if the selection has changed.
        setFindPasteboardFromSelection();
        showFindBar(true);
        break;
    default: break;
    }
}

void TerminalView::performTextFinderAction(int tag) {
    // Tag 11 is handled here because the find panel action has no case for it and would ignore it.
    if (tag == 11) {
        hideFindBar();
        return;
    }
    performFindPanelAction(tag);
}

}  // namespace Ondrel
