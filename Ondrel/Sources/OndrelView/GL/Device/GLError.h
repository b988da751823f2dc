#pragma once

// Why the OpenGL renderer could not be switched on, with the text it describes itself by. Cases with a
// payload carry the underlying error's text or the name of what is missing.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace Ondrel {

struct GLError {
    enum class Kind : uint8_t {
        shaderFunctionMissing,
        shaderSourceMissing,
        shaderCompilationFailed,
        pipelineCreationFailed,
        deviceUnavailable,
        atlasUnavailable,
        samplerUnavailable,
    };

    Kind kind = Kind::deviceUnavailable;
    std::string payload;

    static GLError make(Kind kind, std::string payload = {}) { return GLError{kind, std::move(payload)}; }
    std::string description() const;

    friend bool operator==(const GLError&, const GLError&) = default;
};

// A value or the error that prevented it.
template <class T>
class GLResult {
public:
    GLResult(T value) : value_(std::move(value)) {}
    GLResult(GLError error) : value_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(value_); }
    T& value() { return std::get<T>(value_); }
    const GLError& error() const { return std::get<GLError>(value_); }

private:
    std::variant<T, GLError> value_;
};

} // namespace Ondrel
