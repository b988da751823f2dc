#include "OndrelView/GL/GLTerminalWidget.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QSurfaceFormat>

#include "OndrelView/GL/Device/GLShaderLibrary.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "OndrelView/GL/Device/OpenGLDevice.h"
#include "OndrelView/GL/Device/OpenGLPipelines.h"
#include "OndrelView/GL/Device/OpenGLFramebufferRows.h"
#include "OndrelView/View/TerminalView.h"
#include "OndrelView/Runtime/ViewClock.h"

namespace Ondrel {

namespace {

constexpr std::chrono::nanoseconds fenceCheckInterval{2'000'000};

QSurfaceFormat coreFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    return format;
}

bool isCore33(const QSurfaceFormat& format) {
    return format.renderableType() != QSurfaceFormat::OpenGLES && format.version() >= qMakePair(3, 3) &&
           format.profile() == QSurfaceFormat::CoreProfile;
}

// The fence of one frame, checked without waiting in the widget's context.
class OpenGLFence final : public GLFence {
public:
    OpenGLFence(GLTerminalWidget& widget, QOpenGLContext* context, QOpenGLFunctions_3_3_Core& gl, GLsync sync)
        : widget_(&widget), context_(context), gl_(gl), sync_(sync) {}
    ~OpenGLFence() override {
        if (sync_ && context_ && QOpenGLContext::currentContext() == context_) gl_.glDeleteSync(sync_);
    }

    bool isSignalled() override {
        if (!sync_ || !widget_ || !context_ || widget_->context() != context_) return true;
        if (QOpenGLContext::currentContext() != context_) widget_->makeCurrent();
        const GLenum state = gl_.glClientWaitSync(sync_, 0, 0);
        return state != GL_TIMEOUT_EXPIRED;
    }

private:
    QPointer<GLTerminalWidget> widget_;
    QPointer<QOpenGLContext> context_;
    QOpenGLFunctions_3_3_Core& gl_;
    GLsync sync_;
};

// The fence of a frame whose pixels were read back, which waited for it.
class CompletedFence final : public GLFence {
public:
    bool isSignalled() override { return true; }
};

} // namespace

GLResult<std::unique_ptr<GLRendererStack>> GLRendererStack::make(TerminalView& view) {
    auto stack = std::make_unique<GLRendererStack>();
    stack->device = OpenGLDevice::forCurrentContext();
    if (!stack->device) return GLError::make(GLError::Kind::deviceUnavailable);
    auto renderer = GLTerminalRenderer::make(*stack->device, view);
    if (!renderer.ok()) return renderer.error();
    stack->renderer = std::move(renderer.value());
    auto library = GLShaderLibrary::make(*stack->device);
    if (!library.ok()) return library.error();
    stack->library = std::move(library.value());
    auto pipelines = OpenGLPipelines::make(*stack->device, *stack->library);
    if (!pipelines.ok()) return pipelines.error();
    stack->pipelines = std::move(pipelines.value());
    stack->renderer->setCellGridUse(GLTerminalRenderer::CellGridUse::forSmallCells);
    return stack;
}

GLRendererStack::~GLRendererStack() = default;

std::optional<GLError> GLTerminalWidget::probe(TerminalView& view) {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
        QOpenGLContext::openGLModuleType() != QOpenGLContext::LibGL) {
        return GLError::make(GLError::Kind::deviceUnavailable);
    }
    // What the probe depends on: once it succeeded for the same, every later view's probe would too. A probe
    // makes a context and a whole renderer, shaders compiled, atlases and all, for every view switched on.
    static std::string succeeded;
    const char* atlasMax = std::getenv("ONDREL_ATLAS_MAX");
    const std::string inputs = platform.toStdString() + '\n' + (atlasMax ? atlasMax : "-") + '\n' +
                               GLShaderLibrary::loadShaderSource().value_or(std::string());
    if (!succeeded.empty() && succeeded == inputs) return std::nullopt;
    QOpenGLContext context;
    context.setFormat(coreFormat());
    // Qt may hand out an older or a compatibility context without failing.
    if (!context.create() || !isCore33(context.format())) return GLError::make(GLError::Kind::deviceUnavailable);
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return GLError::make(GLError::Kind::deviceUnavailable);
    std::optional<GLError> error;
    {
        auto made = GLRendererStack::make(view);
        if (!made.ok()) error = made.error();
    }
    context.doneCurrent();
    if (!error) succeeded = inputs;
    return error;
}

