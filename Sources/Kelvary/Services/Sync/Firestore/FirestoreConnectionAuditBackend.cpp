#include "Kelvary/Services/Sync/Firestore/FirestoreConnectionAuditBackend.h"

#include "Kelvary/Models/Audit/ConnectionAuditSyncCodec.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

#include <limits>
#include <utility>

namespace Kelvary {

namespace {

using Error = FirestoreConnectionAuditBackendError;
using Backend = FirestoreConnectionAuditBackend;

constexpr std::string_view collection = "connectionLogs";
constexpr std::string_view recordTypeText = "connectionAudit";

// One audit document: its name and the six fields it carries, texts not yet read. Other keys of the document
// and of its fields (a revision or deletion flag another kind wrote) are ignored.
struct ConnectionAuditFirestoreDocument {
    std::optional<std::string> name;
    std::string recordType;
    std::string ciphertext;
    std::string nonce;
    std::string authenticationTag;
    std::string keyVersion;
    std::string formatVersion;

    static std::optional<ConnectionAuditFirestoreDocument> decode(const nlohmann::json& document)
    {
        if (!document.is_object()) return std::nullopt;
        JSONObjectReader reader(document);
        ConnectionAuditFirestoreDocument decoded;
        decoded.name = reader.optionalString("name");
        const nlohmann::json* fields = reader.requiredMember("fields");
        if (reader.error()) return std::nullopt;
        using namespace FirestoreValue;
        auto recordType = readString(*fields, "recordType");
        auto ciphertext = readBytesText(*fields, "ciphertext");
        auto nonce = readBytesText(*fields, "nonce");
        auto tag = readBytesText(*fields, "authenticationTag");
        auto keyVersion = readIntegerText(*fields, "keyVersion");
        auto formatVersion = readIntegerText(*fields, "formatVersion");
        if (!recordType || !ciphertext || !nonce || !tag || !keyVersion || !formatVersion) return std::nullopt;
        decoded.recordType = std::move(*recordType);
        decoded.ciphertext = std::move(*ciphertext);
        decoded.nonce = std::move(*nonce);
        decoded.authenticationTag = std::move(*tag);
        decoded.keyVersion = std::move(*keyVersion);
        decoded.formatVersion = std::move(*formatVersion);
        return decoded;
    }

    // The record, with the fixed revision, time, device and flag, when every rule of reading holds.
    std::optional<EncryptedSyncRecord> record() const
    {
        if (!name) return std::nullopt;
        const std::optional<UUID> id = recordIDFromDocumentName(*name);
        if (!id || recordType != recordTypeText) return std::nullopt;
        std::optional<Bytes> sealed = Base64::decode(ciphertext);
        std::optional<Bytes> nonceBytes = Base64::decode(nonce);
        std::optional<Bytes> tagBytes = Base64::decode(authenticationTag);
        if (!sealed || !nonceBytes || !tagBytes) return std::nullopt;
        constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
        const auto key = FirestoreValue::parseUnsigned(keyVersion, max32);
        const auto format = FirestoreValue::parseUnsigned(formatVersion, max32);
        if (!key || !format) return std::nullopt;

        EncryptedSyncRecord record;
        record.id = *id;
        record.recordType = SyncRecordType::connectionAudit;
        record.ciphertext = std::move(*sealed);
        record.nonce = std::move(*nonceBytes);
        record.authenticationTag = std::move(*tagBytes);
        record.keyVersion = static_cast<std::uint32_t>(*key);
        record.formatVersion = static_cast<std::uint32_t>(*format);
        record.revision = 1;
        record.modifiedAt = ConnectionAuditSyncCodec::fixedModifiedAt();
        record.modifiedByDeviceID = ConnectionAuditSyncCodec::fixedDeviceID();
        record.deleted = false;
        if (!hasSealedShape(record)) return std::nullopt;
        return record;
    }

    static bool hasSealedShape(const EncryptedSyncRecord& record)
    {
        return !record.ciphertext.empty() && record.ciphertext.size() <= Backend::maximumCiphertextBytes
            && record.nonce.size() == 12 && record.authenticationTag.size() == 16 && record.keyVersion == 1
            && record.formatVersion == 1;
    }

    static std::string writeBody(const EncryptedSyncRecord& record)
    {
        const nlohmann::json fields = {
            {"recordType", FirestoreValue::string(recordTypeText)},
            {"ciphertext", FirestoreValue::bytes(record.ciphertext)},
            {"nonce", FirestoreValue::bytes(record.nonce)},
            {"authenticationTag", FirestoreValue::bytes(record.authenticationTag)},
            {"keyVersion", FirestoreValue::integer(record.keyVersion)},
            {"formatVersion", FirestoreValue::integer(record.formatVersion)},
        };
        // Every text here is ASCII, which JSON always carries.
        return Json::compact(nlohmann::json{{"fields", fields}}).value_or(std::string());
    }
};

struct Page {
    std::vector<EncryptedSyncRecord> records;
    std::optional<std::string> nextPageToken;

