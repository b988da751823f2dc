/*
 * Links the programs that draw text, colours and the cell grid, and issues their draws. For
 * records the order is setPipeline, then setViewport and setVertexBuffer, then a draw, since the
 * later calls act on the program in use. setVertexBuffer decides whether cell records are fetched
 * by the shader from a buffer texture or fed as instanced attributes, and the draws follow that
 * choice. drawCellGrid brings its own program and vertex array and takes only the stored viewport
 * from the earlier calls. Texture unit 0 holds the atlas, unit 1 the records and unit 2 the grid's
 * cells.
 */
#include "OndrelView/GL/Device/OpenGLPipelines.h"

#include <cstddef>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include "OndrelView/GL/GLCellGrid.h"
#include "OndrelView/GL/GLRecords.h"
#include "OndrelView/GL/Device/GLShaderLibrary.h"
#include "OndrelView/GL/Device/OpenGLDevice.h"

namespace Ondrel {

namespace {

// One vertex input: a number of floats and their byte offset within the record.
struct Attribute {
    int components;
    uintptr_t offset;
};

// The stride is the size of one record in bytes. With perInstance set, the attributes advance once
// per quad instead of once per vertex.
struct Layout {
    int stride;
    bool perInstance;
    std::vector<Attribute> attributes;
};

// In the order of OpenGLPipelines::Format; an attribute's number is its place in the list.
const Layout& layoutOf(int format) {
    static const Layout layouts[] = {
        {sizeof(ColorCell), true,
         {{2, offsetof(ColorCell, position)}, {2, offsetof(ColorCell, size)}, {4, offsetof(ColorCell, color)}}},
        {sizeof(TextCell), true,
         {{2, offsetof(TextCell, position)},
          {2, offsetof(TextCell, size)},
          {2, offsetof(TextCell, texOrigin)},
          {2, offsetof(TextCell, texSize)},
          {4, offsetof(TextCell, color)}}},
        {sizeof(ColorVertex), false, {{2, offsetof(ColorVertex, position)}, {4, offsetof(ColorVertex, color)}}},
        {sizeof(GlyphVertex), false,
         {{2, offsetof(GlyphVertex, position)}, {2, offsetof(GlyphVertex, texCoord)}, {4, offsetof(GlyphVertex, color)}}},
    };
    return layouts[format];
}

} // namespace

// Each name is stored in the object as soon as it is made, so an early return lets the destructor
// delete what exists so far. The context has to be current.
GLResult<std::unique_ptr<OpenGLPipelines>> OpenGLPipelines::make(OpenGLDevice& device, const GLShaderLibrary& library) {
    struct Description {
        GLPipeline pipeline;
        const char* vertex;
        const char* fragment;
        bool premultiplied;
        Format format;
    };
    // In the order the pipelines are made.
    static const Description descriptions[] = {
        {GLPipeline::text, "terminal_text_vertex", "terminal_text_fragment", true, Format::glyphVertex},
        {GLPipeline::textGray, "terminal_text_vertex", "terminal_text_fragment_gray", true, Format::glyphVertex},
        {GLPipeline::cellText, "terminal_cell_text_vertex", "terminal_text_fragment", true, Format::textCell},
        {GLPipeline::cellTextGray, "terminal_cell_text_vertex", "terminal_text_fragment_gray", true, Format::textCell},
        {GLPipeline::color, "terminal_color_vertex", "terminal_color_fragment", false, Format::colorVertex},
        {GLPipeline::cellColor, "terminal_cell_color_vertex", "terminal_color_fragment", false, Format::colorCell},
    };
    QOpenGLFunctions_3_3_Core& gl = device.gl();
    std::unique_ptr<OpenGLPipelines> made(new OpenGLPipelines(device));
    const GLError failed = GLError::make(GLError::Kind::pipelineCreationFailed, "text/color/cell");
    for (const Description& d : descriptions) {
        const unsigned vertex = library.function(d.vertex);
        const unsigned fragment = library.function(d.fragment);
        if (vertex == 0 || fragment == 0) return failed;
        // The slot is chosen by the enumerator, so the order of the descriptions does not matter
        // to setPipeline.
        Pipeline& p = made->pipelines_[size_t(d.pipeline)];
        p.premultiplied = d.premultiplied;
        p.format = d.format;
        p.program = gl.glCreateProgram();
        if (p.program == 0) return failed;
        gl.glAttachShader(p.program, vertex);
        gl.glAttachShader(p.program, fragment);
        gl.glLinkProgram(p.program);
        GLint linked = GL_FALSE;
        gl.glGetProgramiv(p.program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) return failed;
        // A location is -1 when the linked program does not use that uniform, which is why the
        // setters test for a location of at least 0.
        p.viewport = gl.glGetUniformLocation(p.program, "u_viewport");
        p.texture = gl.glGetUniformLocation(p.program, "u_texture");
        p.records = gl.glGetUniformLocation(p.program, "u_records");
        p.fromRecords = gl.glGetUniformLocation(p.program, "u_fromRecords");
        p.firstRecord = gl.glGetUniformLocation(p.program, "u_firstRecord");
        p.asPoints = gl.glGetUniformLocation(p.program, "u_asPoints");
        gl.glGenVertexArrays(1, &p.vertexArray);
        if (p.vertexArray == 0) return failed;
    }
    const struct {
        CellGridPass pass;
        const char* fragment;
    } grids[] = {{CellGridPass::backgrounds, "terminal_grid_background_fragment"},
                 {CellGridPass::glyphs, "terminal_grid_glyph_fragment"}};
    for (const auto& d : grids) {
        const unsigned vertex = library.function("terminal_grid_vertex");
        const unsigned fragment = library.function(d.fragment);
        if (vertex == 0 || fragment == 0) return failed;
        GridProgram& p = made->gridPrograms_[size_t(d.pass)];
        p.program = gl.glCreateProgram();
        if (p.program == 0) return failed;
        gl.glAttachShader(p.program, vertex);
        gl.glAttachShader(p.program, fragment);
        gl.glLinkProgram(p.program);
        GLint linked = GL_FALSE;
        gl.glGetProgramiv(p.program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) return failed;
        p.viewport = gl.glGetUniformLocation(p.program, "u_viewport");
        p.areas = gl.glGetUniformLocation(p.program, "u_areas");
        p.cells = gl.glGetUniformLocation(p.program, "u_cells");
        p.texture = gl.glGetUniformLocation(p.program, "u_texture");
        p.grid = gl.glGetUniformLocation(p.program, "u_grid");
        p.lookup = gl.glGetUniformLocation(p.program, "u_lookup");
        p.reference = gl.glGetUniformLocation(p.program, "u_reference");
        p.referenceTop = gl.glGetUniformLocation(p.program, "u_referenceTop");
        p.channelScale = gl.glGetUniformLocation(p.program, "u_channelScale");
    }
    gl.glGenVertexArrays(1, &made->gridVertexArray_);
    if (made->gridVertexArray_ == 0) return failed;
    gl.glGenSamplers(1, &made->sampler_);
    if (made->sampler_ == 0) return GLError::make(GLError::Kind::samplerUnavailable);
    gl.glSamplerParameteri(made->sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glSamplerParameteri(made->sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glSamplerParameteri(made->sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glSamplerParameteri(made->sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The largest number of texels a buffer texture can show; setVertexBuffer compares the records
    // with it.
    gl.glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &made->maxBufferTexels_);
    GLfloat pointSizes[2] = {0, 0};
    gl.glGetFloatv(GL_POINT_SIZE_RANGE, pointSizes);
    // The upper end of the range limits which records drawRecords may draw as points.
    made->maxPointSize_ = pointSizes[1];
    gl.glGenTextures(1, &made->recordsTexture_);
    gl.glGenBuffers(1, &made->quadIndices_);
    return made;
}

// Makes the index list long enough for that many quads, at four vertices and six indices each. The
// binding of an index buffer belongs to the bound vertex array, so the caller's own array has to
// be bound. The buffer keeps its name when it grows, so other vertex arrays that refer to it see
// the longer list.
void OpenGLPipelines::ensureQuadIndices(int records) {
    if (records <= quadIndexRecords_) return;
    // Starts at 4096 records and doubles, so that growth is rare: 5000 records give a list for
    // 8192.
    int capacity = std::max(quadIndexRecords_, 4096);
    while (capacity < records) capacity *= 2;
    std::vector<uint32_t> indices;
    indices.reserve(size_t(capacity) * 6);
    for (uint32_t q = 0; q < uint32_t(capacity); q++) {
        const uint32_t v = 4 * q;
        // Two triangles sharing the edge from v + 1 to v + 2. Quad 1 has the vertices 4 to 7 and
        // gives 4, 5, 6 and 5, 7, 6.
        indices.insert(indices.end(), {v, v + 1, v + 2, v + 1, v + 3, v + 2});
    }
    QOpenGLFunctions_3_3_Core& gl = device_.gl();
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndices_);
    gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                    GL_STATIC_DRAW);
    quadIndexRecords_ = capacity;
}

OpenGLPipelines::~OpenGLPipelines() {
    // Names mean something only in their own context: deleting them in another could remove
    // objects that belong to it.
    if (QOpenGLContext::currentContext() != device_.context()) return;
    QOpenGLFunctions_3_3_Core& gl = device_.gl();
    for (Pipeline& p : pipelines_) {
        if (p.vertexArray) gl.glDeleteVertexArrays(1, &p.vertexArray);
        if (p.program) gl.glDeleteProgram(p.program);
    }
    for (GridProgram& p : gridPrograms_) {
        if (p.program) gl.glDeleteProgram(p.program);
    }
    if (gridVertexArray_) gl.glDeleteVertexArrays(1, &gridVertexArray_);
    if (sampler_) gl.glDeleteSamplers(1, &sampler_);
    if (recordsTexture_) gl.glDeleteTextures(1, &recordsTexture_);
    if (quadIndices_) gl.glDeleteBuffers(1, &quadIndices_);
}

// Makes the pipeline current for the calls that follow. It does not pass on the stored viewport: a
// uniform belongs to its program, so setViewport has to be called after this for the program to
// learn a new size.
void OpenGLPipelines::setPipeline(GLPipeline pipeline) {
    QOpenGLFunctions_3_3_Core& gl = device_.gl();
    current_ = pipeline;
    const Pipeline& p = pipelines_[size_t(pipeline)];
    gl.glUseProgram(p.program);
    gl.glBindVertexArray(p.vertexArray);
    gl.glEnable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    // Straight colours are multiplied by their alpha here, premultiplied ones already are: white
    // at half alpha adds 0.5 per channel either way. Alpha itself is added unscaled, so 0.5 drawn
    // over an opaque pixel gives 0.5 + 1 * 0.5 = 1.
    gl.glBlendFuncSeparate(p.premultiplied ? GL_ONE : GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE,
                           GL_ONE_MINUS_SRC_ALPHA);
    if (p.texture >= 0) gl.glUniform1i(p.texture, 0);
    if (p.records >= 0) gl.glUniform1i(p.records, 1);
    // The index list is the vertex array's own binding.
    if (isCellPipeline(pipeline)) gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndices_);
}

void OpenGLPipelines::setViewport(Float2 drawableSize) {
    viewport_ = drawableSize;
    const Pipeline& p = pipelines_[size_t(current_)];
    if (p.viewport >= 0) device_.gl().glUniform2f(p.viewport, drawableSize.x, drawableSize.y);
}

namespace {

// Points the attributes of `layout` at `buffer`, from record `first` on.
void pointAttributes(QOpenGLFunctions_3_3_Core& gl, const Layout& layout, unsigned buffer, int first) {
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    for (size_t i = 0; i < layout.attributes.size(); i++) {
        const Attribute& a = layout.attributes[i];
        gl.glEnableVertexAttribArray(GLuint(i));
        gl.glVertexAttribPointer(GLuint(i), a.components, GL_FLOAT, GL_FALSE, layout.stride,
                                 reinterpret_cast<const void*>(a.offset + uintptr_t(first) * uintptr_t(layout.stride)));
        // The divisor is stored in the vertex array, so it is set both ways rather than left to
        // its default.
        gl.glVertexAttribDivisor(GLuint(i), layout.perInstance ? 1 : 0);
    }
}

} // namespace

// Has to follow setPipeline, whose format decides how the bytes are read and whose program and
// vertex array are changed here.
void OpenGLPipelines::setVertexBuffer(const GLBuffer& buffer) {
    QOpenGLFunctions_3_3_Core& gl = device_.gl();
    const Pipeline& p = pipelines_[size_t(current_)];
    const Layout& layout = layoutOf(int(p.format));
    boundBuffer_ = buffer.nativeName();
    // A texel of the buffer texture is four floats, 16 bytes. With a limit of 65536 texels, a
    // buffer of 1 MiB is still fetched by the shader, and a longer one goes through the instanced
    // attributes.
    fromRecords_ = isCellPipeline(current_) && buffer.length() / 16 <= size_t(std::max(maxBufferTexels_, 0));
    if (p.fromRecords >= 0) gl.glUniform1i(p.fromRecords, fromRecords_ ? 1 : 0);
    if (fromRecords_) {
        gl.glActiveTexture(GL_TEXTURE1);
        gl.glBindTexture(GL_TEXTURE_BUFFER, recordsTexture_);
        gl.glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, buffer.nativeName());
        gl.glActiveTexture(GL_TEXTURE0);
        // Attributes left on from an instanced draw would be read past their buffer.
        for (size_t i = 0; i < layout.attributes.size(); i++) gl.glDisableVertexAttribArray(GLuint(i));
        return;
    }
    pointAttributes(gl, layout, boundBuffer_, 0);
}

