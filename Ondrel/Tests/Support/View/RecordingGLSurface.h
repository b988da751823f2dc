#pragma once

// A frame surface and command encoder that record what a frame asks for instead of drawing (header only):
// every call of the encoder in order, with the bytes of each buffer drawn from, and fences the test signals
// itself.

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OndrelView/GL/GLFrame.h"

namespace OndrelViewTest {

// A fence that signals when the test says so.
class HeldFence final : public Ondrel::GLFence {
public:
    explicit HeldFence(std::shared_ptr<bool> released) : released_(std::move(released)) {}
    bool isSignalled() override { return *released_; }

private:
    std::shared_ptr<bool> released_;
};

class RecordingEncoder final : public Ondrel::GLCommandEncoder {
public:
    struct Call {
        enum class Kind { pipeline, viewport, vertexBuffer, texture, sampler, draw } kind;
        Ondrel::GLPipeline pipeline = Ondrel::GLPipeline::cellColor;
        const Ondrel::GLBuffer* buffer = nullptr;
        std::vector<uint8_t> bytes; // of the buffer, as bound
        const Ondrel::GLTexture* texture = nullptr;
        int vertexCount = 0;
        int firstVertex = 0;
        Ondrel::Float2 viewport;
    };

    void setPipeline(Ondrel::GLPipeline pipeline) override {
        current = pipeline;
        calls.push_back(make(Call::Kind::pipeline));
    }
    void setViewport(Ondrel::Float2 size) override {
        Call call = make(Call::Kind::viewport);
        call.viewport = size;
        calls.push_back(call);
    }
    void setVertexBuffer(const Ondrel::GLBuffer& buffer) override {
        Call call = make(Call::Kind::vertexBuffer);
        call.buffer = &buffer;
        call.bytes = buffer.readBack();
        calls.push_back(std::move(call));
    }
    void setFragmentTexture(const Ondrel::GLTexture& texture) override {
        Call call = make(Call::Kind::texture);
        call.texture = &texture;
        calls.push_back(call);
    }
    void setSampler() override { calls.push_back(make(Call::Kind::sampler)); }
    void drawTriangles(int vertexCount, int firstVertex = 0) override {
        Call call = make(Call::Kind::draw);
        call.vertexCount = vertexCount;
        call.firstVertex = firstVertex;
        // The records drawn: the bound buffer's bytes, as many as the draw reads.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->kind == Call::Kind::vertexBuffer) {
                call.buffer = it->buffer;
                call.bytes = it->bytes;
                break;
            }
        }
        const size_t stride = current == Ondrel::GLPipeline::cellText || current == Ondrel::GLPipeline::cellTextGray ? 48 : 32;
        const bool cells = Ondrel::isCellPipeline(current);
        const size_t records = cells ? size_t(vertexCount / 6) : size_t(vertexCount);
        const size_t first = std::min(call.bytes.size(), (cells ? size_t(firstVertex / 6) : size_t(firstVertex)) * stride);
        call.bytes.erase(call.bytes.begin(), call.bytes.begin() + ptrdiff_t(first));
        call.bytes.resize(std::min(call.bytes.size(), records * stride));
        calls.push_back(std::move(call));
    }

    std::vector<Call> draws() const {
        std::vector<Call> out;
        for (const Call& c : calls) {
            if (c.kind == Call::Kind::draw) out.push_back(c);
        }
        return out;
    }
    int count(Call::Kind kind) const {
        int n = 0;
        for (const Call& c : calls) n += c.kind == kind;
        return n;
    }

    Ondrel::GLPipeline current = Ondrel::GLPipeline::cellColor;
    std::vector<Call> calls;

private:
    // A call of `kind` under the pipeline bound now.
    Call make(Call::Kind kind) const {
        Call call{};
        call.kind = kind;
        call.pipeline = current;
        return call;
    }
};

class RecordingSurface final : public Ondrel::GLFrameSurface {
public:
    bool prepareDrawable(double scale) override {
        preparedScale = scale;
        return hasDrawable;
    }
    Ondrel::Float2 drawableSize() const override { return size; }
    Ondrel::GLCommandEncoder* beginPass(Ondrel::Float4 clear, std::optional<Ondrel::GLBand> only) override {
        clearColor = clear;
        band = only;
        encoder = RecordingEncoder();
        passes++;
        return &encoder;
    }
    void endPass() override {}
    void present() override { presented++; }
    bool keepsPixels() const override { return keepPixels; }
    std::unique_ptr<Ondrel::GLFence> commit() override {
        released = std::make_shared<bool>(!holdFences);
        return std::make_unique<HeldFence>(released);
    }
    void requestDisplay() override { displayRequests++; }
    void scheduleFenceCheck() override { fenceChecks++; }

    bool hasDrawable = true;
    bool holdFences = false;
    // Whether the surface says it keeps the last frame's pixels; the band the last pass drew into.
    bool keepPixels = false;
    std::optional<Ondrel::GLBand> band;
    double preparedScale = 0;
    Ondrel::Float2 size{800, 600};
    Ondrel::Float4 clearColor;
    RecordingEncoder encoder;
    std::shared_ptr<bool> released = std::make_shared<bool>(true);
    int passes = 0;
    int presented = 0;
    int displayRequests = 0;
    int fenceChecks = 0;
};

} // namespace OndrelViewTest