GLTerminalWidget::GLTerminalWidget(TerminalView& view) : QWidget(&view), view_(&view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Every pixel of the widget comes from its picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

GLTerminalWidget::~GLTerminalWidget() { releaseRenderer(); }

GLTerminalRenderer* GLTerminalWidget::renderer() const { return stack_ ? stack_->renderer.get() : nullptr; }

void GLTerminalWidget::makeCurrent() {
    if (!context_ || !surface_) return;
    // Frames leave the context current: binding it again each frame cost the driver more than a key's frame
    // does (an X round trip for the drawable).
    if (QOpenGLContext::currentContext() == context_.get() && context_->surface() == surface_.get()) return;
    context_->makeCurrent(surface_.get());
}

void GLTerminalWidget::doneCurrent() {
    if (context_ && QOpenGLContext::currentContext() == context_.get()) context_->doneCurrent();
}

bool GLTerminalWidget::ensureRenderer() {
    if (!view_ || failed_) return false;
    if (stack_ && contextWindow_ == window()) return true;
    releaseRenderer();
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(coreFormat());
    surface_ = std::make_unique<QOffscreenSurface>();
    std::optional<GLError> error;
    if (!context_->create() || !isCore33(context_->format())) {
        error = GLError::make(GLError::Kind::deviceUnavailable);
    } else {
        surface_->setFormat(context_->format());
        surface_->create();
        if (!surface_->isValid() || !context_->makeCurrent(surface_.get())) error = GLError::make(GLError::Kind::deviceUnavailable);
    }
    if (!error) {
        auto made = GLRendererStack::make(*view_);
        if (made.ok()) {
            stack_ = std::move(made.value());
        } else {
            error = made.error();
        }
    }
    if (error) {
        failed_ = true;
        releaseRenderer();
        // The view removes this widget; not from inside a frame of its own.
        QMetaObject::invokeMethod(
            view_,
            [view = view_, error = *error] {
                if (view) view->disableGLRendererAfterRebindFailure(error);
            },
            Qt::QueuedConnection);
        return false;
    }
    contextWindow_ = window();
    pixelsKept_ = false;
    stack_->renderer->onDisplayRequest = [this] { requestFrame(); };
    initializations_++;
    return true;
}

void GLTerminalWidget::releaseRenderer() {
    fenceTimer_.reset();
    if (context_ && surface_ && context_->makeCurrent(surface_.get())) {
        releaseScaledTarget();
        releaseFramebuffer();
        stack_.reset();
        context_->doneCurrent();
    }
    stack_.reset();
    scaledFramebuffer_ = scaledTexture_ = framebuffer_ = framebufferTexture_ = 0;
    // Its strip went with the context.
    reader_ = FramebufferReader();
    scaledWidth_ = scaledHeight_ = 0;
    framebufferSize_ = QSize();
    pixelsKept_ = false;
    context_.reset();
    surface_.reset();
}

void GLTerminalWidget::releaseScaledTarget() {
    if (!stack_) return;
    QOpenGLFunctions_3_3_Core& gl = stack_->device->gl();
    if (scaledFramebuffer_) gl.glDeleteFramebuffers(1, &scaledFramebuffer_);
    if (scaledTexture_) gl.glDeleteTextures(1, &scaledTexture_);
    scaledFramebuffer_ = scaledTexture_ = 0;
    scaledWidth_ = scaledHeight_ = 0;
}

void GLTerminalWidget::releaseFramebuffer() {
    if (!stack_) return;
    QOpenGLFunctions_3_3_Core& gl = stack_->device->gl();
    if (framebuffer_) gl.glDeleteFramebuffers(1, &framebuffer_);
    if (framebufferTexture_) gl.glDeleteTextures(1, &framebufferTexture_);
    reader_.release(gl);
    framebuffer_ = framebufferTexture_ = 0;
    framebufferSize_ = QSize();
}

void GLTerminalWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A pane that is not shown is laid out at no width and back as it shows again: the framebuffer and the
    // picture stay for the size they were made for, and a frame of another size makes them anew.
    if (!event->size().isEmpty()) requestFrame();
}

void GLTerminalWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again after a move to another window: the renderer is made anew for it.
    if (std::exchange(frameWanted_, false) || !pixelsKept_ || (stack_ && contextWindow_ != window())) requestFrame();
}

void GLTerminalWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden view draws nothing until it is shown again, so what holds its pixels goes: the framebuffer, the
    // read-back's strip and the picture, at a window's size most of what a terminal in a tab nobody looks at
    // would keep. Shown again, its first frame draws every row.
    if (!stack_ || !context_ || !surface_ || !context_->makeCurrent(surface_.get())) return;
    releaseScaledTarget();
    releaseFramebuffer();
    picture_ = QImage();
    pictureTop_ = 0;
    pixelsKept_ = false;
    // The driver keeps the textures it last drew into until it draws into another framebuffer: a clear of the
    // surface's own lets them go.
    QOpenGLFunctions_3_3_Core& gl = stack_->device->gl();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, context_->defaultFramebufferObject());
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return;
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glFinish();
}

void GLTerminalWidget::paintEvent(QPaintEvent* event) {
    // A frame asked for and not drawn yet comes first, so what is shown is never older than what was asked.
    if (frameQueued_ && !frameWanted_) {
        drawFrame();
        if (!event->rect().contains(lastFrameArea_)) update(lastFrameArea_);
    }
    if (picture_.isNull()) return;
    QPainter painter(this);
    // The framebuffer's pixels stand as they are, as the window showed a GPU texture under its widgets.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect area = event->rect();
    const double ratio = picture_.devicePixelRatio();
    const int height = picture_.height();
    // The area's device pixel rows, top first, in at most two pieces of the picture's ring.
    const double top = area.y() * ratio;
    const double bottom = std::min(double(height), (area.y() + area.height()) * ratio);
    for (double from = top; from < bottom;) {
        const int stored = (pictureTop_ + int(std::floor(from))) % height;
        const double offset = from - std::floor(from);
        const double to = std::min(bottom, from + double(height - stored) - offset);
        const QRectF source(area.x() * ratio, stored + offset, area.width() * ratio, to - from);
        const QRectF target(area.x(), from / ratio, area.width(), (to - from) / ratio);
        painter.drawImage(target, picture_, source);
        from = to;
    }
}

void GLTerminalWidget::requestFrame() {
    if (frameQueued_) return;
    frameQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (frameQueued_) drawFrameNow();
        },
        Qt::QueuedConnection);
}

void GLTerminalWidget::drawFrame() {
    frameQueued_ = false;
    lastFrameArea_ = QRect();
    if (!isVisible() || width() < 1 || height() < 1) {
        frameWanted_ = true;
        return;
    }
    if (!ensureRenderer()) return;
    makeCurrent();
    changedY0_ = changedY1_ = changedX0_ = changedX1_ = movedBy_ = 0;
    const int64_t before = stack_->renderer->framesDrawn();
    stack_->renderer->draw(*this);
    if (stack_->renderer->framesDrawn() == before || changedY1_ <= changedY0_ || changedX1_ <= changedX0_ ||
        picture_.isNull()) {
        return;
    }
    // The widget's area of the pixels read back, whole pixels outward.
    const double ratio = picture_.devicePixelRatio();
    const int height = picture_.height();
    int top = movedBy_ ? 0 : height - changedY1_;
    int bottom = movedBy_ ? height : height - changedY0_;
    const int left = int(std::floor(changedX0_ / ratio));
    const int right = changedX1_ >= picture_.width() ? width() : int(std::ceil(changedX1_ / ratio));
    lastFrameArea_ = QRect(QPoint(left, int(std::floor(top / ratio))),
                           QPoint(right - 1, int(std::ceil(bottom / ratio)) - 1)) &
                     rect();
}

void GLTerminalWidget::drawFrameNow() {
    drawFrame();
    if (!lastFrameArea_.isEmpty()) update(lastFrameArea_);
}

void GLTerminalWidget::showFrameNow() {
    drawFrame();
    if (!lastFrameArea_.isEmpty()) repaint(lastFrameArea_);
}

