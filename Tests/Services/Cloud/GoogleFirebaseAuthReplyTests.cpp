// Test labels: cloud
// The sign-in client's reading of replies no real peer here gives: a stand-in server (written for these tests)
// answers the token, sign-in, refresh and lookup requests with refusals carrying free text, 5xx, oversized and
// malformed bodies, bad lifetimes and a foreign user id, each with a canary token in the body that must reach
// no description. A closed port and a silent server end as the HTTP client's own errors.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "Kelvary/Platform/Threads/ContinuousClock.h"
#include "Kelvary/Services/Cloud/GoogleFirebaseAuthClient.h"
#include "Support/Cloud/LoopbackHTTPServer.h"
#include "Support/TaskWaiting.h"

using namespace Kelvary;
using namespace std::chrono_literals;
using Kind = GoogleFirebaseAuthError::Kind;
using TestSupport::LoopbackHTTPServer;
using TestSupport::StandInReply;
using TestSupport::StandInRequest;
using TestSupport::waitForTask;

namespace {

// Gives the process a single QCoreApplication, since Qt allows one instance at a time. The
// fixture's SetUp calls this before each of its tests, so after the first call the existing
// instance is found and nothing is created.
void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    // QCoreApplication keeps a reference to argc and the argv pointer for its whole life, so all
    // three must be static; plain locals would dangle as soon as this function returned.
    static int argc = 1;
    static char name[] = "google-firebase-auth-reply-tests";
    static char* argv[] = {name, nullptr};
    // Deliberately not deleted: the instance lives until the process ends, so later tests can find
    // it through instance().
    new QCoreApplication(argc, argv);
}

// Made of letters, digits and hyphens, which percent-encoding leaves unchanged, so it reads the
// same in a JSON body, in a form body and in a description searched for it.
constexpr const char* canary = "CANARY-7c1f-SECRET";
// A fixed reading time makes the expiry exact: with a lifetime of 3600 the session must end at
// 1'800'003'600, whatever the real clock says. A double holds whole numbers of this size without
// rounding.
constexpr double readAt = 1'800'000'000;

// Takes the body by value, so the caller's object stays without the extra member. An object gains
// the member; the null that {} produces becomes an object holding just the canary. An array or a
// plain string would throw, which is why such bodies are built by hand in the tables.
std::string withCanary(nlohmann::json body)
{
    body["canary"] = canary;
    return body.dump();
}

// The accepted baseline from which signInWith derives its variants by changing one member, so a
// refusal can be put down to that member. The lifetime is text because the sign-in reader refuses
// the JSON number 3600.
const std::string validSignIn = withCanary({{"localId", "uid-1"}, {"idToken", "firebase.id"},
                                            {"refreshToken", "refresh-1"}, {"expiresIn", "3600"},
                                            {"email", "a@example.com"}});

// Returns the baseline with one member replaced, added or removed. The canary comes along, since
// the already marked text is parsed again.
nlohmann::json signInWith(const std::string& key, const nlohmann::json& value)
{
    auto body = nlohmann::json::parse(validSignIn);
    // A null value means "leave the member out", so passing nullptr for refreshToken tests an
    // absent member. An explicit JSON null cannot be produced through this helper.
    if (value.is_null()) body.erase(key);
    else body[key] = value;
    return body;
}

// Reads the error of a result that should have failed. An unexpected success is recorded as a
// non-fatal failure and yields a default error, so the error of a successful result is not read
// and the table loop goes on to its next entry.
GoogleFirebaseAuthError errorOf(const Result<FirebaseSession, GoogleFirebaseAuthError>& result)
{
    EXPECT_FALSE(result.ok());
    return result ? GoogleFirebaseAuthError{} : result.error();
}