void OpenGLPipelines::setFragmentTexture(const GLTexture& texture) {
    QOpenGLFunctions_3_3_Core& gl = device_.gl();
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, texture.nativeName());
}

// A sampler object overrides the filter and wrap settings of the texture on its unit. Only unit 0
// gets it, so the grid's cells on unit 2 keep their own settings.
void OpenGLPipelines::setSampler() { device_.gl().glBindSampler(0, sampler_); }

// Cell pipelines count six vertices to a record as well, so both arguments should be multiples of
// six: 18 vertices from vertex 12 are 3 records from record 2. Other pipelines draw the vertices
// as they stand.
void OpenGLPipelines::drawTriangles(int vertexCount, int firstVertex) {
    if (vertexCount <= 0) return;
    QOpenGLFunctions_3_3_Core& gl = device_.gl();
    const Pipeline& p = pipelines_[size_t(current_)];
    if (!isCellPipeline(current_)) {
        gl.glDrawArrays(GL_TRIANGLES, firstVertex, vertexCount);
        return;
    }
    const int records = vertexCount / 6;
    const int first = firstVertex / 6;
    if (fromRecords_) {
        ensureQuadIndices(records);
        // The indices start at 0 in every draw, so the shader is told which record the first quad
        // stands for.
        if (p.firstRecord >= 0) gl.glUniform1i(p.firstRecord, first);
        gl.glDrawElements(GL_TRIANGLES, records * 6, GL_UNSIGNED_INT, nullptr);
        return;
    }
    // OpenGL 3.3 has no draw call with a first instance, so the attributes are moved to the first
    // record instead, and back after the draw for the next one.
    if (first != 0) pointAttributes(gl, layoutOf(int(p.format)), boundBuffer_, first);
    gl.glDrawArraysInstanced(GL_TRIANGLES, 0, 6, records);
    if (first != 0) pointAttributes(gl, layoutOf(int(p.format)), boundBuffer_, 0);
}

