/*
 * Reads and writes the single Firestore document that holds an account's vault envelope. Each
 * public method first builds its request in a plain function, then hands the request or the
 * failure to a coroutine that sends it and maps the reply, so a request that cannot be built never
 * reaches the network. The update time that a fetch returns is what a later upsert must pass back
 * to replace that same state. Nothing is remembered between calls; the caller carries the update
 * time.
 */
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"

#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

#include <utility>

namespace Kelvary {

namespace {

using Error = FirestoreVaultBackendError;
using Backend = FirestoreVaultBackend;

constexpr std::string_view documentTypeText = "vaultKeyEnvelope";
// Compared as text, not as a number, when a document is read: "01" or "+1" would be refused.
constexpr std::string_view schemaVersionText = "1";

std::optional<std::string> documentPath(const Backend& backend, std::string_view ownerUID)
{
    std::optional<std::string> path = FirestoreRequest::collectionPath(backend.projectID, ownerUID, "vaultKeys");
    if (!path) return std::nullopt;
    return *path + "/current";
}

Result<HTTPRequest, Error> fetchRequest(const Backend& backend, std::string_view ownerUID, std::string_view idToken)
{
    // `readEnvelope` and `writeEnvelope` use `session` without a check, so both request builders
    // must refuse a null one.
    if (backend.session == nullptr) return fail(Error::invalidRequest());
    const std::optional<std::string> path = documentPath(backend, ownerUID);
    if (!path) return fail(Error::invalidRequest());
    std::optional<QUrl> url = FirestoreRequest::url(backend.apiRoot, *path);
    if (!url) return fail(Error::invalidRequest());
    HTTPRequest request = FirestoreRequest::make("GET", std::move(*url), idToken, {{"Accept", "application/json"}});
    // Room for the largest envelope: 65,536 bytes become 87,384 characters of Base64, which leaves
    // 43,688 bytes of the 131,072 for the JSON around them.
    request.maximumBodyBytes = Backend::readReplyBytes;
    // Only a document is read; a refusal's body is of no use.
    request.readsFailureBody = false;
    return request;
}

// The three fields of the cloud document, in the order the reading rules take them; every failure is the same
// `invalidResponse`, whatever the decoder found.
Result<FirestoreVaultEnvelope, Error> decodeDocument(const std::string& body, std::string_view expectedOwnerUID)
{
    const auto refused = fail(Error::invalidResponse());
    const std::optional<nlohmann::json> parsed = Json::parse(body);
    if (!parsed || !parsed->is_object()) return refused;
    JSONObjectReader reader(*parsed);
    const nlohmann::json* fields = reader.requiredMember("fields");
    std::optional<std::string> updateTime = reader.optionalString("updateTime");
    // The reader keeps its failure until asked, so `fields` must not be dereferenced before this
    // check.
    if (reader.error()) return refused;
    auto documentType = FirestoreValue::readString(*fields, "documentType");
    auto schemaVersion = FirestoreValue::readIntegerText(*fields, "schemaVersion");
    auto payload = FirestoreValue::readBytesText(*fields, "payload");
    if (!documentType || !schemaVersion || !payload) return refused;
    if (*documentType != documentTypeText || *schemaVersion != schemaVersionText) return refused;
    const std::optional<Bytes> bytes = Base64::decode(*payload);
    // The limit counts decoded bytes, as `upsertRequest` counts them before encoding, so both
    // sides agree on what is too large.
    if (!bytes || bytes->size() > Backend::maximumPayloadBytes) return refused;
    const std::optional<nlohmann::json> envelopeJSON = Json::parse(ByteView(*bytes));
    if (!envelopeJSON) return refused;
    auto document = decodeLocalVaultEnvelopeDocument(*envelopeJSON);
    if (!document) return refused;
    // The envelope names its own owner and schema version, apart from the `schemaVersion` field of
    // the cloud document checked above; both versions must fit.
    if (document->ownerUID != expectedOwnerUID) return refused;
    if (document->schemaVersion != LocalVaultEnvelopeDocument::currentSchemaVersion) return refused;
    return FirestoreVaultEnvelope{std::move(*document), std::move(updateTime)};
}

Result<HTTPRequest, FirestoreVaultFailure> upsertRequest(const Backend& backend,
                                                         const LocalVaultEnvelopeDocument& document,
                                                         std::string_view ownerUID, std::string_view idToken,
                                                         const std::optional<std::string>& fetchedUpdateTime)
{
    // Checked first because `decodeDocument` refuses an envelope of another owner or schema: once
    // written, it could not be read back through this client.
    if (document.ownerUID != ownerUID || document.schemaVersion != LocalVaultEnvelopeDocument::currentSchemaVersion) {
        return fail(VaultSetupError::ownerMismatch);
    }
    const std::optional<std::string> payload = Backend::payload(document);
    if (!payload) return fail(Error::invalidRequest());
    // Measured on the JSON text before Base64 makes it a third longer: exactly 65,536 bytes still
    // pass.
    if (payload->size() > Backend::maximumPayloadBytes) return fail(Error::payloadTooLarge());
    if (backend.session == nullptr) return fail(Error::invalidRequest());
    const std::optional<std::string> path = documentPath(backend, ownerUID);
    if (!path) return fail(Error::invalidRequest());

    // Without a fetched time the write may only create the document. With one, the precondition is
    // replaced even when the time is unusable: the result is then none and the write is refused
    // below, instead of falling back to a create.
    std::optional<FirestoreRequest::QueryItems> precondition = FirestoreRequest::mustNotExistPrecondition();
    if (fetchedUpdateTime) precondition = FirestoreRequest::updateTimePrecondition(*fetchedUpdateTime);
    if (!precondition) return fail(Error::invalidRequest());
    std::optional<QUrl> url = FirestoreRequest::url(backend.apiRoot, *path, *precondition);
    if (!url) return fail(Error::invalidRequest());

    // Uses the same two constants that `decodeDocument` compares with, so a change to either one
    // also makes documents already stored unreadable. The version is wrapped by hand because the
    // constant is text already.
    const nlohmann::json fields = {
        {"documentType", FirestoreValue::string(documentTypeText)},
        {"schemaVersion", {{"integerValue", std::string(schemaVersionText)}}},
        {"payload", FirestoreValue::bytes(byteView(*payload))},
    };
    HTTPRequest request = FirestoreRequest::make("PATCH", std::move(*url), idToken,
                                                 {{"Content-Type", "application/json"}, {"Accept", "application/json"}});
    request.body = Json::compact(nlohmann::json{{"fields", fields}}).value_or(std::string());
    // The stored document that comes back is not looked at, so it is held only while small (a longer one
    // ends the transfer, the status still answering); a refusal's error code is read.
    request.maximumBodyBytes = FirestoreRequest::errorBodyBytes;
    return request;
}

// `written`: the reply to a write under a precondition, whose refusal means another computer wrote first. A
// read has no such case: its 409 and 412 are failures like any other status.
Error mappedStatus(const HTTPResponse& response, bool written)
{
    switch (FirestoreRequest::classify(response.status, written, response.body)) {
    case FirestoreRequest::Status::authenticationExpired: return Error::authenticationExpired();
    case FirestoreRequest::Status::permissionDenied: return Error::permissionDenied();
    case FirestoreRequest::Status::documentAlreadyExists:
        if (written) return Error::envelopeChanged();
        break;
    // Both callers deal with 200 before they ask for a mapping, so a status classed as success is
    // here some other one and is reported with its number.
    case FirestoreRequest::Status::success:
    case FirestoreRequest::Status::serverFailure: break;
    }
    return Error::serverFailure(response.status);
}

// The parameters are taken by value because the coroutine can outlive the call that started it:
// `fetchEnvelope` returns the task at once and its own locals end there. The copied backend still
// points to the caller's HTTP client.
QCoro::Task<FirestoreVaultResult<std::optional<FirestoreVaultEnvelope>>> readEnvelope(
    Backend backend, std::string ownerUID, Result<HTTPRequest, Error> request, CancellationToken cancellation)
{
    if (!request) co_return fail(request.error());
    auto reply = co_await backend.session->send(std::move(*request), cancellation);
    if (!reply) co_return fail(reply.error());
    // Must come before the general status check, which would turn the missing document into a
    // server failure instead of an empty result.
    if (reply->status == 404) co_return std::optional<FirestoreVaultEnvelope>();
    if (reply->status != 200) co_return fail(mappedStatus(*reply, false));
    // A body over `readReplyBytes` is not complete, so it is refused before any parsing.
    if (reply->bodyTooLarge) co_return fail(Error::invalidResponse());
    auto envelope = decodeDocument(reply->body, ownerUID);
    if (!envelope) co_return fail(envelope.error());
    co_return std::optional<FirestoreVaultEnvelope>(std::move(*envelope));
}

QCoro::Task<FirestoreVaultResult<std::monostate>> writeEnvelope(Backend backend, Result<HTTPRequest, FirestoreVaultFailure> request,
                                                      CancellationToken cancellation)
{
    if (!request) co_return fail(request.error());
    auto reply = co_await backend.session->send(std::move(*request), cancellation);
    if (!reply) co_return fail(reply.error());
    if (reply->status == 200) co_return FirestoreVaultResult<std::monostate>(std::monostate{});
    // Passing true lets a refused precondition come out as `envelopeChanged`, which tells the
    // caller to fetch again rather than to retry the same write.
    co_return fail(mappedStatus(*reply, true));
}

} // namespace

std::optional<std::string> FirestoreVaultBackend::payload(const LocalVaultEnvelopeDocument& document)
{
    // These are the bytes the size limit counts and the ones `decodeDocument` parses again after
    // Base64; none when the JSON cannot be written as text.
    return Json::compact(encodeJSON(document));
}

QCoro::Task<FirestoreVaultResult<std::optional<FirestoreVaultEnvelope>>> FirestoreVaultBackend::fetchEnvelope(
    std::string ownerUID, std::string idToken, CancellationToken cancellation) const
{
    // Built in a statement of its own because the next one moves `ownerUID` away; within a single
    // call the order of the two would not be fixed.
    auto request = fetchRequest(*this, ownerUID, idToken);
    return readEnvelope(*this, std::move(ownerUID), std::move(request), std::move(cancellation));
}

QCoro::Task<FirestoreVaultResult<std::monostate>> FirestoreVaultBackend::upsertEnvelope(
    LocalVaultEnvelopeDocument document, std::string ownerUID, std::string idToken,
    std::optional<std::string> fetchedUpdateTime, CancellationToken cancellation) const
{
    // The request already holds the encoded envelope, so the document itself need not be passed on
    // to the coroutine.
    auto request = upsertRequest(*this, document, ownerUID, idToken, fetchedUpdateTime);
    return writeEnvelope(*this, std::move(request), std::move(cancellation));
}

} // namespace Kelvary
