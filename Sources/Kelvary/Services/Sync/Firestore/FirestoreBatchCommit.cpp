#include "Kelvary/Services/Sync/Firestore/FirestoreBatchCommit.h"

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Formats/JsonRead.h"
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
    std::size_t begin = 0;
    std::size_t end = 0;

    std::size_t size() const { return end - begin; }
};

// What one commit request came back with.
struct CommitReply {
    enum class Kind { accepted, refused, failed };

    Kind kind = Kind::failed;
    std::vector<std::string> updateTimes;
    FirestoreBatchFailure failure;
};

FirestoreBatchFailure failureOf(Kind kind)
{
    FirestoreBatchFailure failure;
    failure.kind = kind;
    return failure;
}

bool isSafePath(std::string_view path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (!FirestoreRequest::isSafeSegment(path.substr(start, slash - start))) return false;
        start = slash + 1;
    }
    return true;
}

std::optional<nlohmann::json> preconditionJSON(const FirestorePrecondition& precondition)
{
    switch (precondition.kind) {
    case FirestorePrecondition::Kind::none: return std::nullopt;
    case FirestorePrecondition::Kind::mustNotExist: return nlohmann::json{{"exists", false}};
    case FirestorePrecondition::Kind::updateTime: return nlohmann::json{{"updateTime", precondition.updateTime}};
    }
    return std::nullopt;
}

// The write as the commit's body lists it, or nothing when it cannot be sent as given.
std::optional<std::string> encodedWrite(std::string_view projectID, const FirestoreWrite& write)
{
    const std::optional<std::string> name = FirestoreBatchCommit::documentName(projectID, write.documentPath);
    if (!name) return std::nullopt;
    if (write.precondition.kind == FirestorePrecondition::Kind::updateTime
        && !FirestoreTimestamp::parseExact(write.precondition.updateTime)) {
        return std::nullopt;
    }
    nlohmann::json encoded = nlohmann::json::object();
    if (write.operation == FirestoreWrite::Operation::update) {
        if (!write.fields.is_object()) return std::nullopt;
        encoded["update"] = {{"name", *name}, {"fields", write.fields}};
    } else {
        encoded["delete"] = *name;
    }
    if (auto precondition = preconditionJSON(write.precondition)) encoded["currentDocument"] = std::move(*precondition);
    return Json::compact(encoded);
}

