/*
 * Turns the build-value macros into optionals, with an empty string becoming absent, and composes
 * the version text from them: tag "v1" with changes gives "v1-modified".
 */
#include "OndrelBuildInfo/OndrelBuildInfo.h"

#include "OndrelBuildInfo/OndrelBuildValues.h"

namespace OndrelBuildInfo {
namespace {

std::optional<std::string> nonEmpty(const char* value) {
    std::string text(value);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> tag() { return nonEmpty(ONDREL_BUILD_TAG); }

std::optional<std::string> branch() { return nonEmpty(ONDREL_BUILD_BRANCH); }

std::optional<std::string> commit() { return nonEmpty(ONDREL_BUILD_COMMIT); }

// Matches the exact words "true" and "false"; other text gives no answer, which `composeVersion`
// treats like an unmodified tree.
std::optional<bool> hasUncommittedChanges() {
    std::string dirty(ONDREL_BUILD_DIRTY);
    if (dirty == "true") return true;
    if (dirty == "false") return false;
    return std::nullopt;
}

std::string composeVersion(const std::optional<std::string>& tag, std::optional<bool> hasUncommittedChanges) {
    if (!tag) return "unknown";
    if (hasUncommittedChanges.value_or(false)) return *tag + "-modified";
    return *tag;
}

const std::string& version() {
    static const std::string composed = composeVersion(tag(), hasUncommittedChanges());
    return composed;
}

}  // namespace OndrelBuildInfo
