#pragma once

// JSON on nlohmann-json. `Json::parse` never throws and refuses anything that is not one complete, valid
// UTF-8 JSON text. The writers here produce the exact bytes the stored files and digests rely on: keys
// sorted (for `nlohmann::json`; `ordered_json` keeps its member order), "/" escaped as "\/", non-ASCII
// characters written as UTF-8, whole-valued doubles written without a fraction.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "Kelvary/Platform/Formats/Bytes.h"

namespace Kelvary::Json {

std::optional<nlohmann::json> parse(std::string_view text);
std::optional<nlohmann::json> parse(ByteView bytes);
std::optional<nlohmann::ordered_json> parseOrdered(std::string_view text);

// Compact: no white space at all. This is the canonical form for bytes that feed a digest or an identifier.
// Nothing (an empty optional) for values JSON cannot carry: NaN, infinities, strings that are not UTF-8.
std::optional<std::string> compact(const nlohmann::json& value);
std::optional<std::string> compact(const nlohmann::ordered_json& value);

// Pretty-printed with two-space indentation and " : " between key and value.
std::optional<std::string> pretty(const nlohmann::json& value);
std::optional<std::string> pretty(const nlohmann::ordered_json& value);

} // namespace Kelvary::Json
