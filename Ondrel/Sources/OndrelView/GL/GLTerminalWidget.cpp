#include "OndrelView/GL/GLTerminalWidget.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <cmath>
#include <utility>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QResizeEvent>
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

GLTerminalWidget::GLTerminalWidget(TerminalView& view) : QOpenGLWidget(&view), view_(&view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setFormat(coreFormat());
    // Whenever Qt makes the framebuffer anew: for a resize, a context or a change of the screen's pixel ratio.
    connect(this, &QOpenGLWidget::resized, this, [this] {
        const double ratio = devicePixelRatioF();
        framebufferSize_ = QSize(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
        pixelsKept_ = false;
    });
}

GLTerminalWidget::~GLTerminalWidget() {
    releaseRenderer();
    // The base class destroys the context after this object is gone; nothing may reach it then.
    if (QOpenGLContext* current = context()) disconnect(current, nullptr, this, nullptr);
}

GLTerminalRenderer* GLTerminalWidget::renderer() const { return stack_ ? stack_->renderer.get() : nullptr; }

void GLTerminalWidget::initializeGL() {
    if (!view_) return;
    auto made = GLRendererStack::make(*view_);
    if (!made.ok()) {
        // The view removes this widget; not from inside its own initialisation.
        QMetaObject::invokeMethod(
            view_,
            [view = view_, error = made.error()] {
                if (view) view->disableGLRendererAfterRebindFailure(error);
            },
            Qt::QueuedConnection);
        return;
    }
    stack_ = std::move(made.value());
    pixelsKept_ = false;
    stack_->renderer->onDisplayRequest = [this] { requestFrame(); };
    initializations_++;
    // Qt drops the context when the widget moves to another window and calls initializeGL again.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &GLTerminalWidget::releaseRenderer,
            Qt::DirectConnection);
}

void GLTerminalWidget::resizeGL(int, int) { pixelsKept_ = false; }

void GLTerminalWidget::resizeEvent(QResizeEvent* event) {
    const double ratio = devicePixelRatioF();
    const QSize device(int(std::lround(event->size().width() * ratio)), int(std::lround(event->size().height() * ratio)));
    if (event->size().isEmpty() || (context() && device == framebufferSize_)) return;
    QOpenGLWidget::resizeEvent(event);
}

void GLTerminalWidget::paintGL() {
    // A frame drawn by `drawFrameNow` is already in the framebuffer: Qt only shows it.
    if (std::exchange(frameReady_, false)) return;
    if (stack_) stack_->renderer->draw(*this);
}

void GLTerminalWidget::requestFrame() {
    frameReady_ = false;
    QWidget::update();
}

void GLTerminalWidget::drawFrameNow() {
    if (!stack_ || !context() || !isVisible()) return;
    makeCurrent();
    const int64_t before = stack_->renderer->framesDrawn();
    stack_->renderer->draw(*this);
    doneCurrent();
    if (stack_->renderer->framesDrawn() == before) return;
    frameReady_ = true;
    QWidget::update();
}

void GLTerminalWidget::finishFrame() {
    if (!stack_ || !context()) return;
    makeCurrent();
    stack_->device->gl().glFinish();
    stack_->renderer->pollFrameCompletion(*this);
    doneCurrent();
}

void GLTerminalWidget::releaseRenderer() {
    fenceTimer_.reset();
    if (!stack_ && !scaledFramebuffer_) return;
    if (!context()) {
        stack_.reset();
        return;
    }
    makeCurrent();
    releaseScaledTarget();
    stack_.reset();
    doneCurrent();
}

void GLTerminalWidget::releaseScaledTarget() {
    if (!stack_) return;
    QOpenGLFunctions_3_3_Core& gl = stack_->device->gl();
    if (scaledFramebuffer_) gl.glDeleteFramebuffers(1, &scaledFramebuffer_);
    if (scaledTexture_) gl.glDeleteTextures(1, &scaledTexture_);
    scaledFramebuffer_ = scaledTexture_ = 0;
    scaledWidth_ = scaledHeight_ = 0;
}

bool GLTerminalWidget::prepareDrawable(double scale) {
    if (!stack_) return false;
    const double ratio = devicePixelRatioF();
    const bool scaled = std::abs(scale - ratio) > 1e-6;
    if (scaled != drawingScaled_) pixelsKept_ = false;
    drawingScaled_ = scaled;
    const int width = drawingScaled_ ? int(std::lround(this->width() * scale)) : int(this->width() * ratio);
    const int height = drawingScaled_ ? int(std::lround(this->height() * scale)) : int(this->height() * ratio);
    if (width < 1 || height < 1) return false;
    drawableSize_ = Float2{float(width), float(height)};
    if (!drawingScaled_) return true;
    if (scaledFramebuffer_ && scaledWidth_ == width && scaledHeight_ == height) return true;
    releaseScaledTarget();
    pixelsKept_ = false;
    QOpenGLFunctions_3_3_Core& gl = stack_->device->gl();
    gl.glGenTextures(1, &scaledTexture_);
    gl.glBindTexture(GL_TEXTURE_2D, scaledTexture_);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glGenFramebuffers(1, &scaledFramebuffer_);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, scaledFramebuffer_);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, scaledTexture_, 0);
    const bool complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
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
    gl.glBindFramebuffer(GL_FRAMEBUFFER, drawingScaled_ ? scaledFramebuffer_ : defaultFramebufferObject());
    gl.glViewport(0, 0, GLsizei(drawableSize_.x), GLsizei(drawableSize_.y));
    if (only) {
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glScissor(0, GLint(std::floor(only->y0)), GLsizei(drawableSize_.x),
                     GLsizei(std::ceil(only->y1) - std::floor(only->y0)));
    } else {
        gl.glDisable(GL_SCISSOR_TEST);
    }
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_CULL_FACE);
    // The widget's picture is composed as premultiplied colour.
    gl.glClearColor(clear.r * clear.a, clear.g * clear.a, clear.b * clear.a, clear.a);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    return stack_->pipelines.get();
}

bool GLTerminalWidget::movePixels(int dy) {
    if (!stack_ || !pixelsKept_) return false;
    const unsigned framebuffer = drawingScaled_ ? scaledFramebuffer_ : defaultFramebufferObject();
    return moveFramebufferRows(stack_->device->gl(), framebuffer, int(drawableSize_.x), int(drawableSize_.y), dy);
}

void GLTerminalWidget::endPass() {
    if (!stack_) return;
    stack_->pipelines->unbind();
    stack_->device->gl().glDisable(GL_SCISSOR_TEST);
}

void GLTerminalWidget::present() {
    if (!stack_ || !drawingScaled_) return;
    QOpenGLFunctions_3_3_Core& gl = stack_->device->gl();
    const double ratio = devicePixelRatioF();
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, scaledFramebuffer_);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
    gl.glBlitFramebuffer(0, 0, scaledWidth_, scaledHeight_, 0, 0, int(width() * ratio), int(height() * ratio),
                         GL_COLOR_BUFFER_BIT, GL_LINEAR);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
}

std::unique_ptr<GLFence> GLTerminalWidget::commit() {
    if (!stack_) return nullptr;
    QOpenGLFunctions_3_3_Core& gl = stack_->device->gl();
    gl.glFlush();
    pixelsKept_ = true;
    std::unique_ptr<GLFence> fence =
        std::make_unique<OpenGLFence>(*this, context(), gl, gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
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
    doneCurrent();
    if (!done && fenceTimer_) fenceTimer_->start(fenceCheckInterval);
}

} // namespace Ondrel
