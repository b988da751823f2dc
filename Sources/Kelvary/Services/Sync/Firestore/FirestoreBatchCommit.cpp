/*
 * Sends document writes to Firestore as atomic commits and moves a change mark along in each one.
 * A walk checks and encodes every write before anything goes out, groups them into runs by size,
 * then takes runs from a queue one at a time. The reply to a run leads to the next mark, to two
 * halves of the run, to another try over a newer mark, or to the end. The encoded writes, the
 * expected mark and the outcome are shared by the steps of one walk, so a reply must be settled
 * before the next body is built. Commits of the mark alone use the same URL, reply reading and
 * failures, with an empty range in place of writes.
 */
#include "Kelvary/Services/Sync/Firestore/FirestoreBatchCommit.h"

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Formats/JsonRead.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionMirror.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

#include <deque>
#include <utility>

namespace Kelvary {

namespace {

using State = FirestoreBatchOutcome::State;
using Kind = FirestoreBatchFailure::Kind;

// A run of consecutive writes that travel in one commit.
struct Range {
    // Half-open indices into the caller's writes, and equally into the encoded writes and the
    // outcome's vectors: `end` is one past the last write. The default range is empty and stands
    // for a commit that carries nothing but the mark.
    std::size_t begin = 0;
    std::size_t end = 0;

    std::size_t size() const { return end - begin; }
};

// What one commit request came back with.
struct CommitReply {
    // `refused` is a refused precondition, which the walk can narrow down by halving; `failed`
    // ends the walk unless a 403 turns out to come from a moved mark.
    enum class Kind { accepted, refused, failed };

