#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionMirror.h"

#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Files/AppendOnlyFile.h"
#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Formats/JsonRead.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

#include <memory>
#include <set>
#include <utility>

namespace Kelvary {

namespace {

using ListingFailure = FirestoreListingFailure;
using Kind = FirestoreListingFailure::Kind;

constexpr int fileSchemaVersion = 1;
// The journal is folded into a new snapshot once it outgrows half the snapshot, or this, whichever is larger.
constexpr std::size_t journalFoldBytes = 256 * 1024;
constexpr std::size_t markReplyBytes = 65'536;
// A file far larger than a full collection of the largest records is no copy of ours.
constexpr std::size_t maximumFileBytes = 2 * FirestoreCollectionListing::maximumListingBytes;

ListingFailure statusFailure(const HTTPResponse& reply)
{
    ListingFailure failure = ListingFailure::of(Kind::status);
    failure.status = reply.status;
    failure.body = reply.body;
    return failure;
}

ListingFailure invalid(std::string why)
{
    ListingFailure failure = ListingFailure::of(Kind::invalidPage);
    failure.decoding = DecodingError("", std::move(why));
    return failure;
}

// "<apiRoot>/<path>:<method>": the method rides on the last segment, where an encoded colon would name a
// document instead.
std::optional<QUrl> methodURL(const QUrl& apiRoot, std::string_view path, std::string_view method)
{
    const std::optional<QUrl> base = FirestoreRequest::url(apiRoot, path);
    if (!base) return std::nullopt;
    QUrl url = QUrl::fromEncoded(base->toEncoded() + ":" + QByteArray(method.data(), static_cast<qsizetype>(method.size())),
                                 QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

std::string databasePath(std::string_view projectID)
{
    return "projects/" + std::string(projectID) + "/databases/(default)/documents";
}

// What the mark's read found: the mark or that there is none, and the server's time of the read.
struct MarkRead {
    FirestoreChangeMarkState mark;
    std::optional<std::string> readTime;
};

Result<MarkRead, ListingFailure> readMarkReply(const HTTPResponse& reply, const std::string& markName)
{
    // A failure is judged by its status whatever its body holds (only its error code is looked into); a
    // success's body must fit its bound.
    if (reply.status != 200) return fail(statusFailure(reply));
    if (reply.bodyTooLarge) return fail(ListingFailure::of(Kind::pageTooLarge));
    const std::optional<nlohmann::json> parsed = Json::parse(reply.body);
    if (!parsed || !parsed->is_array() || parsed->size() != 1 || !(*parsed)[0].is_object()) {
        return fail(invalid("不是一筆文件的讀取結果"));
    }
    const nlohmann::json& result = (*parsed)[0];
    MarkRead read;
    read.readTime = Json::stringValue(Json::member(result, "readTime"));
    if (read.readTime && !FirestoreTimestamp::parseExact(*read.readTime)) return fail(invalid("讀取時間無法解讀"));
    if (const nlohmann::json* found = Json::member(result, "found")) {
        if (Json::stringValue(Json::member(*found, "name")) != markName) return fail(ListingFailure::of(Kind::foreignDocument));
        read.mark = FirestoreChangeMark::fromDocument(*found);
        if (!read.mark) return fail(invalid("不是同步變更標記"));
        return read;
    }
    if (Json::stringValue(Json::member(result, "missing")) != markName) return fail(ListingFailure::of(Kind::foreignDocument));
    return read;
}

// The whole collection, or the records past a mark, as the collection stood at `readTime` (the mark's read),
// so that what is taken in is exactly what that mark stands for.
nlohmann::json query(const std::string& collection, std::optional<nlohmann::json> where, std::size_t limit,
                     const std::optional<std::string>& readTime)
{
    nlohmann::json orderBy = nlohmann::json::array();
    if (where) orderBy.push_back({{"field", {{"fieldPath", std::string(FirestoreChangeMark::recordField)}}}});
    orderBy.push_back({{"field", {{"fieldPath", "__name__"}}}});
    nlohmann::json structured = {
        {"from", nlohmann::json::array({{{"collectionId", collection}}})},
        {"orderBy", std::move(orderBy)},
        {"limit", limit},
    };
    if (where) structured["where"] = std::move(*where);
    nlohmann::json body = {{"structuredQuery", std::move(structured)}};
    if (readTime) body["readTime"] = *readTime;
    return body;
}

// The documents of a query's streamed reply, in its order, each with a name in the collection.
Result<std::vector<std::pair<std::string, nlohmann::json>>, ListingFailure> readQueryReply(HTTPResponse& reply,
                                                                                    const std::string& collectionPath)
{
    if (reply.bodyTooLarge) return fail(ListingFailure::of(Kind::listingTooLarge));
    if (reply.status != 200) return fail(statusFailure(reply));
    std::optional<nlohmann::json> parsed = Json::parse(reply.body);
    reply.body = std::string();
    if (!parsed || !parsed->is_array()) return fail(invalid("不是查詢結果"));
    std::vector<std::pair<std::string, nlohmann::json>> documents;
    documents.reserve(parsed->size());
    for (nlohmann::json& element : *parsed) {
        if (!element.is_object() || element.contains("error")) return fail(invalid("查詢結果含有錯誤"));
        nlohmann::json* document = element.contains("document") ? &element["document"] : nullptr;
        if (document == nullptr) continue;
        const std::optional<std::string> name = Json::stringValue(Json::member(*document, "name"));
        if (!name || !FirestoreCollectionListing::documentID(*name, collectionPath)) {
            return fail(ListingFailure::of(Kind::foreignDocument));
        }
        if (!Json::stringValue(Json::member(*document, "updateTime"))) return fail(invalid("文件缺少更新時間"));
        std::string id = name->substr(collectionPath.size() + 1);
        documents.emplace_back(std::move(id), std::move(*document));
    }
    return documents;
}

ListingFailure tooMany(const FirestoreCollectionMirror::Bounds& bounds)
{
    return ListingFailure::of(bounds.countsDocuments ? Kind::tooManyDocuments : Kind::tooManyPages);
}

std::map<std::string, std::unique_ptr<FirestoreCollectionMirror>>& registry()
{
    // Never destroyed: a pass may still hold a mirror while static objects go.
    static auto* mirrors = new std::map<std::string, std::unique_ptr<FirestoreCollectionMirror>>();
    return *mirrors;
}

nlohmann::json markJSON(const FirestoreChangeMarkState& mark)
{
    if (!mark) return nullptr;
    nlohmann::json value = {{"updateTime", mark->updateTime}, {"changes", mark->changes}, {"deletions", mark->deletions}};
    if (mark->unfinishedFirstUpload) value["unfinishedFirstUpload"] = *mark->unfinishedFirstUpload;
    return value;
}

std::optional<FirestoreChangeMarkState> markFromJSON(const nlohmann::json& value)
{
    if (value.is_null()) return FirestoreChangeMarkState();
    const auto updateTime = Json::stringValue(Json::member(value, "updateTime"));
    const auto changes = Json::integerValue<std::int64_t>(Json::member(value, "changes"));
    const auto deletions = Json::integerValue<std::int64_t>(Json::member(value, "deletions"));
    if (!updateTime || !FirestoreTimestamp::parseExact(*updateTime) || !changes || !deletions) {
        return std::nullopt;
    }
    return FirestoreChangeMarkState(FirestoreChangeMark{*updateTime, *changes, *deletions,
                                                        Json::stringValue(Json::member(value, "unfinishedFirstUpload"))});
}

} // namespace

FirestoreCollectionMirror::FirestoreCollectionMirror(std::string filePath, std::string projectID, std::string ownerUID,
                                                     std::string collection, std::string collectionPath)
    : filePath_(std::move(filePath)), journalPath_(journalFor(filePath_)), projectID_(std::move(projectID)),
      ownerUID_(std::move(ownerUID)), collection_(std::move(collection)), collectionPath_(std::move(collectionPath))
{
}

std::string FirestoreCollectionMirror::fileFor(const std::string& folder, const std::string& projectID,
                                               const std::string& ownerUID, const std::string& collection)
{
    const std::string key = projectID + "\n" + ownerUID + "\n" + collection;
    return folder + "/" + Crypto::sha256Hex(byteView(key)) + ".json";
}

std::string FirestoreCollectionMirror::journalFor(const std::string& snapshotFile)
{
    const std::string stem = snapshotFile.ends_with(".json") ? snapshotFile.substr(0, snapshotFile.size() - 5) : snapshotFile;
    return stem + ".journal";
}

FirestoreCollectionMirror* FirestoreCollectionMirror::at(const std::string& folder, const std::string& projectID,
                                                         const std::string& ownerUID, const std::string& collection)
{
    const std::optional<std::string> path = FirestoreRequest::collectionPath(projectID, ownerUID, collection);
    if (!path || folder.empty()) return nullptr;
    const std::string file = fileFor(folder, projectID, ownerUID, collection);
    auto& mirrors = registry();
    auto found = mirrors.find(file);
    if (found == mirrors.end()) {
        std::unique_ptr<FirestoreCollectionMirror> made(
            new FirestoreCollectionMirror(file, projectID, ownerUID, collection, *path));
        made->load();
        found = mirrors.emplace(file, std::move(made)).first;
    }
    return found->second.get();
}

void FirestoreCollectionMirror::load()
{
    auto bytes = PrivateFile::read(filePath_, maximumFileBytes);
    if (!bytes) return;
    const std::optional<nlohmann::json> parsed = Json::parse(ByteView(bytes->data(), bytes->size()));
    if (!parsed || !parsed->is_object()) return;
    const nlohmann::json& file = *parsed;
    const nlohmann::json* schema = Json::member(file, "schemaVersion");
    if (schema == nullptr || !schema->is_number_integer() || schema->get<int>() != fileSchemaVersion) return;
    if (Json::stringValue(Json::member(file, "project")) != projectID_
        || Json::stringValue(Json::member(file, "ownerDigest")) != Crypto::sha256Hex(byteView(ownerUID_))
        || Json::stringValue(Json::member(file, "collection")) != collection_) {
        return;
    }
    const nlohmann::json* markValue = Json::member(file, "mark");
    const nlohmann::json* documents = Json::member(file, "documents");
    const auto listedAt = Json::stringValue(Json::member(file, "listedAt"));
    if (markValue == nullptr || documents == nullptr || !documents->is_object() || !listedAt) return;
    std::optional<FirestoreChangeMarkState> mark = markFromJSON(*markValue);
    const std::optional<Date> listed = FirestoreTimestamp::parse(*listedAt);
    if (!mark || !listed) return;
    std::map<std::string, Held> loaded;
    for (auto it = documents->begin(); it != documents->end(); ++it) {
        if (!UUID::parse(it.key()) || !it.value().is_object()) return;
        nlohmann::json document = it.value();
        document["name"] = collectionPath_ + "/" + it.key();
        loaded.emplace(it.key(), Held{std::move(document), {}});
    }
    moveVersion();
    documents_ = std::move(loaded);
    mark_ = std::move(*mark);
    listedAt_ = *listed;
    listedAtText_ = *listedAt;
    snapshotBytes_ = bytes->size();
    // A snapshot written before the journal existed names no generation: the next save writes one that does.
    const std::optional<std::string> generation = Json::stringValue(Json::member(file, "generation"));
    generation_ = generation.value_or(std::string());
    needsSnapshot_ = generation_.empty();
    if (!needsSnapshot_) loadJournal();
}

void FirestoreCollectionMirror::loadJournal()
{
    auto bytes = PrivateFile::read(journalPath_, maximumFileBytes);
    if (!bytes) {
        // A journal that is there but cannot be read would take no line we append: the next save starts anew.
        if (bytes.error().kind != FileError::Kind::notFound) {
            needsSnapshot_ = true;
            changed_ = true;
        }
        return;
    }
    journalBytes_ = bytes->size();
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // A line the process did not finish (a crash mid-append) ends what can be taken in; the state up to the
        // line before is whole, and the next save folds it into a snapshot.
        const std::optional<nlohmann::json> line =
            end == std::string_view::npos ? std::nullopt : Json::parse(text.substr(start, end - start));
        if (!line || !applyJournalLine(*line)) {
            needsSnapshot_ = true;
            changed_ = true;
            return;
        }
        start = end + 1;
    }
}

bool FirestoreCollectionMirror::applyJournalLine(const nlohmann::json& line)
{
    if (!line.is_object()) return false;
    // Left by a snapshot that a later one replaced before the journal went: none of this state's business.
    if (Json::stringValue(Json::member(line, "generation")) != generation_) return true;
    const nlohmann::json* markValue = Json::member(line, "mark");
    const auto listedAt = Json::stringValue(Json::member(line, "listedAt"));
    const nlohmann::json* written = Json::member(line, "put");
    const nlohmann::json* erased = Json::member(line, "erase");
    if (markValue == nullptr || !listedAt || written == nullptr || !written->is_object() || erased == nullptr
        || !erased->is_array()) {
        return false;
    }
    std::optional<FirestoreChangeMarkState> mark = markFromJSON(*markValue);
    const std::optional<Date> listed = FirestoreTimestamp::parse(*listedAt);
    if (!mark || !listed) return false;
    for (auto it = written->begin(); it != written->end(); ++it) {
        if (!UUID::parse(it.key()) || !it.value().is_object()) return false;
    }
    for (const nlohmann::json& id : *erased) {
        if (!id.is_string() || !UUID::parse(id.get<std::string>())) return false;
    }
    moveVersion();
    for (const nlohmann::json& id : *erased) documents_.erase(id.get<std::string>());
    for (auto it = written->begin(); it != written->end(); ++it) put(it.key(), it.value());
    mark_ = std::move(*mark);
    listedAt_ = *listed;
    listedAtText_ = *listedAt;
    return true;
}

Result<void, FileError> FirestoreCollectionMirror::saveIfChanged()
{
    if (!changed_) return {};
    // A copy that knows no mark is no copy: the files go, so that a restart reads everything too.
    if (!mark_ || !listedAt_) {
        auto removed = PrivateFile::remove(filePath_);
        if (removed) removed = PrivateFile::remove(journalPath_);
        if (removed) {
            changed_ = false;
            needsSnapshot_ = true;
            touched_.clear();
            journalBytes_ = 0;
        }
        return removed;
    }
    if (!needsSnapshot_) {
        auto appended = appendToJournal();
        if (appended && *appended) return {};
        // An append that failed may have left part of a line: only a new snapshot is sure to be read whole.
        needsSnapshot_ = true;
    }
    return writeSnapshot();
}

Result<bool, FileError> FirestoreCollectionMirror::appendToJournal()
{
    nlohmann::json written = nlohmann::json::object();
    nlohmann::json erased = nlohmann::json::array();
    for (const std::string& id : touched_) {
        const auto found = documents_.find(id);
        if (found == documents_.end()) {
            erased.push_back(id);
            continue;
        }
        nlohmann::json stored = found->second.document;
        stored.erase("name");
        written[id] = std::move(stored);
    }
    const nlohmann::json line = {
        {"generation", generation_}, {"mark", markJSON(*mark_)}, {"listedAt", listedAtText_},
        {"put", std::move(written)},  {"erase", std::move(erased)},
    };
    std::optional<std::string> text = Json::compact(line);
    if (!text) return fail(FileError::fromErrno("寫入", journalPath_, EINVAL));
    text->push_back('\n');
    // Past its bound the journal is folded instead: a snapshot reads faster than a long journal.
    if (journalBytes_ + text->size() > std::max(journalFoldBytes, snapshotBytes_ / 2)) return false;
    auto appended = AppendOnlyFile::append(journalPath_, byteView(*text));
    if (!appended) return fail(appended.error());
    journalBytes_ += text->size();
    touched_.clear();
    changed_ = false;
    return true;
}

Result<void, FileError> FirestoreCollectionMirror::writeSnapshot()
{
    nlohmann::json documents = nlohmann::json::object();
    for (const auto& [id, held] : documents_) {
        nlohmann::json stored = held.document;
        stored.erase("name");
        documents[id] = std::move(stored);
    }
    const std::string generation = UUID::random().uuidString();
    const nlohmann::json file = {
        {"schemaVersion", fileSchemaVersion},
        {"project", projectID_},
        {"ownerDigest", Crypto::sha256Hex(byteView(ownerUID_))},
        {"collection", collection_},
        {"generation", generation},
        {"mark", markJSON(*mark_)},
        {"listedAt", listedAtText_},
        {"documents", std::move(documents)},
    };
    const std::optional<std::string> text = Json::compact(file);
    if (!text) return fail(FileError::fromErrno("寫入", filePath_, EINVAL));
    const std::string folder = filePath_.substr(0, filePath_.rfind('/'));
    if (auto made = PrivateFile::createDirectory(folder); !made) return made;
    auto written = PrivateFile::write(filePath_, byteView(*text));
    if (!written) return written;
    // The journal's lines belong to the snapshot replaced; a journal that stays is skipped line by line.
    generation_ = generation;
    snapshotBytes_ = text->size();
    needsSnapshot_ = false;
    touched_.clear();
    changed_ = false;
    if (PrivateFile::remove(journalPath_)) journalBytes_ = 0;
    return {};
}

std::vector<FirestoreCollectionMirror::Taken> FirestoreCollectionMirror::takeReadings()
{
    return std::exchange(readings_, {});
}

void FirestoreCollectionMirror::forEachDocument(const std::function<bool(const nlohmann::json&, std::any&)>& take)
{
    for (auto& [id, held] : documents_) {
        if (!take(held.document, held.derived)) return;
    }
}

void FirestoreCollectionMirror::moveVersion()
{
    // One count for every copy: a copy never returns to a version another state of any copy had.
    static std::uint64_t versions = 0;
    version_ = ++versions;
}

void FirestoreCollectionMirror::put(const std::string& id, nlohmann::json document)
{
    moveVersion();
    document["name"] = collectionPath_ + "/" + id;
    // Whatever was derived from the document it replaces goes with it.
    documents_.insert_or_assign(id, Held{std::move(document), {}});
}

void FirestoreCollectionMirror::forget()
{
    if (!mark_ && documents_.empty()) return;
    moveVersion();
    mark_.reset();
    behind_ = false;
    listedAt_.reset();
    listedAtText_.clear();
    documents_.clear();
    touched_.clear();
    changed_ = true;
}

void FirestoreCollectionMirror::absorbCommit(const FirestoreChangeMarkState& over, const FirestoreChangeMark& after,
                                             const std::vector<Written>& written)
{
    // The copy took in the mark the commit was made over; anything else and it cannot tell what it missed, so it
    // stays as it was until a refresh reads what was written since its mark, this commit included.
    moveVersion();
    if (!mark_ || *mark_ != over) {
        behind_ = mark_.has_value();
        return;
    }
    for (const Written& write : written) {
        touched_.insert(write.id);
        if (!write.fields) {
            documents_.erase(write.id);
            continue;
        }
        nlohmann::json document = {{"fields", *write.fields}, {"updateTime", write.updateTime}};
        if (const auto existing = documents_.find(write.id); existing != documents_.end()) {
            if (const nlohmann::json* created = Json::member(existing->second.document, "createTime")) {
                document["createTime"] = *created;
            }
        } else {
            document["createTime"] = write.updateTime;
        }
        put(write.id, std::move(document));
    }
    mark_ = FirestoreChangeMarkState(after);
    changed_ = true;
}

std::string FirestoreCollectionMirror::markName(std::string_view projectID, std::string_view ownerUID,
                                                std::string_view collection)
{
    return databasePath(projectID) + "/users/" + std::string(ownerUID) + "/" + std::string(FirestoreChangeMark::collection)
        + "/" + std::string(collection);
}

QCoro::Task<Result<FirestoreCollectionMirror::MarkReading, FirestoreListingFailure>> FirestoreCollectionMirror::readMark(
    HTTPClient* session, QUrl apiRoot, std::string projectID, std::string ownerUID, std::string collection,
    std::string idToken, std::vector<HTTPHeader> headers, CancellationToken cancellation)
{
    if (session == nullptr || idToken.empty() || !FirestoreRequest::collectionPath(projectID, ownerUID, collection)) {
        co_return fail(ListingFailure::of(Kind::invalidRequest));
    }
    const std::optional<QUrl> batchGet = methodURL(apiRoot, databasePath(projectID), "batchGet");
    if (!batchGet) co_return fail(ListingFailure::of(Kind::invalidRequest));
    const std::string name = markName(projectID, ownerUID, collection);
    headers.push_back({"Content-Type", "application/json"});
    HTTPRequest request = FirestoreRequest::make("POST", *batchGet, idToken, std::move(headers));
    request.body = nlohmann::json{{"documents", nlohmann::json::array({name})}}.dump();
    request.maximumBodyBytes = markReplyBytes;
    request.maximumFailureBodyBytes = FirestoreRequest::errorBodyBytes;
    auto reply = co_await session->send(std::move(request), cancellation);
    if (!reply) {
        ListingFailure failure = ListingFailure::of(Kind::transport);
        failure.transport = reply.error();
        co_return fail(failure);
    }
    auto read = readMarkReply(*reply, name);
    if (!read) co_return fail(read.error());
    reply->body = std::string();
    co_return MarkReading{std::move(read->mark), std::move(read->readTime), std::move(*reply)};
}

bool FirestoreCollectionMirror::needsWholeListing(const FirestoreChangeMarkState& now, const std::optional<Date>& readAt) const
{
    if (!mark_ || !listedAt_ || !readAt) return true;
    if (!dailyListingHeldBack_ && readAt->timeIntervalSince1970 - listedAt_->timeIntervalSince1970 >= wholeListingSeconds) {
        return true;
    }
    const FirestoreChangeMarkState& held = *mark_;
    // No mark yet: every record written since carries a count, so the records past none are the changes,
    // unless a commit since deleted one.
    if (!held) return now && now->deletions != 0;
    // A mark that went, or went back, is a collection this copy does not know.
    if (!now || now->changes < held->changes) return true;
    if (now->changes == held->changes && now->updateTime != held->updateTime) return true;
    // A deletion shows in no list of changes.
    return now->deletions != held->deletions;
}

QCoro::Task<Result<FirestoreCollectionMirror::Refreshed, FirestoreListingFailure>>
FirestoreCollectionMirror::refresh(HTTPClient* session, QUrl apiRoot, std::string idToken, Bounds bounds,
                                   CancellationToken cancellation)
{
    if (session == nullptr || idToken.empty()) co_return fail(ListingFailure::of(Kind::invalidRequest));
    const std::optional<QUrl> runQuery = methodURL(apiRoot, databasePath(projectID_) + "/users/" + ownerUID_, "runQuery");
    if (!runQuery) co_return fail(ListingFailure::of(Kind::invalidRequest));
    auto markRead = co_await readMark(session, apiRoot, projectID_, ownerUID_, collection_, idToken, bounds.headers,
                                      cancellation);
    if (!markRead) co_return fail(markRead.error());

    // The read time dates the listing that follows and decides when the next whole one is due: a read without
    // one is no reading the copy can follow on from.
    if (!markRead->readTime) co_return fail(invalid("讀取結果缺少讀取時間"));
    Refreshed refreshed;
    refreshed.markReply = std::move(markRead->reply);
    const std::optional<Date> readAt = FirestoreTimestamp::parse(*markRead->readTime);
    const bool whole = needsWholeListing(markRead->mark, readAt);
    if (!whole && *mark_ == markRead->mark) {
        if (behind_) moveVersion();
        behind_ = false;
        readings_.push_back({Reading::unchanged, 0});
        co_return refreshed;
    }

    std::optional<nlohmann::json> where;
    if (!whole) {
        where = *mark_ ? (*mark_)->laterRecordsFilter() : FirestoreChangeMark{}.laterRecordsFilter();
    }
    std::vector<HTTPHeader> headers = bounds.headers;
    headers.push_back({"Content-Type", "application/json"});
    HTTPRequest queryRequest = FirestoreRequest::make("POST", *runQuery, idToken, std::move(headers));
    queryRequest.body = query(collection_, where, bounds.maximumDocuments + 1, markRead->readTime).dump();
    queryRequest.maximumBodyBytes = FirestoreCollectionListing::maximumListingBytes;
    queryRequest.maximumFailureBodyBytes = FirestoreRequest::errorBodyBytes;
    auto queryReply = co_await session->send(std::move(queryRequest), cancellation);
    if (!queryReply) {
        ListingFailure failure = ListingFailure::of(Kind::transport);
        failure.transport = queryReply.error();
        co_return fail(failure);
    }
    auto documents = readQueryReply(*queryReply, collectionPath_);
    if (!documents) co_return fail(documents.error());
    if (documents->size() > bounds.maximumDocuments) co_return fail(tooMany(bounds));
    std::set<std::string> seen;
    for (const auto& [id, document] : *documents) {
        if (!seen.insert(id).second) co_return fail(ListingFailure::of(Kind::duplicateDocument));
    }
    refreshed.documentsRead = documents->size();

    moveVersion();
    if (whole) {
        documents_.clear();
        listedAt_ = readAt;
        listedAtText_ = *markRead->readTime;
        refreshed.reading = Reading::whole;
        // A whole listing is a new snapshot, not a change to the last one.
        needsSnapshot_ = true;
    } else {
        std::size_t added = 0;
        for (const auto& [id, document] : *documents) added += documents_.contains(id) ? 0 : 1;
        if (documents_.size() + added > bounds.maximumDocuments) co_return fail(tooMany(bounds));
        refreshed.reading = Reading::changes;
    }
    for (auto& [id, document] : *documents) {
        touched_.insert(id);
        put(id, std::move(document));
    }
    mark_ = std::move(markRead->mark);
    behind_ = false;
    changed_ = true;
    readings_.push_back({refreshed.reading, refreshed.documentsRead});
    co_return refreshed;
}

} // namespace Kelvary
