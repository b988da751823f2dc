/*
 * Counts up one atomic, so concurrent callers get different numbers from 1.
 */
#include "Ondrel/ObjectSerial.h"

#include <atomic>

namespace Ondrel {

uint64_t nextObjectSerial() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace Ondrel
