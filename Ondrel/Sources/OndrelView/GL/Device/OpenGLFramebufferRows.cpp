#include "OndrelView/GL/Device/OpenGLFramebufferRows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

namespace Ondrel {

namespace {

// GL_MESA_pack_invert: glReadPixels writes the rows top first.
constexpr GLenum packInvert = 0x8758;

} // namespace

bool makeTextureFramebuffer(QOpenGLFunctions_3_3_Core& gl, int width, int height, unsigned& texture,
                            unsigned& framebuffer, const void* pixels) {
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void fillTextureArea(QOpenGLFunctions_3_3_Core& gl, unsigned texture, int x0, int y0, int x1, int y1, float red,
                     float green, float blue, float alpha, std::vector<uint32_t>& scratch) {
    if (x1 <= x0 || y1 <= y0) return;
    const auto unit = [](float channel) { return uint32_t(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255.0f)); };
    const uint32_t pixel = unit(red) | unit(green) << 8 | unit(blue) << 16 | unit(alpha) << 24;
    scratch.assign(size_t(x1 - x0) * size_t(y1 - y0), pixel);
    GLint bound = 0;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, scratch.data());
    gl.glBindTexture(GL_TEXTURE_2D, GLuint(bound));
}

bool moveFramebufferRows(QOpenGLFunctions_3_3_Core& gl, unsigned framebuffer, int width, int height, int dy) {
    if (dy == 0) return true;
    const int distance = std::abs(dy);
    const int kept = height - distance;
    if (width < 1 || kept < 1) return false;
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    // Moving up, the top strip goes first (its rows are read before the strip below is written onto them);
    // moving down, the bottom one.
    for (int done = 0; done < kept; done += distance) {
        const int rows = std::min(distance, kept - done);
        const int from = dy > 0 ? kept - done - rows : distance + done;
        const int to = from + dy;
        gl.glBlitFramebuffer(0, from, width, from + rows, 0, to, width, to + rows, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    return true;
}

bool FramebufferReader::ensureStrip(QOpenGLFunctions_3_3_Core& gl, int width, int rows) {
    if (stripFramebuffer_ && stripWidth_ == width && stripRows_ == rows) return true;
    release(gl);
    if (!makeTextureFramebuffer(gl, width, rows, stripTexture_, stripFramebuffer_)) {
        release(gl);
        return false;
    }
    stripWidth_ = width;
    stripRows_ = rows;
    return true;
}

bool FramebufferReader::readsTopFirst() {
    if (!topFirst_) {
        const QOpenGLContext* context = QOpenGLContext::currentContext();
        topFirst_ = context && context->hasExtension(QByteArrayLiteral("GL_MESA_pack_invert"));
    }
    return topFirstAllowed && *topFirst_;
}

void FramebufferReader::release(QOpenGLFunctions_3_3_Core& gl) {
    topFirst_.reset();
    if (stripFramebuffer_) gl.glDeleteFramebuffers(1, &stripFramebuffer_);
    if (stripTexture_) gl.glDeleteTextures(1, &stripTexture_);
    stripFramebuffer_ = stripTexture_ = 0;
    stripWidth_ = stripRows_ = 0;
}

bool FramebufferReader::read(QOpenGLFunctions_3_3_Core& gl, unsigned framebuffer, int width, int height, int y0,
                             int y1, uint8_t* picture, size_t bytesPerLine, int top, int x0, int x1) {
    y0 = std::clamp(y0, 0, height);
    y1 = std::clamp(y1, 0, height);
    x0 = std::clamp(x0, 0, width);
    x1 = std::clamp(x1, x0, width);
    if (y1 <= y0 || x1 <= x0 || width < 1 || !picture) return false;
    // The picture's row of framebuffer row `y`.
    const auto rowOf = [&](int y) { return (top + height - 1 - y) % height; };
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glDisable(GL_SCISSOR_TEST);
    // The band from its top row down, in spans of at most `limit` rows that land in picture rows following one
    // another (the ring's end splits a span): `readSpan(lowest framebuffer row, rows, first picture row)`.
    const auto topDown = [&](int limit, const auto& readSpan) {
        gl.glPixelStorei(GL_PACK_ROW_LENGTH, GLint(bytesPerLine / 4));
        for (int upper = y1; upper > y0;) {
            const int first = rowOf(upper - 1);
            const int rows = std::min({limit, upper - y0, height - first});
            readSpan(upper - rows, rows, picture + bytesPerLine * size_t(first));
            upper -= rows;
        }
        gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    };
    const int stripRows = std::max(turnedRows, (height + 3) / 4);
    if (y1 - y0 >= turnedRows && !readsTopFirst() && ensureStrip(gl, width, std::min(stripRows, height))) {
        // Each span is turned over into the strip, so that its first row in memory is its top one.
        topDown(stripRows_, [&](int lower, int rows, uint8_t* into) {
            gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
            gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, stripFramebuffer_);
            gl.glBlitFramebuffer(0, lower, width, lower + rows, 0, rows, width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, stripFramebuffer_);
            gl.glReadPixels(0, 0, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, into);
        });
        return true;
    }
    if (readsTopFirst()) {
        // The driver writes the rows top first, straight into the picture's rows.
        gl.glPixelStorei(packInvert, GL_TRUE);
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        topDown(height, [&](int lower, int rows, uint8_t* into) {
            gl.glReadPixels(x0, lower, x1 - x0, rows, GL_RGBA, GL_UNSIGNED_BYTE, into + size_t(x0) * 4);
        });
        gl.glPixelStorei(packInvert, GL_FALSE);
        return true;
    }
    const int rows = y1 - y0;
    const int columns = x1 - x0;
    band_.resize(size_t(columns) * size_t(rows));
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    // The framebuffer's own layout, copied as it is: the painter's conversion of the band it paints costs
    // less than the driver's of every row read.
    gl.glReadPixels(x0, y0, columns, rows, GL_RGBA, GL_UNSIGNED_BYTE, band_.data());
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    for (int i = 0; i < rows; i++) {
        std::memcpy(picture + bytesPerLine * size_t(rowOf(y0 + i)) + size_t(x0) * 4,
                    band_.data() + size_t(i) * size_t(columns), size_t(columns) * 4);
    }
    return true;
}

} // namespace Ondrel
