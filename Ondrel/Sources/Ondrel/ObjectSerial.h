#pragma once

// Process-wide serial numbers for objects that caches key on. An address can be reused by the next object
// allocated after one is freed; a serial never is, so a cache entry can never be taken for another object's.

#include <cstdint>

namespace Ondrel {

// A number not handed out before in this process; never 0.
uint64_t nextObjectSerial();

} // namespace Ondrel
