// The identity of the source the terminal module was built from: release tag, branch, revision and
// whether the tree had uncommitted changes. Fixed at build time; `version()` is what programs are told.
#pragma once

#include <optional>
#include <string>

namespace OndrelBuildInfo {

std::optional<std::string> tag();
std::optional<std::string> branch();
std::optional<std::string> commit();
std::optional<bool> hasUncommittedChanges();

// The tag, with "-modified" appended for a build from a tree with uncommitted changes; "unknown"
// when the build recorded no tag. Composed once, on first use.
const std::string& version();

// Composition rule behind `version()`, exposed so it can be checked for any set of values.
std::string composeVersion(const std::optional<std::string>& tag, std::optional<bool> hasUncommittedChanges);

}  // namespace OndrelBuildInfo
