/*
 * Folds a path's steps into shorter rows by replacing the middle with a single item, and gives
 * each item an id built from its destinations.
 */
#include "Kelvary/Views/SFTP/SFTPBreadcrumbItems.h"

#include <QStringList>

namespace Kelvary {

QString SFTPBreadcrumbItem::id() const
{
    if (!isOmitted()) return QStringLiteral("component:") + component().destination;
    QStringList destinations;
    for (const auto& step : omitted()) destinations.append(step.destination);
    return QStringLiteral("omitted:") + destinations.join(u'|');
}

namespace SFTPBreadcrumb {

std::vector<SFTPBreadcrumbItem> compactItems(const std::vector<SFTPBreadcrumbComponent>& components,
                                             std::size_t prefixCount, std::size_t suffixCount)
{
    const std::size_t n = components.size();
    std::vector<SFTPBreadcrumbItem> items;
    // Also covers an empty path, and ensures that the folded run below holds at least one step.
    if (prefixCount + suffixCount >= n) {
        for (const auto& step : components) items.push_back({step});
        return items;
    }
    for (std::size_t i = 0; i < prefixCount; ++i) items.push_back({components[i]});
    items.push_back({std::vector<SFTPBreadcrumbComponent>(components.begin() + static_cast<std::ptrdiff_t>(prefixCount),
                                                         components.end() - static_cast<std::ptrdiff_t>(suffixCount))});
    for (std::size_t i = n - suffixCount; i < n; ++i) items.push_back({components[i]});
    return items;
}

std::vector<std::vector<SFTPBreadcrumbItem>> candidates(const std::vector<SFTPBreadcrumbComponent>& components)
{
    // With six steps a to f the rows are: all six; a b c … e f; a b … f; a … f. With five or
    // fewer, the second row equals the first.
    return {compactItems(components, components.size(), 0), compactItems(components, 3, 2),
            compactItems(components, 2, 1), compactItems(components, 1, 1)};
}

} // namespace SFTPBreadcrumb

} // namespace Kelvary
