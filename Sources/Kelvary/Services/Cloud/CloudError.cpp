/*
 * Each variant alternative supplies its own text, so a new one needs description().
 */
#include "Kelvary/Services/Cloud/CloudError.h"

namespace Kelvary {

std::string CloudError::description() const
{
    return std::visit([](const auto& error) { return error.description(); }, value);
}

} // namespace Kelvary
