#pragma once

// The six render pipelines of the terminal renderer on OpenGL 3.3 core, with their vertex layouts and the
// sampler, and the command encoder that draws with them: each pipeline a program linked from two stages
// of the shader library and a vertex array whose attributes follow its record format. Solid colour
// pipelines blend straight colour, the text pipelines premultiplied colour. Cell records are read by the
// vertex stage from a buffer texture and drawn as one plain indexed triangle list (four vertices a record):
// drivers that run vertex stages on the CPU (Mesa's llvmpipe) pay per instance of an instanced draw about
// what a whole row of plain vertices costs. Records that fit the device's point sprites may be drawn as one
// point each instead. A buffer larger than the device's buffer textures is drawn instanced from the
// attributes instead. The cell grid's two programs draw one quad each, reading the grid's texture on unit 2.
// Needs the device's context current.

#include <array>
#include <memory>

#include "OndrelView/GL/Device/GLError.h"
#include "OndrelView/GL/GLFrame.h"

namespace Ondrel {

class GLShaderLibrary;
class OpenGLDevice;

class OpenGLPipelines final : public GLCommandEncoder {
public:
    // pipelineCreationFailed("text/color/cell") when a stage is missing or a program does not link;
    // samplerUnavailable when no sampler can be made.
    static GLResult<std::unique_ptr<OpenGLPipelines>> make(OpenGLDevice& device, const GLShaderLibrary& library);
    ~OpenGLPipelines() override;

    void setPipeline(GLPipeline pipeline) override;
    void setViewport(Float2 drawableSize) override;
    void setVertexBuffer(const GLBuffer& buffer) override;
    void setFragmentTexture(const GLTexture& texture) override;
    void setSampler() override;
    void drawTriangles(int vertexCount, int firstVertex = 0) override;
    // Point sprites when the records come from the buffer texture and `side` fits the device's points.
    void drawRecords(int count, int first, float side) override;
    void drawCellGrid(const CellGridDraw& grid, CellGridPass pass, const GLTexture* atlas) override;

    // Leaves no program, vertex array or buffer bound.
    void unbind();

private:
    enum class Format : uint8_t { colorCell, textCell, colorVertex, glyphVertex };
    struct Pipeline {
        unsigned program = 0;
        unsigned vertexArray = 0;
        int viewport = -1;
        int texture = -1;
        int records = -1;
        int fromRecords = -1;
        int firstRecord = -1;
        int asPoints = -1;
        bool premultiplied = false;
        Format format = Format::colorCell;
    };

    explicit OpenGLPipelines(OpenGLDevice& device) : device_(device) {}

    OpenGLDevice& device_;
    // Two triangles of every four vertices, for as many records as the largest draw so far.
    void ensureQuadIndices(int records);

    std::array<Pipeline, 6> pipelines_{};
    struct GridProgram {
        unsigned program = 0;
        int viewport = -1;
        int areas = -1;
        int cells = -1;
        int texture = -1;
        int grid = -1;
        int lookup = -1;
        int reference = -1;
        int referenceTop = -1;
        int channelScale = -1;
    };
    std::array<GridProgram, 2> gridPrograms_{};
    unsigned gridVertexArray_ = 0;
    Float2 viewport_;
    unsigned sampler_ = 0;
    unsigned recordsTexture_ = 0;
    unsigned quadIndices_ = 0;
    int quadIndexRecords_ = 0;
    int maxBufferTexels_ = 0;
    // The largest point sprite the device draws, in pixels.
    float maxPointSize_ = 0;
    bool fromRecords_ = false;
    unsigned boundBuffer_ = 0;
    GLPipeline current_ = GLPipeline::cellColor;
};

} // namespace Ondrel
