/*
 * Keeps the rows of a screen buffer in a vector used as a ring: logical index 0 is the oldest
 * line, and physical() finds its slot by adding startIndex modulo the slot count. Moving rows
 * copies references, not cells. Pushing and splicing grow the slots through reserveSlots() until
 * the capacity is reached; after that, new lines take over the slots of the oldest and startIndex
 * moves on. The owner's callbacks hear of attached, pushed and recycled lines.
 */
#include "Ondrel/Buffer/CircularList.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace Ondrel {

namespace {

// Slots a ring starts with: a long history costs its slots only once it has the lines.
constexpr int64_t initialSlots = 1024;

} // namespace

CircularBufferLineList::CircularBufferLineList(int64_t maxLength)
    : array(static_cast<size_t>(std::clamp<int64_t>(maxLength, 0, initialSlots))), _maxLength(maxLength) {}

void CircularBufferLineList::reserveSlots(int64_t needed) {
    const int64_t slots = static_cast<int64_t>(array.size());
    needed = std::min(needed, _maxLength);
    if (needed <= slots) return;
    // Doubling keeps repeated pushes cheap: with 1024 slots and a capacity of 5000, asking for
    // 1025 gives 2048.
    const int64_t grown = std::min(_maxLength, std::max(needed, slots * 2));
    std::vector<BufferLineRef> fresh(static_cast<size_t>(grown));
    // physical() still uses the old size and start here, so both may change only after the loop.
    for (int64_t i = 0; i < slots; i++) fresh[static_cast<size_t>(i)] = std::move(array[static_cast<size_t>(physical(i))]);
    array = std::move(fresh);
    startIndex = 0;
}

int64_t CircularBufferLineList::physical(int64_t index) const {
    int64_t slots = static_cast<int64_t>(array.size());
    if (slots == 0) return 0;
    return (index + startIndex) % slots;
}

// Makes no lines: slots newly counted may be empty until operator[] fills them.
void CircularBufferLineList::setCount(int64_t newCount) {
    reserveSlots(newCount);
    _count = newCount;
}

// Leaves _count alone, so a caller that shrinks the ring trims the oldest lines first, as
// Buffer::resize does.
void CircularBufferLineList::setMaxLength(int64_t newMaxLength) {
    if (newMaxLength == _maxLength) return;
    const int64_t slots = static_cast<int64_t>(array.size());
    const int64_t freshSlots = std::min(std::max<int64_t>(0, newMaxLength), std::max(slots, initialSlots));
    std::vector<BufferLineRef> fresh(static_cast<size_t>(freshSlots));
    int64_t keep = std::min<int64_t>(slots, freshSlots);
    for (int64_t i = 0; i < keep; i++) fresh[static_cast<size_t>(i)] = array[static_cast<size_t>(physical(i))];
    array = std::move(fresh);
    _maxLength = newMaxLength;
    startIndex = 0;
}

void CircularBufferLineList::forEachStored(const std::function<void(const BufferLine&)>& body) const {
    for (int64_t i = 0; i < _count; i++) {
        if (const BufferLine* line = array[static_cast<size_t>(physical(i))].get()) body(*line);
    }
}

const BufferLineRef& CircularBufferLineList::operator[](int64_t index) {
    int64_t p = physical(index);
    BufferLineRef& entry = array[static_cast<size_t>(p)];
    // The factory gets the slot number, not the logical index. The returned reference points into
    // the slot array and does not survive its reallocation.
    if (!entry && makeEmpty) entry = makeEmpty(p);
    return entry;
}

void CircularBufferLineList::set(int64_t index, BufferLineRef line) {
    slot(index) = line;
    if (onLineAttached) onLineAttached(line);
}

void CircularBufferLineList::push(BufferLineRef line) {
    if (onLineAttached) onLineAttached(line);
    // Read now, because the move below empties `line`.
    const bool hasImages = line && line->images.has_value();
    if (_count == static_cast<int64_t>(array.size())) reserveSlots(_count + 1);
    int64_t slots = static_cast<int64_t>(array.size());
    array[static_cast<size_t>((startIndex + _count) % slots)] = std::move(line);
    // Still no free slot means the ring is at capacity, and the write above replaced the oldest
    // line.
    if (_count == slots) {
        startIndex = startIndex + 1 == _count ? 0 : startIndex + 1;
    } else {
        setCount(_count + 1);
    }
    if (onLinePushed) onLinePushed(hasImages);
}

