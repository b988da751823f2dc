// The terminal's side of the selection services: a registry of weak references, and the calls that
// keep live selections consistent when rows move under them.

#include <algorithm>

#include "Ondrel/Selection/SelectionService.h"
#include "Ondrel/Terminal.h"

namespace Ondrel {

void Terminal::registerSelection(const std::shared_ptr<SelectionService>& selection) {
    std::erase_if(selections, [](const std::weak_ptr<SelectionService>& entry) { return entry.expired(); });
    bool known = std::any_of(selections.begin(), selections.end(),
                             [&](const std::weak_ptr<SelectionService>& entry) { return entry.lock() == selection; });
    if (!known) selections.push_back(selection);
}

void Terminal::selectionsAdjustForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines) {
    // Copy first: a delegate notified from inside may register another selection.
    auto registered = selections;
    for (const auto& entry : registered) {
        if (auto selection = entry.lock()) selection->adjustForInPlaceScroll(top, bottom, lines);
    }
}

void Terminal::selectionsInvalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left,
                                                             int64_t right) {
    auto registered = selections;
    for (const auto& entry : registered) {
        if (auto selection = entry.lock()) selection->invalidateForColumnRestrictedScroll(top, bottom, left, right);
    }
}

} // namespace Ondrel
