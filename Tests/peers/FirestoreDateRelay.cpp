// A stand-in written for the tests, independently of the client (see the header).

#include "peers/FirestoreDateRelay.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

namespace TestPeers {

namespace {

using TestSupport::StandInReply;
using TestSupport::StandInRequest;

// The canonical status of each HTTP status the emulator maps, as Firestore's error bodies name them.
const char* errorStatusName(int status)
{
    // Used for the scripted answers of `answer`; a status without an entry still gets a
    // well-formed error body, with the name UNKNOWN.
    switch (status) {
    case 400: return "INVALID_ARGUMENT";
    case 401: return "UNAUTHENTICATED";
    case 403: return "PERMISSION_DENIED";
    case 404: return "NOT_FOUND";
    case 409: return "ALREADY_EXISTS";
    case 429: return "RESOURCE_EXHAUSTED";
    case 499: return "CANCELLED";
    case 500: return "INTERNAL";
    case 503: return "UNAVAILABLE";
    case 504: return "DEADLINE_EXCEEDED";
    default: return "UNKNOWN";
    }
}

// The prefix may be longer than the text, which is then no match. The casts matter: std::tolower
// is undefined for a negative char, which a header byte above 127 can be.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// The body of a raw HTTP/1.1 reply, its chunks joined when it came chunked; the status in `status`.
std::string replyBody(const std::string& raw, int& status)
{
    // Stays 0 for a reply without a complete head, so `billed` counts no documents for it.
    status = 0;
    const std::size_t headEnd = raw.find("\r\n\r\n");
    // Twelve characters are "HTTP/1.1 200": the three digits of the status start at index 9.
    if (headEnd == std::string::npos || raw.size() < 12) return {};
    status = std::atoi(raw.substr(9, 3).c_str());
    const std::string head = raw.substr(0, headEnd);
    // Lowered for the search alone, since header names and the coding's name may come in either
    // case; the body is taken from the untouched text.
    std::string lower;
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string body = raw.substr(headEnd + 4);
    if (lower.find("transfer-encoding: chunked") == std::string::npos) return body;
    std::string joined;
    std::size_t at = 0;
    // Each chunk is a hexadecimal size line, the data and a line end. For
    // "5\r\nhello\r\n0\r\n\r\n": the size line ends at 1, five bytes are taken from 3, the next
    // size line starts at 1 + 2 + 5 + 2 = 10, and its 0 ends the loop. A body that breaks off
    // gives what was joined so far.
    while (at < body.size()) {
        const std::size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string::npos) break;
        const std::size_t size = std::strtoul(body.substr(at, lineEnd - at).c_str(), nullptr, 16);
        if (size == 0) break;
        joined.append(body, lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
    return joined;
}

} // namespace

// Reads the kind of request from its method and the end of its path, then counts from the reply,
// or for a commit from the request. A status other than 200 counts as a request without documents.
FirestoreDateRelay::Tally FirestoreDateRelay::billed(const StandInRequest& request, int status, const std::string& body)
{
    Tally tally;
    tally.requests = 1;
    if (status != 200) return tally;
    // Without exceptions: text that is no JSON gives a discarded value, which is neither array nor
    // object, so the checks below fall through.
    const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    const std::string path = request.path();
    const auto atLeastOne = [](std::size_t count) { return count == 0 ? std::size_t{1} : count; };
    if (request.method == "POST" && path.ends_with(":commit")) {
        const nlohmann::json sent = nlohmann::json::parse(request.body, nullptr, false);
        // Counted from the request's own list of writes, the status 200 having shown that the
        // commit was accepted.
        if (sent.is_object() && sent.contains("writes") && sent["writes"].is_array()) tally.documentsWritten = sent["writes"].size();
    } else if (request.method == "POST" && path.ends_with(":batchGet")) {
        std::size_t count = 0;
        if (parsed.is_array()) {
            // A missing document counts like a found one; an element with neither key adds
            // nothing.
            for (const auto& element : parsed) count += element.contains("found") || element.contains("missing") ? 1 : 0;
        }
        tally.documentsRead = atLeastOne(count);
    } else if (request.method == "POST" && path.ends_with(":runQuery")) {
        std::size_t count = 0;
        if (parsed.is_array()) {
            // A query without results still replies with an element that has no document: the
            // count is 0 and the tally becomes 1.
            for (const auto& element : parsed) count += element.contains("document") ? 1 : 0;
        }
        tally.documentsRead = atLeastOne(count);
    } else if (request.method == "GET") {
        // A single document has a "name", a listing has "documents", and an empty listing is an
        // object with neither. So three listed documents count 3, an empty page 1 and a single
        // document 1.
        const bool page = parsed.is_object() && (parsed.contains("documents") || !parsed.contains("name"));
        tally.documentsRead = page ? atLeastOne(parsed.is_object() && parsed.contains("documents") ? parsed["documents"].size() : 0) : 1;
    } else if (request.method == "PATCH") {
        tally.documentsWritten = 1;
    }
    return tally;
}

FirestoreDateRelay::Tally FirestoreDateRelay::tally() const
{
    std::lock_guard lock(mutex_);
    return tally_;
}

void FirestoreDateRelay::resetTally()
{
    std::lock_guard lock(mutex_);
    tally_ = Tally{};
}

// All three conditions must hold; the pieces are compared case-sensitively and may stand anywhere
// in the target or body.
bool FirestoreDateRelay::Match::matches(const StandInRequest& request) const
{
    if (!method.empty() && method != request.method) return false;
    if (!bodyContains.empty() && request.body.find(bodyContains) == std::string::npos) return false;
    return targetContains.empty() || request.target.find(targetContains) != std::string::npos;
}

// `server_` is the last member declared, so the mutex, the script and the hold that `handle` uses
// exist before the server does and outlive it.
FirestoreDateRelay::FirestoreDateRelay(std::string upstreamBaseURL)
    : upstream_(std::move(upstreamBaseURL)),
      server_(std::make_unique<TestSupport::LoopbackHTTPServer>(
          [this](const StandInRequest& request) { return handle(request); }))
{
}

FirestoreDateRelay::~FirestoreDateRelay()
{
    {
        // A held handler waits without a time limit, so it is let go before the server is stopped.
        // `hold_` stays set but released: a request that matches it now passes straight through
        // the wait.
        std::lock_guard lock(mutex_);
        if (hold_) hold_->released = true;
    }
    changed_.notify_all();
    server_->stop();
}

std::string FirestoreDateRelay::baseURL() const
{
    return server_->baseURL();
}

void FirestoreDateRelay::setServerDate(std::optional<Clock::time_point> date)
{
    std::lock_guard lock(mutex_);
    date_ = date;
}

std::string FirestoreDateRelay::httpDate(Clock::time_point date)
{
    // Names of our own, not strftime's: the tests' application may have set a locale whose names differ.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Rounded down to whole seconds, also for times before 1970, before the conversion to time_t,
    // whose rounding the standard leaves open.
    const std::time_t seconds = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

void FirestoreDateRelay::answerNext(Match match, int status, std::size_t times)
{
    std::lock_guard lock(mutex_);
    // Entries are tried in the order they were added, and the first that matches answers.
    scripted_.push_back({std::move(match), status, times});
}

void FirestoreDateRelay::holdNext(Match match)
{
    std::lock_guard lock(mutex_);
    // The handler of the earlier hold has its own pointer to that Hold, so it sees the release
    // although `hold_` is replaced next. No status was set on it, so its request goes on to the
    // emulator.
    if (hold_) hold_->released = true;
    hold_ = std::make_shared<Hold>();
    hold_->match = std::move(match);
    changed_.notify_all();
}

bool FirestoreDateRelay::waitUntilHeld(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // Call this before `release`, which empties `hold_`: afterwards the predicate cannot become
    // true without a new hold.
    return changed_.wait_for(lock, timeout, [this] { return hold_ && hold_->arrived; });
}

void FirestoreDateRelay::release(std::optional<int> status)
{
    {
        std::lock_guard lock(mutex_);
        if (!hold_) return;
        hold_->status = status;
        hold_->released = true;
        // If no request had arrived yet, this cancels the hold, and the given status with it: a
        // later match is handled like any other request.
        hold_.reset();
    }
    changed_.notify_all();
}

void FirestoreDateRelay::releaseAndAwaitAnswer()
{
    std::unique_lock lock(mutex_);
    const std::shared_ptr<Hold> held = hold_;
    if (!held) return;
    held->released = true;
    hold_.reset();
    changed_.notify_all();
    // The hold was removed under the same lock, so a request that has not arrived by now cannot
    // arrive at it any more, and the wait ends at once. Otherwise `markAnswered` ends it.
    changed_.wait(lock, [&held] { return held->answered || !held->arrived; });
}

// Decides under the lock whether a scripted answer, the hold or neither applies, and forwards with
// the lock free, so that a slow emulator does not block the test's calls or other requests.
StandInReply FirestoreDateRelay::handle(const StandInRequest& request)
{
    std::optional<int> status;
    std::optional<std::string> date;
    std::shared_ptr<Hold> released;
    {
        std::unique_lock lock(mutex_);
        for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
            if (!it->match.matches(request)) continue;
            status = it->status;
            // Erasing invalidates the iterator; the break right after keeps the loop from using
            // it.
            if (--it->remaining == 0) scripted_.erase(it);
            break;
        }
        // A scripted answer comes first and leaves the hold waiting for another request.
        if (!status && hold_ && !hold_->arrived && hold_->match.matches(request)) {
            // A pointer of its own, because `release` and `holdNext` reset or replace `hold_`
            // while this handler waits with the mutex given up.
            const auto held = hold_;
            held->arrived = true;
            changed_.notify_all();
            changed_.wait(lock, [&held] { return held->released; });
            status = held->status;
            released = held;
        }
        // The date of the moment the reply leaves, as a server stamps it.
        if (date_) date = httpDate(*date_);
    }
    // Answered here without reaching the emulator, so nothing is added to the tally.
    if (status) {
        StandInReply reply = answer(*status);
        if (date) reply.headers.emplace_back("Date", *date);
        markAnswered(released);
        return reply;
    }
    StandInReply forwarded = TestSupport::forwardRequest(upstream_, request);
    if (forwarded.raw) {
        int replyStatus = 0;
        const std::string body = replyBody(*forwarded.raw, replyStatus);
        const Tally one = billed(request, replyStatus, body);
        // The tally is updated before `markAnswered`, so after `releaseAndAwaitAnswer` it includes
        // the held request. This lock ends with the block, since `markAnswered` takes the same
        // mutex.
        std::lock_guard lock(mutex_);
        tally_.documentsRead += one.documentsRead;
        tally_.documentsWritten += one.documentsWritten;
        tally_.requests += one.requests;
    }
    if (forwarded.raw) forwarded.raw = withDate(*forwarded.raw, date);
    markAnswered(released);
    return forwarded;
}

void FirestoreDateRelay::markAnswered(const std::shared_ptr<Hold>& held)
{
    if (!held) return;
    {
        std::lock_guard lock(mutex_);
        held->answered = true;
    }
    changed_.notify_all();
}

StandInReply FirestoreDateRelay::answer(int status) const
{
    const nlohmann::json body = {
        {"error",
         {{"code", status}, {"message", "answered by the test relay"}, {"status", errorStatusName(status)}}}};
    return StandInReply::json(status, body.dump());
}

std::string FirestoreDateRelay::withDate(const std::string& rawReply, const std::optional<std::string>& date)
{
    // The first line end closes the status line, the first empty line closes the head; a reply
    // without both is handed back as it came.
    const std::size_t headEnd = rawReply.find("\r\n\r\n");
    const std::size_t statusEnd = rawReply.find("\r\n");
    if (headEnd == std::string::npos || statusEnd == std::string::npos) return rawReply;
    std::string result = rawReply.substr(0, statusEnd + 2);
    if (date) result += "Date: " + *date + "\r\n";
    std::size_t line = statusEnd + 2;
    // The last header's line end starts at `headEnd`, hence the bound of two more. A head without
    // headers has `statusEnd` equal to `headEnd`, and the loop does not run.
    while (line < headEnd + 2) {
        const std::size_t end = rawReply.find("\r\n", line);
        const std::string_view header(rawReply.data() + line, end - line);
        if (!startsWithIgnoringCase(header, "date:")) result.append(header).append("\r\n");
        line = end + 2;
    }
    // From the empty line on, the reply is copied byte for byte, so its length or chunk sizes
    // still fit.
    result.append(rawReply, headEnd + 2);
    return result;
}

} // namespace TestPeers