// Draws records as point sprites, one vertex each, when they are fetched by the shader and the
// sprite fits the driver's limit; otherwise as quads. A side of 17.5 needs a point size of 18 + 1
// = 19. A side of 0 always takes the quads.
void OpenGLPipelines::drawRecords(int count, int first, float side) {
    const Pipeline& p = pipelines_[size_t(current_)];
    // The sprite is a pixel wider than the record, rounded up (see the vertex stages).
    const bool asPoints = fromRecords_ && p.asPoints >= 0 && side > 0 && std::ceil(side) + 1 <= maxPointSize_;
    if (!asPoints) {
        drawTriangles(6 * count, 6 * first);
        return;
    }
    if (count <= 0) return;
    QOpenGLFunctions_3_3_Core& gl = device_.gl();
    // Lets the vertex shader set the size of the point; without it the fixed point size would
    // apply.
    gl.glEnable(GL_PROGRAM_POINT_SIZE);
    gl.glUniform1i(p.asPoints, 1);
    if (p.firstRecord >= 0) gl.glUniform1i(p.firstRecord, first);
    gl.glDrawArrays(GL_POINTS, 0, count);
    // The uniform stays with the program, so it is cleared for later draws of quads.
    gl.glUniform1i(p.asPoints, 0);
    gl.glDisable(GL_PROGRAM_POINT_SIZE);
}

