// Test labels: cloud
// The forwarder through which a test program reaches a peer the whole run shares: bytes pass both ways
// unchanged, also a request whose sender has shut its side, and a frozen forwarder answers nothing until it
// is thawed while another in front of the same peer goes on answering.

#include <gtest/gtest.h>

#include "Support/Cloud/LoopbackHTTPServer.h"
#include "Support/Cloud/PlainHTTP.h"
#include "peers/NodePeer.h"
#include "peers/PeerForwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

using TestPeers::PeerForwarder;
using TestSupport::LoopbackHTTPServer;
using TestSupport::StandInReply;
using TestSupport::StandInRequest;

namespace {

std::unique_ptr<LoopbackHTTPServer> echoServer()
{
    return std::make_unique<LoopbackHTTPServer>(
        [](const StandInRequest& request) { return StandInReply::json(200, "{\"echo\":\"" + request.body + "\"}"); });
}

// One request written whole and then the sending side shut, as some clients do; the raw reply.
std::string requestThenShut(std::uint16_t port, const std::string& body)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    const std::string request = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char chunk[65536];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
}

} // namespace

TEST(PeerForwarder, PassesEveryByteBothWays)
{
    auto server = echoServer();
    std::string failure;
    auto forwarder = PeerForwarder::start(server->port(), &failure);
    ASSERT_TRUE(forwarder) << failure;
    EXPECT_NE(forwarder->port(), server->port());

    // Larger than what the forwarder holds of one direction at a time.
    const std::string large(700'000, 'k');
    const auto reply = TestSupport::plainHTTP(forwarder->port(), "POST", "/large", {{"Content-Type", "text/plain"}}, large);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "{\"echo\":\"" + large + "\"}");
    ASSERT_EQ(server->requestCount(), 1u);
    EXPECT_EQ(server->requests()[0].body, large);

    const std::string shut = requestThenShut(forwarder->port(), "half closed");
    EXPECT_NE(shut.find("{\"echo\":\"half closed\"}"), std::string::npos) << shut;
}

TEST(PeerForwarder, AFrozenForwarderAnswersNothingUntilThawedAndTheOthersGoOn)
{
    auto server = echoServer();
    auto frozen = PeerForwarder::start(server->port());
    auto other = PeerForwarder::start(server->port());
    ASSERT_TRUE(frozen && other);

    frozen->freeze();
    EXPECT_TRUE(frozen->frozen());
    auto waiting = std::async(std::launch::async, [port = frozen->port()] {
        return TestSupport::plainHTTP(port, "POST", "/held", {}, "held", 60'000);
    });
    // The connection itself is accepted, by the kernel, as a stopped peer's would be.
    EXPECT_TRUE(TestPeers::isListening(frozen->port()));
    const auto answered = TestSupport::plainHTTP(other->port(), "POST", "/free", {}, "free");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->body, "{\"echo\":\"free\"}");
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(server->requestCount(), 1u) << "only the other forwarder's request reached the peer";

    frozen->thaw();
    const auto held = waiting.get();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->body, "{\"echo\":\"held\"}");
    EXPECT_EQ(server->requestCount(), 2u);
}

TEST(PeerForwarder, APeerThatIsGoneClosesTheConnection)
{
    auto server = echoServer();
    auto forwarder = PeerForwarder::start(server->port());
    ASSERT_TRUE(forwarder);
    server->stop();
    EXPECT_FALSE(TestSupport::plainHTTP(forwarder->port(), "GET", "/", {}, {}, 10'000));
}
