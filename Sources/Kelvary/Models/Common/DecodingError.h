#pragma once

// Why a JSON value could not be read as one of the application's values: which member failed and how. The
// description names the member path, never the member's value, so a secret can't leak into a log line.

#include <string>
#include <utility>

namespace Kelvary {

class DecodingError {
public:
    DecodingError() = default;
    DecodingError(std::string codingPath, std::string problem)
        : codingPath_(std::move(codingPath)), problem_(std::move(problem))
    {
    }

    // Member names from the top, joined by "."; array positions as "[n]". Empty for the top level.
    const std::string& codingPath() const { return codingPath_; }
    const std::string& problem() const { return problem_; }
    std::string localizedDescription() const;

    // The same failure seen from a containing value, `component` being the member or position it sits under.
    DecodingError nested(const std::string& component) const;

    friend bool operator==(const DecodingError&, const DecodingError&) = default;

private:
    std::string codingPath_;
    std::string problem_;
};

} // namespace Kelvary
