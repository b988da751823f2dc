// Test labels: cloud
// The sign-in's OAuth safeguards: random values and the PKCE challenge (RFC 7636 appendix B), the
// constant-time comparison, the redirect parse, and the Google ID token's claims check on crafted tokens.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "Kelvary/Models/Cloud/GoogleIDTokenClaims.h"
#include "Kelvary/Models/Cloud/OAuthCallback.h"
#include "Kelvary/Models/Cloud/OAuthSecurity.h"
#include "Kelvary/Platform/Formats/Base64.h"

using namespace Kelvary;
using Kind = OAuthSecurityError::Kind;

// Unpadded base64url needs the ceiling of 4n/3 characters for n bytes: 1 byte gives 2, 32 give 43
// and 64 give 86. A padded encoder would return 4, 44 and 88 and fail here.
TEST(OAuthSecureRandom, ValuesAreBase64URLOfTheirLength)
{
    const struct {
        long long bytes;
        std::size_t characters;
    } cases[] = {{1, 2}, {32, 43}, {64, 86}};
    std::set<std::string> seen;
    for (const auto& entry : cases) {
        auto value = OAuthSecureRandom::base64URL(entry.bytes);
        ASSERT_TRUE(value.ok());
        EXPECT_EQ(value->size(), entry.characters);
        // The URL alphabet has - and _ in place of + and /, and = is left out, so npos also shows
        // that no padding slipped in.
        EXPECT_EQ(value->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        seen.insert(*value);
    }
    EXPECT_EQ(seen.size(), 3u);
    // Two draws of the same length are the real test of randomness: 32 bytes are 256 bits, so a
    // repeat by chance is out of the question.
    EXPECT_NE(*OAuthSecureRandom::base64URL(32), *OAuthSecureRandom::base64URL(32));
    // A count of zero or less is an error rather than an empty string, which a caller could
    // otherwise send on as a random value.
    for (const long long count : {0LL, -1LL}) {
        auto refused = OAuthSecureRandom::base64URL(count);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), OAuthSecurityError::of(Kind::invalidRandomByteCount));
    }
}