    bool hasNextPage() const { return nextPageToken && !nextPageToken->empty(); }
};

std::optional<std::string> documentPath(const Backend& backend, std::string_view ownerUID, const UUID& id)
{
    std::optional<std::string> path = FirestoreRequest::collectionPath(backend.projectID, ownerUID, collection);
    if (!path) return std::nullopt;
    return *path + "/" + id.lowercaseString();
}

Result<HTTPRequest, Error> listRequest(const Backend& backend, std::string_view ownerUID, std::string_view idToken,
                                       const std::optional<std::string>& pageToken)
{
    if (ownerUID.empty() || idToken.empty() || backend.session == nullptr) return fail(Error::invalidRecord());
    const std::optional<std::string> path = FirestoreRequest::collectionPath(backend.projectID, ownerUID, collection);
    if (!path) return fail(Error::invalidRecord());
    FirestoreRequest::QueryItems query = {{"pageSize", std::to_string(Backend::pageSize)}};
    if (pageToken && !pageToken->empty()) query.emplace_back("pageToken", *pageToken);
    std::optional<QUrl> url = FirestoreRequest::url(backend.apiRoot, *path, query);
    if (!url) return fail(Error::invalidRecord());
    HTTPRequest request = FirestoreRequest::make("GET", std::move(*url), idToken, {{"Accept", "application/json"}});
    // Failure bodies are read too: the size is judged before the status.
    request.maximumBodyBytes = Backend::pageBodyBytes;
    return request;
}

Result<Page, Error> decodePage(const std::string& body)
{
    const std::optional<nlohmann::json> parsed = Json::parse(body);
    if (!parsed || !parsed->is_object()) return fail(Error::invalidResponse());
    JSONObjectReader reader(*parsed);
    const nlohmann::json* documents = reader.optionalMember("documents");
    Page page;
    page.nextPageToken = reader.optionalString("nextPageToken");
    if (reader.error()) return fail(Error::invalidResponse());
    if (documents == nullptr) return page;
    if (!documents->is_array()) return fail(Error::invalidResponse());
    page.records.reserve(documents->size());
    for (const nlohmann::json& raw : *documents) {
        const auto document = ConnectionAuditFirestoreDocument::decode(raw);
        std::optional<EncryptedSyncRecord> record = document ? document->record() : std::nullopt;
        if (!record) return fail(Error::invalidResponse());
        page.records.push_back(std::move(*record));
    }
    return page;
}

Result<HTTPRequest, Error> createRequest(const Backend& backend, const EncryptedSyncRecord& record,
                                         std::string_view ownerUID, std::string_view idToken)
{
    if (!Backend::isUploadable(record)) return fail(Error::invalidRecord());
    if (ownerUID.empty() || idToken.empty() || backend.session == nullptr) return fail(Error::invalidRecord());
    const std::optional<std::string> path = documentPath(backend, ownerUID, record.id);
    if (!path) return fail(Error::invalidRecord());
    std::optional<QUrl> url = FirestoreRequest::url(backend.apiRoot, *path, FirestoreRequest::mustNotExistPrecondition());
    if (!url) return fail(Error::invalidRecord());
    HTTPRequest request = FirestoreRequest::make("PATCH", std::move(*url), idToken,
                                                 {{"Content-Type", "application/json"}, {"Accept", "application/json"}});
    request.body = ConnectionAuditFirestoreDocument::writeBody(record);
    request.maximumBodyBytes = Backend::createReplyBytes;
    return request;
}

Result<EncryptedSyncRecord, Error> decodeRecord(const std::string& body)
{
    const std::optional<nlohmann::json> parsed = Json::parse(body);
    const auto document = parsed ? ConnectionAuditFirestoreDocument::decode(*parsed) : std::nullopt;
    std::optional<EncryptedSyncRecord> record = document ? document->record() : std::nullopt;
    if (!record) return fail(Error::invalidResponse());
    return std::move(*record);
}

Result<HTTPRequest, Error> deleteRequest(const Backend& backend, const UUID& recordID, std::string_view ownerUID,
                                         std::string_view idToken)
{
    if (backend.session == nullptr) return fail(Error::invalidRecord());
    const std::optional<std::string> path = documentPath(backend, ownerUID, recordID);
    if (!path) return fail(Error::invalidRecord());
    std::optional<QUrl> url = FirestoreRequest::url(backend.apiRoot, *path);
    if (!url) return fail(Error::invalidRecord());
    // The token is sent as it stands, even empty: the server judges it.
    HTTPRequest request = FirestoreRequest::make("DELETE", std::move(*url), idToken);
    // The reply's body is of no use: a failure's is left unread, and a success's is held only while small
    // (a longer one ends the transfer, the status still answering).
    request.maximumBodyBytes = FirestoreRequest::errorBodyBytes;
    request.readsFailureBody = false;
    return request;
}

Error mappedStatus(int status, bool preconditioned, std::string_view body)
{
    switch (FirestoreRequest::classify(status, preconditioned, body)) {
    case FirestoreRequest::Status::authenticationExpired: return Error::authenticationExpired();
    case FirestoreRequest::Status::permissionDenied: return Error::permissionDenied();
    case FirestoreRequest::Status::documentAlreadyExists: return Error::documentAlreadyExists();
    case FirestoreRequest::Status::success:
    case FirestoreRequest::Status::serverFailure: break;
    }
    return Error::serverFailure(status);
}

// The size first, whatever the status; then the status.
std::optional<Error> refusal(const HTTPResponse& response, bool preconditioned)
{
    if (response.bodyTooLarge) return Error::responseTooLarge();
    if (response.status == 200) return std::nullopt;
    return mappedStatus(response.status, preconditioned, response.body);
}

std::optional<Date> parseHTTPDate(const std::optional<std::string>& header)
{
    if (!header) return std::nullopt;
    return DateCodec::parseHTTPDate(*header);
}

QCoro::Task<FirestoreConnectionAuditResult<FirestoreConnectionAuditSnapshot>> listCollection(
    Backend backend, std::string ownerUID, std::string idToken, CancellationToken cancellation)
{
    FirestoreConnectionAuditSnapshot snapshot;
    std::optional<std::string> pageToken;
    for (std::size_t pageIndex = 0;; ++pageIndex) {
        auto request = listRequest(backend, ownerUID, idToken, pageToken);
        if (!request) co_return fail(request.error());
        auto reply = co_await backend.session->send(std::move(*request), cancellation);
        if (!reply) co_return fail(reply.error());
        if (auto refused = refusal(*reply, false)) co_return fail(*refused);
        auto page = decodePage(reply->body);
        if (!page) co_return fail(page.error());

        // A full last page still names a next one, which turns out empty; the page past the last allowed
        // is fetched only to tell that apart from a collection that really is too large.
        if (pageIndex == Backend::maximumPages) {
            if (!page->records.empty() || page->hasNextPage()) co_return fail(Error::tooManyPages());
            co_return std::move(snapshot);
        }

        snapshot.records.insert(snapshot.records.end(), std::make_move_iterator(page->records.begin()),
                                std::make_move_iterator(page->records.end()));
        if (!snapshot.serverDate) snapshot.serverDate = parseHTTPDate(reply->header("Date"));
        if (!page->hasNextPage()) co_return std::move(snapshot);
        pageToken = std::move(page->nextPageToken);
    }
}

QCoro::Task<FirestoreConnectionAuditResult<EncryptedSyncRecord>> createRecord(Backend backend, UUID recordID,
                                                                             Result<HTTPRequest, Error> request,
                                                                             CancellationToken cancellation)
{
    if (!request) co_return fail(request.error());
    auto reply = co_await backend.session->send(std::move(*request), cancellation);
    if (!reply) co_return fail(reply.error());
    if (auto refused = refusal(*reply, true)) co_return fail(*refused);
    auto stored = decodeRecord(reply->body);
    if (!stored) co_return fail(stored.error());
    if (stored->id != recordID) co_return fail(Error::invalidResponse());
    co_return std::move(*stored);
}

QCoro::Task<FirestoreConnectionAuditResult<std::monostate>> deleteDocument(Backend backend, Result<HTTPRequest, Error> request,
                                                                 CancellationToken cancellation)
{
    if (!request) co_return fail(request.error());
    auto reply = co_await backend.session->send(std::move(*request), cancellation);
    if (!reply) co_return fail(reply.error());
    if (reply->status == 200 || reply->status == 404) co_return FirestoreConnectionAuditResult<std::monostate>(std::monostate{});
    co_return fail(mappedStatus(reply->status, false, {}));
}

} // namespace

bool FirestoreConnectionAuditBackend::isUploadable(const EncryptedSyncRecord& record)
{
    return record.recordType == SyncRecordType::connectionAudit
        && ConnectionAuditFirestoreDocument::hasSealedShape(record) && record.revision == 1 && !record.deleted;
}

QCoro::Task<FirestoreConnectionAuditResult<FirestoreConnectionAuditSnapshot>>
FirestoreConnectionAuditBackend::fetchSnapshot(std::string ownerUID, std::string idToken,
                                               CancellationToken cancellation) const
{
    return listCollection(*this, std::move(ownerUID), std::move(idToken), std::move(cancellation));
}

QCoro::Task<FirestoreConnectionAuditResult<EncryptedSyncRecord>> FirestoreConnectionAuditBackend::create(
    EncryptedSyncRecord record, std::string ownerUID, std::string idToken, CancellationToken cancellation) const
{
    auto request = createRequest(*this, record, ownerUID, idToken);
    return createRecord(*this, record.id, std::move(request), std::move(cancellation));
}

QCoro::Task<FirestoreConnectionAuditResult<std::monostate>> FirestoreConnectionAuditBackend::deleteRecord(
    UUID recordID, std::string ownerUID, std::string idToken, CancellationToken cancellation) const
{
    auto request = deleteRequest(*this, recordID, ownerUID, idToken);
    return deleteDocument(*this, std::move(request), std::move(cancellation));
}

} // namespace Kelvary
