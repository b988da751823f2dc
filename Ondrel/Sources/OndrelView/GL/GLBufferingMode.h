#pragma once

// How the rows' records reach the GPU.

#include <cstdint>

namespace Ondrel {

enum class GLBufferingMode : uint8_t {
    // Every visible row keeps its records on the GPU across frames, in one buffer per record layer that a
    // frame writes only the changed rows to; a frame rebuilds only changed rows.
    perRowPersistent,
    // The rows' records (kept on the CPU side only) are joined every frame and copied into pooled buffers.
    perFrameAggregated,
};

} // namespace Ondrel
