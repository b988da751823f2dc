#pragma once

// A hash map from 64-bit keys to values, stored flat (open addressing with linear probing in one array),
// for the renderer's per-glyph look-ups, which run once per cell of every row built. The key with every
// bit set is reserved: it marks an empty slot. GUI thread only, like the renderer.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Ondrel {

template <class Value>
class FlatHashMap {
public:
    static constexpr uint64_t emptyKey = ~uint64_t(0);

    Value* find(uint64_t key) {
        if (slots_.empty()) return nullptr;
        for (size_t i = slotOf(key);; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.key == key) return &slot.value;
            if (slot.key == emptyKey) return nullptr;
        }
    }
    const Value* find(uint64_t key) const { return const_cast<FlatHashMap*>(this)->find(key); }

    // Inserts or replaces the value of `key`.
    Value& insert(uint64_t key, Value value) {
        if ((size_ + 1) * 2 > slots_.size()) grow();
        for (size_t i = slotOf(key);; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.key == key) {
                slot.value = std::move(value);
                return slot.value;
            }
            if (slot.key == emptyKey) {
                slot.key = key;
                slot.value = std::move(value);
                size_++;
                return slot.value;
            }
        }
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        slots_.clear();
        mask_ = 0;
        size_ = 0;
    }

private:
    struct Slot {
        uint64_t key = emptyKey;
        Value value{};
    };

    size_t slotOf(uint64_t key) const {
        // Fibonacci hashing: the multiplication spreads keys that differ only in their low bits.
        return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        size_ = 0;
        for (Slot& slot : old) {
            if (slot.key != emptyKey) insert(slot.key, std::move(slot.value));
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t size_ = 0;
};

} // namespace Ondrel
