#pragma once

// A 16-bit handle to a value kept in one process-wide table, so that a cell can carry a payload (its
// hyperlink) without holding a reference. Id 0 names nothing. The table is shared by every terminal and
// guarded by one lock; no atom operation may be called from inside another.

#include <any>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <vector>

namespace Ondrel {

struct TinyAtom {
    uint16_t code = 0;

    // Interns the value under a new id; absent when every id is in use. Equal values are not shared.
    static std::optional<TinyAtom> lookup(std::any value);

    // Drops the values stored under the ids; 0 and ids not present are skipped. A released id may be
    // handed out again once fresh ids run out, so only ids that no cell refers to may be released.
    static void release(uint16_t code);
    static void release(const std::vector<uint16_t>& codes);
    static void release(std::initializer_list<uint16_t> codes);
    template <std::ranges::input_range Range>
    static void release(const Range& codes) {
        release(std::vector<uint16_t>(codes.begin(), codes.end()));
    }

    void release() const { release(code); }

    // The stored value; absent for id 0 or an id not present.
    std::optional<std::any> target() const;

    friend bool operator==(TinyAtom, TinyAtom) = default;
};

} // namespace Ondrel
