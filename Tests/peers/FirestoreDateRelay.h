#pragma once

// A stand-in written for the tests, independently of the client: a relay on 127.0.0.1 in front of the Cloud
// Firestore emulator that passes every request on unchanged and adds to each reply the HTTP `Date` header the
// emulator never sends, from a clock the test sets (none set: no header). The test can also answer chosen
// requests itself with a status no emulator gives here (401, 429, 503), or hold one until it lets it go, so a
// sign-out or a switch-off can land while the request is in flight.
//
// Requests are matched by method, by a piece of their target (path and query) and by a piece of their body.
//
// It also counts what the emulator's replies returned as Cloud Firestore bills it: each document a get, a
// listing page, a query or a batched read returned is one read, and one of them that returned nothing still
// counts one; each write of an accepted commit is one document written.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Support/Cloud/LoopbackHTTPServer.h"

namespace TestPeers {

class FirestoreDateRelay {
public:
    using Clock = std::chrono::system_clock;

    struct Match {
        Match(std::string method = {}, std::string targetContains = {}, std::string bodyContains = {})
            : method(std::move(method)), targetContains(std::move(targetContains)), bodyContains(std::move(bodyContains))
        {
        }

        // Empty matches every method.
        std::string method;
        // Empty matches every target.
        std::string targetContains;
        // Empty matches every body.
        std::string bodyContains;
        bool matches(const TestSupport::StandInRequest& request) const;
    };

    // `upstreamBaseURL` is the emulator's "http://127.0.0.1:<port>".
    explicit FirestoreDateRelay(std::string upstreamBaseURL);
    // Lets every held request go on first.
    ~FirestoreDateRelay();
    FirestoreDateRelay(const FirestoreDateRelay&) = delete;
    FirestoreDateRelay& operator=(const FirestoreDateRelay&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

    // The date every later reply carries, in whole seconds as the header has them; none leaves it out.
    void setServerDate(std::optional<Clock::time_point> date);
    // The header as a server writes it: "Sun, 06 Nov 1994 08:49:37 GMT".
    static std::string httpDate(Clock::time_point date);

    // The next `times` requests that match are answered with `status` and a JSON body of Firestore's error
    // form, and never reach the emulator.
    void answerNext(Match match, int status, std::size_t times = 1);

    // The next request that matches waits in the relay until `release` (then it goes on to the emulator,
    // or, with a status, is answered with it). One hold at a time: holding the next lets a held one go on.
    void holdNext(Match match);
    // Whether the held request has arrived, waiting for it up to `timeout`.
    bool waitUntilHeld(std::chrono::milliseconds timeout);
    void release(std::optional<int> status = std::nullopt);
    // Lets the held request go on to the emulator and returns once the emulator has answered it (or the
    // relay stops): what it wrote is in the emulator then, whether or not its sender is still there to read
    // the answer.
    void releaseAndAwaitAnswer();

    struct Tally {
        std::size_t documentsRead = 0;
        std::size_t documentsWritten = 0;
        // Requests that reached the emulator.
        std::size_t requests = 0;
    };
    Tally tally() const;
    void resetTally();
    // How one reply to one request counts (exposed for its own test).
    static Tally billed(const TestSupport::StandInRequest& request, int status, const std::string& body);

    std::vector<TestSupport::StandInRequest> requests() const { return server_->requests(); }
    std::size_t requestCount() const { return server_->requestCount(); }

    // From now on the relay keeps a client's connection open between replies, as the service does, and
    // counts the connections clients opened to it.
    void keepConnectionsOpen() { server_->keepConnectionsOpen(); }
    std::size_t connectionCount() const { return server_->connectionCount(); }

    // The reply the emulator gave, with `date` put in as its only Date header (none: every Date header
    // removed). Exposed for its own test.
    static std::string withDate(const std::string& rawReply, const std::optional<std::string>& date);

private:
    struct Scripted {
        Match match;
        int status;
        std::size_t remaining;
    };
    struct Hold {
        Match match;
        bool arrived = false;
        bool released = false;
        bool answered = false;
        std::optional<int> status;
    };

    TestSupport::StandInReply handle(const TestSupport::StandInRequest& request);
    void markAnswered(const std::shared_ptr<Hold>& held);
    TestSupport::StandInReply answer(int status) const;

    std::string upstream_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> date_;
    std::vector<Scripted> scripted_;
    std::shared_ptr<Hold> hold_;
    Tally tally_;
    std::unique_ptr<TestSupport::LoopbackHTTPServer> server_;
};

} // namespace TestPeers