void GLTerminalWidget::finishFrame() {
    if (!stack_ || !context_) return;
    makeCurrent();
    stack_->device->gl().glFinish();
    stack_->renderer->pollFrameCompletion(*this);
}

bool GLTerminalWidget::prepareDrawable(double scale) {
    if (!stack_) return false;
    const double ratio = devicePixelRatioF();
    const int deviceWidth = int(this->width() * ratio);
    const int deviceHeight = int(this->height() * ratio);
    if (deviceWidth < 1 || deviceHeight < 1) return false;
    QOpenGLFunctions_3_3_Core& gl = stack_->device->gl();
    if (!framebuffer_ || framebufferSize_ != QSize(deviceWidth, deviceHeight)) {
        releaseFramebuffer();
        pixelsKept_ = false;
        if (!makeTextureFramebuffer(gl, deviceWidth, deviceHeight, framebufferTexture_, framebuffer_)) {
            releaseFramebuffer();
            return false;
        }
        framebufferSize_ = QSize(deviceWidth, deviceHeight);
        picture_ = QImage(framebufferSize_, QImage::Format_RGBA8888_Premultiplied);
        picture_.setDevicePixelRatio(ratio);
        picture_.fill(Qt::transparent);
        pictureTop_ = 0;
    }
    const bool scaled = std::abs(scale - ratio) > 1e-6;
    if (scaled != drawingScaled_) pixelsKept_ = false;
    drawingScaled_ = scaled;
    const int width = drawingScaled_ ? int(std::lround(this->width() * scale)) : deviceWidth;
    const int height = drawingScaled_ ? int(std::lround(this->height() * scale)) : deviceHeight;
    if (width < 1 || height < 1) return false;
    drawableSize_ = Float2{float(width), float(height)};
    if (!drawingScaled_) return true;
    if (scaledFramebuffer_ && scaledWidth_ == width && scaledHeight_ == height) return true;
    releaseScaledTarget();
    pixelsKept_ = false;
    const bool complete = makeTextureFramebuffer(gl, width, height, scaledTexture_, scaledFramebuffer_);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    if (!complete) {
        releaseScaledTarget();
        return false;
    }
    scaledWidth_ = width;
    scaledHeight_ = height;
    return true;
}

GLCommandEncoder* GLTerminalWidget::beginPass(Float4 clear, std::optional<GLBand> only) {
    if (!stack_) return nullptr;
    QOpenGLFunctions_3_3_Core& gl = stack_->device->gl();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, drawingScaled_ ? scaledFramebuffer_ : framebuffer_);
    gl.glViewport(0, 0, GLsizei(drawableSize_.x), GLsizei(drawableSize_.y));
    const int drawableWidth = int(drawableSize_.x);
    if (only) {
        const GLint y0 = GLint(std::floor(only->y0));
        const GLint y1 = GLint(std::ceil(only->y1));
        // Columns only where the drawable is the widget's framebuffer: a scaled one is resampled whole.
        const bool columns = !drawingScaled_ && only->x1 < float(drawableWidth);
        const GLint x0 = columns ? std::clamp(GLint(std::floor(only->x0)), 0, drawableWidth) : 0;
        const GLint x1 = columns ? std::clamp(GLint(std::ceil(only->x1)), x0, drawableWidth) : drawableWidth;
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glScissor(x0, y0, x1 - x0, y1 - y0);
        changedY0_ = std::max(0, y0);
        changedY1_ = std::min(int(drawableSize_.y), y1);
        changedX0_ = x0;
        changedX1_ = x1;
    } else {
        gl.glDisable(GL_SCISSOR_TEST);
        changedY0_ = 0;
        changedY1_ = int(drawableSize_.y);
        changedX0_ = 0;
        changedX1_ = drawableWidth;
    }
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_CULL_FACE);
    // The widget's picture is premultiplied colour.
    const Float4 premultiplied{clear.r * clear.a, clear.g * clear.a, clear.b * clear.a, clear.a};
    const int clearedPixels = (changedX1_ - changedX0_) * (changedY1_ - changedY0_);
    if (only && !drawingScaled_ && clearedPixels > 0 && clearedPixels <= uploadedClearPixels) {
        // A few cells' worth: written into the framebuffer's texture, cheaper than a scissored clear here.
        fillTextureArea(gl, framebufferTexture_, changedX0_, changedY0_, changedX1_, changedY1_, premultiplied.r,
                        premultiplied.g, premultiplied.b, premultiplied.a, clearPixels_);
    } else {
        gl.glClearColor(premultiplied.r, premultiplied.g, premultiplied.b, premultiplied.a);
        gl.glClear(GL_COLOR_BUFFER_BIT);
    }
    return stack_->pipelines.get();
}

