/*
 * Turns an error's kind into one English sentence for a log or message, with the payload appended
 * where the kind carries a detail.
 */
#include "OndrelView/GL/GLError.h"

namespace Ondrel {

std::string GLError::description() const {
    switch (kind) {
    case Kind::shaderLibraryLoadFailed: return "Failed to load OpenGL library: " + payload;
    case Kind::shaderFunctionMissing: return "OpenGL library missing required function: " + payload;
    case Kind::shaderSourceMissing: return "Failed to load OpenGL shader source: " + payload;
    case Kind::shaderCompilationFailed: return "Failed to compile OpenGL shader source: " + payload;
    case Kind::pipelineCreationFailed: return "Failed to create OpenGL pipeline: " + payload;
    // From here on the texts are fixed and ignore the payload: GLTerminalRenderer::make, for one,
    // gives atlasUnavailable none.
    case Kind::widgetUnavailable: return "The OpenGL widget is unavailable.";
    case Kind::deviceUnavailable: return "No OpenGL device is available.";
    case Kind::commandQueueUnavailable: return "Failed to create OpenGL command queue.";
    case Kind::atlasUnavailable: return "Failed to create the glyph atlas.";
    case Kind::shaderLibraryMissing: return "Failed to locate an OpenGL library in bundle resources.";
    case Kind::samplerUnavailable: return "Failed to create OpenGL sampler state.";
    }
    // Reached when the kind matches no case; the result is then an empty string, so a new kind
    // needs its own case above.
    return {};
}

} // namespace Ondrel
