#pragma once

// The steps of a pane's path bar and their collapsed forms: the first and last steps kept, the middle ones
// folded into one "…" menu. Pure values; SFTPBreadcrumbTrail chooses which form fits and draws it.

#include <QString>

#include <cstddef>
#include <variant>
#include <vector>

namespace Kelvary {

struct SFTPBreadcrumbComponent {
    QString title;       // shown as written, never as rich text or a mnemonic
    QString destination; // the absolute path a click opens

    const QString& id() const { return destination; }
    friend bool operator==(const SFTPBreadcrumbComponent&, const SFTPBreadcrumbComponent&) = default;
};

// One visible element of a row: a step, or a never-empty run of consecutive steps behind a menu.
struct SFTPBreadcrumbItem {
    std::variant<SFTPBreadcrumbComponent, std::vector<SFTPBreadcrumbComponent>> value;

    bool isOmitted() const { return value.index() == 1; }
    const SFTPBreadcrumbComponent& component() const { return std::get<0>(value); }
    const std::vector<SFTPBreadcrumbComponent>& omitted() const { return std::get<1>(value); }

    // "component:<destination>" or "omitted:<destination>|<destination>…".
    QString id() const;

    friend bool operator==(const SFTPBreadcrumbItem&, const SFTPBreadcrumbItem&) = default;
};

namespace SFTPBreadcrumb {

// Every step when `prefixCount + suffixCount` reach the number of steps; otherwise the first `prefixCount`,
// one menu of the middle, and the last `suffixCount`.
std::vector<SFTPBreadcrumbItem> compactItems(const std::vector<SFTPBreadcrumbComponent>& components,
                                             std::size_t prefixCount, std::size_t suffixCount);

// The four candidate rows, widest first: all steps, then 3+2, 2+1 and 1+1 kept.
std::vector<std::vector<SFTPBreadcrumbItem>> candidates(const std::vector<SFTPBreadcrumbComponent>& components);

} // namespace SFTPBreadcrumb

} // namespace Kelvary
