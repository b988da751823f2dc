#pragma once

// The failures of the host, group and password collection's client, each with the text the user is shown
// unchanged. Equality compares the case and, for `serverFailure`, the status.

#include <string>

namespace Kelvary {

class FirestoreMetadataBackendError {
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

    // A status with no case of its own.
    static FirestoreMetadataBackendError serverFailure(int status) { return {Kind::serverFailure, status}; }
    // A record to upload breaks the rules; owner, token or project is unusable; no URL can be formed.
    static FirestoreMetadataBackendError invalidRecord() { return {Kind::invalidRecord}; }
    // A reply that does not decode or a document that breaks the reading or record rules; a write's echo
    // of another record id or type.
    static FirestoreMetadataBackendError invalidResponse() { return {Kind::invalidResponse}; }
    static FirestoreMetadataBackendError responseTooLarge() { return {Kind::responseTooLarge}; }
    static FirestoreMetadataBackendError permissionDenied() { return {Kind::permissionDenied}; }
    static FirestoreMetadataBackendError authenticationExpired() { return {Kind::authenticationExpired}; }
    // 409, 412, or a refused precondition: another computer wrote first.
    static FirestoreMetadataBackendError documentAlreadyExists() { return {Kind::documentAlreadyExists}; }
    static FirestoreMetadataBackendError tooManyPages() { return {Kind::tooManyPages}; }

    Kind kind() const { return kind_; }
    // The status of `serverFailure`, 0 otherwise.
    int status() const { return status_; }
    std::string description() const;

    friend bool operator==(const FirestoreMetadataBackendError&, const FirestoreMetadataBackendError&) = default;

private:
    FirestoreMetadataBackendError(Kind kind, int status = 0) : kind_(kind), status_(status) {}

    Kind kind_;
    int status_;
};

} // namespace Kelvary
