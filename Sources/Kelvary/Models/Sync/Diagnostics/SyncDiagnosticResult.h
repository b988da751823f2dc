#pragma once

// One line of the sync self-test: which stage it speaks of (a fixed identifier, unique within a run), the
// stage's title, the verdict and the explanation the user reads. It never carries a password, a key or a token.

#include <string>

namespace Kelvary {

enum class SyncDiagnosticLevel {
    passed,
    warning,
    failed,
};

struct SyncDiagnosticResult {
    std::string id;
    std::string title;
    std::string detail;
    SyncDiagnosticLevel level = SyncDiagnosticLevel::passed;

    friend bool operator==(const SyncDiagnosticResult&, const SyncDiagnosticResult&) = default;
};

} // namespace Kelvary
