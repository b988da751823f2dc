// The view's side of the OpenGL renderer: switching it on (after a probe, so a failure leaves the view as it
// was) and off, the fallback when a new context cannot be set up, the scale frames are drawn at, coalesced
// frame requests, and the rows and cursor a display hands to the next frame.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/View/TerminalView.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <QtGlobal>

#include "OndrelView/Overlays/CaretView.h"
#include "OndrelView/GL/GLTerminalWidget.h"

namespace Ondrel {

namespace {

bool openGLRequestedByEnvironment() {
    static const bool requested = [] {
        const char* value = std::getenv("ONDREL_RENDERER");
        return value && std::strcmp(value, "opengl") == 0;
    }();
    return requested;
}

} // namespace

std::optional<GLError> TerminalView::setUseGL(bool enabled) {
    if (enabled == useGLRenderer_) return std::nullopt;
    if (auto error = updateGLRenderer(enabled)) return error;
    useGLRenderer_ = enabled;
    return std::nullopt;
}

std::optional<GLError> TerminalView::updateGLRenderer(bool enabled) {
    if (!enabled) {
        removeGLView();
        updateCursorPosition();
        update();
        return std::nullopt;
    }
    if (glView_) return std::nullopt;
    if (auto error = GLTerminalWidget::probe(*this)) return error;
    glView_ = new GLTerminalWidget(*this);
    glView_->setGeometry(rect());
    // Below the scroller and every overlay.
    glView_->lower();
    if (caretView_) {
        caretView_->updateAnimation(false);
        caretView_->hide();
    }
    lastRenderedCursor_.reset();
    glView_->show();
    glView_->requestFrame();
    return std::nullopt;
}

void TerminalView::removeGLView() {
    delete glView_;
    glView_ = nullptr;
    glDisplayTimer_.reset();
    pendingGLDisplay_ = false;
    glDirtyRange_.reset();
    if (caretView_) caretView_->updateCursorStyle();
}

void TerminalView::disableGLRendererAfterRebindFailure(const GLError& error) {
    qWarning("Ondrel: OpenGL renderer rebind failed; falling back to QPainter: %s", error.description().c_str());
    removeGLView();
    useGLRenderer_ = false;
    updateCursorPosition();
    update();
}

void TerminalView::applyRendererChoice() {
    if (rendererChoiceApplied_) return;
    rendererChoiceApplied_ = true;
    if (!openGLRequestedByEnvironment()) return;
    if (auto error = setUseGL(true)) {
        qWarning("Ondrel: OpenGL renderer unavailable; drawing with QPainter: %s", error->description().c_str());
    }
}

void TerminalView::drawGLFrameNow() {
    if (useGLRenderer_ && glView_) glView_->drawFrameNow();
}

void TerminalView::setGLScaleFactorOverride(std::optional<double> scale) {
    const bool changed = scale.has_value() != glScaleFactorOverride_.has_value() ||
                         (scale && !(*scale == *glScaleFactorOverride_));
    glScaleFactorOverride_ = scale;
    if (changed && useGLRenderer_ && glView_) glView_->requestFrame();
}

double TerminalView::glRenderingScaleFactor() const {
    const double scale = glScaleFactorOverride_ ? *glScaleFactorOverride_ : backingScale();
    return scale >= 1 ? scale : 1.0;
}

void TerminalView::queueGLDisplay() {
    if (!glView_ || pendingGLDisplay_) return;
    pendingGLDisplay_ = true;
    if (!glDisplayTimer_) {
        glDisplayTimer_ = viewClock_->makeTimer(false, [this] {
            pendingGLDisplay_ = false;
            if (glView_) glView_->requestFrame();
        });
    }
    glDisplayTimer_->start(viewFrameInterval);
}

void TerminalView::markVisibleGLRowsDirty() {
    Buffer& buffer = terminal_->getBuffer();
    const int64_t last = std::min(buffer.yDisp() + buffer.rows() - 1, buffer.lines().count() - 1);
    if (buffer.lines().count() > 0 && last >= buffer.yDisp()) addGLDirtyRows(buffer.yDisp(), last);
}

void TerminalView::glDisplayStep(const std::optional<std::pair<int64_t, int64_t>>& widenedRows) {
    if (widenedRows) {
        addGLDirtyRows(widenedRows->first, widenedRows->second);
    } else {
        markVisibleGLRowsDirty();
    }
    Buffer& buffer = terminal_->getBuffer();
    lastRenderedCursor_ = std::tuple{buffer.x(), buffer.yBase() + buffer.y(), terminal_->cursorHidden};
    // As with the painter: the echo of a key is drawn and shown in the key's turn of the event loop.
    if (std::exchange(paintNextDisplayNow_, false) && glView_->isVisible()) {
        glView_->showFrameNow();
        settleBackingStoreSoon(glView_->lastFrameArea());
    } else {
        glView_->requestFrame();
    }
}

} // namespace Ondrel
