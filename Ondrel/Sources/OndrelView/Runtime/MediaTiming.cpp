/*
 * Maps animation progress through fixed easing curves and folds elapsed time into a back-and-forth
 * phase.
 */
#include "OndrelView/Runtime/MediaTiming.h"

#include <algorithm>

#include <QEasingCurve>
#include <QPointF>

namespace Ondrel::MediaTiming {

namespace {

QEasingCurve bezier(QPointF c1, QPointF c2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The spline starts at (0, 0) by itself, so one segment ending at (1, 1) covers the whole
    // range.
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

}  // namespace

double easeIn(double progress) {
    static const QEasingCurve curve = bezier(QPointF(0.42, 0), QPointF(1, 1));
    return curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
}

double easeInEaseOut(double progress) {
    static const QEasingCurve curve = bezier(QPointF(0.42, 0), QPointF(0.58, 1));
    return curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
}

double autoReversingProgress(uint64_t elapsedNs, uint64_t durationNs) {
    if (durationNs == 0) return 0;
    // With a duration of 1200 and 2000 elapsed, the phase is 2000, past the turn, so forward is
    // 400 and the result one third.
    const uint64_t phase = elapsedNs % (2 * durationNs);
    const uint64_t forward = phase <= durationNs ? phase : 2 * durationNs - phase;
    return double(forward) / double(durationNs);
}

}  // namespace Ondrel::MediaTiming
