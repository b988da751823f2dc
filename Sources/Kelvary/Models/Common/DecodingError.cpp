/*
 * Builds the failure's text and grows its path from the innermost member outwards.
 */
#include "Kelvary/Models/Common/DecodingError.h"

namespace Kelvary {

std::string DecodingError::localizedDescription() const
{
    if (codingPath_.empty()) return "資料格式不正確：" + problem_ + "。";
    return "資料格式不正確（" + codingPath_ + "）：" + problem_ + "。";
}

DecodingError DecodingError::nested(const std::string& component) const
{
    if (codingPath_.empty()) return DecodingError(component, problem_);
    // Positions attach without a dot: "[2]" under "hosts" gives "hosts[2]", while "name" under
    // "[2]" gives "[2].name".
    const bool isIndex = !codingPath_.empty() && codingPath_.front() == '[';
    return DecodingError(component + (isIndex ? "" : ".") + codingPath_, problem_);
}

} // namespace Kelvary
