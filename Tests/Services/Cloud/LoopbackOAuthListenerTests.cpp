// Test labels: cloud
// The loopback listener on real sockets, driven by a python3 socket client and an HTTP client: every request that is not
// this sign-in's redirect (split or oversized heads, wrong Host spellings, methods and versions, a silent
// connection, a favicon, a wrong state) is answered with the 400 page on its own connection while the wait
// goes on; the redirect with the expected state ends it; a client gone before the reply leaves the process
// alive; after the end, connects are refused.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Kelvary/Services/Cloud/LoopbackOAuthListener.h"
#include "Support/Cloud/PlainHTTP.h"
#include "Support/TaskWaiting.h"
#include "Support/TemporaryDirectory.h"
#include "peers/NodePeer.h"

using namespace Kelvary;
using namespace std::chrono_literals;
using TestSupport::runCommand;
using TestSupport::waitForTask;

namespace {

void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "loopback-oauth-listener-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

constexpr const char* expectedState = "state-Qx9_-good";

// What the python client got back: the reply, "<open>" when the connection stayed silent, "<closed>".
std::string exchange(std::uint16_t port, const std::vector<std::string>& pieces, double wait = 2.0, bool reset = false)
{
    nlohmann::json hex = nlohmann::json::array();
    for (const auto& piece : pieces) {
        std::string text;
        for (const unsigned char byte : piece) {
            static constexpr char digits[] = "0123456789abcdef";
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        hex.push_back(text);
    }
    const nlohmann::json orders = {{"port", port}, {"pieces", hex}, {"pause", 0.05}, {"wait", wait}, {"reset", reset}};
    const auto result = runCommand({"/usr/bin/python3", std::string(CORVANE_TEST_DATA_DIR) + "/cloud/socket_client.py"},
                                   orders.dump());
    return result.output;
}

std::string statusLine(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n"));
}

std::string head(std::uint16_t port, const std::string& requestLine, const std::string& hostLine)
{
    return requestLine + "\r\n" + hostLine + "\r\nUser-Agent: test\r\n\r\n";
}

std::string redirect(const std::string& query)
{
    return "GET /oauth2/callback?" + query + " HTTP/1.1";
}

class LoopbackOAuthListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        LoopbackOAuthListener::Options options;
        options.connectionTimeout = 1'500ms;
        auto started = LoopbackOAuthListener::start(expectedState, options);
        ASSERT_TRUE(started.ok()) << started.error().description();
        listener = std::move(started.value());
        port = listener->port();
        host = "Host: 127.0.0.1:" + std::to_string(port);
    }

    std::unique_ptr<LoopbackOAuthListener> listener;
    std::uint16_t port = 0;
    std::string host;
};

} // namespace

