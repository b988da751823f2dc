#pragma once

// The failures of the connection-log collection's client, each with the text the user is shown unchanged.
// Equality compares the case and, for `serverFailure`, the status.

#include <string>

namespace Kelvary {

class FirestoreConnectionAuditBackendError {
public:
    enum class Kind {
        serverFailure,
        invalidRecord,
        invalidResponse,
        responseTooLarge,
        permissionDenied,
        authenticationExpired,
        documentAlreadyExists,
        tooManyPages,
    };

    // A status with no case of its own; the pass treats 429 and 500 and above as transient.
    static FirestoreConnectionAuditBackendError serverFailure(int status) { return {Kind::serverFailure, status}; }
    // A record to upload breaks the rules; owner, token or project is unusable; no URL can be formed.
    static FirestoreConnectionAuditBackendError invalidRecord() { return {Kind::invalidRecord}; }
    // A reply that does not decode, a document that breaks the reading rules, an echo of another record id.
    static FirestoreConnectionAuditBackendError invalidResponse() { return {Kind::invalidResponse}; }
    static FirestoreConnectionAuditBackendError responseTooLarge() { return {Kind::responseTooLarge}; }
    static FirestoreConnectionAuditBackendError permissionDenied() { return {Kind::permissionDenied}; }
    static FirestoreConnectionAuditBackendError authenticationExpired() { return {Kind::authenticationExpired}; }
    static FirestoreConnectionAuditBackendError documentAlreadyExists() { return {Kind::documentAlreadyExists}; }
    static FirestoreConnectionAuditBackendError tooManyPages() { return {Kind::tooManyPages}; }

    Kind kind() const { return kind_; }
    // The status of `serverFailure`, 0 otherwise.
    int status() const { return status_; }
    std::string description() const;

    friend bool operator==(const FirestoreConnectionAuditBackendError&,
                           const FirestoreConnectionAuditBackendError&) = default;

private:
    FirestoreConnectionAuditBackendError(Kind kind, int status = 0) : kind_(kind), status_(status) {}

    Kind kind_;
    int status_;
};

} // namespace Kelvary