    // Starts as `failed`, so an early return in readReply has to fill in nothing but `failure`.
    Kind kind = Kind::failed;
    // One per write of the range, without the mark's, so the write at `index` has its time at
    // `index - range.begin`.
    std::vector<std::string> updateTimes;
    // The mark's update time after the commit: its write comes last.
    std::string markUpdateTime;
    FirestoreBatchFailure failure;
};

// The account and collection every write of a call goes to: "users/<owner>/<collection>/<id>".
struct Destination {
    std::string owner;
    std::string collection;
};

// Accepts paths of exactly four pieces that all share one owner and collection; an empty list
// gives nothing too. For "users/u1/vault/a" the slashes are at 5, 8 and 14, so the owner is the 2
// characters from 6 and the collection the 5 characters from 9.
std::optional<Destination> destinationOf(const std::vector<FirestoreWrite>& writes)
{
    std::optional<Destination> common;
    for (const FirestoreWrite& write : writes) {
        const std::string& path = write.documentPath;
        const std::size_t first = path.find('/');
        if (first == std::string::npos || path.compare(0, first, "users") != 0) return std::nullopt;
        const std::size_t second = path.find('/', first + 1);
        if (second == std::string::npos) return std::nullopt;
        const std::size_t third = path.find('/', second + 1);
        if (third == std::string::npos || path.find('/', third + 1) != std::string::npos) return std::nullopt;
        Destination destination{path.substr(first + 1, second - first - 1), path.substr(second + 1, third - second - 1)};
        // The marks' own collection is no destination: the mark's write is added by the commit
        // itself and must not meet a caller's write to the same place.
        if (destination.collection == FirestoreChangeMark::collection) return std::nullopt;
        if (common && (common->owner != destination.owner || common->collection != destination.collection)) {
            return std::nullopt;
        }
        common = std::move(destination);
    }
    return common;
}

FirestoreBatchFailure failureOf(Kind kind)
{
    FirestoreBatchFailure failure;
    failure.kind = kind;
    return failure;
}

// Puts each piece between slashes to isSafeSegment, empty ones included, and stops at the first
// that fails.
bool isSafePath(std::string_view path)
{
    std::size_t start = 0;
    // `<=` makes an empty path or a trailing slash yield one last empty piece to be judged. For
    // "a/" the pieces are "a" and, from start 2, "". After the last piece `start` is size + 1,
    // which ends the loop.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (!FirestoreRequest::isSafeSegment(path.substr(start, slash - start))) return false;
        start = slash + 1;
    }
    return true;
}

// Nothing for `none`, so that the write is sent without a "currentDocument" at all.
std::optional<nlohmann::json> preconditionJSON(const FirestorePrecondition& precondition)
{
    switch (precondition.kind) {
    case FirestorePrecondition::Kind::none: return std::nullopt;
    case FirestorePrecondition::Kind::mustNotExist: return nlohmann::json{{"exists", false}};
    case FirestorePrecondition::Kind::updateTime: return nlohmann::json{{"updateTime", precondition.updateTime}};
    }
    return std::nullopt;
}

// The write as the commit's body lists it, or nothing when it cannot be sent as given. A record's count of
// the mark goes in when the commit it travels in is made.
std::optional<nlohmann::json> encodedWrite(std::string_view projectID, const FirestoreWrite& write)
{
    const std::optional<std::string> name = FirestoreBatchCommit::documentName(projectID, write.documentPath);
    if (!name) return std::nullopt;
    // The parse is just a check: the text itself is what gets sent, since the server compares it
    // with the time it gave.
    if (write.precondition.kind == FirestorePrecondition::Kind::updateTime
        && !FirestoreTimestamp::parseExact(write.precondition.updateTime)) {
        return std::nullopt;
    }
    nlohmann::json encoded = nlohmann::json::object();
    if (write.operation == FirestoreWrite::Operation::update) {
        // Fields that already hold the record's count are turned away, because commitBody sets
        // that key and would silently replace the caller's value.
        if (!write.fields.is_object() || write.fields.contains(FirestoreChangeMark::recordField)) return std::nullopt;
        encoded["update"] = {{"name", *name}, {"fields", write.fields}};
    } else {
        encoded["delete"] = *name;
    }
    if (auto precondition = preconditionJSON(write.precondition)) encoded["currentDocument"] = std::move(*precondition);
    return encoded;
}

// A record's own count of the mark: a field of `{"integerValue":"<count>"}`, under 64 bytes with its comma.
constexpr std::size_t countFieldBytes = 64;

// Consecutive runs within the bounds of one request; nothing when a single write is beyond them.
std::optional<std::vector<Range>> chunks(const std::vector<std::size_t>& encoded)
{
    // Room for '{"writes":[' and ']}' and the mark's write.
    constexpr std::size_t envelopeBytes = 1'024;
    std::vector<Range> ranges;
    Range current;
    std::size_t bytes = envelopeBytes;
    for (std::size_t index = 0; index < encoded.size(); ++index) {
        // The encoded size was measured before the count was put in, so its room is added here,
        // plus one byte for the comma between writes. A write of 200 bytes is reckoned as 265.
        // Deletions get the same allowance although they carry no count, which errs towards
        // smaller requests.
        const std::size_t size = encoded[index] + countFieldBytes + 1;
        // A write that does not fit even alone can't be helped by splitting. With 9,437,184 bytes
        // a request, the largest encoded write that passes is 9,436,095 bytes. Passing this test
        // also means that an empty run always has room for the write, so the flush below never
        // pushes an empty range.
        if (envelopeBytes + size > FirestoreBatchCommit::maximumRequestBytes) return std::nullopt;
        // Closes the run before the write that would break either bound. 1,000 small writes become
        // [0, 499), [499, 998) and [998, 1000).
        if (current.size() == FirestoreBatchCommit::maximumWrites || bytes + size > FirestoreBatchCommit::maximumRequestBytes) {
            ranges.push_back(current);
            current = Range{index, index};
            bytes = envelopeBytes;
        }
        current.end = index + 1;
        bytes += size;
    }
    if (current.size() > 0) ranges.push_back(current);
    return ranges;
}

// Asked anew for the range about to be sent, since a half of a run may hold no deletion although
// the whole run did.
bool deletes(const std::vector<FirestoreWrite>& writes, Range range)
{
    for (std::size_t index = range.begin; index < range.end; ++index) {
        if (writes[index].operation == FirestoreWrite::Operation::remove) return true;
    }
    return false;
}

// The range's writes, each record with the mark's count after this commit, and the mark's write last.
std::optional<std::string> commitBody(std::vector<nlohmann::json>& encoded, Range range, const FirestoreChangeMark& after,
                                      const nlohmann::json& markWrite)
{
    nlohmann::json writes = nlohmann::json::array();
    const nlohmann::json count = FirestoreValue::integer(static_cast<std::uint64_t>(after.changes));
    for (std::size_t index = range.begin; index < range.end; ++index) {
        // The count is set in the shared encoded write, not in a copy. A write sent again gets the
        // newer count over the old one, and after acceptance writtenDocuments finds here the very
        // fields the server took.
        nlohmann::json& write = encoded[index];
        if (write.contains("update")) write["update"]["fields"][std::string(FirestoreChangeMark::recordField)] = count;
        writes.push_back(write);
    }
    // Must stay last: readCommitResponse matches results to writes by position and takes the final
    // one as the mark's.
    writes.push_back(markWrite);
    return Json::compact(nlohmann::json{{"writes", std::move(writes)}});
}

// Nothing when the project is no safe segment or no valid URL comes of it; both callers then
// report `invalidRequest` without sending anything.
std::optional<QUrl> commitURL(const QUrl& apiRoot, std::string_view projectID)
{
    if (!FirestoreRequest::isSafeSegment(projectID)) return std::nullopt;
    std::string path = "projects/";
    path.append(projectID).append("/databases/(default)/documents");
    const std::optional<QUrl> documents = FirestoreRequest::url(apiRoot, path);
    if (!documents) return std::nullopt;
    // The method rides on the last segment; encoded as part of it, the colon would name a document instead.
    QUrl url = QUrl::fromEncoded(documents->toEncoded() + ":commit", QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

// The update time of each write of the range (a write's own, or for a deletion, which has none, the commit's)
// and then the mark's, whose write comes last.
std::optional<std::vector<std::string>> readCommitResponse(std::string_view body, const std::vector<FirestoreWrite>& writes,
                                                           Range range)
{
    const std::optional<nlohmann::json> reply = Json::parse(body);
    if (!reply || !reply->is_object()) return std::nullopt;
    const nlohmann::json* results = Json::member(*reply, "writeResults");
    // One result per write and one for the mark: 3 writes need 4 results, and a commit of the mark
    // alone, with its empty range, needs 1. Any other number could not be matched by position.
    if (results == nullptr || !results->is_array() || results->size() != range.size() + 1) return std::nullopt;
    const std::optional<std::string> commitTime = Json::stringValue(Json::member(*reply, "commitTime"));
    std::vector<std::string> times;
    times.reserve(range.size() + 1);
    for (std::size_t offset = 0; offset < range.size(); ++offset) {
        const nlohmann::json& result = (*results)[offset];
        if (!result.is_object()) return std::nullopt;
        std::optional<std::string> time = Json::stringValue(Json::member(result, "updateTime"));
        // The commit's time stands in for deletions alone. An update without a time of its own
        // makes the whole reply invalid, as does a deletion when the commit time is missing as
        // well.
        if (!time && writes[range.begin + offset].operation == FirestoreWrite::Operation::remove) time = commitTime;
        if (!time || !FirestoreTimestamp::parseExact(*time)) return std::nullopt;
        times.push_back(std::move(*time));
    }
    std::optional<std::string> markTime = Json::stringValue(Json::member(results->back(), "updateTime"));
    if (!markTime || !FirestoreTimestamp::parseExact(*markTime)) return std::nullopt;
    times.push_back(std::move(*markTime));
    return times;
}

// Sorts a reply in a fixed order: the client's error, then an oversized body, then the status, and
// the body of a 200 last, so that no body is parsed before the rest has been settled.
CommitReply readReply(const Result<HTTPResponse, URLLoadingError>& reply, const std::vector<FirestoreWrite>& writes,
                      Range range)
{
    CommitReply read;
    if (!reply) {
        read.failure = failureOf(Kind::transport);
        read.failure.transport = reply.error();
        return read;
    }
    if (reply->bodyTooLarge) {
        read.failure = failureOf(Kind::responseTooLarge);
        return read;
    }
    if (reply->status != 200) {
        // This one classification counts as a refused precondition. Other statuses, 403 among
        // them, stay failures with status and body, and the callers look at 403 themselves.
        if (FirestoreRequest::classify(reply->status, true, reply->body)
            == FirestoreRequest::Status::documentAlreadyExists) {
            read.kind = CommitReply::Kind::refused;
            return read;
        }
        read.failure = failureOf(Kind::status);
        read.failure.status = reply->status;
        read.failure.body = reply->body.substr(0, FirestoreRequest::errorBodyBytes);
        return read;
    }
    std::optional<std::vector<std::string>> times = readCommitResponse(reply->body, writes, range);
    if (!times) {
        read.failure = failureOf(Kind::invalidResponse);
        return read;
    }
    read.kind = CommitReply::Kind::accepted;
    // The mark's time is taken off the end before the rest is handed over; left in, it would make
    // the list one longer than the range it is reported with.
    read.markUpdateTime = std::move(times->back());
    times->pop_back();
    read.updateTimes = std::move(*times);
    return read;
}

// Puts a failed read of the mark into the terms of a commit's failure. Both kinds of oversized
// listing become `responseTooLarge`, and kinds not named here become `invalidResponse`. The body
// is cut again to keep the bound that FirestoreBatchFailure promises.
FirestoreBatchFailure fromListing(const FirestoreListingFailure& listing)
{
    FirestoreBatchFailure failure;
    switch (listing.kind) {
    case FirestoreListingFailure::Kind::transport:
        failure.kind = Kind::transport;
        failure.transport = listing.transport;
        break;
    case FirestoreListingFailure::Kind::status:
        failure.kind = Kind::status;
        failure.status = listing.status;
        failure.body = listing.body.substr(0, FirestoreRequest::errorBodyBytes);
        break;
    case FirestoreListingFailure::Kind::invalidRequest: failure.kind = Kind::invalidRequest; break;
    case FirestoreListingFailure::Kind::pageTooLarge:
    case FirestoreListingFailure::Kind::listingTooLarge: failure.kind = Kind::responseTooLarge; break;
    default: failure.kind = Kind::invalidResponse; break;
    }
    return failure;
}

// What the mirror takes of an accepted commit: each written document as the server now holds it.
std::vector<FirestoreCollectionMirror::Written> writtenDocuments(const std::vector<FirestoreWrite>& writes,
                                                                 const std::vector<nlohmann::json>& encoded, Range range,
                                                                 const CommitReply& read)
{
    std::vector<FirestoreCollectionMirror::Written> written;
    written.reserve(range.size());
    for (std::size_t index = range.begin; index < range.end; ++index) {
        const FirestoreWrite& write = writes[index];
        // The mirror knows a document by its last path piece, "a" for "users/u1/vault/a". Fields
        // left as nothing stand for a deletion.
        FirestoreCollectionMirror::Written one{write.documentPath.substr(write.documentPath.rfind('/') + 1), std::nullopt,
                                               read.updateTimes[index - range.begin]};
        // Taken from the encoded write and not from the caller's, which lacks the count that was
        // stored with the record.
        if (write.operation == FirestoreWrite::Operation::update) one.fields = encoded[index]["update"]["fields"];
        written.push_back(std::move(one));
    }
    return written;
}

HTTPRequest commitRequest(const QUrl& url, std::string_view idToken, std::string body)
{
    HTTPRequest request = FirestoreRequest::make("POST", url, idToken,
                                                 {{"Content-Type", "application/json"}, {"Accept", "application/json"}});
    request.body = std::move(body);
    request.maximumBodyBytes = FirestoreBatchCommit::replyBytes;
    request.maximumFailureBodyBytes = FirestoreRequest::errorBodyBytes;
    return request;
}

// The parameters are taken by value so that they live in the coroutine's frame while it is
// suspended; references to the caller's could dangle by then. The session and the mirror inside
// `commit` are still plain pointers and must outlive the walk.
QCoro::Task<FirestoreBatchOutcome> walk(FirestoreBatchCommit commit, std::vector<FirestoreWrite> writes,
                                        std::string idToken, FirestoreBatchCommit::Committed committed,
                                        CancellationToken cancellation, FirestoreBatchCommit::Options options)
{
    FirestoreBatchOutcome outcome;
    // Every write starts as `notSent`, so an early return leaves the writes not reached with their
    // state already set.
    outcome.states.assign(writes.size(), State::notSent);
    outcome.updateTimes.assign(writes.size(), std::string());
    // Comes before the checks: no writes means success without a request, even without a session
    // or token, and the mark does not move.
    if (writes.empty()) co_return outcome;
    const std::optional<QUrl> url = commitURL(commit.apiRoot, commit.projectID);
    const std::optional<Destination> destination = destinationOf(writes);
    if (commit.session == nullptr || idToken.empty() || !url || !destination) {
        outcome.failure = failureOf(Kind::invalidRequest);
        co_return outcome;
    }
    std::vector<nlohmann::json> encoded;
    std::vector<std::size_t> sizes;
    encoded.reserve(writes.size());
    sizes.reserve(writes.size());
    // All writes are encoded before the first request, so one that cannot be sent refuses the
    // whole call while nothing has been written yet.
    for (const FirestoreWrite& write : writes) {
        std::optional<nlohmann::json> one = encodedWrite(commit.projectID, write);
        const std::optional<std::string> text = one ? Json::compact(*one) : std::nullopt;
        if (!text) {
            outcome.failure = failureOf(Kind::invalidRequest);
            co_return outcome;
        }
        sizes.push_back(text->size());
        encoded.push_back(std::move(*one));
    }
    std::optional<std::vector<Range>> ranges = chunks(sizes);
    if (!ranges) {
        outcome.failure = failureOf(Kind::invalidRequest);
        co_return outcome;
    }

    FirestoreCollectionMirror* mirror = commit.mirror;
    const std::string markName =
        FirestoreCollectionMirror::markName(commit.projectID, destination->owner, destination->collection);
    const auto readMark = [&]() {
        return FirestoreCollectionMirror::readMark(commit.session, commit.apiRoot, commit.projectID, destination->owner,
                                                   destination->collection, idToken, {{"Accept", "application/json"}},
                                                   cancellation);
    };
    // The mark every commit is made over: the mirror's, or the cloud's as read now.
    FirestoreChangeMarkState expected;
    if (mirror != nullptr && mirror->current()) {
        expected = mirror->mark();
    } else {
        auto read = co_await readMark();
        if (!read) {
            outcome.failure = fromListing(read.error());
            co_return outcome;
        }
        expected = std::move(read->mark);
    }

    // Front first, so writes are tried in their order and a refused run's left half goes before its right.
    std::deque<Range> pending(ranges->begin(), ranges->end());
    // Counted over the whole walk and not reset by an accepted commit. Eight moves are followed by
    // another try; the ninth ends the walk with `markMoved`.
    std::size_t markMoves = 0;
    while (!pending.empty()) {
        const Range range = pending.front();
        pending.pop_front();
        // Worked out on each pass, since both the expected mark and the range may have changed
        // since the last one.
        FirestoreChangeMark after = FirestoreChangeMarkWrites::following(expected, deletes(writes, range));
        const std::optional<std::string> body =
            commitBody(encoded, range, after, FirestoreChangeMarkWrites::markWrite(markName, expected, after));
        if (!body) {
            outcome.failure = failureOf(Kind::invalidRequest);
            co_return outcome;
        }
        HTTPRequest request = commitRequest(*url, idToken, std::move(*body));
        // Awaited before another run is taken up: the next mark write is built on the mark, with
        // its update time, that this commit leaves behind.
        const auto reply = co_await commit.session->send(std::move(request), cancellation);
        CommitReply read = readReply(reply, writes, range);
        // The rules refuse a mark whose count does not follow the one the server holds, and a stale mark
        // fails its precondition: either may be another computer's commit since the mark was last seen.
        const bool refusedMark = read.kind == CommitReply::Kind::refused
            || (read.kind == CommitReply::Kind::failed && read.failure.kind == Kind::status && read.failure.status == 403);
        // The reply alone does not tell a stale mark from a refused write, so the mark is read
        // again and compared with the one the commit was built on.
        if (refusedMark) {
            auto current = co_await readMark();
            if (!current) {
                outcome.failure = fromListing(current.error());
                co_return outcome;
            }
            if (current->mark != expected) {
                if (++markMoves > FirestoreBatchCommit::maximumMarkMoves) {
                    outcome.failure = failureOf(Kind::markMoved);
                    co_return outcome;
                }
                expected = std::move(current->mark);
                // The same range goes back to the front, uncut, so the order of the writes holds.
                // It is not halved, because the moved mark may have been the sole reason for the
                // refusal.
                pending.push_front(range);
                continue;
            }
        }
        // A 403 over an unmoved mark ends up here too and stops the walk; halving is kept for
        // refused preconditions.
        if (read.kind == CommitReply::Kind::failed) {
            outcome.failure = std::move(read.failure);
            co_return outcome;
        }
        if (read.kind == CommitReply::Kind::refused) {
            // The mark stayed where it was: the writes are to blame.
            if (range.size() == 1) {
                outcome.states[range.begin] = State::refused;
                // Earlier writes are settled by now, because left halves are sent before right
                // ones. Returning without a failure leaves the later writes `notSent`.
                if (options.stopAtFirstRefusal) co_return outcome;
                continue;
            }
            // The range has at least two writes, so neither half is empty. If write 3 of [0, 5) is
            // refused, [0, 2) is written, then [2, 5) splits at 3: [2, 3) is written and [3, 5)
            // splits at 4, which leaves [3, 4) refused alone and [4, 5) written.
            const std::size_t middle = range.begin + range.size() / 2;
            // Right half first, then the left, as each push goes to the front and the left must be
            // taken next.
            pending.push_front(Range{middle, range.end});
            pending.push_front(Range{range.begin, middle});
            continue;
        }
        // The server sets this time, so it is known only now. It has to be in place before the
        // mark goes to the mirror or becomes the one the next commit expects.
        after.updateTime = read.markUpdateTime;
        // Needs the mark from before and after the commit, so it must run before `expected` is
        // replaced and `after` is moved from.
        if (mirror != nullptr) mirror->absorbCommit(expected, after, writtenDocuments(writes, encoded, range, read));
        expected = std::move(after);
        std::vector<std::size_t> indices;
        indices.reserve(range.size());
        for (std::size_t index = range.begin; index < range.end; ++index) {
            outcome.states[index] = State::written;
            outcome.updateTimes[index] = read.updateTimes[index - range.begin];
            indices.push_back(index);
        }
        // The outcome and the mirror are up to date before the caller hears of the commit. The
        // spans point into vectors of this pass, so a caller must copy what it wants to keep.
        // Stopping here sets no failure.
        if (committed && !committed(indices, read.updateTimes)) co_return outcome;
    }
    co_return outcome;
}

// Commits the mark without records, in a loop that judges the mark afresh each time it has moved.
// A device is compared by its exact text, which is why both sides must use the same case.
QCoro::Task<Result<FirestoreChangeMarkState, FirestoreBatchFailure>> markAlone(FirestoreBatchCommit commit,
                                                                              std::string owner, std::string collection,
                                                                              std::string idToken,
                                                                              FirestoreBatchCommit::FirstUpload change,
                                                                              std::optional<std::string> judgedAt,
                                                                              CancellationToken cancellation)
{
    using Step = FirestoreBatchCommit::FirstUpload::Step;
    const std::optional<QUrl> url = commitURL(commit.apiRoot, commit.projectID);
    if (commit.session == nullptr || idToken.empty() || !url || !FirestoreRequest::isSafeSegment(owner)
        || !FirestoreRequest::isSafeSegment(collection) || !FirestoreRequest::isSafeSegment(change.device)) {
        co_return fail(failureOf(Kind::invalidRequest));
    }
    const std::string markName = FirestoreCollectionMirror::markName(commit.projectID, owner, collection);
    FirestoreCollectionMirror* mirror = commit.mirror;
    const auto readMark = [&]() {
        return FirestoreCollectionMirror::readMark(commit.session, commit.apiRoot, commit.projectID, owner, collection,
                                                   idToken, {{"Accept", "application/json"}}, cancellation);
    };
    FirestoreChangeMarkState expected;
    if (mirror != nullptr && mirror->current()) {
        expected = mirror->mark();
    } else {
        auto read = co_await readMark();
        if (!read) co_return fail(fromListing(read.error()));
        expected = std::move(read->mark);
    }
    // Together with an empty range this makes readReply expect a single result, the mark's.
    const std::vector<FirestoreWrite> none;
    for (std::size_t markMoves = 0;;) {
        // Nothing both when the collection has no mark yet and when the mark names no unfinished
        // upload; either way it is not this device's.
        const std::optional<std::string> named = expected ? expected->unfinishedFirstUpload : std::nullopt;
        const bool ours = named == change.device;
        // There is nothing to do when `begin` finds its own device named or `finish` does not.
        // Past this line a `finish` knows that a mark exists, which the next line relies on when
        // it reads the update time.
        if (change.step == Step::begin ? ours : !ours) co_return expected;
        // A judgement holds for one state of the mark. Even if the device is still the one named,
        // a different update time means something was committed since.
        if (judgedAt && expected->updateTime != *judgedAt) co_return expected;
        FirestoreChangeMark after = FirestoreChangeMarkWrites::following(expected, false);
        // `begin` replaces whatever device was named; `finish` gets here only when its own is, so
        // it clears no other device's.
        after.unfinishedFirstUpload = change.step == Step::begin ? std::optional(change.device) : std::nullopt;
        const std::optional<std::string> body = Json::compact(nlohmann::json{
            {"writes", nlohmann::json::array({FirestoreChangeMarkWrites::markWrite(markName, expected, after)})}});
        if (!body) co_return fail(failureOf(Kind::invalidRequest));
        HTTPRequest request = commitRequest(*url, idToken, *body);
        const auto reply = co_await commit.session->send(std::move(request), cancellation);
        CommitReply read = readReply(reply, none, Range{});
        // The same two replies as in the walk may mean a stale mark, and the mark read next
        // decides.
        const bool refusedMark = read.kind == CommitReply::Kind::refused
            || (read.kind == CommitReply::Kind::failed && read.failure.kind == Kind::status && read.failure.status == 403);
        if (refusedMark) {
            auto current = co_await readMark();
            if (!current) co_return fail(fromListing(current.error()));
            // Refused over the mark as it stands: nothing another computer did is to blame.
            if (current->mark == expected) {
                // A refused reply brings no failure of its own, so one of kind `status` is made,
                // its status code left at 0.
                co_return fail(read.kind == CommitReply::Kind::failed ? std::move(read.failure) : failureOf(Kind::status));
            }
            if (++markMoves > FirestoreBatchCommit::maximumMarkMoves) co_return fail(failureOf(Kind::markMoved));
            expected = std::move(current->mark);
            // The mark is no longer the one that was judged, so it is given back as read instead
            // of being tried again.
            if (judgedAt) co_return expected;
            continue;
        }
        if (read.kind == CommitReply::Kind::failed) co_return fail(std::move(read.failure));
        after.updateTime = read.markUpdateTime;
        // No documents go along, yet the mirror must learn the new mark, or the next commit made
        // from it would expect the old one.
        if (mirror != nullptr) mirror->absorbCommit(expected, after, {});
        co_return FirestoreChangeMarkState(std::move(after));
    }
}

} // namespace

// Both tests are needed: a walk stopped by the caller or at a refused write has no failure, yet
// not all its writes are written. An outcome without writes counts as all written.
bool FirestoreBatchOutcome::allWritten() const
{
    if (failure) return false;
    for (const State state : states) {
        if (state != State::written) return false;
    }
    return true;
}

// Sizes both lists to `count`, so a caller can index them by write just as after a real walk.
FirestoreBatchOutcome FirestoreBatchOutcome::refusedBeforeSending(std::size_t count)
{
    FirestoreBatchOutcome refused;
    refused.states.assign(count, State::notSent);
    refused.updateTimes.assign(count, std::string());
    refused.failure = failureOf(Kind::invalidRequest);
    return refused;
}

// Takes a path of any depth; that a write's path has four pieces is checked by destinationOf.
std::optional<std::string> FirestoreBatchCommit::documentName(std::string_view projectID, std::string_view documentPath)
{
    if (!FirestoreRequest::isSafeSegment(projectID) || !isSafePath(documentPath)) return std::nullopt;
    std::string name = "projects/";
    name.append(projectID).append("/databases/(default)/documents/").append(documentPath);
    return name;
}

QCoro::Task<Result<FirestoreChangeMarkState, FirestoreBatchFailure>> FirestoreBatchCommit::markFirstUpload(
    std::string ownerUID, std::string collection, std::string idToken, FirstUpload change,
    CancellationToken cancellation) const
{
    // Passes a copy of this object, so the coroutine does not depend on the caller's staying
    // alive. Without a judged time, a moved mark is tried again.
    return markAlone(*this, std::move(ownerUID), std::move(collection), std::move(idToken), std::move(change),
                     std::nullopt, std::move(cancellation));
}

QCoro::Task<Result<FirestoreChangeMarkState, FirestoreBatchFailure>> FirestoreBatchCommit::clearAbandonedFirstUpload(
    std::string ownerUID, std::string collection, std::string idToken, std::string device, std::string judgedAt,
    CancellationToken cancellation) const
{
    // The `finish` step with a foreign device's name: the shared code then clears the mark just
    // where it names that device, and the judged time limits it to the one mark.
    FirstUpload change{FirstUpload::Step::finish, std::move(device)};
    return markAlone(*this, std::move(ownerUID), std::move(collection), std::move(idToken), std::move(change),
                     std::optional<std::string>(std::move(judgedAt)), std::move(cancellation));
}

QCoro::Task<FirestoreBatchOutcome> FirestoreBatchCommit::commit(std::vector<FirestoreWrite> writes, std::string idToken,
                                                               Committed committed, CancellationToken cancellation,
                                                               Options options) const
{
    return walk(*this, std::move(writes), std::move(idToken), std::move(committed), std::move(cancellation), options);
}

} // namespace Kelvary
