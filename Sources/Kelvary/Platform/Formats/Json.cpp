/*
 * Parses JSON text into nlohmann values and writes such values in one fixed byte form. The parse
 * functions go through parseAs, which turns a syntax error into an empty optional instead of an
 * exception. Writing goes from compact or pretty through render into the recursive write, which
 * hands strings to writeString and floating-point numbers to writeDouble. A false from any of
 * these travels up to render, which drops the partial text, so callers get a whole document or
 * nothing.
 */
#include "Kelvary/Platform/Formats/Json.h"

#include <cmath>
#include <cstdio>

namespace Kelvary::Json {

namespace {

// Decodes each sequence fully instead of checking the bit patterns alone, because overlong forms,
// surrogates and values above 0x10FFFF can have well-formed patterns too.
bool isValidUTF8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            codePoint = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            codePoint = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Smallest code point that needs each length, indexed by length. The bytes C0 80 decode to
        // 0 with length 2, below 0x80, and are refused.
        static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < minimum[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Written as they stand; runs of them are copied at once.
bool isPlainJSONCharacter(unsigned char c)
{
    return c >= 0x20 && c != '"' && c != '\\' && c != '/';
}

bool writeString(std::string& out, const std::string& text)
{
    // Checked before the first byte goes out. The loop below can then work on single bytes: those
    // of a multi-byte character are all 0x80 or above and count as plain.
    if (!isValidUTF8(text)) return false;
    out.push_back('"');
    const char* const end = text.data() + text.size();
    const char* run = text.data();
    for (const char* at = run; at != end; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (isPlainJSONCharacter(c)) continue;
        // Flushes the plain characters before this one and restarts the run after it. For a/b that
        // appends a, then the escaped slash, and the final append adds b.
        out.append(run, at);
        run = at + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        }
        }
    }
    out.append(run, end);
    out.push_back('"');
    return true;
}

bool writeDouble(std::string& out, double value)
{
    // nlohmann would dump NaN and the infinities as null, which would silently change the value.
    if (!std::isfinite(value)) return false;
    // nlohmann's shortest round-trip form ("1.0", "0.1", "1e+16"); a whole value loses its ".0".
    std::string text = nlohmann::json(value).dump();
    // 1.0 becomes 1, which reads back as an integer; 1e+16 and 0.1 have no such ending and stay.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) {
        text.erase(text.size() - 2);
    }
    out += text;
    return true;
}

// Appends to out as it goes, so after a false it may hold a partial text. The depth serves the
// indentation: pretty output puts members of the root two spaces in and their children four.
template <typename Value>
bool write(std::string& out, const Value& value, bool pretty, int depth)
{
    auto newline = [&](int level) {
        if (!pretty) return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    switch (value.type()) {
    case nlohmann::json::value_t::null: out += "null"; return true;
    case nlohmann::json::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; return true;
    case nlohmann::json::value_t::number_integer:
        out += std::to_string(value.template get<std::int64_t>());
        return true;
    // Kept apart from signed numbers because values above the int64 maximum need the unsigned
    // type.
    case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(value.template get<std::uint64_t>());
        return true;
    case nlohmann::json::value_t::number_float: return writeDouble(out, value.template get<double>());
    case nlohmann::json::value_t::string:
        return writeString(out, value.template get_ref<const typename Value::string_t&>());
    case nlohmann::json::value_t::array: {
        // Without this case, pretty output would put a line break between the brackets.
        if (value.empty()) {
            out += "[]";
            return true;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(',');
            first = false;
            newline(depth + 1);
            if (!write(out, element, pretty, depth + 1)) return false;
        }
        newline(depth);
        out.push_back(']');
        return true;
    }
    case nlohmann::json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return true;
        }
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            newline(depth + 1);
            if (!writeString(out, it.key())) return false;
            out += pretty ? " : " : ":";
            if (!write(out, it.value(), pretty, depth + 1)) return false;
        }
        newline(depth);
        out.push_back('}');
        return true;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: return false;
    }
    return false;
}

template <typename Value>
std::optional<std::string> render(const Value& value, bool pretty)
{
    std::string out;
    if (!write(out, value, pretty, 0)) return std::nullopt;
    return out;
}

template <typename Value>
std::optional<Value> parseAs(std::string_view text)
{
    // The parser checks UTF-8 inside strings; text outside strings can only be ASCII for it to be valid.
    Value value = Value::parse(text.begin(), text.end(), nullptr, false);
    // The text null is a valid document and gives a filled optional holding a null value, distinct
    // from the empty one for bad input.
    if (value.is_discarded()) return std::nullopt;
    return value;
}

} // namespace

std::optional<nlohmann::json> parse(std::string_view text)
{
    return parseAs<nlohmann::json>(text);
}

std::optional<nlohmann::json> parse(ByteView bytes)
{
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<nlohmann::ordered_json> parseOrdered(std::string_view text)
{
    return parseAs<nlohmann::ordered_json>(text);
}

std::optional<std::string> compact(const nlohmann::json& value)
{
    return render(value, false);
}

std::optional<std::string> compact(const nlohmann::ordered_json& value)
{
    return render(value, false);
}

std::optional<std::string> pretty(const nlohmann::json& value)
{
    return render(value, true);
}

std::optional<std::string> pretty(const nlohmann::ordered_json& value)
{
    return render(value, true);
}

} // namespace Kelvary::Json
