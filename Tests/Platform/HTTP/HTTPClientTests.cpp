// Test labels: cloud
// The cloud calls' HTTP client against a loopback server of the test's own: requests arrive as sent, a
// redirect or a cookie is never followed, bodies stay within their bounds (in Qt's buffers too), and each way a
// transfer can fail (refused, silent, dropped, trickling, undecodable, cancelled, a URL it must not use) ends in
// its own error.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <QCoroTask>

#include <zlib.h>

#if defined(CORVANE_ADDRESS_SANITIZER)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Support/Cloud/LoopbackHTTPServer.h"
#include "Support/TaskWaiting.h"

using namespace Kelvary;
using namespace std::chrono_literals;
using TestSupport::LoopbackHTTPServer;
using TestSupport::StandInReply;
using TestSupport::StandInRequest;

namespace {

void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "http-client-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

using Outcome = Result<HTTPResponse, URLLoadingError>;

Outcome sendAndWait(HTTPClient& client, HTTPRequest request, CancellationToken token = CancellationToken())
{
    return TestSupport::waitForTask(client.send(std::move(request), token));
}

HTTPRequest requestTo(const std::string& url)
{
    HTTPRequest request;
    request.url = QUrl(QString::fromStdString(url));
    return request;
}

// A closed port: bound for a moment to learn a free number, then closed again.
std::uint16_t closedPort()
{
    LoopbackHTTPServer server([](const StandInRequest&) { return StandInReply{}; });
    return server.port();
}

class HTTPClientTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
    HTTPClient client{HTTPClient::Options{2'000ms}};
};

} // namespace

TEST_F(HTTPClientTest, EveryMethodArrivesWithItsHeadersQueryAndBody)
{
    LoopbackHTTPServer server([](const StandInRequest& request) {
        StandInReply reply = StandInReply::json(201, "{\"echo\":\"" + request.method + "\"}");
        reply.headers.emplace_back("X-Request-Body", std::to_string(request.body.size()));
        return reply;
    });
    const struct {
        const char* method;
        std::string body;
    } cases[] = {{"GET", ""}, {"POST", "a=1&b=%2B"}, {"PATCH", "{\"fields\":{}}"}, {"DELETE", ""}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.method);
        HTTPRequest request = requestTo(server.baseURL() + "/v1/projects/p/documents?pageSize=2&key=k%2F1");
        request.method = entry.method;
        request.headers = {{"Authorization", "Bearer token.value"}, {"Content-Type", "application/json"}};
        request.body = entry.body;
        const Outcome outcome = sendAndWait(client, request);
        ASSERT_TRUE(outcome.ok()) << outcome.error().code;
        EXPECT_EQ(outcome->status, 201);
        EXPECT_TRUE(outcome->isSuccess());
        EXPECT_EQ(outcome->body, "{\"echo\":\"" + std::string(entry.method) + "\"}");
        EXPECT_EQ(outcome->header("content-TYPE"), "application/json; charset=UTF-8");
        EXPECT_EQ(outcome->header("x-request-body"), std::to_string(entry.body.size()));
        EXPECT_EQ(outcome->header("X-Missing"), std::nullopt);

        const StandInRequest seen = server.requests().back();
        EXPECT_EQ(seen.method, entry.method);
        EXPECT_EQ(seen.target, "/v1/projects/p/documents?pageSize=2&key=k%2F1");
        EXPECT_EQ(seen.header("Authorization"), "Bearer token.value");
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
        EXPECT_EQ(seen.body, entry.body);
    }
}

// A redirect would carry the request's secrets elsewhere, and a cookie a server set would ride along on the
// next cloud call: neither happens.
TEST_F(HTTPClientTest, ARedirectIsOnlyAStatusAndNoCookieIsKept)
{
    LoopbackHTTPServer server([](const StandInRequest& request) {
        StandInReply reply;
        if (request.path() == "/start") {
            reply.status = 302;
            reply.headers = {{"Location", "/elsewhere"}, {"Set-Cookie", "session=secret; Path=/"}};
        }
        return reply;
    });
    const Outcome redirected = sendAndWait(client, requestTo(server.baseURL() + "/start"));
    ASSERT_TRUE(redirected.ok());
    EXPECT_EQ(redirected->status, 302);
    EXPECT_FALSE(redirected->isSuccess());
    EXPECT_EQ(redirected->header("Location"), "/elsewhere");
    ASSERT_EQ(server.requestCount(), 1u);

    ASSERT_TRUE(sendAndWait(client, requestTo(server.baseURL() + "/next")).ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path(), "/next");
    EXPECT_EQ(requests[1].header("Cookie"), std::nullopt);
}

