/*
 * Takes apart the request target of the browser's redirect and yields the authorization code with
 * its state, or the provider's error. Both public readers share one path: the target is checked as
 * a URL with the expected path, then its raw query is split into decoded items. Parsing looks for
 * an error first, then the code, then the state, while reading the state alone ignores the other
 * items. Comparing the state with the expected one is left to the caller.
 */
#include "Kelvary/Models/Cloud/OAuthCallback.h"

#include <QByteArray>
#include <QUrl>

#include <optional>
#include <vector>

#include "Kelvary/Models/Common/UnicodeCharacters.h"

namespace Kelvary {

namespace {

// One name and value of the query, both already percent-decoded.
struct QueryItem {
    std::string name;
    // Absent for an item written without "=".
    std::optional<std::string> value;
};

// Escapes can produce arbitrary bytes, so UTF-8 is checked after decoding: "%E4" alone gives
// nothing. A "+" stays a plus sign and does not become a space.
std::optional<std::string> percentDecoded(std::string_view text)
{
    const QByteArray decoded = QByteArray::fromPercentEncoding(QByteArray(text.data(), qsizetype(text.size())));
    std::string result = decoded.toStdString();
    if (!isWellFormedUTF8(result)) return std::nullopt;
    return result;
}

// Splits before decoding, so an escaped "%26" stays inside its value. "a=1&b" gives "a" with "1"
// and "b" without a value. A single item that cannot be decoded fails the whole query.
std::optional<std::vector<QueryItem>> queryItems(std::string_view query)
{
    std::vector<QueryItem> items;
    if (query.empty()) return items;
    std::size_t start = 0;
    // With `<=`, a trailing "&" still yields a last item with an empty name; the step past the end
    // then stops the loop.
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view piece = query.substr(start, end - start);
        // Only the first "=" separates, so "code=a=b" has the value "a=b". Without one, `npos`
        // makes the whole piece the name.
        const std::size_t equals = piece.find('=');
        QueryItem item;
        auto name = percentDecoded(piece.substr(0, equals));
        if (!name) return std::nullopt;
        item.name = std::move(*name);
        if (equals != std::string_view::npos) {
            auto value = percentDecoded(piece.substr(equals + 1));
            if (!value) return std::nullopt;
            item.value = std::move(*value);
        }
        items.push_back(std::move(item));
        start = end + 1;
    }
    return items;
}

// The pointer refers into `items` and is valid only as long as that vector is unchanged.
const QueryItem* first(const std::vector<QueryItem>& items, std::string_view name)
{
    for (const auto& item : items) {
        if (item.name == name) return &item;
    }
    return nullptr;
}

// The value of the first item of that name when it has a non-empty one.
std::optional<std::string> usableValue(const std::vector<QueryItem>& items, std::string_view name)
{
    // Duplicates are not searched: "state=&state=x" yields nothing, because the first item
    // decides.
    const QueryItem* item = first(items, name);
    if (item == nullptr || !item->value || item->value->empty()) return std::nullopt;
    return item->value;
}

} // namespace

// The match is exact and case-sensitive; `parse` replaces anything else with "unknown_error".
bool OAuthCallback::isStandardErrorCode(std::string_view code)
{
    static constexpr std::string_view codes[] = {
        // RFC 6749 §4.1.2.1
        "invalid_request", "unauthorized_client", "access_denied", "unsupported_response_type", "invalid_scope",
        "server_error", "temporarily_unavailable",
        // OpenID Connect Core 1.0 §3.1.2.6
        "interaction_required", "login_required", "account_selection_required", "consent_required",
        "invalid_request_uri", "invalid_request_object", "request_not_supported", "request_uri_not_supported",
        "registration_not_supported"};
    for (const auto candidate : codes) {
        if (candidate == code) return true;
    }
    return false;
}

namespace {

struct Redirect {
    std::vector<QueryItem> items;
};

Result<Redirect, OAuthSecurityError> readRedirect(std::string_view requestTarget)
{
    using Kind = OAuthSecurityError::Kind;
    if (!isWellFormedUTF8(requestTarget)) return fail(OAuthSecurityError::of(Kind::invalidCallback));
    // The target holds only path and query, so a fixed origin is put in front to let QUrl parse it
    // strictly.
    const QString text =
        QStringLiteral("http://127.0.0.1") + QString::fromUtf8(requestTarget.data(), qsizetype(requestTarget.size()));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return fail(OAuthSecurityError::of(Kind::invalidCallback));
    // Compares the decoded path, so an escaped spelling of the same path is accepted.
    if (url.path(QUrl::FullyDecoded).toStdString() != OAuthCallback::path) {
        return fail(OAuthSecurityError::of(Kind::callbackPathMismatch));
    }
    // The query as written: item boundaries and escapes exactly as the browser sent them.
    std::string_view query;
    if (const auto mark = requestTarget.find('?'); mark != std::string_view::npos) {
        query = requestTarget.substr(mark + 1);
        query = query.substr(0, query.find('#'));
    }
    auto items = queryItems(query);
    if (!items) return fail(OAuthSecurityError::of(Kind::invalidCallback));
    return Redirect{std::move(*items)};
}

} // namespace

// Needs neither a code nor the absence of an error, so the state of a refused sign-in can be read
// as well.
std::optional<std::string> OAuthCallback::redirectState(std::string_view requestTarget)
{
    auto redirect = readRedirect(requestTarget);
    if (!redirect) return std::nullopt;
    return usableValue(redirect->items, "state");
}

Result<OAuthCallback, OAuthSecurityError> OAuthCallback::parse(std::string_view requestTarget)
{
    using Kind = OAuthSecurityError::Kind;
    auto redirect = readRedirect(requestTarget);
    if (!redirect) return fail(redirect.error());
    const auto& items = redirect->items;
    // The error comes first because such a redirect normally has no code and would otherwise be
    // reported as `missingAuthorizationCode`. "error=" counts as an unknown error, while a bare
    // "error" without "=" is passed over.
    if (const QueryItem* error = first(items, "error"); error != nullptr && error->value) {
        const std::string code = isStandardErrorCode(*error->value) ? *error->value : "unknown_error";
        return fail(OAuthSecurityError::providerError(code, usableValue(items, "state")));
    }
    auto code = usableValue(items, "code");
    if (!code) return fail(OAuthSecurityError::of(Kind::missingAuthorizationCode));
    auto state = usableValue(items, "state");
    if (!state) return fail(OAuthSecurityError::of(Kind::missingState));
    return OAuthCallback{std::move(*code), std::move(*state)};
}

} // namespace Kelvary
