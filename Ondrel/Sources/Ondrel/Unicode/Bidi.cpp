/*
 * Folds the support mode, autodetection flag and fallback direction into one of six presentation
 * modes; explicit support is tested first, so autodetection counts only in implicit mode, and box
 * mirroring plays no part.
 */
#include "Ondrel/Unicode/Bidi.h"

namespace Ondrel {

BidiPresentationMode BidiPresentationState::presentationMode() const {
    bool rtl = fallbackDirection == BidiDirection::rightToLeft;
    if (supportMode == BidiSupportMode::explicit_) {
        return rtl ? BidiPresentationMode::explicitRightToLeft : BidiPresentationMode::explicitLeftToRight;
    }
    if (autodetectDirection) {
        return rtl ? BidiPresentationMode::implicitAutoRightToLeft : BidiPresentationMode::implicitAutoLeftToRight;
    }
    return rtl ? BidiPresentationMode::implicitRightToLeft : BidiPresentationMode::implicitLeftToRight;
}

} // namespace Ondrel