TEST_F(HTTPClientTest, BodiesStayWithinTheirLimit)
{
    const std::string limitBody(1000, 'x');
    const struct {
        const char* name;
        StandInReply reply;
        bool readsFailureBody;
        int status;
        bool tooLarge;
        std::string body;
    } cases[] = {
        {"exactly the limit", StandInReply::json(200, limitBody), true, 200, false, limitBody},
        {"one byte more, announced", StandInReply::json(200, limitBody + "y"), true, 200, true, ""},
        {"one byte more, chunked",
         StandInReply::rawBytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n3e9\r\n" +
                                limitBody + "y\r\n0\r\n\r\n"),
         true, 200, true, ""},
        {"more than the limit until the connection closes",
         StandInReply::rawBytes("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, 'z')), true, 200,
         true, ""},
        // Refused from its announcement alone: the rest never comes, and the client does not wait for it.
        {"a huge announced length", StandInReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\nab"),
         true, 200, true, ""},
        {"a failure body that is read", StandInReply::json(500, "{\"error\":1}"), true, 500, false, "{\"error\":1}"},
        {"a 400 is a status like any other", StandInReply::json(400, "{\"error\":2}"), true, 400, false, "{\"error\":2}"},
        {"so are 407 and 418", StandInReply::json(407, "{}"), true, 407, false, "{}"},
        {"and 418", StandInReply::json(418, "{}"), true, 418, false, "{}"},
        {"a failure body left unread", StandInReply::json(503, "{\"error\":1}"), false, 503, false, ""},
        {"a success body is read even so", StandInReply::json(200, "{}"), false, 200, false, "{}"},
    };
    // Every status is the server's answer, whatever Qt calls it.
    for (const int status : {204, 400, 401, 403, 404, 409, 429, 500, 503, 599}) {
        SCOPED_TRACE(status);
        LoopbackHTTPServer server([&](const StandInRequest&) { return StandInReply::json(status, "{\"s\":1}"); });
        const Outcome outcome = sendAndWait(client, requestTo(server.baseURL() + "/status"));
        ASSERT_TRUE(outcome.ok()) << outcome.error().code;
        EXPECT_EQ(outcome->status, status);
        EXPECT_EQ(outcome->body, status == 204 ? "" : "{\"s\":1}");
    }
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        LoopbackHTTPServer server([&](const StandInRequest&) { return entry.reply; });
        HTTPRequest request = requestTo(server.baseURL() + "/body");
        request.maximumBodyBytes = 1000;
        request.readsFailureBody = entry.readsFailureBody;
        const Outcome outcome = sendAndWait(client, request);
        ASSERT_TRUE(outcome.ok()) << outcome.error().code;
        EXPECT_EQ(outcome->status, entry.status);
        EXPECT_EQ(outcome->bodyTooLarge, entry.tooLarge);
        EXPECT_EQ(outcome->body, entry.body);
    }
}

TEST_F(HTTPClientTest, AFailureBodyMayHaveABoundOfItsOwn)
{
    const struct {
        const char* name;
        StandInReply reply;
        bool tooLarge;
        std::string body;
    } cases[] = {
        {"a failure body within its bound", StandInReply::json(400, std::string(10, 'e')), false, std::string(10, 'e')},
        {"a failure body beyond its bound", StandInReply::json(400, std::string(11, 'e')), true, ""},
        {"a success body keeps the larger bound", StandInReply::json(200, std::string(1000, 's')), false,
         std::string(1000, 's')},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        LoopbackHTTPServer server([&](const StandInRequest&) { return entry.reply; });
        HTTPRequest request = requestTo(server.baseURL() + "/body");
        request.maximumBodyBytes = 1000;
        request.maximumFailureBodyBytes = 10;
        const Outcome outcome = sendAndWait(client, request);
        ASSERT_TRUE(outcome.ok()) << outcome.error().code;
        EXPECT_EQ(outcome->bodyTooLarge, entry.tooLarge);
        EXPECT_EQ(outcome->body, entry.body);
    }
}

