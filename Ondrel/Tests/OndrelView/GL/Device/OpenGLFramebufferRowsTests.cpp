// Test labels: view
// Reading framebuffer rows back into a picture whose rows run top first as a ring, on a real OpenGL 3.3 core
// context (Mesa's llvmpipe on a private X server): bands read top first by the driver, and those read where it
// cannot (short ones copied row by row, tall ones turned over on the GPU), must land in the same picture rows,
// across the ring's end, and leave every other row alone.
#include "OndrelView/GL/Device/OpenGLDevice.h"
#include "OndrelView/GL/Device/OpenGLFramebufferRows.h"
#include "Support/FileEnvironment.h"
#include "Support/View/RendererEnvironment.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QOpenGLFunctions_3_3_Core>

using namespace Ondrel;
using OndrelViewTest::CurrentGLContext;
using OndrelViewTest::RendererEnvironment;

namespace {

const auto* framebufferRowsEnvironment = OndrelTest::addFileEnvironment(
    __FILE__, new RendererEnvironment(RendererEnvironment::Platform::offscreenWithDisplay));

// Tall enough that a quarter of it is more than the bands the reader turns over.
constexpr int framebufferWidth = 24;
constexpr int framebufferHeight = 600;
constexpr uint32_t untouchedPixel = 0xDEADBEEF;

// Every pixel tells its column and framebuffer row: red the column, green and blue the row.
uint32_t framebufferPixelAt(int x, int y) {
    return uint32_t(x) | (uint32_t(y & 0xFF) << 8) | (uint32_t(y >> 8) << 16) | 0xFF000000u;
}

class FramebufferReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(RendererEnvironment::display.empty()) << "Xvfb did not start: install xvfb";
        ASSERT_TRUE(context_.ok()) << CurrentGLContext::missing;
        device_ = OpenGLDevice::forCurrentContext();
        ASSERT_TRUE(device_);
        gl_ = &device_->gl();
        std::vector<uint32_t> pixels;
        for (int y = 0; y < framebufferHeight; y++) {
            for (int x = 0; x < framebufferWidth; x++) pixels.push_back(framebufferPixelAt(x, y));
        }
        ASSERT_TRUE(
            makeTextureFramebuffer(*gl_, framebufferWidth, framebufferHeight, texture_, framebuffer_, pixels.data()));
    }

    void TearDown() override {
        if (!gl_) return;
        reader_.release(*gl_);
        if (framebuffer_) gl_->glDeleteFramebuffers(1, &framebuffer_);
        if (texture_) gl_->glDeleteTextures(1, &texture_);
    }

    CurrentGLContext context_;
    std::unique_ptr<OpenGLDevice> device_;
    QOpenGLFunctions_3_3_Core* gl_ = nullptr;
    unsigned texture_ = 0;
    unsigned framebuffer_ = 0;
    FramebufferReader reader_;
};

TEST_F(FramebufferReaderTest, EveryBandLandsInThePictureRowsOfItsRingAndNowhereElse) {
    struct Case {
        const char* name;
        int y0;
        int y1;
        int top;
        // Pixels between the picture's rows beyond its width.
        int padding;
    };
    const Case cases[] = {
        {"one short band", 100, 117, 0, 0},
        {"a short band across the ring's end", 10, 40, 580, 0},
        {"a tall band", 150, 400, 0, 0},
        {"a tall band across the ring's end", 100, 500, 300, 0},
        {"the whole framebuffer, ring turned", 0, framebufferHeight, 123, 0},
        {"a tall band into padded rows", 0, 350, 77, 5},
        {"a short band into padded rows", 590, framebufferHeight, 7, 3},
        {"a band reaching past the framebuffer", 550, framebufferHeight + 40, 0, 0},
        {"a band of no rows", 200, 200, 0, 0},
        {"a band wholly above the framebuffer", framebufferHeight, framebufferHeight + 10, 0, 0},
    };
    for (const bool topFirst : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(topFirst ? "rows read top first where the driver can"
                                  : "rows read bottom first and copied, or turned over");
            reader_.topFirstAllowed = topFirst;
            const int stride = framebufferWidth + c.padding;
            std::vector<uint32_t> picture(size_t(stride) * framebufferHeight, untouchedPixel);
            // Twice, so that the reader's kept strip and buffer are used again as a later frame uses them.
            // A read that reports pixels read is taken as the frame's completion, so it must have read some.
            const bool readsRows = std::min(c.y1, framebufferHeight) > std::max(c.y0, 0);
            for (int pass = 0; pass < 2; pass++) {
                EXPECT_EQ(reader_.read(*gl_, framebuffer_, framebufferWidth, framebufferHeight, c.y0, c.y1,
                                       reinterpret_cast<uint8_t*>(picture.data()), size_t(stride) * 4, c.top),
                          readsRows);
            }
            ASSERT_EQ(gl_->glGetError(), GLenum(GL_NO_ERROR));
            int wrong = 0;
            for (int row = 0; row < framebufferHeight && wrong < 5; row++) {
                // The framebuffer row the picture's row shows.
                const int y = (c.top + framebufferHeight - 1 - row) % framebufferHeight;
                const bool read = y >= c.y0 && y < c.y1;
                for (int x = 0; x < stride && wrong < 5; x++) {
                    const uint32_t expected = read && x < framebufferWidth ? framebufferPixelAt(x, y) : untouchedPixel;
                    const uint32_t got = picture[size_t(row) * size_t(stride) + size_t(x)];
                    if (got != expected) {
                        ADD_FAILURE() << "picture row " << row << " column " << x << ": " << std::hex << got
                                      << " instead of " << expected;
                        wrong++;
                    }
                }
            }
        }
    }
}

} // namespace
