// Test labels: view
// The cell pipelines on a real OpenGL 3.3 core context (Mesa's llvmpipe on a private X server): records
// drawn as point sprites must give the pixels their two triangles give, edges on and off pixel centres,
// textured or solid, from the first record of a buffer or further in.
#include "OndrelView/GL/GLRecords.h"
#include "OndrelView/GL/Device/GLShaderLibrary.h"
#include "OndrelView/GL/Device/OpenGLDevice.h"
#include "OndrelView/GL/Device/OpenGLFramebufferRows.h"
#include "OndrelView/GL/Device/OpenGLPipelines.h"
#include "Support/FileEnvironment.h"
#include "Support/View/RendererEnvironment.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QOpenGLFunctions_3_3_Core>

using namespace Ondrel;
using OndrelViewTest::CurrentGLContext;
using OndrelViewTest::RendererEnvironment;

namespace {

const auto* openGLPipelinesEnvironment = OndrelTest::addFileEnvironment(__FILE__, new RendererEnvironment(RendererEnvironment::Platform::offscreenWithDisplay));

constexpr int width = 160;
constexpr int height = 96;

class OpenGLPipelinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(RendererEnvironment::display.empty()) << "Xvfb did not start: install xvfb";
        ASSERT_TRUE(context_.ok()) << CurrentGLContext::missing;
        device_ = OpenGLDevice::forCurrentContext();
        ASSERT_TRUE(device_);
        auto library = GLShaderLibrary::make(*device_);
        ASSERT_TRUE(library.ok()) << library.error().description();
        library_ = std::move(library.value());
        auto pipelines = OpenGLPipelines::make(*device_, *library_);
        ASSERT_TRUE(pipelines.ok()) << pipelines.error().description();
        pipelines_ = std::move(pipelines.value());
        ASSERT_TRUE(makeTextureFramebuffer(device_->gl(), width, height, target_, framebuffer_));
    }

    void TearDown() override {
        if (!device_) return;
        pipelines_.reset();
        library_.reset();
        QOpenGLFunctions_3_3_Core& gl = device_->gl();
        if (framebuffer_) gl.glDeleteFramebuffers(1, &framebuffer_);
        if (target_) gl.glDeleteTextures(1, &target_);
    }

    // The framebuffer's pixels after drawing `count` records of `buffer` from `first` on, as sprites
    // fitting `side` or (side 0) as triangles.
    template <class Record>
    std::vector<uint8_t> draw(GLPipeline pipeline, const std::vector<Record>& records, int first, int count, float side,
                              const GLTexture* texture = nullptr) {
        QOpenGLFunctions_3_3_Core& gl = device_->gl();
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        gl.glViewport(0, 0, width, height);
        gl.glClearColor(0.1f, 0.2f, 0.3f, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        auto buffer = device_->makeBuffer(records.size() * sizeof(Record));
        buffer->write(records.data(), records.size() * sizeof(Record));
        pipelines_->setPipeline(pipeline);
        pipelines_->setVertexBuffer(*buffer);
        pipelines_->setViewport(Float2{float(width), float(height)});
        if (texture) {
            pipelines_->setFragmentTexture(*texture);
            pipelines_->setSampler();
        }
        pipelines_->drawRecords(count, first, side);
        pipelines_->unbind();
        std::vector<uint8_t> pixels(size_t(width) * height * 4);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    CurrentGLContext context_;
    std::unique_ptr<OpenGLDevice> device_;
    std::unique_ptr<GLShaderLibrary> library_;
    std::unique_ptr<OpenGLPipelines> pipelines_;
    unsigned target_ = 0;
    unsigned framebuffer_ = 0;
};

// The largest difference of any channel of any pixel, and how many pixels differ at all.
std::pair<int, int> difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int largest = 0;
    int pixels = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        int here = 0;
        for (size_t c = 0; c < 4; c++) here = std::max(here, std::abs(int(a[i + c]) - int(b[i + c])));
        largest = std::max(largest, here);
        pixels += here > 0;
    }
    return {largest, pixels};
}

int drawnPixels(const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& cleared) {
    return difference(pixels, cleared).second;
}

} // namespace

