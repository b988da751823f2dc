#pragma once

// The failures of the client of the account's cloud vault document, each with the text the user is shown
// unchanged. Equality compares the case and, for `serverFailure`, the status.

#include <string>

namespace Kelvary {

class FirestoreVaultBackendError {
public:
    enum class Kind {
        serverFailure,
        invalidRequest,
        payloadTooLarge,
        invalidResponse,
        permissionDenied,
        authenticationExpired,
        envelopeChanged,
    };

    // A status with no case of its own.
    static FirestoreVaultBackendError serverFailure(int status) { return {Kind::serverFailure, status}; }
    // The owner or the project is no single path segment, or the fetched update time is no timestamp.
    static FirestoreVaultBackendError invalidRequest() { return {Kind::invalidRequest}; }
    // The envelope to upload is over 64 KiB.
    static FirestoreVaultBackendError payloadTooLarge() { return {Kind::payloadTooLarge}; }
    // A reply of 200 whose body breaks a reading rule.
    static FirestoreVaultBackendError invalidResponse() { return {Kind::invalidResponse}; }
    static FirestoreVaultBackendError permissionDenied() { return {Kind::permissionDenied}; }
    static FirestoreVaultBackendError authenticationExpired() { return {Kind::authenticationExpired}; }
    // The cloud document is no longer as it was fetched (another computer wrote it since): the write was
    // refused rather than replace that computer's envelope.
    static FirestoreVaultBackendError envelopeChanged() { return {Kind::envelopeChanged}; }

    Kind kind() const { return kind_; }
    // The status of `serverFailure`, 0 otherwise.
    int status() const { return status_; }
    std::string description() const;

    friend bool operator==(const FirestoreVaultBackendError&, const FirestoreVaultBackendError&) = default;

private:
    FirestoreVaultBackendError(Kind kind, int status = 0) : kind_(kind), status_(status) {}

    Kind kind_;
    int status_;
};

} // namespace Kelvary