TEST_F(HTTPClientTest, EachTransportFailureHasItsOwnCode)
{
    const std::uint16_t port = closedPort();
    const Outcome refused = sendAndWait(client, requestTo("http://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, URLLoadingError::cannotConnectToHost);
    EXPECT_EQ(refused.error().code, -1004);

    const struct {
        const char* name;
        StandInReply reply;
        std::int32_t code;
    } cases[] = {
        {"silent", StandInReply::silence(), URLLoadingError::timedOut},
        {"dropped in the body", StandInReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"),
         URLLoadingError::networkConnectionLost},
        {"closed before any reply", StandInReply::rawBytes(""), URLLoadingError::networkConnectionLost},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        LoopbackHTTPServer server([&](const StandInRequest&) { return entry.reply; });
        HTTPRequest request = requestTo(server.baseURL() + "/");
        request.timeout = 300ms;
        const Outcome outcome = sendAndWait(client, request);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().code, entry.code) << outcome.error().description();
    }
}

// The time-out counts time without any data: a reply that keeps arriving slowly is not cut off, one that
// stops half-way is.
TEST_F(HTTPClientTest, TheTimeOutCountsOnlyTimeWithoutData)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n";
    LoopbackHTTPServer steady([&](const StandInRequest&) {
        return StandInReply::rawBytes(head, {{150ms, "ab"}, {150ms, "cd"}, {150ms, "ef"}, {150ms, "gh"}});
    });
    HTTPRequest request = requestTo(steady.baseURL() + "/");
    request.timeout = 400ms;
    const Outcome slow = sendAndWait(client, request);
    ASSERT_TRUE(slow.ok()) << slow.error().code;
    EXPECT_EQ(slow->body, "abcdefgh");

    LoopbackHTTPServer stalled([&](const StandInRequest&) {
        return StandInReply::rawBytes(head, {{50ms, "ab"}, {5s, "cdefgh"}});
    });
    request.url = QUrl(QString::fromStdString(stalled.baseURL() + "/"));
    const Outcome cut = sendAndWait(client, request);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().code, URLLoadingError::timedOut);
}

TEST_F(HTTPClientTest, CancellationEndsARequestInFlightOrStopsItBeforeSending)
{
    LoopbackHTTPServer server([](const StandInRequest&) { return StandInReply::silence(); });
    CancellationToken token;
    std::thread canceller([&] {
        while (server.requestCount() == 0) std::this_thread::sleep_for(10ms);
        token.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    const Outcome inFlight = sendAndWait(client, requestTo(server.baseURL() + "/"), token);
    canceller.join();
    ASSERT_FALSE(inFlight.ok());
    EXPECT_EQ(inFlight.error().code, URLLoadingError::cancelled);
    EXPECT_EQ(inFlight.error().code, -999);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1900ms) << "ended by the time-out, not the token";

    const Outcome early = sendAndWait(client, requestTo(server.baseURL() + "/again"), token);
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().code, URLLoadingError::cancelled);
    EXPECT_EQ(server.requestCount(), 1u);
}

// Tokens go only over https, or plain http to this computer; a request that cannot be formed is refused
// before anything is sent.
TEST_F(HTTPClientTest, RequestsThatMustNotBeSentAreRefused)
{
    LoopbackHTTPServer server([](const StandInRequest&) { return StandInReply{}; });
    const std::string port = std::to_string(server.port());
    const struct {
        std::string url;
        std::string method;
        HTTPHeader header;
        std::int32_t code;
    } cases[] = {
        {"http://example.com/", "GET", {"Accept", "application/json"}, URLLoadingError::unsupportedURL},
        {"http://localhost:" + port + "/", "GET", {"Accept", "*/*"}, URLLoadingError::unsupportedURL},
        {"ftp://127.0.0.1:" + port + "/", "GET", {"Accept", "*/*"}, URLLoadingError::unsupportedURL},
        {"", "GET", {"Accept", "*/*"}, URLLoadingError::badURL},
        {"http://127.0.0.1:" + port + "/", "GET", {"Authorization", "Bearer a\r\nX-Injected: 1"},
         URLLoadingError::badURL},
        {"http://127.0.0.1:" + port + "/", "GET", {"Bad Name", "1"}, URLLoadingError::badURL},
        {"http://127.0.0.1:" + port + "/", "GET PATCH", {"Accept", "*/*"}, URLLoadingError::badURL},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.url + " " + entry.method + " " + entry.header.name);
        HTTPRequest request = requestTo(entry.url);
        request.method = entry.method;
        request.headers = {entry.header};
        const Outcome outcome = sendAndWait(client, request);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().code, entry.code);
    }
    EXPECT_EQ(server.requestCount(), 0u);

    EXPECT_EQ(HTTPClient::refusal(QUrl("https://securetoken.googleapis.com/v1/token")), std::nullopt);
    EXPECT_EQ(HTTPClient::refusal(QUrl("http://[::1]:8080/")), std::nullopt);
    EXPECT_EQ(HTTPClient::refusal(QUrl("http://127.0.0.2:8080/")), std::nullopt);
}

