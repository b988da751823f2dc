// Sums of cell and pixel coordinates that a program can push to any value: they stop at the ends of the
// range instead of wrapping, so a huge offset lands far off screen rather than back on it.
#pragma once

#include <cstdint>
#include <limits>

namespace Ondrel {

inline int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

}  // namespace Ondrel
