/*
 * Words an error for display, adding the payload for the first four kinds and ignoring it for the
 * other three, even when it is set.
 */
#include "OndrelView/GL/Device/GLError.h"

namespace Ondrel {

std::string GLError::description() const {
    switch (kind) {
    case Kind::shaderFunctionMissing: return "OpenGL library missing required function: " + payload;
    case Kind::shaderSourceMissing: return "Failed to load OpenGL shader source: " + payload;
    case Kind::shaderCompilationFailed: return "Failed to compile OpenGL shader source: " + payload;
    case Kind::pipelineCreationFailed: return "Failed to create OpenGL pipeline: " + payload;
    case Kind::deviceUnavailable: return "No OpenGL device is available.";
    case Kind::atlasUnavailable: return "Failed to create the glyph atlas.";
    case Kind::samplerUnavailable: return "Failed to create OpenGL sampler state.";
    }
    // Reached only when kind holds a value outside the enumeration.
    return {};
}

} // namespace Ondrel