// Points all three endpoints at one base address, so a single server receives every kind of
// request and its handler must tell them apart by path: /token for the code exchange, /v1/token
// for the refresh, /v1/accounts:... for lookup and sign-in.
CloudConfiguration configurationAt(const std::string& base)
{
    CloudConfiguration configuration;
    configuration.googleDesktopClientID = "corvane-tests.apps.googleusercontent.com";
    configuration.googleDesktopClientSecret = "GOCSPX-test-secret";
    // The space, plus and slash are there to be escaped: the request targets checked below must
    // carry this key as AIzaTest%20Key%2B%2F.
    configuration.firebaseAPIKey = "AIzaTest Key+/";
    configuration.firebaseProjectID = "corvane-sync";
    const QUrl url(QString::fromStdString(base));
    configuration.endpoints.googleTokenBase = url;
    configuration.endpoints.identityToolkitBase = url;
    configuration.endpoints.secureTokenBase = url;
    return configuration;
}

} // namespace

// Calls the static reader directly with body, status and time, so neither a server nor the
// application object is needed. The accepted reply comes first, then the refusals, then values
// just inside the limits.
TEST(GoogleFirebaseAuthReplies, SignInRepliesMapToTheirCases)
{
    const auto session = GoogleFirebaseAuthClient::firebaseSession(validSignIn, 200, Date{readAt});
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(session->account, (FirebaseAccount{"uid-1", "a@example.com", std::nullopt}));
    EXPECT_EQ(stringOf(session->refreshToken.view()), "refresh-1");
    EXPECT_EQ(session->expiresAt.timeIntervalSince1970, readAt + 3600);

    // The table uses just the body half of the pair and writes the status again in its own column,
    // so the two numbers in an entry have to be kept equal by hand.
    const auto firebaseError = [](int status, const std::string& message) {
        return std::pair{status, withCanary({{"error", {{"code", status}, {"message", message}}}})};
    };
    // Status and body decide together. ADMIN_ONLY_OPERATION under 400 means
    // cloudSyncAccessUnavailable, but under 500 it is merely firebaseSignInFailed(500).
    // USER_DISABLED is recognised under 400 even with " : " and free text behind it, yet not under
    // 401. A 2xx reply can still be a refusal, through errorMessage, error, a confirmation flag or
    // a pending second factor, although its session members are all valid.
    const struct {
        const char* name;
        int status;
        // Length counts as well as content: 16'400 bytes of padding stop a known code in a 400
        // reply from being recognised, and 262'145 bytes make a well-formed 200 reply an
        // invalidResponse.
        std::string body;
        // Compared with ==. The firebaseSignInFailed entries are built from the HTTP status, so
        // they also pin down which status is passed on.
        GoogleFirebaseAuthError error;
    } cases[] = {
        {"admin only", 400, firebaseError(400, "ADMIN_ONLY_OPERATION").second, GoogleFirebaseAuthError::of(Kind::cloudSyncAccessUnavailable)},
        {"code with free text", 400, firebaseError(400, "USER_DISABLED : " + std::string(canary)).second,
         GoogleFirebaseAuthError::of(Kind::accountDisabled)},
        {"forbidden, e-mail exists", 403, firebaseError(403, "EMAIL_EXISTS").second,
         GoogleFirebaseAuthError::of(Kind::accountConfirmationRequired)},
        {"unknown code", 400, firebaseError(400, "INVALID_IDP_RESPONSE : " + std::string(canary)).second,
         GoogleFirebaseAuthError::firebaseSignInFailed(400)},
        {"known code with 401", 401, firebaseError(401, "USER_DISABLED").second, GoogleFirebaseAuthError::firebaseSignInFailed(401)},
        {"server error", 500, firebaseError(500, "ADMIN_ONLY_OPERATION").second, GoogleFirebaseAuthError::firebaseSignInFailed(500)},
        {"error body too long to examine", 400,
         withCanary({{"error", {{"message", "ADMIN_ONLY_OPERATION"}}}, {"padding", std::string(16'400, 'p')}}),
         GoogleFirebaseAuthError::firebaseSignInFailed(400)},
        {"not JSON", 400, std::string(canary), GoogleFirebaseAuthError::firebaseSignInFailed(400)},
        {"2xx with a known errorMessage", 200, signInWith("errorMessage", "FEDERATED_USER_ID_ALREADY_LINKED").dump(),
         GoogleFirebaseAuthError::of(Kind::accountConfirmationRequired)},
        {"2xx with an unknown errorMessage", 200, signInWith("errorMessage", canary).dump(),
         GoogleFirebaseAuthError::of(Kind::firebaseSignInRejected)},
        {"2xx with an error detail", 200, signInWith("error", {{"message", "ADMIN_ONLY_OPERATION"}}).dump(),
         GoogleFirebaseAuthError::of(Kind::cloudSyncAccessUnavailable)},
        {"needs confirmation", 200, signInWith("needConfirmation", true).dump(), GoogleFirebaseAuthError::of(Kind::accountConfirmationRequired)},
        {"needs an e-mail", 200, signInWith("needEmail", true).dump(), GoogleFirebaseAuthError::of(Kind::accountConfirmationRequired)},
        {"second factor pending, even empty", 200, signInWith("mfaPendingCredential", "").dump(),
         GoogleFirebaseAuthError::of(Kind::additionalVerificationRequired)},
        {"a flag as text", 200, signInWith("needConfirmation", "true").dump(), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"not an object", 200, "[\"" + std::string(canary) + "\"]", GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"no refresh token", 200, signInWith("refreshToken", nullptr).dump(), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a blank user id", 200, signInWith("localId", "   ").dump(), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a lifetime of zero", 200, signInWith("expiresIn", "0").dump(), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a negative lifetime", 200, signInWith("expiresIn", "-5").dump(), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"past a day", 200, signInWith("expiresIn", "86400.5").dump(), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a leading space", 200, signInWith("expiresIn", " 3600").dump(), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a trailing space", 200, signInWith("expiresIn", "3600 ").dump(), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"not a number", 200, signInWith("expiresIn", "soon").dump(), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a lifetime as a number", 200, signInWith("expiresIn", 3600).dump(), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"too large however well-formed", 200, signInWith("padding", std::string(262'145, 'p')).dump(),
         GoogleFirebaseAuthError::of(Kind::invalidResponse)},
    };
    for (const auto& entry : cases) {
        // Adds the entry's name to failures inside this iteration; without it the shared
        // assertions below would not tell which row failed.
        SCOPED_TRACE(entry.name);
        const auto error = errorOf(GoogleFirebaseAuthClient::firebaseSession(entry.body, entry.status, Date{readAt}));
        EXPECT_EQ(error, entry.error);
        // Each body in the table contains the canary, so its absence here shows that the
        // description quotes nothing from around it.
        EXPECT_EQ(error.description().find(canary), std::string::npos);
    }

    // Values kept as received: surrounding spaces and the exact day.
    const auto spaced = GoogleFirebaseAuthClient::firebaseSession(signInWith("localId", " uid-2 ").dump(), 200, Date{readAt});
    // Must be an ASSERT, because the next line dereferences the session; the same holds for the
    // day check below.
    ASSERT_TRUE(spaced.ok());
    // Blankness is a test and not a clean-up: "   " is refused in the table above, while " uid-2 "
    // passes and keeps its spaces.
    EXPECT_EQ(spaced->account.uid, " uid-2 ");
    // The upper limit is inclusive: 86400 is accepted and ends at 1'800'086'400, whereas 86400.5
    // is refused in the table above.
    const auto day = GoogleFirebaseAuthClient::firebaseSession(signInWith("expiresIn", "86400").dump(), 200, Date{readAt});
    ASSERT_TRUE(day.ok());
    EXPECT_EQ(day->expiresAt.timeIntervalSince1970, readAt + 86'400);
    // A flag that is present but false does not refuse the sign-in; true asks for confirmation,
    // and a flag sent as text is an invalid response.
    EXPECT_TRUE(GoogleFirebaseAuthClient::firebaseSession(signInWith("needEmail", false).dump(), 200, Date{readAt}).ok());
}

// The diagnostic is either a recognised code or "unknown_error", so server text cannot slip
// through it. "invalid_grant" passes while its error_description is dropped; "invalid_token", the
// number 400 and a body that is not JSON all give "unknown_error", as does a recognised code
// inside a body padded with 20'000 bytes.
TEST(GoogleFirebaseAuthReplies, TheTokenEndpointContributesOnlyAStandardCode)
{
    const struct {
        std::string body;
        std::string diagnostic;
    } cases[] = {
        {withCanary({{"error", "invalid_grant"}, {"error_description", canary}}), "invalid_grant"},
        {withCanary({{"error", "temporarily_unavailable"}}), "temporarily_unavailable"},
        {withCanary({{"error", "invalid_token"}}), "unknown_error"},
        {withCanary({{"error", 400}}), "unknown_error"},
        {std::string(canary), "unknown_error"},
        {withCanary({{"error", "invalid_grant"}, {"padding", std::string(20'000, 'p')}}), "unknown_error"},
    };
    for (const auto& entry : cases) {
        // The body is cut to 80 characters so that a failure of the padded entry does not flood
        // the log.
        EXPECT_EQ(GoogleFirebaseAuthClient::googleErrorDiagnostic(entry.body), entry.diagnostic) << entry.body.substr(0, 80);
    }
}

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own server and an
// empty request record; the tests rely on this when they count requests. The members are
// constructed before SetUp runs, while requests are first made in the test bodies, after the
// application exists.
class GoogleFirebaseAuthStandInTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    // Sets what the stand-in answers for each path.
    void answer(std::function<StandInReply(const StandInRequest&)> handler) { server.setHandler(std::move(handler)); }

    // Blocks until the refresh has finished. The token sent also contains the canary, so a
    // description that quoted the request would be caught just like one that quoted the reply.
    Result<FirebaseSession, CloudError> refresh() { return waitForTask(client.refresh(SecretBytes::fromString("refresh-" + std::string(canary)))); }

    HTTPClient http{HTTPClient::Options{2'000ms}};
    // Until a test calls answer, each request gets a 500, so a test that forgets its handler sees
    // failures and not an accidental success.
    LoopbackHTTPServer server{[](const StandInRequest&) { return StandInReply::json(500, "{}"); }};
    // Must stay below http and server: members are initialised in declaration order, and this one
    // needs the server's address and the HTTP client.
    GoogleFirebaseAuthClient client{configurationAt(server.baseURL()), http};
};

} // namespace

TEST_F(GoogleFirebaseAuthStandInTest, RefreshSendsTheFormAndReadsTheAccount)
{
    answer([](const StandInRequest& request) {
        // The refresh makes two requests, and the path tells them apart; whatever is not the token
        // request is answered as the lookup.
        if (request.path() == "/v1/token") {
            return StandInReply::json(200, withCanary({{"user_id", "uid-1"}, {"id_token", "id-2"},
                                                       {"refresh_token", "refresh-2"}, {"expires_in", "not-a-number"}}));
        }
        // An empty localId counts as not given: the account keeps uid-1 from the token reply and
        // takes the e-mail from this first user. The second entry, with another id, is ignored.
        // The next test shows that a differing id or one of spaces in the first user is refused.
        return StandInReply::json(200, withCanary({{"users", {{{"localId", ""}, {"email", "a@example.com"}},
                                                             {{"localId", "uid-9"}}}}}));
    });
    // Taken before the request because the client reads its own clock later; the tolerance of 5
    // seconds below covers the time between.
    const double before = Date::now().timeIntervalSince1970;
    auto session = refresh();
    ASSERT_TRUE(session.ok()) << session.error().description();
    EXPECT_EQ(session->account, (FirebaseAccount{"uid-1", "a@example.com", std::nullopt}));
    EXPECT_EQ(stringOf(session->idToken.view()), "id-2");
    EXPECT_EQ(stringOf(session->refreshToken.view()), "refresh-2");
    // "not-a-number" falls back to one hour here, unlike in sign-in, where "soon" is refused.
    // Numbers outside the range get no such fallback: the next test has 0, 86401 and 1e308
    // refused.
    EXPECT_NEAR(session->expiresAt.timeIntervalSince1970, before + 3600, 5);

    const auto requests = server.requests();
    // Must stop the test on a mismatch, since the lines below index both requests. Their order
    // matters too, because the lookup needs the id token from the first reply.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/token?key=AIzaTest%20Key%2B%2F");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body, "grant_type=refresh_token&refresh_token=refresh-CANARY-7c1f-SECRET");
    EXPECT_EQ(requests[1].target, "/v1/accounts:lookup?key=AIzaTest%20Key%2B%2F");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    // The lookup must use the new id-2 from the token reply. Comparing parsed JSON leaves spacing
    // and member order free.
    EXPECT_EQ(nlohmann::json::parse(requests[1].body), (nlohmann::json{{"idToken", "id-2"}}));
}

// Each entry spoils one of the two replies and leaves the other good, so the error can be traced
// to its step. A refresh must fail as a whole: a good token reply yields no session when the
// lookup after it is refused.
TEST_F(GoogleFirebaseAuthStandInTest, RefreshRefusesWhatWouldReplaceTheStoredSessionBadly)
{
    const nlohmann::json token = {{"user_id", "uid-1"}, {"id_token", "id-2"}, {"refresh_token", "refresh-2"},
                                  {"expires_in", "3600"}};
    // Works on a copy, so the good token stays unchanged for the following entries. As in
    // signInWith, null removes the member; the result is already wrapped as a 200 reply.
    const auto tokenWith = [&](const std::string& key, const nlohmann::json& value) {
        auto body = token;
        if (value.is_null()) body.erase(key);
        else body[key] = value;
        return StandInReply::json(200, withCanary(body));
    };
    const auto users = [](nlohmann::json list) { return StandInReply::json(200, withCanary({{"users", list}})); };
    // Sets the lifetime to the value it already has, just to get the unchanged token as a reply.
    const StandInReply goodToken = tokenWith("expires_in", "3600");
    const StandInReply goodUsers = users({{{"localId", "uid-1"}}});
    const struct {
        const char* name;
        StandInReply token;
        StandInReply lookup;
        // A CloudError and not the narrower type, because the last entry expects a transport
        // error: its reply announces 90 bytes, sends one and closes, which must surface as
        // networkConnectionLost and not as an invalid response.
        CloudError error;
    } cases[] = {
        {"refresh 400", StandInReply::json(400, withCanary({{"error", {{"message", "TOKEN_EXPIRED"}}}})), goodUsers,
         GoogleFirebaseAuthError::firebaseRefreshFailed(400)},
        {"refresh 503", StandInReply::json(503, withCanary({})), goodUsers, GoogleFirebaseAuthError::firebaseRefreshFailed(503)},
        {"lookup 401", goodToken, StandInReply::json(401, withCanary({})), GoogleFirebaseAuthError::firebaseRefreshFailed(401)},
        {"no user id", tokenWith("user_id", nullptr), goodUsers, GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a blank id token", tokenWith("id_token", " "), goodUsers, GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a blank refresh token", tokenWith("refresh_token", ""), goodUsers, GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a lifetime of zero", tokenWith("expires_in", "0"), goodUsers, GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a lifetime that overflows", tokenWith("expires_in", "1e308"), goodUsers, GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a lifetime past a day", tokenWith("expires_in", "86401"), goodUsers, GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"refresh body oversized", tokenWith("padding", std::string(262'145, 'p')), goodUsers,
         GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"refresh body not JSON", StandInReply::json(200, canary), goodUsers, GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"no users", goodToken, users(nlohmann::json::array()), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"an empty object", goodToken, StandInReply::json(200, "{}"), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a user without an id", goodToken, users({{{"email", "a@example.com"}}}), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a foreign user id", goodToken, users({{{"localId", "uid-2"}}}), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"a user id of spaces", goodToken, users({{{"localId", "   "}}}), GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"lookup body oversized", goodToken, users({{{"localId", "uid-1"}, {"displayName", std::string(262'145, 'n')}}}),
         GoogleFirebaseAuthError::of(Kind::invalidResponse)},
        {"connection dropped", goodToken, StandInReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{"),
         URLLoadingError{URLLoadingError::networkConnectionLost}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Captures the entry by reference. That holds because refresh waits for the result within
        // the same iteration and the next iteration installs a new handler before sending again.
        answer([&](const StandInRequest& request) { return request.path() == "/v1/token" ? entry.token : entry.lookup; });
        // One server serves the whole loop and its count keeps growing, so just the difference
        // belongs to this entry.
        const auto before = server.requestCount();
        auto result = refresh();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().description(), entry.error.description());
        // The description compares the text and the index compares which alternative the error
        // holds, so two error types with equal wording would still be told apart.
        EXPECT_EQ(result.error().value.index(), entry.error.value.index());
        EXPECT_EQ(result.error().description().find(canary), std::string::npos);
        // Found by its name, so renaming the entry in the table means renaming it here; otherwise
        // this check is silently skipped. The missing id has to be noticed before the lookup,
        // giving one request and not two.
        if (std::string(entry.name) == "no user id") {
            EXPECT_EQ(server.requestCount() - before, 1u) << "no lookup follows";
        }
    }
}

TEST_F(GoogleFirebaseAuthStandInTest, TheCodeExchangeAndSignInSendTheirFormsAndReadTheirBounds)
{
    answer([](const StandInRequest& request) {
        // An empty id_token gets its own error, missingGoogleIDToken, and is not lumped in with
        // malformed replies.
        if (request.path() == "/token") return StandInReply::json(200, withCanary({{"id_token", ""}}));
        return StandInReply::json(400, withCanary({{"error", {{"message", "ADMIN_ONLY_OPERATION"}}}}));
    });
    // The code contains characters that have a meaning in a form, so it must arrive as
    // 4%2Fcode%2B%26%3D; an unescaped & would end the field early. The nonce does not appear in
    // the form expected below.
    auto exchanged = waitForTask(client.prepareSignIn("4/code+&=", QUrl("http://127.0.0.1:5/oauth2/callback"), "verifier", "nonce"));
    ASSERT_FALSE(exchanged.ok());
    EXPECT_EQ(*exchanged.error().as<GoogleFirebaseAuthError>(), GoogleFirebaseAuthError::of(Kind::missingGoogleIDToken));
    const StandInRequest form = server.requests().back();
    EXPECT_EQ(form.header("Content-Type"), "application/x-www-form-urlencoded");
    // Compared as one string, so the order of the fields is fixed as well as their escaping.
    EXPECT_EQ(form.body, "client_id=corvane-tests.apps.googleusercontent.com&client_secret=GOCSPX-test-secret&"
                         "code=4%2Fcode%2B%26%3D&code_verifier=verifier&grant_type=authorization_code&"
                         "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Foauth2%2Fcallback");

    // The client ID and project repeat the strings of configurationAt and should change together
    // with them. The plus in the ID token is there to be escaped.
    const GoogleSignInRetryCredential credential(QUrl("http://127.0.0.1:5/oauth2/callback"), "google+id", 
                                                 "corvane-tests.apps.googleusercontent.com", "corvane-sync",
                                                 Date::now().addingSeconds(600), Date::now(), continuousClockSeconds());
    auto refused = waitForTask(client.completeSignIn(credential));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(*refused.error().as<GoogleFirebaseAuthError>(), GoogleFirebaseAuthError::of(Kind::cloudSyncAccessUnavailable));
    const StandInRequest signIn = server.requests().back();
    EXPECT_EQ(signIn.target, "/v1/accounts:signInWithIdp?key=AIzaTest%20Key%2B%2F");
    // postBody is a form inside a JSON string, so its token is percent-encoded (google+id becomes
    // google%2Bid), while requestUri is an ordinary JSON string and stays as it is.
    EXPECT_EQ(nlohmann::json::parse(signIn.body),
              (nlohmann::json{{"postBody", "id_token=google%2Bid&providerId=google.com"},
                              {"requestUri", "http://127.0.0.1:5/oauth2/callback"},
                              {"returnIdpCredential", true},
                              {"returnSecureToken", true}}));

    // The full text is compared, so nothing but the status and a recognised code can appear in it.
    // The status is judged before the size: 300'000 bytes of padding under 500 still report HTTP
    // 500, while an oversized token under 200 is reported as badly formed data. A 302 counts as a
    // failed exchange.
    const struct {
        StandInReply reply;
        std::string text;
    } tokenCases[] = {
        {StandInReply::json(400, withCanary({{"error", "invalid_grant"}, {"error_description", canary}})),
         "Google 登入交換失敗（HTTP 400，invalid_grant）。"},
        {StandInReply::json(500, withCanary({{"padding", std::string(300'000, 'p')}})), "Google 登入交換失敗（HTTP 500，unknown_error）。"},
        {StandInReply::json(200, withCanary({{"id_token", std::string(262'145, 't')}})), "登入服務回傳的資料格式不正確。"},
        {StandInReply::json(200, "[]"), "登入服務回傳的資料格式不正確。"},
        {StandInReply::json(302, ""), "Google 登入交換失敗（HTTP 302，unknown_error）。"},
    };
    for (const auto& entry : tokenCases) {
        answer([&](const StandInRequest&) { return entry.reply; });
        auto result = waitForTask(client.prepareSignIn("code", QUrl("http://127.0.0.1:5/oauth2/callback"), "v", "n"));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().description(), entry.text);
    }
}

TEST_F(GoogleFirebaseAuthStandInTest, TransportFailuresComeBackAsTheyAre)
{
    // Starts a server to obtain a real port, then gives it up: the server is destroyed when the
    // lambda returns, leaving just its address.
    auto closedPort = [] {
        LoopbackHTTPServer gone([](const StandInRequest&) { return StandInReply{}; });
        return gone.baseURL();
    }();
    GoogleFirebaseAuthClient unreachable(configurationAt(closedPort), http);
    auto refused = waitForTask(unreachable.refresh(SecretBytes::fromString("token")));
    ASSERT_FALSE(refused.ok());
    // The error must arrive as the URLLoadingError itself, not wrapped in or replaced by a sign-in
    // error such as firebaseRefreshFailed.
    EXPECT_EQ(*refused.error().as<URLLoadingError>(), URLLoadingError{URLLoadingError::cannotConnectToHost});

    // A limit of 300 ms, against the fixture's 2 seconds, keeps the wait for the silent server
    // short. Declared before the client that is given it, so it is destroyed after that client.
    HTTPClient impatient{HTTPClient::Options{300ms}};
    answer([](const StandInRequest&) { return StandInReply::silence(); });
    GoogleFirebaseAuthClient waiting(configurationAt(server.baseURL()), impatient);
    auto silent = waitForTask(waiting.refresh(SecretBytes::fromString("token")));
    ASSERT_FALSE(silent.ok());
    // The connection is accepted but never answered, so the expected error is timedOut, distinct
    // from the refused connection above and from the connection lost in mid-reply.
    EXPECT_EQ(*silent.error().as<URLLoadingError>(), URLLoadingError{URLLoadingError::timedOut});
}
