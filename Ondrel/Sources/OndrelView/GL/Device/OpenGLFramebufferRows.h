#pragma once

// Makes a framebuffer that draws into a texture of its own, moves the pixels of one up or down by whole rows
// within it, and reads rows of one back into a picture in memory. A blit may not read and write overlapping parts of one framebuffer, so the rows go in
// strips no higher than the distance, each read before a later strip writes over it: every pixel is copied
// once, with no scratch image. Needs the context of the framebuffer current.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

class QOpenGLFunctions_3_3_Core;

namespace Ondrel {

// Makes a `width` by `height` texture of RGBA8 pixels (`pixels`, rows bottom first, or undefined) and a
// framebuffer drawing into it, and leaves both bound. False when the framebuffer is incomplete; what was made
// is the caller's to delete either way.
bool makeTextureFramebuffer(QOpenGLFunctions_3_3_Core& gl, int width, int height, unsigned& texture,
                            unsigned& framebuffer, const void* pixels = nullptr);

// Moves the pixels of `framebuffer`, `width` by `height`, `dy` rows up (y growing upward; down when
// negative). The rows it uncovers keep what they held. False when nothing could be moved. Leaves
// `framebuffer` bound and the scissor test off.
bool moveFramebufferRows(QOpenGLFunctions_3_3_Core& gl, unsigned framebuffer, int width, int height, int dy);

// Sets the pixels [x0, x1) by [y0, y1) of an RGBA8 texture to one colour (channels from 0 to 1) by writing
// them, through `scratch`. For a few cells of a framebuffer's texture this costs less than a scissored clear
// on a driver that draws one as a quad of its own, its state saved and put back around it (Mesa's llvmpipe).
// Keeps the texture binding of the active unit.
void fillTextureArea(QOpenGLFunctions_3_3_Core& gl, unsigned texture, int x0, int y0, int x1, int y1, float red,
                     float green, float blue, float alpha, std::vector<uint32_t>& scratch);

// Reads rows of a framebuffer of RGBA8 pixels into a picture of the same size whose rows run top first, as a
// ring: the framebuffer's top row is the picture's row `top`. The framebuffer's rows run bottom first, so
// each row read has to land in the picture upside down. Where the driver can write the rows it reads top
// first (GL_MESA_pack_invert) every band is read straight into the picture's rows: the copy the read makes
// anyway turns them, where a turning blit would cost the GPU a pass over every pixel of the band (Mesa's
// llvmpipe: nearly a fifth of a full frame's raster time). Elsewhere a few rows are read into a buffer and
// copied row by row, and a taller band is first turned over by a blit into a strip texture of this reader, on
// the GPU, and read from there straight into the picture's rows, which spares the GUI thread a copy of every
// pixel. The strip is a quarter of the framebuffer high, and at least `turnedRows`.
class FramebufferReader {
public:
    // Rows [y0, y1) of `framebuffer`, `width` by `height` (y growing upward), into `picture`, `bytesPerLine`
    // apart (a multiple of four); of those rows at least the columns [x0, x1) (tall bands are read whole).
    // Leaves `framebuffer` bound. True when pixels were read: the read waited for every command before it.
    bool read(QOpenGLFunctions_3_3_Core& gl, unsigned framebuffer, int width, int height, int y0, int y1,
              uint8_t* picture, size_t bytesPerLine, int top, int x0 = 0,
              int x1 = std::numeric_limits<int>::max());
    // Deletes the strip texture; in the context it was made in.
    void release(QOpenGLFunctions_3_3_Core& gl);
    // Bands at least this high go through the strip where the driver cannot write rows top first.
    static constexpr int turnedRows = 128;
    // Off, bands take the buffer's or the strip's way even where the driver writes rows top first, as on
    // drivers that cannot (for tests).
    bool topFirstAllowed = true;

private:
    bool ensureStrip(QOpenGLFunctions_3_3_Core& gl, int width, int rows);
    // Whether the context's driver can write the rows it reads top first (GL_MESA_pack_invert); asked once.
    bool readsTopFirst();

    std::vector<uint32_t> band_;
    std::optional<bool> topFirst_;
    unsigned stripFramebuffer_ = 0;
    unsigned stripTexture_ = 0;
    int stripWidth_ = 0;
    int stripRows_ = 0;
};

} // namespace Ondrel
