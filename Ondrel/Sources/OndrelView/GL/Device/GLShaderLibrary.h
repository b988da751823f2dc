#pragma once

// The renderer's shader stages, compiled from the source resource "Shaders.glsl": the first of the
// resource roots that holds it wins (the compiled-in root last, so a test's own roots go first). Each
// section of the source is one stage named by its entry point; all seven must be there. Needs the device's
// context current.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "OndrelView/GL/Device/GLError.h"

namespace Ondrel {

class OpenGLDevice;

class GLShaderLibrary {
public:
    static constexpr std::array<const char*, 7> requiredFunctions{
        "terminal_text_vertex",  "terminal_cell_text_vertex",  "terminal_text_fragment", "terminal_text_fragment_gray",
        "terminal_color_vertex", "terminal_cell_color_vertex", "terminal_color_fragment"};
    static constexpr const char* compiledInRoot = ":/OndrelView/GL";

    // Folders (or resource paths) searched for "Shaders.glsl", in order; the compiled-in one by default.
    static const std::vector<QString>& resourceRoots();
    static void setResourceRoots(std::vector<QString> roots);
    // The text of the first "Shaders.glsl" found; absent when no root has a readable one.
    static std::optional<std::string> loadShaderSource();
    // The source's sections by entry point.
    static std::map<std::string, std::string> sections(const std::string& source);

    // shaderSourceMissing, shaderCompilationFailed (with the compiler's log) or shaderFunctionMissing.
    static GLResult<std::unique_ptr<GLShaderLibrary>> make(OpenGLDevice& device);
    ~GLShaderLibrary();

    // The compiled stage of an entry point; 0 when there is none.
    unsigned function(const std::string& name) const;

private:
    explicit GLShaderLibrary(OpenGLDevice& device) : device_(device) {}

    OpenGLDevice& device_;
    std::map<std::string, unsigned> stages_;
};

} // namespace Ondrel
