#pragma once

// Google's authorization and token endpoints as a real OAuth 2.0 / OpenID Connect server: npm oauth2-mock-server
// run by Tests/peers/oauth_provider.mjs on a free port of 127.0.0.1. Its authorization endpoint answers with a
// 302 to the redirect URI carrying a code and the state; its token endpoint checks the PKCE verifier and
// returns an RS256 ID token whose "aud" is the client id, "nonce" the authorization request's, "iss"
// https://accounts.google.com (unless `issuer` says otherwise). Start it once per test program.

#include <cstdint>
#include <memory>
#include <string>

#include "peers/NodePeer.h"

namespace TestPeers {

class OAuthProviderPeer {
public:
    struct Options {
        std::string issuer = "https://accounts.google.com";
        std::string subject = "corvane-google-subject";
        std::string email = "corvane.tester@example.com";
    };

    // Nothing, and why in `failure` (naming the npm package when it is missing), when it could not start.
    static std::unique_ptr<OAuthProviderPeer> start(const Options& options, std::string* failure);

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>": the base of "/o/oauth2/v2/auth" and of "/token".
    std::string baseURL() const;
    NodePeer& process() { return *peer_; }

private:
    std::unique_ptr<NodePeer> peer_;
    std::uint16_t port_ = 0;
};

} // namespace TestPeers
