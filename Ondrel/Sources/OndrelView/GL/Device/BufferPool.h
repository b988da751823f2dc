#pragma once

// The GPU buffers a frame copies its records into: reused across frames once the GPU has finished with
// them, in sizes of 4096 bytes doubled as often as needed, with at most four spare buffers per size.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "OndrelView/GL/Device/GLDevice.h"

namespace Ondrel {

class BufferPool {
public:
    static constexpr size_t alignment = 256;
    static constexpr size_t maxBuffersPerSize = 4;

    explicit BufferPool(GLDevice& device) : device_(device) {}

    // The smallest size a buffer of `length` bytes is taken from.
    static size_t bucketSize(size_t length);
    // A spare buffer of exactly `length` bytes, or a new one; absent when the device refuses.
    std::shared_ptr<GLBuffer> dequeue(size_t length);
    // `records` copied into a pooled buffer noted for this frame; absent for no records.
    template <class Record>
    std::shared_ptr<GLBuffer> makeBuffer(const std::vector<Record>& records) {
        const size_t length = records.size() * sizeof(Record);
        if (length == 0) return nullptr;
        auto buffer = dequeue(bucketSize(length));
        if (!buffer) return nullptr;
        buffer->write(records.data(), length);
        frameBuffers_.push_back(buffer);
        return buffer;
    }
    // Buffers the GPU has finished with become spare, up to four per size.
    void recycle(const std::vector<std::shared_ptr<GLBuffer>>& buffers);

    // The buffers taken since `beginFrame`, handed over for recycling when the frame completes.
    void beginFrame() { frameBuffers_.clear(); }
    std::vector<std::shared_ptr<GLBuffer>> takeFrameBuffers() { return std::exchange(frameBuffers_, {}); }
    size_t spareCount(size_t length) const;

private:
    GLDevice& device_;
    mutable std::mutex lock_;
    std::map<size_t, std::vector<std::shared_ptr<GLBuffer>>> available_;
    std::vector<std::shared_ptr<GLBuffer>> frameBuffers_;
};

} // namespace Ondrel
