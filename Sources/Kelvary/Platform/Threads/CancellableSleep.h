#pragma once

// A wait of the GUI thread's coroutines on a monotonic timer that a cancellation token can cut short. The
// timer does not count time the computer spends asleep; whoever needs that learns of the wake separately.
// Name the awaited task (g++ 12 destroys temporaries of a co_await expression twice):
//     auto waiting = sleepFor(1.2, token);
//     const bool elapsed = co_await waiting;

#include <QCoroTask>

#include "Kelvary/Platform/Threads/CancellationToken.h"

namespace Kelvary {

// True once `seconds` have passed; false as soon as `cancellation` is cancelled, at once when it already is.
// Resumes on the GUI thread's event loop, never inside `cancel()`; call it from the GUI thread.
QCoro::Task<bool> sleepFor(double seconds, CancellationToken cancellation);

} // namespace Kelvary
