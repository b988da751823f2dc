/*
 * Defines when two groups are equal and how groups and picker rows are hashed. Names are compared
 * with canonicallyEqual and therefore hashed through canonicalForm, and a row's hash continues
 * from the hash of its group.
 */
#include "Kelvary/Models/Hosts/HostGroup.h"

#include "Kelvary/Models/Common/HashCombine.h"
#include "Kelvary/Models/Common/UnicodeText.h"

namespace Kelvary {

bool operator==(const HostGroup& lhs, const HostGroup& rhs)
{
    return lhs.id == rhs.id && canonicallyEqual(lhs.name, rhs.name) && lhs.parentID == rhs.parentID
        && lhs.createdAt == rhs.createdAt;
}

} // namespace Kelvary

std::size_t std::hash<Kelvary::HostGroup>::operator()(const Kelvary::HostGroup& value) const noexcept
{
    using namespace Kelvary;
    std::size_t seed = 0;
    hashField(seed, value.id);
    // Hashing the raw bytes instead could give different hashes to two names that operator==
    // treats as equal.
    hashField(seed, canonicalForm(value.name));
    hashField(seed, value.parentID);
    hashField(seed, value.createdAt.timeIntervalSince1970);
    return seed;
}

std::size_t std::hash<Kelvary::HostGroupChoice>::operator()(const Kelvary::HostGroupChoice& value) const noexcept
{
    using namespace Kelvary;
    std::size_t seed = std::hash<HostGroup>{}(value.group);
    hashField(seed, value.depth);
    hashField(seed, canonicalForm(value.path));
    return seed;
}
