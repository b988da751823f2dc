/*
 * Works out where placements positioned relative to a parent belong and moves their image strips
 * there. A position comes from the strips attached to the buffer's lines, with the row and column
 * in the placement's record as fallback, and a chain of parents is followed recursively up to one
 * that has none. One entry point answers a control with an origin or an error text; the other
 * refreshes the records of the active buffer, then resolves and moves its relative placements.
 * Both take a snapshot of strip positions first and pass it through the recursion with a memo and
 * a cycle guard.
 */
#include "Ondrel/Graphics/KittyGraphics.h"

#include <utility>

namespace Ondrel {

KittyPlacementOrigin KittyGraphics::resolveKittyPlacementOrigin(const KittyGraphicsControl& control)
{
    // Without both halves of the parent key the placement is not relative, so a
    // default-constructed origin is returned.
    if (!control.parentImageId || !control.parentPlacementId) {
        return {};
    }
    const KittyPlacementKey parentKey{*control.parentImageId, *control.parentPlacementId};
    auto parent = state.placementsByKey.find(parentKey);
    if (parent == state.placementsByKey.end()) {
        return {std::nullopt, std::nullopt, false, "ENOPARENT: parent placement not found"};
    }
    // Rows are indexes into the active buffer's lines, so a parent that belongs to the other
    // buffer has no usable position here.
    if (parent->second.isAlternateBuffer != host.isAlternateBufferActive()) {
        return {std::nullopt, std::nullopt, false, "ENOPARENT: parent placement not in current buffer"};
    }
    Positions positions = collectKittyPlacementPositions(host.buffer());
    Positions resolved;
    KeySet visiting;
    std::optional<KittyPlacementPosition> position =
        resolveKittyPlacementPosition(parentKey, positions, resolved, visiting);
    if (!position) {
        return {std::nullopt, std::nullopt, false, "ENOPARENT: parent placement not found"};
    }
    int64_t col = 0;
    int64_t row = 0;
    // A parent at column 10, row 5 with offsets 2 and -1 gives column 12, row 4. Negative results
    // are let through; only 64-bit overflow is refused.
    if (__builtin_add_overflow(position->col, control.offsetH, &col)
        || __builtin_add_overflow(position->row, control.offsetV, &row)) {
        return {std::nullopt, std::nullopt, false, "EINVAL: placement offset overflow"};
    }
    return {col, row, true, std::nullopt};
}

KittyGraphics::Positions KittyGraphics::collectKittyPlacementPositions(Buffer& buffer)
{
    Positions positions;
    CircularBufferLineList& lines = buffer.lines();
    for (int64_t i = 0; i < lines.count(); i++) {
        const BufferLineRef& line = lines[i];
        if (!line || !line->images) {
            continue;
        }
        for (const auto& image : *line->images) {
            KittyPlacementImage* strip = asKittyStrip(image);
            if (strip && strip->kittyImageId() && strip->kittyPlacementId()) {
                // Lines are scanned from index 0 upwards and try_emplace keeps the first entry, so
                // a placement with strips on several lines is recorded at its topmost one.
                positions.try_emplace({*strip->kittyImageId(), *strip->kittyPlacementId()},
                                      KittyPlacementPosition{i, strip->col()});
            }
        }
    }
    return positions;
}

// Adds up offsets along the parent chain. `visiting` holds the keys of the chain being walked, so
// a placement that reaches itself again yields nothing instead of recursing forever. Successes are
// kept in `resolved`; failures are not, and are worked out again when asked for.
std::optional<KittyPlacementPosition> KittyGraphics::resolveKittyPlacementPosition(const KittyPlacementKey& key,
                                                                                   const Positions& positions,
                                                                                   Positions& resolved,
                                                                                   KeySet& visiting)
{
    if (auto memo = resolved.find(key); memo != resolved.end()) {
        return memo->second;
    }
    auto found = state.placementsByKey.find(key);
    if (found == state.placementsByKey.end() || found->second.isAlternateBuffer != host.isAlternateBufferActive()
        || visiting.contains(key)) {
        return std::nullopt;
    }
    const KittyPlacementRecord record = found->second;
    visiting.insert(key);
    KittyPlacementPosition position{record.row, record.col};
    // A virtual placement is located by its record alone; the others prefer the live strip, since
    // the record may lag behind the buffer.
    if (!record.isVirtual) {
        if (auto live = positions.find(key); live != positions.end()) {
            position = live->second;
        }
    }
    if (record.parentImageId && record.parentPlacementId) {
        std::optional<KittyPlacementPosition> parent = resolveKittyPlacementPosition(
            {*record.parentImageId, *record.parentPlacementId}, positions, resolved, visiting);
        KittyPlacementPosition sum;
        if (!parent || __builtin_add_overflow(parent->row, record.parentOffsetV, &sum.row)
            || __builtin_add_overflow(parent->col, record.parentOffsetH, &sum.col)) {
            visiting.erase(key);
            return std::nullopt;
        }
        // For a relative placement the parent's position plus the offsets replaces its own
        // position, so where its strips are now has no influence on the target.
        position = sum;
    }
    // The key leaves the guard on success and on failure alike; left behind, it would make a later
    // walk through this placement look like a cycle.
    visiting.erase(key);
    resolved[key] = position;
    return position;
}

void KittyGraphics::updateKittyRelativePlacementsForCurrentBuffer()
{
    Buffer& buffer = host.buffer();
    const bool isAlternate = host.isAlternateBufferActive();
    const Positions positions = collectKittyPlacementPositions(buffer);

    // Records are brought up to date before anything is resolved, because resolution falls back on
    // them when a placement has no strip in the buffer.
    for (auto& [key, record] : state.placementsByKey) {
        if (record.isVirtual || record.isAlternateBuffer != isAlternate) {
            continue;
        }
        auto live = positions.find(key);
        if (live != positions.end() && (live->second.row != record.row || live->second.col != record.col)) {
            record.row = live->second.row;
            record.col = live->second.col;
        }
    }

    // The second pass works from a copy of the keys and looks each one up again, so no map
    // iterator is held across the strip moves.
    std::vector<KittyPlacementKey> keys;
    for (const auto& [key, record] : state.placementsByKey) {
        keys.push_back(key);
    }
    Positions resolved;
    KeySet visiting;
    for (const auto& key : keys) {
        auto found = state.placementsByKey.find(key);
        if (found == state.placementsByKey.end()) {
            continue;
        }
        const KittyPlacementRecord record = found->second;
        if (record.isAlternateBuffer != isAlternate || !record.parentImageId || !record.parentPlacementId) {
            continue;
        }
        std::optional<KittyPlacementPosition> target = resolveKittyPlacementPosition(key, positions, resolved, visiting);
        if (!target) {
            continue;
        }
        if (!record.isVirtual) {
            KittyPlacementPosition current{record.row, record.col};
            if (auto live = positions.find(key); live != positions.end()) {
                current = live->second;
            }
            // Every strip shifts by the same number of rows, so the placement keeps its shape: a
            // top row going from 7 to 4 gives a delta of -3.
            int64_t delta = 0;
            if (__builtin_sub_overflow(target->row, current.row, &delta)) {
                continue;
            }
            if (delta != 0 || target->col != current.col) {
                moveKittyPlacementImages(buffer, key, delta, target->row, target->col);
            }
        }
        auto again = state.placementsByKey.find(key);
        if (again != state.placementsByKey.end()) {
            again->second.row = target->row;
            again->second.col = target->col;
        }
    }
}

// Moves in two phases: all matching strips are detached first, then attached at their targets.
// Attaching during the scan would let a strip shifted down from row 3 to row 5 be met again at row
// 5 and shifted twice.
void KittyGraphics::moveKittyPlacementImages(Buffer& buffer, const KittyPlacementKey& key, int64_t deltaRow,
                                             int64_t newTopRow, int64_t newLeftCol)
{
    std::vector<std::pair<std::shared_ptr<TerminalImage>, int64_t>> moving;
    CircularBufferLineList& lines = buffer.lines();
    const int64_t count = lines.count();
    for (int64_t i = 0; i < count; i++) {
        BufferLineRef line = lines[i];
        if (!line || !line->images || line->images->empty()) {
            continue;
        }
        TerminalImageList kept;
        TerminalImageList taken;
        for (const auto& image : *line->images) {
            KittyPlacementImage* strip = asKittyStrip(image);
            if (strip && strip->kittyImageId() == key.imageId && strip->kittyPlacementId() == key.placementId) {
                taken.push_back(image);
            } else {
                kept.push_back(image);
            }
        }
        if (taken.empty()) {
            continue;
        }
        if (kept.empty()) {
            buffer.clearImagesFromLine(i);
        } else {
            line->images = std::move(kept);
            line->advanceGeneration();
        }
        int64_t target = 0;
        if (__builtin_add_overflow(i, deltaRow, &target)) {
            continue;
        }
        for (auto& image : taken) {
            moving.emplace_back(std::move(image), target);
        }
    }
    for (auto& [image, target] : moving) {
        // Strips whose target falls outside the buffer are already detached and are simply not
        // attached again, so that part of the picture is dropped.
        if (target < 0 || target >= count) {
            continue;
        }
        KittyPlacementImage* strip = asKittyStrip(image);
        strip->setCol(newLeftCol);
        strip->setKittyCol(newLeftCol);
        strip->setKittyRow(newTopRow);
        buffer.attachImage(std::move(image), target);
        // The renderer compares generations; the line just gained a strip.
        buffer.lines()[target]->advanceGeneration();
    }
}

} // namespace Ondrel