namespace {

// Bytes the allocator holds for the process right now (freed memory waiting in a sanitizer's quarantine does not
// count).
std::size_t heapInUse()
{
#if defined(CORVANE_ADDRESS_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The most the heap grew over its starting size while this lives, sampled every millisecond from a thread of
// its own (a rise of hundreds of megabytes cannot slip between two samples).
class PeakHeap {
public:
    PeakHeap() : baseline_(heapInUse()), sampler_([this] { sample(); }) {}
    ~PeakHeap() { stop(); }

    std::size_t rise()
    {
        stop();
        return peak_ > baseline_ ? peak_ - baseline_ : 0;
    }

private:
    void sample()
    {
        while (!done_) {
            peak_ = std::max(peak_.load(), heapInUse());
            std::this_thread::sleep_for(1ms);
        }
    }
    void stop()
    {
        done_ = true;
        if (sampler_.joinable()) sampler_.join();
    }

    std::size_t baseline_;
    std::atomic<std::size_t> peak_{0};
    std::atomic<bool> done_{false};
    std::thread sampler_;
};

std::string gzipped(const std::string& data)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

StandInReply gzipReply(const std::string& compressed)
{
    return StandInReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                                  "Content-Length: " + std::to_string(compressed.size()) + "\r\n\r\n" + compressed);
}

} // namespace

// A stand-in sends 200 MB as fast as the client takes it (no real peer answers so on request), while the thread
// that reads the reply is kept busy for three seconds: Qt's HTTP thread must not read ahead into memory meanwhile,
// with or without a request body, so the process holds a few times the 1 MiB bound, not the reply.
TEST_F(HTTPClientTest, QtHoldsLittleOfAHugeReplyWhileTheReaderIsBusy)
{
    constexpr std::size_t bound = 1'048'576;
    const std::string piece(65'536, ' ');
    LoopbackHTTPServer server([&](const StandInRequest&) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { std::this_thread::sleep_for(3s); }, Qt::QueuedConnection);
        StandInReply reply = StandInReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n");
        reply.repeated = {piece, 200 * 1024 * 1024 / piece.size()};
        return reply;
    });
    for (const std::string body : {"", "{\"structuredQuery\":{}}"}) {
        SCOPED_TRACE(body.empty() ? "no body" : "with a body");
        HTTPRequest request = requestTo(server.baseURL() + "/documents");
        request.method = body.empty() ? "GET" : "POST";
        request.body = body;
        request.maximumBodyBytes = bound;
        request.timeout = 20s;
        PeakHeap peak;
        const Outcome outcome = sendAndWait(client, request);
        const std::size_t rise = peak.rise();
        ASSERT_TRUE(outcome.ok()) << outcome.error().code;
        EXPECT_TRUE(outcome->bodyTooLarge);
        EXPECT_LT(rise, 8 * bound) << "the process held " << rise << " bytes more";
    }
}

