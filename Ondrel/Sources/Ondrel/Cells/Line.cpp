/*
 * Builds a logical line from fragments and answers questions about it by walking them in the order
 * they were added. The start queries read the first fragment, and the total length is kept up to
 * date as fragments arrive.
 */
#include "Ondrel/Cells/Line.h"

namespace Ondrel {

std::optional<int64_t> Line::startLine() const {
    if (fragments.empty()) return std::nullopt;
    return fragments.front().line;
}

std::optional<int64_t> Line::startLocation() const {
    if (fragments.empty()) return std::nullopt;
    return fragments.front().location;
}

void Line::add(LineFragment fragment) {
    // The cached total grows here alone, so a fragment pushed straight into the public vector is
    // not counted.
    length_ += fragment.length;
    fragments.push_back(std::move(fragment));
}

std::string Line::toString() const {
    std::string out;
    for (const auto& fragment : fragments) out += fragment.text.value_or("");
    return out;
}

std::optional<size_t> Line::getFragmentIndex(const Position& position) const {
    for (size_t i = 0; i < fragments.size(); i++) {
        const LineFragment& f = fragments[i];
        // The column range is half open: a fragment at column 4 with length 3 matches columns 4 to
        // 6, not 7.
        if (f.line == position.row && position.col >= f.location && position.col < f.location + f.length) return i;
    }
    return std::nullopt;
}

std::string Line::debugDescription() const {
    if (fragments.empty()) return "[]";
    std::string out = std::to_string(fragments.size()) + "/" + std::to_string(length_) + ": [";
    for (const auto& fragment : fragments) {
        if (fragment.text == "\n") {
            out += "\\n";
        } else {
            out += fragment.text.value_or("");
        }
        out += "]";
    }
    return out;
}

} // namespace Ondrel
