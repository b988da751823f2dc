/*
 * Starts a Node script as a child process, learns from its log which port it took and builds a
 * base URL from that port. `start()` checks, spawns, waits and parses in that order, and a step
 * that fails ends it with nullptr, which also destroys a child already started.
 */
#include "peers/OAuthProviderPeer.h"

#include <regex>

namespace TestPeers {

std::unique_ptr<OAuthProviderPeer> OAuthProviderPeer::start(const Options& options, std::string* failure)
{
    if (const std::string why = NodePeer::missing("oauth2-mock-server"); !why.empty()) {
        if (failure) *failure = why;
        return nullptr;
    }
    auto provider = std::make_unique<OAuthProviderPeer>();
    provider->peer_ = NodePeer::start(std::string(CORVANE_SOURCE_DIR) + "/Tests/peers/oauth_provider.mjs", {"0"},
                                      {{"CORVANE_TEST_ID_TOKEN_ISSUER", options.issuer},
                                       {"CORVANE_TEST_ID_TOKEN_SUBJECT", options.subject},
                                       {"CORVANE_TEST_ID_TOKEN_EMAIL", options.email}},
                                      failure);
    if (!provider->peer_) return nullptr;
    if (!provider->peer_->waitForLog("listening ", std::chrono::seconds(60))) {
        if (failure) *failure = "oauth2-mock-server did not start:\n" + provider->peer_->log();
        return nullptr;
    }
    std::smatch match;
    // `match` keeps iterators into the searched string, so the log needs a name that lives as
    // long: "listening 41873" gives match[1] "41873" and port_ 41873.
    const std::string log = provider->peer_->log();
    if (!std::regex_search(log, match, std::regex("listening ([0-9]+)"))) {
        if (failure) *failure = "oauth2-mock-server did not say its port:\n" + log;
        return nullptr;
    }
    provider->port_ = std::uint16_t(std::stoi(match[1]));
    return provider;
}

std::string OAuthProviderPeer::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

} // namespace TestPeers
