/*
 * Trades a Google authorization code for a Firebase session and later renews that session, using
 * HTTP POST requests whose replies are decoded strictly. Sign-in has two steps: prepareSignIn
 * redeems the code and checks the ID token's claims, which gives a credential, and completeSignIn
 * exchanges that credential for the session. Renewal sends the refresh token and then looks the
 * account up with the new ID token. The client's methods are const and store no tokens, so the
 * caller keeps the credential and the session between calls. The coroutines report their failures
 * as CloudError results.
 */
#include "Kelvary/Services/Cloud/GoogleFirebaseAuthClient.h"

#include <charconv>
#include <cmath>

#include "Kelvary/Models/Cloud/GoogleIDTokenClaims.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Formats/Json.h"

namespace Kelvary {

namespace {

using Kind = GoogleFirebaseAuthError::Kind;
using nlohmann::json;

GoogleFirebaseAuthError authError(Kind kind)
{
    return GoogleFirebaseAuthError::of(kind);
}

// Reads the members a reply decoder looks at the way a strict decoder does: a missing member or a null is
// absent, a member of another type makes the whole reply undecodable.
class Members {
public:
    explicit Members(const json& object) : object_(object) {}

    // The flag is sticky: a later good read does not clear it, so a caller can read several
    // members and check once at the end.
    bool failed() const { return failed_; }