// S256 is the unpadded base64url of the verifier's SHA-256. The fixed pair catches a change in the
// hash, the alphabet or the padding alike.
TEST(OAuthPKCE, ChallengeIsTheS256OfRFC7636AppendixB)
{
    EXPECT_EQ(OAuthPKCE::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuthConstantTime, EqualOnlyForTheSameBytes)
{
    // The last row builds its string with an explicit length, because a plain literal would end at
    // the NUL. A comparison that stops at NUL would wrongly call it equal to "a".
    const struct {
        std::string a;
        std::string b;
        bool equal;
    } cases[] = {
        {"", "", true},       {"state", "state", true}, {"state", "state!", false}, {"a", "b", false},
        {"abcd", "abce", false}, {"", "a", false},      {std::string("a\0", 2), "a", false},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(OAuthConstantTime::equal(entry.a, entry.b), entry.equal) << entry.a << " / " << entry.b;
        // Swapping the sides covers unequal lengths both ways, so neither the shorter nor the
        // longer text may decide the result when it comes first.
        EXPECT_EQ(OAuthConstantTime::equal(entry.b, entry.a), entry.equal);
    }
}

TEST(OAuthCallback, RedirectTargetsParseInTheirOrder)
{
    // Both helpers return the same Result type, so that one table can hold successes and failures
    // side by side.
    const auto ok = [](std::string code, std::string state) { return Result<OAuthCallback, OAuthSecurityError>(OAuthCallback{code, state}); };
    const auto error = [](OAuthSecurityError e) { return Result<OAuthCallback, OAuthSecurityError>(fail(e)); };
    // The path must match exactly, including case and the lack of a trailing slash. The first of
    // repeated parameters counts, a + stays a plus rather than becoming a space, and an error
    // parameter without a value is ignored. With both values absent the code is reported before
    // the state. A broken escape (%zz) and a byte that is not UTF-8 (%FF) are both
    // invalidCallback.
    const struct {
        std::string target;
        Result<OAuthCallback, OAuthSecurityError> expected;
    } cases[] = {
        {"/oauth2/callback?code=c1&state=s1", ok("c1", "s1")},
        {"/oauth2/callback?state=s1&code=c1", ok("c1", "s1")},
        {"/oauth2/callback?code=c1&code=c2&state=s1&state=s2", ok("c1", "s1")},
        {"/oauth2/callback?code=4%2F0Ab%2Bx+y&state=a%26b", ok("4/0Ab+x+y", "a&b")},
        {"/oauth2/callback?error&code=c1&state=s1", ok("c1", "s1")},
        {"/oauth2/callback/?code=c1&state=s1", error(OAuthSecurityError::of(Kind::callbackPathMismatch))},
        {"/OAuth2/callback?code=c1&state=s1", error(OAuthSecurityError::of(Kind::callbackPathMismatch))},
        {"/favicon.ico", error(OAuthSecurityError::of(Kind::callbackPathMismatch))},
        {"/oauth2/callback", error(OAuthSecurityError::of(Kind::missingAuthorizationCode))},
        {"/oauth2/callback?code=&state=s1", error(OAuthSecurityError::of(Kind::missingAuthorizationCode))},
        {"/oauth2/callback?code=c1", error(OAuthSecurityError::of(Kind::missingState))},
        {"/oauth2/callback?code=c1&state", error(OAuthSecurityError::of(Kind::missingState))},
        {"/oauth2/callback?code=c1&state=%zz", error(OAuthSecurityError::of(Kind::invalidCallback))},
        {"/oauth2/callback?code=c1&state=%FF", error(OAuthSecurityError::of(Kind::invalidCallback))},
        // A standard error code wins over everything else and keeps the state it came with.
        {"/oauth2/callback?code=c1&state=s1&error=access_denied",
         error(OAuthSecurityError::providerError("access_denied", "s1"))},
        {"/oauth2/callback?error=login_required", error(OAuthSecurityError::providerError("login_required"))},
        // The provider's free text never becomes the message, nor does a code outside the standards.
        {"/oauth2/callback?error=access_denied&error_description=%E5%B8%B3%E8%99%9F+is+evil&state=s1",
         error(OAuthSecurityError::providerError("access_denied", "s1"))},
        {"/oauth2/callback?error=%3Cscript%3E&state=s1", error(OAuthSecurityError::providerError("unknown_error", "s1"))},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.target);
        const auto parsed = OAuthCallback::parse(entry.target);
        // The message reads whichever side the result holds. Stopping here on a mismatch keeps the
        // branches below from reading a value or an error that is not there.
        ASSERT_EQ(parsed.ok(), entry.expected.ok()) << (parsed.ok() ? parsed->code : parsed.error().description());
        if (parsed.ok()) {
            EXPECT_EQ(*parsed, *entry.expected);
        } else {
            EXPECT_EQ(parsed.error(), entry.expected.error());
        }
    }
    EXPECT_EQ(OAuthSecurityError::providerError("access_denied").description(), "Google 拒絕登入：access_denied");
    // The state can be read from an error redirect too, but only on the callback path: the same
    // query under /other gives nothing.
    EXPECT_EQ(OAuthCallback::redirectState("/oauth2/callback?error=access_denied&state=s9"), "s9");
    EXPECT_EQ(OAuthCallback::redirectState("/other?state=s9"), std::nullopt);
}

namespace {

std::string base64URL(const std::string& text)
{
    return Base64::encodeURLSafeUnpadded(byteView(text));
}

// Joins header, payload and third piece with dots, as in a JWT. The third piece is plain text and
// the valid case passes with it, so the tests need no signing key.
std::string token(const nlohmann::json& payload)
{
    return base64URL("{\"alg\":\"RS256\"}") + "." + base64URL(payload.dump()) + ".signature";
}

// The baseline that passes every check. The expiry is the small number 2000, so each case can
// place its clock just before, on or after it.
const nlohmann::json claims = {
    {"iss", "https://accounts.google.com"}, {"aud", "client.apps.googleusercontent.com"},
    {"exp", 2000}, {"nonce", "n1"}, {"sub", "1"}};

// Returns a copy with one claim replaced, or removed when the value is null, so the shared
// baseline stays intact between rows.
nlohmann::json changed(const std::string& key, const nlohmann::json& value)
{
    nlohmann::json copy = claims;
    if (value.is_null()) copy.erase(key);
    else copy[key] = value;
    return copy;
}

} // namespace

