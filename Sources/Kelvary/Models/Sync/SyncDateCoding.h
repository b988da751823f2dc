#pragma once

// Vault JSON and the digest of an encrypted record write a date as seconds since 1970, a JSON number.

#include "Kelvary/Models/Common/JSONObjectReader.h"

namespace Kelvary {

const JSONDateCoding& secondsSince1970DateCoding();

} // namespace Kelvary