// Draws one pass of the grid as a quad for each clip area. Nothing is drawn without cells, without
// areas, or in the glyph pass without an atlas. It leaves its own program in use while current_
// still names the earlier pipeline, so setPipeline has to come before the next draw of records.
void OpenGLPipelines::drawCellGrid(const CellGridDraw& grid, CellGridPass pass, const GLTexture* atlas) {
    if (!grid.cells) return;
    const std::vector<ClipRect>& areas = pass == CellGridPass::backgrounds ? grid.backgroundAreas : grid.glyphAreas;
    if (areas.empty() || (pass == CellGridPass::glyphs && !atlas)) return;
    QOpenGLFunctions_3_3_Core& gl = device_.gl();
    const GridProgram& p = gridPrograms_[size_t(pass)];
    gl.glUseProgram(p.program);
    gl.glBindVertexArray(gridVertexArray_);
    constexpr size_t perDraw = 128;
    // One draw takes at most 128 areas, and each draw starts again from index 0, so the list never
    // needs to cover more.
    ensureQuadIndices(int(std::min(perDraw, areas.size())));
    // The index list is the vertex array's own binding; a shared vertex is shaded once.
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndices_);
    if (pass == CellGridPass::glyphs) {
        // Premultiplied, as the glyph records.
        gl.glEnable(GL_BLEND);
        gl.glBlendEquation(GL_FUNC_ADD);
        gl.glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        // The backgrounds are opaque: blended as their straight-colour records are, each comes out as it is.
        gl.glDisable(GL_BLEND);
    }
    gl.glActiveTexture(GL_TEXTURE2);
    gl.glBindTexture(GL_TEXTURE_2D, grid.cells->nativeName());
    gl.glActiveTexture(GL_TEXTURE0);
    if (atlas) gl.glBindTexture(GL_TEXTURE_2D, atlas->nativeName());
    if (p.viewport >= 0) gl.glUniform2f(p.viewport, viewport_.x, viewport_.y);
    if (p.cells >= 0) gl.glUniform1i(p.cells, 2);
    if (p.texture >= 0) gl.glUniform1i(p.texture, 0);
    if (p.grid >= 0) gl.glUniform2i(p.grid, grid.cols, grid.rows);
    // The two passes divide the width differently: glyphs by slots, backgrounds by cells.
    const float inverseWidth = pass == CellGridPass::glyphs ? grid.inverseSlotWidth : grid.inverseCellWidth;
    if (p.lookup >= 0) gl.glUniform3f(p.lookup, inverseWidth, grid.inverseCellHeight, grid.top);
    if (p.reference >= 0) gl.glUniform2f(p.reference, grid.referenceCellWidth, grid.referenceCellHeight);
    if (p.referenceTop >= 0) gl.glUniform1i(p.referenceTop, grid.referenceTop);
    if (p.channelScale >= 0) gl.glUniform1f(p.channelScale, GridCell::channelScale);
    // As many areas as the vertex stage holds at a time: ClipRect is four floats, as a vec4 is.
    static_assert(sizeof(ClipRect) == 4 * sizeof(float));
    // Each round overwrites the same uniform array and draws from it: 300 areas go out as 128, 128
    // and 44. Without the uniform there is nowhere to put the areas, and nothing is drawn.
    for (size_t first = 0; first < areas.size() && p.areas >= 0; first += perDraw) {
        const size_t count = std::min(perDraw, areas.size() - first);
        gl.glUniform4fv(p.areas, GLsizei(count), &areas[first].minX);
        gl.glDrawElements(GL_TRIANGLES, GLsizei(6 * count), GL_UNSIGNED_INT, nullptr);
    }
}

// Releases the vertex array first, so that later index buffer bindings do not change it. Unit 0 is
// left active; its 2D texture and the blend state stay as they were.
void OpenGLPipelines::unbind() {
    QOpenGLFunctions_3_3_Core& gl = device_.gl();
    gl.glBindVertexArray(0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glActiveTexture(GL_TEXTURE2);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_BUFFER, 0);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glUseProgram(0);
    gl.glBindSampler(0, 0);
}

} // namespace Ondrel
