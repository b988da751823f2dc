#pragma once

// Fixed-capacity rings addressed by logical index (0 = oldest element kept). Adding to a full ring drops
// the oldest element in constant time; slots are materialised lazily through a factory on first read. The
// line ring's slot array grows with its lines up to the capacity, so a long history costs nothing until used.
// `CircularBufferLineList` holds the rows of one screen buffer and tells its owner about stored,
// pushed and recycled rows; `CircularList` is the plain generic ring.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Ondrel/Cells/Attribute.h"
#include "Ondrel/Cells/BufferLine.h"

namespace Ondrel {

class CircularBufferLineList {
public:
    explicit CircularBufferLineList(int64_t maxLength);

    int64_t count() const { return _count; }
    void setCount(int64_t newCount);
    int64_t maxLength() const { return _maxLength; }
    void setMaxLength(int64_t newMaxLength);
    bool isEmpty() const { return _count == 0; }
    bool isFull() const { return _count == _maxLength; }

    const std::vector<BufferLineRef>& getArray() const { return array; }
    // Calls `body` with every line the ring holds, oldest first; slots not made yet are skipped, not made.
    void forEachStored(const std::function<void(const BufferLine&)>& body) const;
    int64_t getStartIndex() const { return startIndex; }
    int64_t debugGetCyclicIndex(int64_t index) const { return physical(index); }

    // Reads a line, materialising an empty slot through `makeEmpty`.
    const BufferLineRef& operator[](int64_t index);
    void set(int64_t index, BufferLineRef line);

    void push(BufferLineRef line);
    // Reuses the oldest line as the newest one, cleared; the ring must be full.
    void recycle(const Attribute& clearAttribute);
    BufferLineRef pop();
    void splice(int64_t start, int64_t deleteCount, const std::vector<BufferLineRef>& items,
                const std::function<void(int64_t)>& change);
    void trimStart(int64_t n);
    // Moves a block of lines; false (with a diagnostic line) when the arguments are refused.
    bool shiftElements(int64_t start, int64_t count, int64_t offset);

    std::function<BufferLineRef(int64_t)> makeEmpty;
    std::function<void(bool)> onLineRecycled;
    std::function<void(bool)> onLinePushed;
    std::function<void(const BufferLineRef&)> onLineAttached;

private:
    int64_t physical(int64_t index) const;
    BufferLineRef& slot(int64_t index) { return array[static_cast<size_t>(physical(index))]; }
    // Grows the slot array (doubling, up to the capacity) so that `needed` lines fit, oldest line first.
    void reserveSlots(int64_t needed);

    std::vector<BufferLineRef> array;
    int64_t startIndex = 0;
    int64_t _count = 0;
    int64_t _maxLength = 0;
};

template <typename T>
class CircularList {
public:
    explicit CircularList(int64_t maxLength)
        : array(static_cast<size_t>(std::max<int64_t>(0, maxLength))), _maxLength(maxLength) {}

    int64_t count() const { return _count; }
    void setCount(int64_t newCount) {
        if (static_cast<int64_t>(array.size()) < newCount) array.resize(static_cast<size_t>(newCount));
        _count = newCount;
    }
    int64_t maxLength() const { return _maxLength; }
    void setMaxLength(int64_t newMaxLength) {
        if (newMaxLength == _maxLength) return;
        std::vector<std::optional<T>> fresh(static_cast<size_t>(std::max<int64_t>(0, newMaxLength)));
        int64_t keep = std::min<int64_t>(static_cast<int64_t>(array.size()), newMaxLength);
        for (int64_t i = 0; i < keep; i++) fresh[static_cast<size_t>(i)] = array[static_cast<size_t>(physical(i))];
        array = std::move(fresh);
        _maxLength = newMaxLength;
        startIndex = 0;
    }
    bool isFull() const { return _count == _maxLength; }
    int64_t debugGetCyclicIndex(int64_t index) const { return physical(index); }

    const T& operator[](int64_t index) {
        int64_t p = physical(index);
        auto& entry = array[static_cast<size_t>(p)];
        if (!entry) entry = makeEmpty ? makeEmpty(p) : T{};
        return *entry;
    }
    void set(int64_t index, T value) { array[static_cast<size_t>(physical(index))] = std::move(value); }

    void push(T value) {
        int64_t slotCount = static_cast<int64_t>(array.size());
        array[static_cast<size_t>((startIndex + _count) % slotCount)] = std::move(value);
        if (_count == slotCount) {
            startIndex = startIndex + 1 == _count ? 0 : startIndex + 1;
        } else {
            setCount(_count + 1);
        }
    }

    // Moves the oldest element to the newest end, keeping its value.
    void recycle() {
        if (_count != _maxLength || _count == 0) return;
        startIndex = (startIndex + 1) % _count;
    }

    std::optional<T> pop() {
        if (_count <= 0) return std::nullopt;
        T value = (*this)[_count - 1];
        _count--;
        return value;
    }

    void trimStart(int64_t n) {
        startIndex += std::min(_count, n);
        _count = std::max<int64_t>(0, _count - n);
    }

    std::function<T(int64_t)> makeEmpty;

private:
    int64_t physical(int64_t index) const {
        int64_t slotCount = static_cast<int64_t>(array.size());
        return slotCount == 0 ? 0 : (index + startIndex) % slotCount;
    }

    std::vector<std::optional<T>> array;
    int64_t startIndex = 0;
    int64_t _count = 0;
    int64_t _maxLength = 0;
};

} // namespace Ondrel