TEST_F(OpenGLPipelinesTest, SolidRecordsAsSpritesCoverThePixelsTheirTrianglesDo) {
    // Whole pixels, fractions, edges through pixel centres, a translucent colour, one pixel and thin lines,
    // the tallest the sprites allow here.
    const std::vector<ColorCell> cells = {
        {{4, 4}, {9, 17}, {1, 0, 0, 1}},          {{13, 4}, {9, 17}, {0, 1, 0, 1}},
        {{22.25f, 4.75f}, {9.6f, 17.3f}, {0, 0, 1, 1}}, {{31.5f, 4.5f}, {9, 17}, {1, 1, 0, 1}},
        {{45, 10}, {1, 1}, {1, 1, 1, 1}},         {{50, 30}, {20, 1.5f}, {1, 0, 1, 1}},
        {{80, 8}, {12, 60}, {0, 1, 1, 0.5f}},     {{100.5f, 20.5f}, {0.5f, 0.5f}, {1, 1, 1, 1}},
        {{120, 2}, {30, 90}, {0.5f, 0.5f, 0.5f, 1}},
    };
    float side = 0;
    for (const ColorCell& c : cells) side = std::max({side, c.size.x, c.size.y});
    const std::vector<uint8_t> cleared = draw(GLPipeline::cellColor, cells, 0, 0, 0);
    const std::vector<uint8_t> triangles = draw(GLPipeline::cellColor, cells, 0, int(cells.size()), 0);
    const std::vector<uint8_t> sprites = draw(GLPipeline::cellColor, cells, 0, int(cells.size()), side);
    EXPECT_GT(drawnPixels(triangles, cleared), 2500);
    const auto [largest, differing] = difference(triangles, sprites);
    EXPECT_EQ(largest, 0) << differing << " pixels differ";

    // From the fourth record on.
    const auto [tailLargest, tailDiffering] =
        difference(draw(GLPipeline::cellColor, cells, 3, 6, 0), draw(GLPipeline::cellColor, cells, 3, 6, side));
    EXPECT_EQ(tailLargest, 0) << tailDiffering << " pixels differ";
}

TEST_F(OpenGLPipelinesTest, TexturedRecordsAsSpritesSampleWhereTheirTrianglesDo) {
    // A coverage texture whose every texel differs, and a colour one, sampled by glyph-sized records at
    // whole and fractional places, one of them scaled.
    constexpr int side = 64;
    std::vector<uint8_t> coverage(size_t(side) * side);
    std::vector<uint8_t> colour(size_t(side) * side * 4);
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            coverage[size_t(y * side + x)] = uint8_t((x * 4 + y * 3) % 256);
            uint8_t* texel = &colour[size_t(y * side + x) * 4];
            texel[0] = uint8_t(x * 4);
            texel[1] = uint8_t(y * 4);
            texel[2] = uint8_t(255 - x * 2);
            texel[3] = 255;
        }
    }
    auto gray = device_->makeTexture(side, side, GLPixelFormat::r8, coverage.data());
    auto bgra = device_->makeTexture(side, side, GLPixelFormat::bgra8, colour.data());
    ASSERT_TRUE(gray && bgra);
    const std::vector<TextCell> cells = {
        {{3, 3}, {8, 14}, {0, 0}, {0.125f, 0.21875f}, {1, 1, 1, 1}},
        {{14.3f, 5.6f}, {8, 14}, {0.25f, 0.25f}, {0.125f, 0.21875f}, {1, 0.5f, 0.2f, 1}},
        {{30, 10}, {16, 28}, {0.5f, 0}, {0.125f, 0.21875f}, {0.2f, 1, 0.4f, 0.75f}},
        {{60.5f, 40.5f}, {20, 20}, {0.5f, 0.5f}, {0.3125f, 0.3125f}, {1, 1, 1, 1}},
    };
    float largestSide = 0;
    for (const TextCell& c : cells) largestSide = std::max({largestSide, c.size.x, c.size.y});
    for (const auto& [pipeline, texture] : {std::pair{GLPipeline::cellTextGray, gray.get()},
                                            std::pair{GLPipeline::cellText, bgra.get()}}) {
        const std::vector<uint8_t> triangles = draw(pipeline, cells, 0, int(cells.size()), 0, texture);
        const std::vector<uint8_t> sprites = draw(pipeline, cells, 0, int(cells.size()), largestSide, texture);
        EXPECT_GT(drawnPixels(triangles, draw(pipeline, cells, 0, 0, 0, texture)), 800);
        // Interpolated and computed texture coordinates may round a sample a step apart.
        const auto [largest, differing] = difference(triangles, sprites);
        EXPECT_LE(largest, 2) << differing << " pixels differ";
    }
}

TEST_F(OpenGLPipelinesTest, RecordsLargerThanTheDevicesSpritesAreTriangles) {
    GLfloat range[2] = {0, 0};
    device_->gl().glGetFloatv(GL_POINT_SIZE_RANGE, range);
    ASSERT_GT(range[1], 0);
    // Claimed to fit a square larger than any sprite: drawn as triangles, the whole record shows.
    const std::vector<ColorCell> wide = {{{0, 0}, {float(width), 10}, {1, 1, 1, 1}}};
    const std::vector<uint8_t> cleared = draw(GLPipeline::cellColor, wide, 0, 0, 0);
    EXPECT_EQ(drawnPixels(draw(GLPipeline::cellColor, wide, 0, 1, range[1] + 1), cleared), width * 10);
}