TEST(GoogleIDTokenClaims, CraftedTokensFailTheirFirstBrokenCheck)
{
    // The rows fix the order of the checks: shape and claim types, issuer, audience, nonce, then
    // expiry. Expiry must be later than now, so 2000 fails at 2000 while 2000.5 passes. Most
    // failing rows use a clock of 0 to rule expiry out as the cause. The "1 mod 4" row cuts the
    // payload to 41 characters, a length no base64 text can have.
    const struct {
        const char* name;
        std::string token;
        double now;
        std::optional<Kind> error;
    } cases[] = {
        {"valid", token(claims), 1999, std::nullopt},
        {"the bare issuer host", token(changed("iss", "accounts.google.com")), 1999, std::nullopt},
        {"a fractional expiry", token(changed("exp", 2000.5)), 2000, std::nullopt},
        {"exp equal to now", token(claims), 2000, Kind::expiredIDToken},
        {"two pieces", base64URL("{}") + "." + base64URL(claims.dump()), 0, Kind::invalidIDToken},
        {"four pieces", token(claims) + ".x", 0, Kind::invalidIDToken},
        {"an empty payload", "a..c", 0, Kind::invalidIDToken},
        {"no nonce", token(changed("nonce", nullptr)), 0, Kind::invalidIDToken},
        {"an audience list", token(changed("aud", {"client.apps.googleusercontent.com"})), 0, Kind::invalidIDToken},
        {"exp as text", token(changed("exp", "2000")), 0, Kind::invalidIDToken},
        {"payload of 1 mod 4", "a." + base64URL(claims.dump()).substr(0, 4 * 10 + 1) + ".c", 0, Kind::invalidIDToken},
        {"not base64", "a.e30*.c", 0, Kind::invalidIDToken},
        {"not JSON", "a." + base64URL("not json") + ".c", 0, Kind::invalidIDToken},
        {"issuer with a slash", token(changed("iss", "https://accounts.google.com/")), 0, Kind::invalidIssuer},
        {"another issuer", token(changed("iss", "http://127.0.0.1:9000")), 0, Kind::invalidIssuer},
        {"wrong audience and nonce", token([] {
             // Two claims are wrong at once, and the expected error names the audience, which
             // shows that it is checked before the nonce.
             auto both = changed("aud", "other");
             both["nonce"] = "n2";
             return both;
         }()),
         0, Kind::invalidAudience},
        {"wrong nonce", token(changed("nonce", "n2")), 0, Kind::invalidNonce},
        {"expired and wrong nonce", token(changed("nonce", "n2")), 3000, Kind::invalidNonce},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto checked = GoogleIDTokenClaims::validate(entry.token, "client.apps.googleusercontent.com", "n1", entry.now);
        if (!entry.error) {
            ASSERT_TRUE(checked.ok()) << checked.error().description();
            // Rows without an expected error must stop here, since the lines below read the error
            // and dereference the optional.
            continue;
        }
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error(), OAuthSecurityError::of(*entry.error));
    }
    // Payload lengths of 2 and 3 modulo 4 read once padded.
    nlohmann::json padded = claims;
    // Each added x lengthens the JSON by one byte. Three lengths in a row cover every remainder
    // modulo 3, and so encoded lengths of 0, 2 and 3 modulo 4; the fourth repeats the first
    // remainder.
    for (int extra = 0; extra < 4; ++extra) {
        padded["x"] = std::string(std::size_t(extra), 'x');
        EXPECT_TRUE(GoogleIDTokenClaims::validate(token(padded), "client.apps.googleusercontent.com", "n1", 0).ok());
    }
    // On success the result carries the token's expiry, here the 2000 of the baseline.
    EXPECT_EQ(*GoogleIDTokenClaims::validate(token(claims), "client.apps.googleusercontent.com", "n1", 0), 2000);
}
