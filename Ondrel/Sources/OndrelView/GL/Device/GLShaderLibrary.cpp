/*
 * Finds the shader source, cuts it into named sections and compiles the vertex and fragment ones.
 * make runs these steps in order and stops at the first failure; objects already created are then
 * released by the library's destructor. The root list is shared static state without a lock, so
 * set the roots before calling make, not alongside it.
 */
#include "OndrelView/GL/Device/GLShaderLibrary.h"

#include <sstream>

#include <QFile>
#include <QtGlobal>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include "OndrelView/GL/Device/OpenGLDevice.h"

// A static library's resources are linked only when something asks for them by name.
static void linkCompiledInShaders() { Q_INIT_RESOURCE(GLShaders); }

namespace Ondrel {

namespace {

// Every access to the list passes through here, so the compiled-in resource is registered before a
// root can be searched.
std::vector<QString>& roots() {
    static std::vector<QString> list = [] {
        linkCompiledInShaders();
        return std::vector<QString>{GLShaderLibrary::compiledInRoot};
    }();
    return list;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Stripping the carriage return matters for sources with CRLF line endings, where getline leaves
// it at the end of a section name.
std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

} // namespace

const std::vector<QString>& GLShaderLibrary::resourceRoots() { return roots(); }

void GLShaderLibrary::setResourceRoots(std::vector<QString> list) { roots() = std::move(list); }

std::optional<std::string> GLShaderLibrary::loadShaderSource() {
    for (const QString& root : roots()) {
        QFile file(root + "/Shaders.glsl");
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = file.readAll();
        // readAll reports no failure through its result, so the error state is checked before the
        // text is accepted; a bad root just passes the search on to the next.
        if (file.error() != QFileDevice::NoError) continue;
        return text.toStdString();
    }
    return std::nullopt;
}

// A line starting with //@ opens a section named by the rest of that line. Text before the first
// marker is dropped, and a repeated name starts over, so the last one wins.
std::map<std::string, std::string> GLShaderLibrary::sections(const std::string& source) {
    std::map<std::string, std::string> found;
    std::istringstream lines(source);
    std::string line;
    std::string* current = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("//@", 0) == 0) {
            // The pointer stays valid as sections are added, because inserting into a std::map
            // does not move its elements.
            current = &found[trimmed(line.substr(3))];
            current->clear();
            continue;
        }
        if (current) *current += line + "\n";
    }
    return found;
}

GLResult<std::unique_ptr<GLShaderLibrary>> GLShaderLibrary::make(OpenGLDevice& device) {
    const std::optional<std::string> source = loadShaderSource();
    if (!source) return GLError::make(GLError::Kind::shaderSourceMissing, "GL/Shaders");
    QOpenGLFunctions_3_3_Core& gl = device.gl();
    std::unique_ptr<GLShaderLibrary> library(new GLShaderLibrary(device));
    for (const auto& [name, text] : sections(*source)) {
        const bool vertex = endsWith(name, "_vertex");
        // The fragment marker may stand anywhere in the name, since terminal_text_fragment_gray
        // has a suffix after it. Sections of neither sort are skipped without an error.
        if (!vertex && name.find("_fragment") == std::string::npos) continue;
        const GLuint shader = gl.glCreateShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
        if (shader == 0) return GLError::make(GLError::Kind::shaderCompilationFailed, "no shader object for " + name);
        // Stored before compiling, so that the destructor also deletes a shader whose compilation
        // fails.
        library->stages_[name] = shader;
        const char* code = text.c_str();
        gl.glShaderSource(shader, 1, &code, nullptr);
        gl.glCompileShader(shader);
        GLint compiled = GL_FALSE;
        gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (compiled == GL_TRUE) continue;
        GLint length = 0;
        gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // At least one byte is reserved even when the driver reports no log; the text is then cut
        // at its first null.
        std::string log(size_t(std::max(length, 1)), '\0');
        gl.glGetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
        log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
        return GLError::make(GLError::Kind::shaderCompilationFailed, name + ": " + trimmed(log));
    }
    for (const char* name : requiredFunctions) {
        if (library->function(name) != 0) continue;
        // The payload lists all the required names, not just the one that was not found.
        std::string all;
        for (const char* required : requiredFunctions) all += (all.empty() ? "" : ", ") + std::string(required);
        return GLError::make(GLError::Kind::shaderFunctionMissing, all);
    }
    return library;
}

// Shader names belong to a context, and the same number in another one could be a different
// object, so nothing is deleted unless the device's own context is current.
GLShaderLibrary::~GLShaderLibrary() {
    if (QOpenGLContext::currentContext() != device_.context()) return;
    for (const auto& [name, shader] : stages_) device_.gl().glDeleteShader(shader);
}

unsigned GLShaderLibrary::function(const std::string& name) const {
    const auto found = stages_.find(name);
    return found == stages_.end() ? 0 : found->second;
}

} // namespace Ondrel