bool GLTerminalWidget::movePixels(int dy) {
    if (!stack_ || !pixelsKept_) return false;
    const unsigned framebuffer = drawingScaled_ ? scaledFramebuffer_ : framebuffer_;
    if (!moveFramebufferRows(stack_->device->gl(), framebuffer, int(drawableSize_.x), int(drawableSize_.y), dy)) {
        return false;
    }
    movedBy_ = dy;
    return true;
}

void GLTerminalWidget::endPass() {
    if (!stack_) return;
    stack_->pipelines->unbind();
    stack_->device->gl().glDisable(GL_SCISSOR_TEST);
}

void GLTerminalWidget::present() {
    if (!stack_ || !drawingScaled_) return;
    QOpenGLFunctions_3_3_Core& gl = stack_->device->gl();
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, scaledFramebuffer_);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
    gl.glBlitFramebuffer(0, 0, scaledWidth_, scaledHeight_, 0, 0, framebufferSize_.width(), framebufferSize_.height(),
                         GL_COLOR_BUFFER_BIT, GL_LINEAR);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // The blit resamples every row.
    changedY0_ = 0;
    changedY1_ = framebufferSize_.height();
    changedX0_ = 0;
    changedX1_ = framebufferSize_.width();
    movedBy_ = 0;
}

bool GLTerminalWidget::readBack(int x0, int x1, int y0, int y1) {
    if (picture_.isNull()) return false;
    return reader_.read(stack_->device->gl(), framebuffer_, framebufferSize_.width(), framebufferSize_.height(), y0,
                        y1, picture_.bits(), size_t(picture_.bytesPerLine()), pictureTop_, x0, x1);
}

std::unique_ptr<GLFence> GLTerminalWidget::commit() {
    if (!stack_) return nullptr;
    QOpenGLFunctions_3_3_Core& gl = stack_->device->gl();
    if (movedBy_ != 0 && !drawingScaled_ && !picture_.isNull()) {
        // The picture's rows move as the framebuffer's did by turning its ring (y grows downward in it): a
        // move up shows from further down. The rows uncovered are among those drawn.
        const int height = picture_.height();
        pictureTop_ = ((pictureTop_ + movedBy_) % height + height) % height;
    }
    // A move turned every row: they are read whole.
    if (movedBy_ != 0) {
        changedX0_ = 0;
        changedX1_ = framebufferSize_.width();
    }
    const bool read = readBack(changedX0_, changedX1_, changedY0_, changedY1_);
    pixelsKept_ = true;
    std::unique_ptr<GLFence> fence;
    if (read) {
        // A read into memory returns once everything before it is done: the frame is complete already, and a
        // fence with its flush would cost the driver a sync object and the next frame a wait on it.
        fence = std::make_unique<CompletedFence>();
    } else {
        fence = std::make_unique<OpenGLFence>(*this, context_.get(), gl,
                                              gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
        // The context stays current after the frame, which no longer submits what it holds: the fence must
        // reach the driver to be signalled.
        gl.glFlush();
    }
    if (fenceFactory) fence = fenceFactory(std::move(fence));
    return fence;
}

void GLTerminalWidget::scheduleFenceCheck() {
    if (!view_) return;
    if (!fenceTimer_) fenceTimer_ = view_->viewClock()->makeTimer(false, [this] { checkFence(); });
    if (!fenceTimer_->isActive()) fenceTimer_->start(fenceCheckInterval);
}

void GLTerminalWidget::checkFence() {
    if (!stack_) return;
    makeCurrent();
    const bool done = stack_->renderer->pollFrameCompletion(*this);
    if (!done && fenceTimer_) fenceTimer_->start(fenceCheckInterval);
}

} // namespace Ondrel
