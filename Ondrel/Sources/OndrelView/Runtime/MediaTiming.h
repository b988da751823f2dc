#pragma once

// The two timing curves the view's animations use, as cubic Bézier curves over progress 0 ... 1: ease-in
// (0.42, 0, 1, 1) for the caret's fade and ease-in-ease-out (0.42, 0, 0.58, 1) for the progress bar.
// Also the phase of an auto-reversing, endlessly repeating animation.

#include <cstdint>

namespace Ondrel::MediaTiming {

double easeIn(double progress);
double easeInEaseOut(double progress);

// Progress 0 ... 1 ... 0 of an animation that runs forward over `durationNs`, back over the same time, and
// repeats, `elapsedNs` after it started.
double autoReversingProgress(uint64_t elapsedNs, uint64_t durationNs);

}  // namespace Ondrel::MediaTiming
