/*
 * Lends out buffers by size and keeps returned ones for later frames. The lock guards the spares
 * but not frameBuffers_, so recycle may run on another thread while makeBuffer, beginFrame and
 * takeFrameBuffers must not overlap each other.
 */
#include "OndrelView/GL/Device/BufferPool.h"

#include <utility>

namespace Ondrel {

// A length of 5000 aligns to 5120 and gets 8192.
size_t BufferPool::bucketSize(size_t length) {
    const size_t aligned = (length + alignment - 1) / alignment * alignment;
    size_t bucket = 4096;
    while (bucket < aligned) bucket *= 2;
    return bucket;
}

std::shared_ptr<GLBuffer> BufferPool::dequeue(size_t length) {
    {
        std::lock_guard guard(lock_);
        auto found = available_.find(length);
        if (found != available_.end() && !found->second.empty()) {
            auto buffer = std::move(found->second.back());
            found->second.pop_back();
            return buffer;
        }
    }
    return device_.makeBuffer(length);
}

void BufferPool::recycle(const std::vector<std::shared_ptr<GLBuffer>>& buffers) {
    std::lock_guard guard(lock_);
    for (const auto& buffer : buffers) {
        auto& spare = available_[buffer->length()];
        // Beyond the limit the pool keeps no reference to the buffer.
        if (spare.size() < maxBuffersPerSize) spare.push_back(buffer);
    }
}

size_t BufferPool::spareCount(size_t length) const {
    std::lock_guard guard(lock_);
    const auto found = available_.find(length);
    return found == available_.end() ? 0 : found->second.size();
}

} // namespace Ondrel