TEST_F(LoopbackOAuthListenerTest, OnlyThisSignInsRedirectEndsTheWait)
{
    EXPECT_EQ(listener->redirectURI()->toString().toStdString(), "http://127.0.0.1:" + std::to_string(port) + "/oauth2/callback");
    auto waiting = listener->waitForCallback(20s);

    // A silent connection holds no one up.
    std::thread silent([&] { EXPECT_EQ(exchange(port, {}, 0.8), "<open>"); });

    const std::string valid = redirect(std::string("code=c1&state=") + expectedState);
    const struct {
        const char* name;
        std::vector<std::string> pieces;
    } refused[] = {
        {"localhost", {head(port, valid, "Host: localhost:" + std::to_string(port))}},
        {"no port", {head(port, valid, "Host: 127.0.0.1")}},
        {"another port", {head(port, valid, "Host: 127.0.0.1:" + std::to_string(port + 1))}},
        {"no Host", {valid + "\r\nAccept: */*\r\n\r\n"}},
        {"POST", {head(port, "POST /oauth2/callback?code=c1&state=" + std::string(expectedState) + " HTTP/1.1", host)}},
        {"lower-case get", {head(port, "get /oauth2/callback?code=c1&state=" + std::string(expectedState) + " HTTP/1.1", host)}},
        {"HTTP/2", {head(port, "GET /oauth2/callback?code=c1&state=" + std::string(expectedState) + " HTTP/2", host)}},
        {"a fourth piece", {head(port, valid + " extra", host)}},
        {"a favicon", {head(port, "GET /favicon.ico HTTP/1.1", host)}},
        {"a wrong state", {head(port, redirect("code=c1&state=state-Qx9_-bad"), host)}},
        {"no state", {head(port, redirect("code=c1"), host)}},
        {"an error with a wrong state", {head(port, redirect("error=access_denied&state=other"), host)}},
        {"not UTF-8", {head(port, valid, host + "\r\nX-Bytes: \xff\xfe")}},
        {"over the limit in one read", {std::string(32'769, 'a')}},
        // The read that brings the total past the limit is refused, even if it also completes the head.
        {"over the limit as the head completes",
         {valid + "\r\n" + host + "\r\nX-Padding: " + std::string(32'600, 'b'), std::string(200, 'b') + "\r\n\r\n"}},
    };
    for (const auto& entry : refused) {
        SCOPED_TRACE(entry.name);
        const std::string reply = exchange(port, entry.pieces);
        EXPECT_EQ(statusLine(reply), "HTTP/1.1 400 Bad Request") << reply.substr(0, 200);
        EXPECT_NE(reply.find("登入驗證失敗"), std::string::npos);
    }

    // 32,768 bytes without the blank line: the listener waits for more (and its connection time-out ends it).
    EXPECT_EQ(exchange(port, {std::string(32'768, 'c')}, 0.5), "<open>");
    // A client gone before the reply: the write fails, the process lives on.
    exchange(port, {head(port, redirect("code=c1&state=wrong"), host)}, 0.5, true);
    silent.join();

    // Any letter case of "Host" with spaces around the value, HTTP/1.0, the head split over several reads.
    const std::string reply = exchange(port, {"GET /oauth2/callback?state=" + std::string(expectedState) + "&code=4%2F0Ab",
                                              " HTTP/1.0\r\nhOsT:   127.0.0.1:" + std::to_string(port) + "  \r",
                                              "\n\r", "\n"});
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("已收到 Google 回應"), std::string::npos);
    const auto body = reply.substr(reply.find("\r\n\r\n") + 4);
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(body, LoopbackOAuthListener::responsePage(true).substr(LoopbackOAuthListener::responsePage(true).find("\r\n\r\n") + 4));

    auto callback = waitForTask(std::move(waiting));
    ASSERT_TRUE(callback.ok()) << callback.error().description();
    EXPECT_EQ(*callback, (OAuthCallback{"4/0Ab", expectedState}));

    // Finished: the port is closed, and the result was taken.
    EXPECT_FALSE(TestPeers::isListening(port));
    auto again = waitForTask(listener->waitForCallback(1s));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(*again.error().as<LoopbackOAuthError>(), LoopbackOAuthError::of(LoopbackOAuthError::Kind::stoppedBeforeReady));
}

TEST_F(LoopbackOAuthListenerTest, ARedirectWithThisStateEndsTheWaitWhateverItSays)
{
    // Arrives before anybody waits, as a browser would send it.
    const auto refusal = TestSupport::plainHTTP(
        port, "GET", "/oauth2/callback?error=access_denied&error_description=Nope&state=" + std::string(expectedState));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 400);
    auto result = waitForTask(listener->waitForCallback(5s));
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(result.error().is<OAuthSecurityError>());
    EXPECT_EQ(result.error().description(), "Google 拒絕登入：access_denied");

    LoopbackOAuthListener::Options options;
    auto second = LoopbackOAuthListener::start(expectedState, options);
    ASSERT_TRUE(second.ok());
    const auto noCode =
        TestSupport::plainHTTP(second.value()->port(), "GET", "/oauth2/callback?state=" + std::string(expectedState));
    ASSERT_TRUE(noCode);
    EXPECT_EQ(noCode->status, 400);
    auto missing = waitForTask(second.value()->waitForCallback(5s));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(*missing.error().as<OAuthSecurityError>(), OAuthSecurityError::of(OAuthSecurityError::Kind::missingAuthorizationCode));
}

TEST_F(LoopbackOAuthListenerTest, TheWaitEndsOnItsTimeOutOrOnCancellation)
{
    auto timedOut = waitForTask(listener->waitForCallback(300ms));
    ASSERT_FALSE(timedOut.ok());
    EXPECT_EQ(timedOut.error().description(), "等待 Google 登入逾時，請重新嘗試。");
    EXPECT_FALSE(TestPeers::isListening(port));

    // Cancelled before anybody waits: the wait ends at once with the cancellation.
    auto second = LoopbackOAuthListener::start(expectedState);
    ASSERT_TRUE(second.ok());
    second.value()->cancel();
    const auto started = std::chrono::steady_clock::now();
    auto cancelled = waitForTask(second.value()->waitForCallback(20s));
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(cancelled.error().isTaskCancellation());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // Cancelled through the waiting task's token while a silent client holds a connection open.
    auto third = LoopbackOAuthListener::start(expectedState);
    ASSERT_TRUE(third.ok());
    const std::uint16_t thirdPort = third.value()->port();
    CancellationToken token;
    ASSERT_TRUE(TestPeers::isListening(thirdPort));
    auto waiting = third.value()->waitForCallback(20s, token);
    ASSERT_TRUE(TestPeers::isListening(thirdPort));
    std::thread silent([&] { EXPECT_EQ(exchange(thirdPort, {"GET /oauth2"}, 5.0), "<closed>"); });
    // Time for python to start and connect.
    std::this_thread::sleep_for(1500ms);
    token.cancel();
    auto ended = waitForTask(std::move(waiting));
    silent.join();
    ASSERT_FALSE(ended.ok());
    EXPECT_TRUE(ended.error().isTaskCancellation());
    EXPECT_FALSE(TestPeers::isListening(thirdPort));
}

namespace {

// A connection from this test that sends nothing, held until it goes.
class SilentConnection {
public:
    explicit SilentConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SilentConnection() { ::close(fd_); }
    SilentConnection(const SilentConnection&) = delete;
    SilentConnection& operator=(const SilentConnection&) = delete;

    bool connected() const { return connected_; }

private:
    int fd_;
    bool connected_ = false;
};

std::unique_ptr<LoopbackOAuthListener> startedListener(LoopbackOAuthListener::Options options)
{
    auto started = LoopbackOAuthListener::start(expectedState, options);
    EXPECT_TRUE(started.ok());
    return started.ok() ? std::move(started.value()) : nullptr;
}

} // namespace

// Another process of this computer takes every place with connections that say nothing, long before their time
// runs out: the browser's redirect is answered all the same, because a newcomer displaces the oldest connection
// that has not sent its request line.
TEST_F(LoopbackOAuthListenerTest, SilentLocalConnectionsCannotHoldUpTheRedirect)
{
    LoopbackOAuthListener::Options options;
    options.connectionTimeout = 60s;
    options.requestLineTimeout = 60s;
    auto held = startedListener(options);
    ASSERT_NE(held, nullptr);
    const std::uint16_t heldPort = held->port();
    auto waiting = held->waitForCallback(30s);
    std::vector<std::unique_ptr<SilentConnection>> squatters;
    for (std::size_t index = 0; index < options.maximumConnections + 4; ++index) {
        squatters.push_back(std::make_unique<SilentConnection>(heldPort));
        ASSERT_TRUE(squatters.back()->connected());
    }
    // Whatever has sent its request line keeps its place and is read to its end.
    const std::string started = "GET /oauth2/callback?code=c0&state=" + std::string(expectedState) + " HTTP/1.1\r\n";
    // Held to its end before the redirect comes, since the redirect's answer closes every connection.
    const std::string partial = exchange(heldPort, {started, "Host: 127.0.0.1:" + std::to_string(heldPort)}, 1.0);

    const std::string reply =
        exchange(heldPort, {head(heldPort, redirect(std::string("code=c1&state=") + expectedState),
                                 "Host: 127.0.0.1:" + std::to_string(heldPort))});
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK") << reply.substr(0, 200);
    EXPECT_EQ(partial, "<open>");
    auto callback = waitForTask(std::move(waiting));
    ASSERT_TRUE(callback.ok()) << callback.error().description();
    EXPECT_EQ(callback->code, "c1");
}

// A connection that sends nothing is closed once its request line is overdue, long before the whole request's
// time-out; one that has sent its request line has the rest of that time.
TEST_F(LoopbackOAuthListenerTest, AConnectionHasAShortTimeForItsRequestLine)
{
    LoopbackOAuthListener::Options options;
    options.connectionTimeout = 60s;
    options.requestLineTimeout = 200ms;
    auto quick = startedListener(options);
    ASSERT_NE(quick, nullptr);
    auto waiting = quick->waitForCallback(30s);
    EXPECT_EQ(exchange(quick->port(), {}, 3.0), "<closed>");
    EXPECT_EQ(exchange(quick->port(), {"GET /oauth2/callback?code=c1 HTTP/1.1\r\n"}, 1.0), "<open>");
    quick->cancel();
    auto ended = waitForTask(std::move(waiting));
    ASSERT_FALSE(ended.ok());
    EXPECT_TRUE(ended.error().isTaskCancellation());
}
