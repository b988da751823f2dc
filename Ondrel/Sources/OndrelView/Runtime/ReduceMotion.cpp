/*
 * Keeps one process-wide flag, stored before the signal goes out so that listeners read the new
 * value.
 */
#include "OndrelView/Runtime/ReduceMotion.h"

namespace Ondrel {

ReduceMotion& ReduceMotion::shared() {
    static ReduceMotion instance;
    return instance;
}

void ReduceMotion::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Q_EMIT changed(enabled);
}

}  // namespace Ondrel