void CircularBufferLineList::recycle(const Attribute& clearAttribute) {
    if (_count != _maxLength || _count == 0) return;
    int64_t slots = static_cast<int64_t>(array.size());
    // In a full ring the position after the newest line is the oldest line's slot, so this must be
    // computed before startIndex advances.
    int64_t p = (startIndex + _count) % slots;
    startIndex = (startIndex + 1) % _count;
    bool hadImages = false;
    if (BufferLine* line = array[static_cast<size_t>(p)].get()) {
        hadImages = line->images.has_value();
        line->clear(clearAttribute);
        line->destroySemanticState();
        line->setIsWrapped(false);
    }
    if (onLineRecycled) onLineRecycled(hadImages);
}

BufferLineRef CircularBufferLineList::pop() {
    if (_count <= 0) return nullptr;
    // Copies the reference; the slot keeps its own until something overwrites it.
    BufferLineRef line = (*this)[_count - 1];
    _count--;
    return line;
}

void CircularBufferLineList::splice(int64_t start, int64_t deleteCount, const std::vector<BufferLineRef>& items,
                                    const std::function<void(int64_t)>& change) {
    if (deleteCount > 0) {
        int64_t n = std::max<int64_t>(0, _count - deleteCount);
        for (int64_t i = start; i < n; i++) {
            slot(i) = slot(i + deleteCount);
            if (change) change(i);
        }
        _count = n;
    }
    int64_t m = static_cast<int64_t>(items.size());
    reserveSlots(_count + m);
    // Runs from the end so that no line is overwritten before it has moved.
    for (int64_t i = _count - 1; i >= start; i--) {
        slot(i + m) = slot(i);
        if (change) change(i + m);
    }
    for (int64_t j = 0; j < m; j++) {
        if (change) change(start + j);
        if (onLineAttached) onLineAttached(items[static_cast<size_t>(j)]);
        slot(start + j) = items[static_cast<size_t>(j)];
    }
    int64_t c = _count + m;
    int64_t slots = static_cast<int64_t>(array.size());
    if (c > slots) {
        startIndex += c - slots;
        c = slots;
    }
    _count = c;
}

void CircularBufferLineList::trimStart(int64_t n) {
    // startIndex may grow past the slot count, since physical() reduces it.
    startIndex += std::min(_count, n);
    _count = std::max<int64_t>(0, _count - n);
}

bool CircularBufferLineList::shiftElements(int64_t start, int64_t count, int64_t offset) {
    const char* reason = nullptr;
    if (count < 0) {
        reason = "count < 0";
    } else if (start < 0) {
        reason = "start < 0";
    } else if (start >= _count) {
        reason = "start >= self.count";
    } else if (start + offset <= 0) {
        reason = "start+offset <= 0";
    }
    if (reason) {
        std::string message = "Assertion at start=" + std::to_string(start) + " count=" + std::to_string(count) +
            " offset=" + std::to_string(offset) + ": " + reason + "\n";
        std::fputs(message.c_str(), stdout);
        return false;
    }
    if (offset > 0) {
        reserveSlots(start + count + offset);
        // Copies from the far end because source and target may overlap. Vacated positions keep
        // their old references: moving 3 lines from 2 by 1 leaves 2 and 3 sharing a line until the
        // caller replaces one.
        for (int64_t k = count - 1; k >= 0; k--) slot(start + k + offset) = slot(start + k);
        int64_t expandListBy = start + count + offset - _count;
        if (expandListBy > 0) {
            int64_t newCount = start + count + offset;
            // Each line over capacity drops one from the front: a new count of 14 with a capacity
            // of 12 advances startIndex by 2.
            while (newCount > _maxLength) {
                startIndex++;
                newCount--;
            }
            setCount(newCount);
        }
    } else {
        // Moving towards the front, the copy runs upwards for the same reason.
        for (int64_t k = 0; k < count; k++) slot(start + k + offset) = slot(start + k);
    }
    return true;
}

} // namespace Ondrel
