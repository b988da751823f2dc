#pragma once

// Moves the pixels of a framebuffer up or down by whole rows within it. A blit may not read and write
// overlapping parts of one framebuffer, so the rows go in strips no higher than the distance, each read
// before a later strip writes over it: every pixel is copied once, with no scratch image. Needs the
// context of the framebuffer current.

class QOpenGLFunctions_3_3_Core;

namespace Ondrel {

// Moves the pixels of `framebuffer`, `width` by `height`, `dy` rows up (y growing upward; down when
// negative). The rows it uncovers keep what they held. False when nothing could be moved. Leaves
// `framebuffer` bound and the scissor test off.
bool moveFramebufferRows(QOpenGLFunctions_3_3_Core& gl, unsigned framebuffer, int width, int height, int dy);

} // namespace Ondrel
