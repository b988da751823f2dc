#include "Ondrel/Unicode/TinyAtom.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace Ondrel {

namespace {

constexpr uint16_t kLastId = 0xFFFE;

// Fresh ids are handed out in increasing order first, so that an id stays retired for as long as
// possible; only when they are used up are released ids reused, the longest released first.
struct AtomTable {
    std::mutex lock;
    std::unordered_map<uint16_t, std::any> map;
    uint16_t lastUsed = 0;
    std::deque<uint16_t> released;

    void releaseLocked(uint16_t code) {
        if (code == 0) return;
        if (map.erase(code) == 0) return;
        released.push_back(code);
    }
};

AtomTable& table() {
    static AtomTable instance;
    return instance;
}

} // namespace

std::optional<TinyAtom> TinyAtom::lookup(std::any value) {
    AtomTable& t = table();
    std::lock_guard guard(t.lock);
    uint16_t code = 0;
    if (t.lastUsed < kLastId) {
        code = ++t.lastUsed;
    } else if (!t.released.empty()) {
        code = t.released.front();
        t.released.pop_front();
    } else {
        return std::nullopt;
    }
    t.map.emplace(code, std::move(value));
    return TinyAtom{code};
}

void TinyAtom::release(uint16_t code) {
    AtomTable& t = table();
    std::lock_guard guard(t.lock);
    t.releaseLocked(code);
}

void TinyAtom::release(const std::vector<uint16_t>& codes) {
    AtomTable& t = table();
    std::lock_guard guard(t.lock);
    for (uint16_t code : codes) t.releaseLocked(code);
}

void TinyAtom::release(std::initializer_list<uint16_t> codes) {
    release(std::vector<uint16_t>(codes));
}

std::optional<std::any> TinyAtom::target() const {
    if (code == 0) return std::nullopt;
    AtomTable& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.map.find(code);
    if (it == t.map.end()) return std::nullopt;
    return it->second;
}

} // namespace Ondrel