// Consecutive runs within the bounds of one request; nothing when a single write is beyond them.
std::optional<std::vector<Range>> chunks(const std::vector<std::string>& encoded)
{
    // Room for '{"writes":[' and ']}' and a comma between writes.
    constexpr std::size_t envelopeBytes = 64;
    std::vector<Range> ranges;
    Range current;
    std::size_t bytes = envelopeBytes;
    for (std::size_t index = 0; index < encoded.size(); ++index) {
        const std::size_t size = encoded[index].size() + 1;
        if (envelopeBytes + size > FirestoreBatchCommit::maximumRequestBytes) return std::nullopt;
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

std::string commitBody(const std::vector<std::string>& encoded, Range range)
{
    std::string body = "{\"writes\":[";
    for (std::size_t index = range.begin; index < range.end; ++index) {
        if (index > range.begin) body += ',';
        body += encoded[index];
    }
    body += "]}";
    return body;
}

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

// The update time of each write of the range: a write's own, or for a deletion (which has none) the commit's.
std::optional<std::vector<std::string>> readCommitResponse(std::string_view body, const std::vector<FirestoreWrite>& writes,
                                                           Range range)
{
    const std::optional<nlohmann::json> reply = Json::parse(body);
    if (!reply || !reply->is_object()) return std::nullopt;
    const nlohmann::json* results = Json::member(*reply, "writeResults");
    if (results == nullptr || !results->is_array() || results->size() != range.size()) return std::nullopt;
    const std::optional<std::string> commitTime = Json::stringValue(Json::member(*reply, "commitTime"));
    std::vector<std::string> times;
    times.reserve(range.size());
    for (std::size_t offset = 0; offset < range.size(); ++offset) {
        const nlohmann::json& result = (*results)[offset];
        if (!result.is_object()) return std::nullopt;
        std::optional<std::string> time = Json::stringValue(Json::member(result, "updateTime"));
        if (!time && writes[range.begin + offset].operation == FirestoreWrite::Operation::remove) time = commitTime;
        if (!time || !FirestoreTimestamp::parseExact(*time)) return std::nullopt;
        times.push_back(std::move(*time));
    }
    return times;
}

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
    read.updateTimes = std::move(*times);
    return read;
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

QCoro::Task<FirestoreBatchOutcome> walk(FirestoreBatchCommit commit, std::vector<FirestoreWrite> writes,
                                        std::string idToken, FirestoreBatchCommit::Committed committed,
                                        CancellationToken cancellation, FirestoreBatchCommit::Options options)
{
    FirestoreBatchOutcome outcome;
    outcome.states.assign(writes.size(), State::notSent);
    outcome.updateTimes.assign(writes.size(), std::string());
    const std::optional<QUrl> url = commitURL(commit.apiRoot, commit.projectID);
    if (commit.session == nullptr || idToken.empty() || !url) {
        outcome.failure = failureOf(Kind::invalidRequest);
        co_return outcome;
    }
    std::vector<std::string> encoded;
    encoded.reserve(writes.size());
    for (const FirestoreWrite& write : writes) {
        std::optional<std::string> one = encodedWrite(commit.projectID, write);
        if (!one) {
            outcome.failure = failureOf(Kind::invalidRequest);
            co_return outcome;
        }
        encoded.push_back(std::move(*one));
    }
    std::optional<std::vector<Range>> ranges = chunks(encoded);
    if (!ranges) {
        outcome.failure = failureOf(Kind::invalidRequest);
        co_return outcome;
    }
    // Front first, so writes are tried in their order and a refused run's left half goes before its right.
    std::deque<Range> pending(ranges->begin(), ranges->end());
    while (!pending.empty()) {
        const Range range = pending.front();
        pending.pop_front();
        HTTPRequest request = commitRequest(*url, idToken, commitBody(encoded, range));
        const auto reply = co_await commit.session->send(std::move(request), cancellation);
        CommitReply read = readReply(reply, writes, range);
        if (read.kind == CommitReply::Kind::failed) {
            outcome.failure = std::move(read.failure);
            co_return outcome;
        }
        if (read.kind == CommitReply::Kind::refused) {
            if (range.size() == 1) {
                outcome.states[range.begin] = State::refused;
                if (options.stopAtFirstRefusal) co_return outcome;
                continue;
            }
            const std::size_t middle = range.begin + range.size() / 2;
            pending.push_front(Range{middle, range.end});
            pending.push_front(Range{range.begin, middle});
            continue;
        }
        std::vector<std::size_t> indices;
        indices.reserve(range.size());
        for (std::size_t index = range.begin; index < range.end; ++index) {
            outcome.states[index] = State::written;
            outcome.updateTimes[index] = read.updateTimes[index - range.begin];
            indices.push_back(index);
        }
        if (committed && !committed(indices, read.updateTimes)) co_return outcome;
    }
    co_return outcome;
}

} // namespace

bool FirestoreBatchOutcome::allWritten() const
{
    if (failure) return false;
    for (const State state : states) {
        if (state != State::written) return false;
    }
    return true;
}

FirestoreBatchOutcome FirestoreBatchOutcome::refusedBeforeSending(std::size_t count)
{
    FirestoreBatchOutcome refused;
    refused.states.assign(count, State::notSent);
    refused.updateTimes.assign(count, std::string());
    refused.failure = failureOf(Kind::invalidRequest);
    return refused;
}

std::optional<std::string> FirestoreBatchCommit::documentName(std::string_view projectID, std::string_view documentPath)
{
    if (!FirestoreRequest::isSafeSegment(projectID) || !isSafePath(documentPath)) return std::nullopt;
    std::string name = "projects/";
    name.append(projectID).append("/databases/(default)/documents/").append(documentPath);
    return name;
}

QCoro::Task<FirestoreBatchOutcome> FirestoreBatchCommit::commit(std::vector<FirestoreWrite> writes, std::string idToken,
                                                               Committed committed, CancellationToken cancellation,
                                                               Options options) const
{
    return walk(*this, std::move(writes), std::move(idToken), std::move(committed), std::move(cancellation), options);
}

} // namespace Kelvary
