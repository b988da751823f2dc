// Test labels: cloud
// The relay the sync tests put in front of the Firestore emulator, through the app's own HTTP client: a
// forwarded reply carries exactly one Date header of the test's clock, a scripted status never reaches the
// upstream, a held request waits until the test lets it go (or holds the next), the test knowing when the
// upstream has answered it, and what the replies returned is counted as Cloud Firestore bills it.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Support/Cloud/LoopbackHTTPServer.h"
#include "Support/Cloud/PlainHTTP.h"
#include "Support/TaskWaiting.h"
#include "peers/FirestoreDateRelay.h"

using namespace Kelvary;
using namespace std::chrono_literals;
using TestPeers::FirestoreDateRelay;
using TestSupport::LoopbackHTTPServer;
using TestSupport::StandInReply;
using TestSupport::StandInRequest;

namespace {

// QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both are
// static. The instance is left alive for later tests, and one that already exists is reused, since
// Qt allows one per process.
void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "firestore-date-relay-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// Runs the request to its end. A transport error is recorded as a test failure and gives a default
// response, because gtest's fatal assertions cannot be used in a function that returns a value;
// the caller's own checks then run against that blank response.
HTTPResponse get(HTTPClient& client, const std::string& url)
{
    HTTPRequest request;
    request.url = QUrl(QString::fromStdString(url));
    auto reply = TestSupport::waitForTask(client.send(std::move(request)));
    EXPECT_TRUE(reply.ok());
    return reply.ok() ? *reply : HTTPResponse{};
}

} // namespace

