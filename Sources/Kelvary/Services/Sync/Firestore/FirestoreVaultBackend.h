#pragma once

// The client of the one cloud document that carries an account's vault, "users/<uid>/vaultKeys/current": the
// account's envelope document (the master key wrapped under the passphrase and under the recovery key) as an
// opaque payload, so that another computer of the account can find the vault and restore its key. The
// envelope is not sealed again; its secret parts are sealed inside it.
//
// A read gives the document with its update time, and a write names the state it replaces: no document, or
// the document as it was read. The server refuses a write when another computer wrote in between
// (`envelopeChanged`), so two computers setting up sync at once never silently replace each other's master
// key. A missing document is no error: it reads as none.
//
// Everything this side could get wrong (an owner or project that is no single path segment, another owner's
// or an oversized envelope) is refused before anything is sent. Errors of the HTTP client itself, cancellation
// included, pass through unchanged.
//
// A value of three fields, used from the thread of its HTTP client; the client must outlive each call.

#include "Kelvary/Models/Sync/Vault/LocalVaultEnvelopeDocument.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackendError.h"

#include <QUrl>

#include <QCoroTask>

#include <optional>
#include <string>
#include <variant>

namespace Kelvary {

// The cloud document as it was read.
struct FirestoreVaultEnvelope {
    LocalVaultEnvelopeDocument document;
    // The document's last write exactly as the server gave it; what a write that replaces this state names.
    // None when the reply carried no update time (a write then only creates, and is refused here).
    std::optional<std::string> updateTime;

    friend bool operator==(const FirestoreVaultEnvelope&, const FirestoreVaultEnvelope&) = default;
};

// `VaultSetupError::ownerMismatch` for an envelope of another owner or schema on a write.
using FirestoreVaultFailure = std::variant<FirestoreVaultBackendError, VaultSetupError, URLLoadingError>;

template <typename T>
using FirestoreVaultResult = Result<T, FirestoreVaultFailure>;

struct FirestoreVaultBackend {
    static constexpr std::size_t maximumPayloadBytes = 65'536;
    static constexpr std::size_t readReplyBytes = 131'072;

    std::string projectID;
    HTTPClient* session = nullptr;
    // The REST root of interface version 1, e.g. "https://firestore.googleapis.com/v1".
    QUrl apiRoot;

    // The account's envelope document, or none when the cloud holds none.
    QCoro::Task<FirestoreVaultResult<std::optional<FirestoreVaultEnvelope>>> fetchEnvelope(
        std::string ownerUID, std::string idToken, CancellationToken cancellation = {}) const;

    // Writes the envelope over the state `fetchedUpdateTime` names: none, where no document exists; the
    // `updateTime` of a fetched document, only while the document is still as fetched. Otherwise
    // `envelopeChanged`.
    QCoro::Task<FirestoreVaultResult<std::monostate>> upsertEnvelope(LocalVaultEnvelopeDocument document, std::string ownerUID,
                                                          std::string idToken,
                                                          std::optional<std::string> fetchedUpdateTime,
                                                          CancellationToken cancellation = {}) const;

    // The payload of a document: the envelope's JSON as its local file holds it.
    static std::optional<std::string> payload(const LocalVaultEnvelopeDocument& document);
};

} // namespace Kelvary
