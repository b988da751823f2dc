#include "OndrelView/GL/Device/OpenGLFramebufferRows.h"

#include <algorithm>
#include <cstdlib>

#include <QOpenGLFunctions_3_3_Core>

namespace Ondrel {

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

} // namespace Ondrel