    // An empty result has two meanings. A missing or null member leaves failed() as it was, while
    // a number or another wrong type turns it true.
    std::optional<std::string> string(std::string_view key)
    {
        const json* value = find(key);
        if (value == nullptr) return std::nullopt;
        if (!value->is_string()) return mismatch<std::string>();
        return value->get<std::string>();
    }
    std::optional<bool> boolean(std::string_view key)
    {
        const json* value = find(key);
        if (value == nullptr) return std::nullopt;
        if (!value->is_boolean()) return mismatch<bool>();
        return value->get<bool>();
    }
    const json* object(std::string_view key)
    {
        const json* value = find(key);
        if (value == nullptr) return nullptr;
        // mismatch returns an empty optional, so value_or gives the same null pointer as for an
        // absent member, and only failed() tells the two apart.
        if (!value->is_object()) return mismatch<const json*>().value_or(nullptr);
        return value;
    }
    const json* array(std::string_view key)
    {
        const json* value = find(key);
        if (value == nullptr) return nullptr;
        if (!value->is_array()) return mismatch<const json*>().value_or(nullptr);
        return value;
    }
    // Absence counts as failure here, so once failed() is false the returned optional holds a
    // value and can be dereferenced. An empty string still passes, which is why callers that need
    // content also test isBlank.
    std::optional<std::string> requiredString(std::string_view key)
    {
        auto value = string(key);
        if (!value) failed_ = true;
        return value;
    }

private:
    const json* find(std::string_view key) const
    {
        const auto it = object_.find(key);
        // Null is folded into absence here, so {"email": null} reads like {}.
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    template <typename T>
    std::optional<T> mismatch()
    {
        failed_ = true;
        return std::nullopt;
    }

    // Held by reference: the parsed JSON must outlive this reader and any pointer that object() or
    // array() returned.
    const json& object_;
    bool failed_ = false;
};

// Arrays, strings and numbers are valid JSON but give nothing here, because Members looks members
// up by key.
std::optional<json> jsonObject(std::string_view body)
{
    auto parsed = Json::parse(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

bool isBlank(const std::string& text)
{
    return trimmed(text).empty();
}

HTTPRequest postRequest(const QUrl& url, std::string contentType, std::string body)
{
    HTTPRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", std::move(contentType)}};
    request.body = std::move(body);
    // The cap travels with the request, and the callers test bodyTooLarge on the response before
    // they decode its body.
    request.maximumBodyBytes = GoogleFirebaseAuthClient::maximumReplyBytes;
    return request;
}

// Plain concatenation that keeps any path the base already has: a base path of "/x" with "/token"
// gives "/x/token". The added path must bring its own leading slash.
QUrl appendingPath(const QUrl& base, std::string_view path)
{
    QUrl url = base;
    url.setPath(base.path() + QString::fromUtf8(path.data(), qsizetype(path.size())));
    return url;
}

} // namespace

// The HTTP client is kept as a pointer and not owned, so it must outlive this object and the
// coroutines started on it.
GoogleFirebaseAuthClient::GoogleFirebaseAuthClient(CloudConfiguration configuration, HTTPClient& http, CloudClock clock)
    : configuration_(std::move(configuration)), http_(&http), clock_(std::move(clock))
{
}

// Names and values are both percent-encoded, so a separator inside a value cannot split it: the
// pairs ("a", "b c") and ("d", "&") give "a=b%20c&d=%26". Spaces become %20, not a plus sign.
// Pairs keep the order given.
std::string GoogleFirebaseAuthClient::formBody(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs)
{
    std::string body;
    for (const auto& [name, value] : pairs) {
        if (!body.empty()) body += '&';
        body += QUrl::toPercentEncoding(QByteArray(name.data(), qsizetype(name.size()))).toStdString();
        body += '=';
        body += QUrl::toPercentEncoding(QByteArray(value.data(), qsizetype(value.size()))).toStdString();
    }
    return body;
}

// The whole text has to be one number: "3600" gives 3600, while "3600s", " 3600" and "+3600" give
// nothing. A number out of range for a double also gives nothing.
std::optional<double> GoogleFirebaseAuthClient::decimalSeconds(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    double value = 0;
    // from_chars ignores the locale, and it also accepts "inf" and "nan", so callers must test
    // isfinite before using the value.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Builds the URL of a Firebase call with the API key as its query. Nothing is returned when the
// URL is invalid or the base is not an allowed one, and the callers then stop before sending any
// token.
std::optional<QUrl> GoogleFirebaseAuthClient::firebaseEndpoint(const QUrl& base, std::string_view path) const
{
    QUrl url = appendingPath(base, path);
    const QByteArray key = QUrl::toPercentEncoding(QByteArray::fromStdString(configuration_.firebaseAPIKey));
    // The key is already percent-encoded, so a "&" or "#" in it stays part of the value, and
    // strict mode keeps the parser from correcting the text.
    url.setQuery(QStringLiteral("key=") + QString::fromLatin1(key), QUrl::StrictMode);
    if (!url.isValid() || !CloudEndpoints::isAllowedBase(base)) return std::nullopt;
    return url;
}

// Only a code from the fixed list is passed on, so free text from the server does not end up in
// the error: {"error": "invalid_grant"} gives "invalid_grant", while an unlisted code, an error
// that is an object or a body that is not JSON gives "unknown_error".
std::string GoogleFirebaseAuthClient::googleErrorDiagnostic(std::string_view body)
{
    static constexpr std::string_view codes[] = {
        "invalid_grant", "invalid_client", "unauthorized_client", "invalid_request", "unsupported_grant_type",
        "access_denied", "invalid_scope", "temporarily_unavailable", "server_error"};
    if (body.size() > maximumErrorBodyBytes) return "unknown_error";
    const auto object = jsonObject(body);
    if (!object) return "unknown_error";
    Members members(*object);
    const auto error = members.requiredString("error");
    if (!error || members.failed()) return "unknown_error";
    for (const auto code : codes) {
        if (code == *error) return *error;
    }
    return "unknown_error";
}

// Maps a Firebase message to a specific error, or to nothing when the code is not one of those
// below, in which case the caller picks its general error. "USER_DISABLED : text" is cut at the
// colon and trimmed to "USER_DISABLED".
std::optional<GoogleFirebaseAuthError> GoogleFirebaseAuthClient::knownFirebaseSignInError(std::string_view message)
{
    // The code is what comes before the first ":", if anything does.
    std::string_view code = message.substr(0, message.find(':'));
    // The message is empty or starts with a colon. Leading colons are skipped and the next piece
    // is taken, so "::EMAIL_EXISTS:x" still gives "EMAIL_EXISTS". A message of nothing but colons
    // has no code.
    if (code.empty()) {
        if (message.empty() || message.find_first_not_of(':') == std::string_view::npos) return std::nullopt;
        code = message.substr(message.find_first_not_of(':'));
        code = code.substr(0, code.find(':'));
    }
    const std::string name = trimmed(code);
    if (name == "ADMIN_ONLY_OPERATION") return authError(Kind::cloudSyncAccessUnavailable);
    if (name == "EMAIL_EXISTS" || name == "FEDERATED_USER_ID_ALREADY_LINKED") {
        return authError(Kind::accountConfirmationRequired);
    }
    if (name == "USER_DISABLED") return authError(Kind::accountDisabled);
    return std::nullopt;
}

// The body is only consulted for status 400 or 403 and within the size limit. Whatever cannot be
// read or recognised falls through to the general error, which carries the status, so a malformed
// error body does not hide the failure.
GoogleFirebaseAuthError GoogleFirebaseAuthClient::firebaseSignInError(std::string_view body, int status)
{
    if ((status == 400 || status == 403) && body.size() <= maximumErrorBodyBytes) {
        if (const auto object = jsonObject(body)) {
            Members members(*object);
            if (const json* detail = members.object("error"); detail != nullptr && !members.failed()) {
                Members inner(*detail);
                const auto message = inner.requiredString("message");
                if (message && !inner.failed()) {
                    if (auto known = knownFirebaseSignInError(*message)) return *known;
                }
            }
        }
    }
    return GoogleFirebaseAuthError::firebaseSignInFailed(status);
}

// Turns a sign-in reply into a session. A 2xx status is not yet success, because the body can
// still ask for confirmation or carry an error, so those members are judged before the tokens are
// required.
Result<FirebaseSession, GoogleFirebaseAuthError> GoogleFirebaseAuthClient::firebaseSession(std::string_view body,
                                                                                          int status, Date now)
{
    if (status < 200 || status > 299) return fail(firebaseSignInError(body, status));
    if (body.size() > maximumReplyBytes) return fail(authError(Kind::invalidResponse));
    const auto object = jsonObject(body);
    if (!object) return fail(authError(Kind::invalidResponse));

    Members envelope(*object);
    const auto errorMessage = envelope.string("errorMessage");
    const json* detail = envelope.object("error");
    const auto needConfirmation = envelope.boolean("needConfirmation");
    const auto needEmail = envelope.boolean("needEmail");
    const auto mfaPendingCredential = envelope.string("mfaPendingCredential");
    // An "error" object without a string "message" makes the reply undecodable, even if tokens
    // stand beside it.
    std::optional<std::string> detailMessage;
    if (detail != nullptr) {
        Members inner(*detail);
        detailMessage = inner.requiredString("message");
        if (inner.failed()) return fail(authError(Kind::invalidResponse));
    }
    if (envelope.failed()) return fail(authError(Kind::invalidResponse));

    // The order decides which error wins when several members are present: confirmation, then the
    // second factor, then the missing email, then the messages. The pending credential counts by
    // its presence alone, even when it is empty.
    if (needConfirmation.value_or(false)) return fail(authError(Kind::accountConfirmationRequired));
    if (mfaPendingCredential) return fail(authError(Kind::additionalVerificationRequired));
    if (needEmail.value_or(false)) return fail(authError(Kind::accountConfirmationRequired));
    if (errorMessage) return fail(knownFirebaseSignInError(*errorMessage).value_or(authError(Kind::firebaseSignInRejected)));
    if (detailMessage) return fail(knownFirebaseSignInError(*detailMessage).value_or(authError(Kind::firebaseSignInRejected)));

    // The tokens are required only from here on. Requiring them earlier would report a reply such
    // as {"needConfirmation": true} as invalid instead of asking for confirmation.
    Members reply(*object);
    auto localID = reply.requiredString("localId");
    auto idToken = reply.requiredString("idToken");
    auto refreshToken = reply.requiredString("refreshToken");
    auto expiresIn = reply.requiredString("expiresIn");
    auto email = reply.string("email");
    auto displayName = reply.string("displayName");
    // This check must come before the dereferences below, since a missing required member leaves
    // its optional empty.
    if (reply.failed()) return fail(authError(Kind::invalidResponse));
    if (isBlank(*localID) || isBlank(*idToken) || isBlank(*refreshToken)) return fail(authError(Kind::invalidResponse));
    const auto lifetime = decimalSeconds(*expiresIn);
    // The negated comparison also refuses NaN, and the upper bound itself is still accepted.
    // Unlike refresh, sign-in has no default lifetime, so text that is not a number is refused
    // too.
    if (!lifetime || !std::isfinite(*lifetime) || !(*lifetime > 0) || *lifetime > maximumLifetime) {
        return fail(authError(Kind::invalidResponse));
    }
    FirebaseSession session;
    session.account = FirebaseAccount{std::move(*localID), std::move(email), std::move(displayName)};
    session.idToken = std::move(*idToken);
    session.refreshToken = std::move(*refreshToken);
    // The reply gives a duration, not a moment: with "3600" the session expires 3600 seconds after
    // the time passed in.
    session.expiresAt = now.addingSeconds(*lifetime);
    return session;
}

// Redeems the authorization code for a Google ID token. The other members of the reply are not
// looked at.
QCoro::Task<Result<std::string, CloudError>> GoogleFirebaseAuthClient::exchangeGoogleCode(
    std::string code, QUrl redirectURI, std::string verifier, CancellationToken cancellation) const
{
    // Checked before the request is built, so the code, the verifier and the client secret are not
    // sent to a base that is not allowed.
    if (!CloudEndpoints::isAllowedBase(configuration_.endpoints.googleTokenBase)) {
        co_return fail(CloudError(authError(Kind::invalidAuthorizationURL)));
    }
    const QUrl url = appendingPath(configuration_.endpoints.googleTokenBase, "/token");
    // The token endpoint compares this with the redirect URI of the authorization request, so the
    // caller must pass the same one it used there.
    const std::string redirect = redirectURI.toString(QUrl::FullyEncoded).toStdString();
    HTTPRequest request = postRequest(url, "application/x-www-form-urlencoded",
                                      formBody({{"client_id", configuration_.googleDesktopClientID},
                                                {"client_secret", configuration_.googleDesktopClientSecret},
                                                {"code", code},
                                                {"code_verifier", verifier},
                                                {"grant_type", "authorization_code"},
                                                {"redirect_uri", redirect}}));
    auto sent = co_await http_->send(std::move(request), cancellation);
    if (!sent) co_return fail(CloudError(sent.error()));
    const HTTPResponse& response = sent.value();
    if (!response.isSuccess()) {
        // An oversized error body is not searched for a code, but the status is still reported.
        const std::string diagnostic = response.bodyTooLarge ? "unknown_error" : googleErrorDiagnostic(response.body);
        co_return fail(CloudError(GoogleFirebaseAuthError::googleTokenExchangeFailed(response.status, diagnostic)));
    }
    if (response.bodyTooLarge) co_return fail(CloudError(authError(Kind::invalidResponse)));
    const auto object = jsonObject(response.body);
    if (!object) co_return fail(CloudError(authError(Kind::invalidResponse)));
    Members members(*object);
    // Read as optional to keep two failures apart: a member of the wrong type is an invalid
    // response, while an absent, null or empty one is reported as a missing ID token.
    auto idToken = members.string("id_token");
    if (members.failed()) co_return fail(CloudError(authError(Kind::invalidResponse)));
    if (!idToken || idToken->empty()) co_return fail(CloudError(authError(Kind::missingGoogleIDToken)));
    co_return std::move(*idToken);
}

// First half of sign-in. Its result can be kept and given to completeSignIn, which works from the
// ID token and does not redeem the authorization code again.
QCoro::Task<Result<GoogleSignInRetryCredential, CloudError>> GoogleFirebaseAuthClient::prepareSignIn(
    std::string authorizationCode, QUrl redirectURI, std::string pkceVerifier, std::string nonce,
    CancellationToken cancellation) const
{
    // The code and the verifier are moved away because they are used once, while the redirect URI
    // is copied because the credential needs it below.
    auto exchanged = co_await exchangeGoogleCode(std::move(authorizationCode), redirectURI, std::move(pkceVerifier),
                                                 cancellation);
    if (!exchanged) co_return fail(exchanged.error());
    const std::string& idToken = exchanged.value();

    const Date checkedAt = clock_.now();
    // The token must be valid for this client ID and for the nonce of this sign-in. On success the
    // result is the expiry in seconds since 1970, which the credential takes over.
    auto expiry = GoogleIDTokenClaims::validate(idToken, configuration_.googleDesktopClientID, nonce,
                                                checkedAt.timeIntervalSince1970);
    if (!expiry) co_return fail(CloudError(expiry.error()));
    // Cancellation can arrive after the reply has come in, and then no credential is handed out.
    if (cancellation.isCancelled()) co_return fail(CloudError(TaskCancelled{}));

    // The credential is bound to the client ID and project in use now, and is stamped with both
    // the wall clock and the continuous clock. completeSignIn passes a fresh pair of the same
    // readings to judge the remaining lifetime.
    co_return GoogleSignInRetryCredential(redirectURI, idToken, configuration_.googleDesktopClientID,
                                          configuration_.firebaseProjectID, Date::fromTimeIntervalSince1970(*expiry),
                                          clock_.now(), clock_.continuousSeconds());
}

// Second half of sign-in. Cancellation, configuration and lifetime are tested locally first, so a
// credential that is stale or made for another configuration ends here without a request.
QCoro::Task<Result<FirebaseSession, CloudError>> GoogleFirebaseAuthClient::completeSignIn(
    GoogleSignInRetryCredential credential, CancellationToken cancellation) const
{
    if (cancellation.isCancelled()) co_return fail(CloudError(TaskCancelled{}));
    const Date now = clock_.now();
    const double instant = clock_.continuousSeconds();
    if (!credential.matches(configuration_)) {
        co_return fail(CloudError(GoogleSignInRetryError{GoogleSignInRetryError::Kind::contextMismatch}));
    }
    if (credential.idToken().empty() || !credential.remainingLifetime(now, instant)) {
        co_return fail(CloudError(GoogleSignInRetryError{GoogleSignInRetryError::Kind::expired}));
    }
    co_return co_await exchangeFirebaseSession(credential.idToken(), credential.requestURI(), cancellation);
}

QCoro::Task<Result<FirebaseSession, CloudError>> GoogleFirebaseAuthClient::exchangeFirebaseSession(
    std::string googleIDToken, QUrl requestURI, CancellationToken cancellation) const
{
    const auto url = firebaseEndpoint(configuration_.endpoints.identityToolkitBase, "/v1/accounts:signInWithIdp");
    if (!url) co_return fail(CloudError(authError(Kind::invalidAuthorizationURL)));
    // postBody is a form-encoded string inside the JSON body, so the ID token is percent-encoded
    // first and the result is then quoted as JSON.
    const json body = {
        {"postBody", formBody({{"id_token", googleIDToken}, {"providerId", googleProviderID}})},
        {"requestUri", requestURI.toString(QUrl::FullyEncoded).toStdString()},
        {"returnIdpCredential", true},
        {"returnSecureToken", true},
    };
    auto encoded = Json::compact(body);
    if (!encoded) co_return fail(CloudError(authError(Kind::invalidResponse)));
    auto sent = co_await http_->send(postRequest(*url, "application/json", std::move(*encoded)), cancellation);
    if (!sent) co_return fail(CloudError(sent.error()));
    const HTTPResponse& response = sent.value();
    // An oversized body is not decoded, so the status alone picks the error: a 2xx becomes an
    // invalid response, any other status a failed sign-in with that status.
    if (response.bodyTooLarge) {
        if (response.isSuccess()) co_return fail(CloudError(authError(Kind::invalidResponse)));
        co_return fail(CloudError(GoogleFirebaseAuthError::firebaseSignInFailed(response.status)));
    }
    // The clock is read after the reply arrives, so the lifetime is counted from then and not from
    // when the request was sent.
    auto session = firebaseSession(response.body, response.status, clock_.now());
    if (!session) co_return fail(CloudError(session.error()));
    co_return std::move(session.value());
}

// Exchanges the refresh token for a new set of tokens, then completes the session with the account
// from lookupAccount. The caller must store the refresh token of the returned session in place of
// the one it passed in.
QCoro::Task<Result<FirebaseSession, CloudError>> GoogleFirebaseAuthClient::refresh(std::string refreshToken,
                                                                                  CancellationToken cancellation) const
{
    const auto url = firebaseEndpoint(configuration_.endpoints.secureTokenBase, "/v1/token");
    if (!url) co_return fail(CloudError(authError(Kind::invalidAuthorizationURL)));
    HTTPRequest request = postRequest(*url, "application/x-www-form-urlencoded",
                                      formBody({{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}}));
    // The error for a failed refresh carries only the status, so the failure body is not needed.
    request.readsFailureBody = false;
    auto sent = co_await http_->send(std::move(request), cancellation);
    if (!sent) co_return fail(CloudError(sent.error()));
    const HTTPResponse& response = sent.value();
    if (!response.isSuccess()) co_return fail(CloudError(GoogleFirebaseAuthError::firebaseRefreshFailed(response.status)));
    if (response.bodyTooLarge) co_return fail(CloudError(authError(Kind::invalidResponse)));

    // Every token the reply hands over replaces a stored one, so none may be blank.
    const auto object = jsonObject(response.body);
    if (!object) co_return fail(CloudError(authError(Kind::invalidResponse)));
    Members members(*object);
    auto userID = members.requiredString("user_id");
    auto idToken = members.requiredString("id_token");
    auto newRefreshToken = members.requiredString("refresh_token");
    auto expiresIn = members.requiredString("expires_in");
    if (members.failed() || isBlank(*userID) || isBlank(*idToken) || isBlank(*newRefreshToken)) {
        co_return fail(CloudError(authError(Kind::invalidResponse)));
    }
    // The default applies only when the text does not parse as a number. A parsed value outside
    // the range is refused instead: "abc" takes the default, "3600" gives 3600, and "0", "-5" or
    // "inf" fails the refresh.
    double lifetime = defaultRefreshLifetime;
    if (const auto seconds = decimalSeconds(*expiresIn)) {
        if (!std::isfinite(*seconds) || !(*seconds > 0) || *seconds > maximumLifetime) {
            co_return fail(CloudError(authError(Kind::invalidResponse)));
        }
        lifetime = *seconds;
    }

    // The new ID token is used here, and the user ID from the refresh reply goes along so that the
    // lookup can be checked against it. A failed lookup fails the refresh, so no session comes
    // back without its account.
    auto account = co_await lookupAccount(*idToken, *userID, cancellation);
    if (!account) co_return fail(account.error());

    FirebaseSession session;
    session.account = std::move(account.value());
    session.idToken = std::move(*idToken);
    session.refreshToken = std::move(*newRefreshToken);
    session.expiresAt = clock_.now().addingSeconds(lifetime);
    co_return session;
}

// Fetches the email and display name, which the refresh reply is not read for. A failed status is
// reported with the same error as a failed refresh, since this call is part of it.
QCoro::Task<Result<FirebaseAccount, CloudError>> GoogleFirebaseAuthClient::lookupAccount(
    std::string idToken, std::string fallbackUID, CancellationToken cancellation) const
{
    const auto url = firebaseEndpoint(configuration_.endpoints.identityToolkitBase, "/v1/accounts:lookup");
    if (!url) co_return fail(CloudError(authError(Kind::invalidAuthorizationURL)));
    auto encoded = Json::compact(json{{"idToken", idToken}});
    if (!encoded) co_return fail(CloudError(authError(Kind::invalidResponse)));
    HTTPRequest request = postRequest(*url, "application/json", std::move(*encoded));
    request.readsFailureBody = false;
    auto sent = co_await http_->send(std::move(request), cancellation);
    if (!sent) co_return fail(CloudError(sent.error()));
    const HTTPResponse& response = sent.value();
    if (!response.isSuccess()) co_return fail(CloudError(GoogleFirebaseAuthError::firebaseRefreshFailed(response.status)));
    if (response.bodyTooLarge) co_return fail(CloudError(authError(Kind::invalidResponse)));

    const auto object = jsonObject(response.body);
    if (!object) co_return fail(CloudError(authError(Kind::invalidResponse)));
    Members members(*object);
    const json* users = members.array("users");
    // An absent or null list gives a null pointer without setting failed(), so it needs its own
    // test. The empty list must be refused too, because front() below needs an element.
    if (members.failed() || users == nullptr || users->empty()) {
        co_return fail(CloudError(authError(Kind::invalidResponse)));
    }
    // Only the first user counts, but every one must be a user record.
    for (const json& user : *users) {
        if (!user.is_object()) co_return fail(CloudError(authError(Kind::invalidResponse)));
        Members fields(user);
        // The returned values are dropped on purpose: these reads only set failed() when a member
        // is missing or has the wrong type.
        fields.requiredString("localId");
        fields.string("email");
        fields.string("displayName");
        if (fields.failed()) co_return fail(CloudError(authError(Kind::invalidResponse)));
    }
    // The loop above has already proved that this record has a string localId, which the
    // dereference below relies on.
    Members first(users->front());
    auto localID = first.requiredString("localId");
    auto email = first.string("email");
    auto displayName = first.string("displayName");
    // The user identifier names the account's subtree in the cloud: it must be the one the refresh named.
    if (!localID->empty() && *localID != fallbackUID) co_return fail(CloudError(authError(Kind::invalidResponse)));
    // The account takes the identifier from the refresh reply, while the email and display name
    // come from the lookup and may be absent.
    co_return FirebaseAccount{fallbackUID, std::move(email), std::move(displayName)};
}

} // namespace Kelvary