// A stand-in sends what no emulator does: gzip bodies, one of them a bomb of 64 MiB of blanks in some tens of
// kilobytes. A 2xx whose body could not be decoded is a bad server response, never an empty success.
TEST_F(HTTPClientTest, ASuccessWhoseBodyCannotBeDecodedIsABadServerResponse)
{
    std::string corrupt = gzipped("{\"fields\":{}}");
    corrupt[corrupt.size() / 2] ^= 0x5a;
    const struct {
        const char* name;
        StandInReply reply;
        bool ok;
    } cases[] = {
        {"a gzip body", gzipReply(gzipped("{\"fields\":{}}")), true},
        {"a gzip bomb", gzipReply(gzipped(std::string(64 * 1024 * 1024, ' '))), false},
        {"a damaged gzip body", gzipReply(corrupt), false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        LoopbackHTTPServer server([&](const StandInRequest&) { return entry.reply; });
        HTTPRequest request = requestTo(server.baseURL() + "/document");
        request.maximumBodyBytes = 512 * 1024 * 1024;
        const Outcome outcome = sendAndWait(client, request);
        ASSERT_EQ(outcome.ok(), entry.ok) << (outcome.ok() ? outcome->body.size() : outcome.error().code);
        if (entry.ok) {
            EXPECT_EQ(outcome->status, 200);
            EXPECT_EQ(outcome->body, "{\"fields\":{}}");
        } else {
            EXPECT_EQ(outcome.error().code, URLLoadingError::badServerResponse);
        }
    }
}

// A stand-in that trickles one byte every 50 ms never lets the idle time-out run out; the overall deadline ends
// the exchange all the same. Without a deadline of its own a request gets one sized to what it may move.
TEST_F(HTTPClientTest, AReplyThatTricklesEndsAtItsOverallDeadline)
{
    std::vector<std::pair<std::chrono::milliseconds, std::string>> trickle(100, {50ms, "x"});
    LoopbackHTTPServer server([&](const StandInRequest&) {
        return StandInReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", trickle);
    });
    HTTPRequest request = requestTo(server.baseURL() + "/slow");
    request.timeout = 300ms;
    request.deadline = 800ms;
    const Outcome outcome = sendAndWait(client, request);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().code, URLLoadingError::timedOut);

    HTTPRequest sized = requestTo(server.baseURL() + "/");
    sized.maximumBodyBytes = 10'485'760;
    sized.body = std::string(65'536, 'b');
    EXPECT_EQ(HTTPClient::deadline(sized, 60s), 60s + std::chrono::milliseconds((10'485'760 + 65'536) / 65));
}

namespace {

// Qt's warnings while this lives.
class QtWarnings {
public:
    QtWarnings() { previous_ = qInstallMessageHandler(&QtWarnings::record); }
    ~QtWarnings() { qInstallMessageHandler(previous_); }
    static std::vector<std::string> taken()
    {
        std::lock_guard lock(mutex());
        return std::exchange(messages(), {});
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex shared;
        return shared;
    }
    static std::vector<std::string>& messages()
    {
        static std::vector<std::string> shared;
        return shared;
    }
    static void record(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard lock(mutex());
        messages().push_back(message.toStdString());
    }
    QtMessageHandler previous_ = nullptr;
};

} // namespace

// Every way the client ends a reply early (a failure body it does not read, a body too large, its time-outs, a
// cancellation) ends it once: a short failure body is left to end as Qt's HTTP thread ends it, and no abort
// crosses that end (rounds of them, since the crossing is a race with Qt's thread).
TEST_F(HTTPClientTest, AReplyIsEndedOnlyOnce)
{
    QtWarnings warnings;
    const std::string longBody(200'000, 'e');
    LoopbackHTTPServer server([&](const StandInRequest& request) {
        if (request.path() == "/unread") return StandInReply::json(404, "{\"error\":{\"status\":\"NOT_FOUND\"}}");
        if (request.path() == "/unread-long") return StandInReply::json(503, longBody);
        if (request.path() == "/large") return StandInReply::json(200, longBody);
        return StandInReply::rawBytes("HTTP/1.1 500 Oops\r\nContent-Length: 10\r\n\r\n01234", {{2s, "56789"}});
    });
    for (int round = 0; round < 20; ++round) {
        for (const char* path : {"/unread", "/unread-long"}) {
            HTTPRequest request = requestTo(server.baseURL() + path);
            request.readsFailureBody = false;
            ASSERT_TRUE(sendAndWait(client, request).ok());
        }
        HTTPRequest large = requestTo(server.baseURL() + "/large");
        large.maximumBodyBytes = 1'000;
        ASSERT_TRUE(sendAndWait(client, large)->bodyTooLarge);
    }
    HTTPRequest stalled = requestTo(server.baseURL() + "/stalled");
    stalled.timeout = 200ms;
    EXPECT_EQ(sendAndWait(client, stalled).error().code, URLLoadingError::timedOut);
    QCoreApplication::processEvents();
    for (const std::string& message : QtWarnings::taken()) ADD_FAILURE() << message;
}