TEST(FirestoreDateRelay, WritesTheDateAsServersDo)
{
    using Clock = FirestoreDateRelay::Clock;
    EXPECT_EQ(FirestoreDateRelay::httpDate(Clock::from_time_t(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
    // The fraction of a second is dropped, never rounded up.
    EXPECT_EQ(FirestoreDateRelay::httpDate(Clock::from_time_t(1714566896) + 999ms), "Wed, 01 May 2024 12:34:56 GMT");

    // Each expected value is the whole raw reply, so the other headers and the body must come
    // through byte for byte. The new Date goes right after the status line, an upstream one is
    // dropped whatever its letter case, and an empty reply stays empty: a header alone would make
    // it look like an answer.
    const struct {
        const char* name;
        std::string raw;
        std::optional<std::string> date;
        std::string expected;
    } cases[] = {
        {"added after the status line", "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody", "D", "HTTP/1.1 200 OK\r\nDate: D\r\nA: 1\r\n\r\nbody"},
        {"an upstream date replaced", "HTTP/1.1 200 OK\r\ndate: old\r\nA: 1\r\n\r\n", "D", "HTTP/1.1 200 OK\r\nDate: D\r\nA: 1\r\n\r\n"},
        {"removed without a clock", "HTTP/1.1 404 Not Found\r\nDATE: old\r\n\r\n{}", std::nullopt, "HTTP/1.1 404 Not Found\r\n\r\n{}"},
        {"a reply without headers", "HTTP/1.1 200 OK\r\n\r\nx", "D", "HTTP/1.1 200 OK\r\nDate: D\r\n\r\nx"},
        {"a refused upstream stays empty", "", "D", ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(FirestoreDateRelay::withDate(entry.raw, entry.date), entry.expected);
    }
}

TEST(FirestoreDateRelay, ForwardsAnswersAndHoldsChosenRequests)
{
    ensureApplication();
    // Echoes the path it was asked for, so a body tells whether the upstream answered or the relay
    // did.
    LoopbackHTTPServer upstream([](const StandInRequest& request) {
        return StandInReply::json(200, "{\"path\":\"" + request.path() + "\"}");
    });
    FirestoreDateRelay relay(upstream.baseURL());
    HTTPClient client(HTTPClient::Options{5'000ms});

    auto forwarded = get(client, relay.baseURL() + "/v1/projects/p/documents/a");
    EXPECT_EQ(forwarded.status, 200);
    EXPECT_EQ(forwarded.body, "{\"path\":\"/v1/projects/p/documents/a\"}");
    // No server date has been set yet, so the forwarded reply has none. The replies below come
    // after setServerDate.
    EXPECT_FALSE(forwarded.header("Date").has_value());

    relay.setServerDate(FirestoreDateRelay::Clock::from_time_t(784111777));
    // The scripted answer is good for one matching request: the first get of b receives the 503,
    // the second one goes through to the upstream.
    relay.answerNext({"GET", "/documents/b"}, 503);
    auto answered = get(client, relay.baseURL() + "/v1/projects/p/documents/b");
    EXPECT_EQ(answered.status, 503);
    EXPECT_NE(answered.body.find("\"UNAVAILABLE\""), std::string::npos);
    EXPECT_EQ(answered.header("Date"), "Sun, 06 Nov 1994 08:49:37 GMT");
    // Still the one request for a; the 503 was the relay's own.
    EXPECT_EQ(upstream.requestCount(), 1u);
    EXPECT_EQ(get(client, relay.baseURL() + "/v1/projects/p/documents/b").status, 200);

    // The matcher names no method, and the request is held all the same.
    relay.holdNext({"", "/documents/c"});
    // Sent by hand and not through get(), which would wait for a reply that cannot come before the
    // release.
    HTTPRequest held;
    held.url = QUrl(QString::fromStdString(relay.baseURL() + "/v1/projects/p/documents/c"));
    auto task = client.send(std::move(held));
    // The client sends from the event loop, so the loop runs while the relay waits for the request.
    bool arrived = false;
    // Bounded at 1000 rounds of at most about 10 ms of events and 10 ms of waiting, so a request
    // that never arrives fails the test after some 20 seconds and does not hang it.
    for (int step = 0; step < 1000 && !arrived; ++step) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        arrived = relay.waitUntilHeld(10ms);
    }
    ASSERT_TRUE(arrived);
    // The two counted are a and the second b. The held request is not among them, and release(401)
    // answers it from the relay, so the count is the same after the reply.
    EXPECT_EQ(upstream.requestCount(), 2u);
    relay.release(401);
    auto reply = TestSupport::waitForTask(std::move(task));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->status, 401);
    EXPECT_EQ(upstream.requestCount(), 2u);
}

TEST(FirestoreDateRelay, AHeldRequestGoesOnWhenTheNextIsHeldAndIsAnsweredBeforeTheReleaseReturns)
{
    LoopbackHTTPServer upstream([](const StandInRequest& request) {
        return StandInReply::json(200, "{\"path\":\"" + request.path() + "\"}");
    });
    FirestoreDateRelay relay(upstream.baseURL());
    // Sends on a thread of its own over a plain socket, so the test thread can block in
    // waitUntilHeld without running an event loop. The port is the text after the last colon of
    // the base URL. A future from std::async waits for its thread when destroyed, so a request
    // that is never let go would hang the test there.
    const auto send = [&relay](const std::string& path) {
        const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(relay.baseURL().substr(relay.baseURL().rfind(':') + 1)));
        return std::async(std::launch::async, [port, path] { return TestSupport::plainHTTP(port, "POST", path, {}, "{}"); });
    };

    relay.holdNext({"POST", ":commit"});
    auto first = send("/v1/a:commit");
    ASSERT_TRUE(relay.waitUntilHeld(60s));
    EXPECT_EQ(upstream.requestCount(), 0u);
    // Holding the next commit lets the first one go on.
    relay.holdNext({"POST", ":commit"});
    // Would block if the first commit were still held. The echoed path shows that the upstream
    // answered it and not the relay.
    const auto firstReply = first.get();
    ASSERT_TRUE(firstReply);
    EXPECT_EQ(firstReply->body, "{\"path\":\"/v1/a:commit\"}");

    auto second = send("/v1/b:commit");
    ASSERT_TRUE(relay.waitUntilHeld(60s));
    // Just the first commit has reached the upstream; the second is held in front of it.
    EXPECT_EQ(upstream.requestCount(), 1u);
    // The count is read before second.get() on purpose: waiting for the reply first would show
    // that the upstream was reached, but not that it was by the time the release returned.
    relay.releaseAndAwaitAnswer();
    EXPECT_EQ(upstream.requestCount(), 2u) << "in the upstream once the release returns";
    ASSERT_TRUE(second.get());
    // With nothing held it returns at once.
    relay.releaseAndAwaitAnswer();
}

TEST(FirestoreDateRelay, CountsDocumentsAsCloudFirestoreBillsThem)
{
    // billed() works on a request, a status and a reply body alone, so these cases need neither a
    // relay nor an upstream.
    const auto request = [](std::string method, std::string target, std::string body = {}) {
        StandInRequest made;
        made.method = std::move(method);
        made.target = std::move(target);
        made.body = std::move(body);
        return made;
    };
    const std::string documents = "/v1/projects/p/databases/(default)/documents";
    struct Case {
        const char* name;
        StandInRequest request;
        int status;
        std::string reply;
        std::size_t read;
        std::size_t written;
    };
    // Reads are counted from the reply and writes from the request. A listing or query costs one
    // read even when it finds nothing, and so does the get of a missing document. A row with just
    // a readTime is no document: the query of three has four rows and counts 3. A commit refused
    // with 409 writes nothing, though its body holds one write.
    const std::vector<Case> cases = {
        {"a get", request("GET", documents + "/users/u/vault/a"), 200, R"({"name":"x","fields":{}})", 1, 0},
        {"a page of two", request("GET", documents + "/users/u/vault?pageSize=100"), 200,
         R"({"documents":[{"name":"a"},{"name":"b"}]})", 2, 0},
        {"an empty page", request("GET", documents + "/users/u/vault?pageSize=100"), 200, "{}", 1, 0},
        {"a query of three", request("POST", documents + "/users/u:runQuery"), 200,
         R"([{"document":{"name":"a"}},{"document":{"name":"b"}},{"document":{"name":"c"}},{"readTime":"t"}])", 3, 0},
        {"a query that found nothing", request("POST", documents + "/users/u:runQuery"), 200, R"([{"readTime":"t"}])", 1, 0},
        {"a batched get of a missing mark", request("POST", documents + ":batchGet"), 200,
         R"([{"missing":"m","readTime":"t"}])", 1, 0},
        {"a commit of two writes", request("POST", documents + ":commit", R"({"writes":[{"update":{}},{"update":{}}]})"), 200,
         R"({"writeResults":[{},{}]})", 0, 2},
        {"a refused commit", request("POST", documents + ":commit", R"({"writes":[{"update":{}}]})"), 409, "{}", 0, 0},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const FirestoreDateRelay::Tally tally = FirestoreDateRelay::billed(item.request, item.status, item.reply);
        EXPECT_EQ(tally.documentsRead, item.read);
        EXPECT_EQ(tally.documentsWritten, item.written);
        // The request itself is counted whatever came of it, the refused commit included.
        EXPECT_EQ(tally.requests, 1u);
    }
}
