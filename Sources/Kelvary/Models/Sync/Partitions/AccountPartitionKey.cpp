#include "Kelvary/Models/Sync/Partitions/AccountPartitionKey.h"

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Formats/Json.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace Kelvary::AccountPartitionKey {

namespace {

// The JSON writer refuses bytes that are not UTF-8. Identifiers from a configuration or a sign-in never hold
// such bytes, but the key must still be defined for them: they are read the way a UTF-8 decoder reads them,
// each ill-formed sequence as U+FFFD.
std::string repairedUTF8(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t index = 0; index < length;) {
        const std::int32_t start = index;
        UChar32 scalar;
        U8_NEXT(bytes, index, length, scalar);
        if (scalar < 0) {
            result += "\xEF\xBF\xBD";
        } else {
            result.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(index - start)));
        }
    }
    return result;
}

} // namespace

std::string of(std::string_view project, std::string_view uid)
{
    // The array's text is what other computers hash too, so it comes from the one canonical writer, which
    // escapes "/" as "\/".
    auto text = Json::compact(nlohmann::json::array({std::string(project), std::string(uid)}));
    if (!text) text = Json::compact(nlohmann::json::array({repairedUTF8(project), repairedUTF8(uid)}));
    return Crypto::sha256Hex(byteView(text.value_or(std::string())));
}

bool isWellFormed(std::string_view key)
{
    if (key == offline) return true;
    return key.size() == accountKeyLength
        && std::all_of(key.begin(), key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

} // namespace Kelvary::AccountPartitionKey
