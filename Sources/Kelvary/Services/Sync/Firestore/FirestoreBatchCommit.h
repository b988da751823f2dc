#pragma once

// Many document writes in few requests: `documents:commit`, which the service and its emulator accept for a
// signed-in user under the access rules like single writes. Each write carries its own precondition in the body
// (the listed update time as RFC 3339 text, or that no document exists). A commit is all or nothing, so a commit
// refused for a precondition is retried in halves until each refused write stands alone: the other writes are
// written, the refused ones are reported as refused and left to the caller's next plan.
//
// All writes of one call go to one collection of one account, and every commit also moves that collection's
// change mark (FirestoreChangeMark.h) on from the mark as this computer last saw it, and gives each record the
// mark's new count, in the same atomic commit. The mark as last seen is the collection mirror's when one is
// given and knows it; otherwise it is read first. A refused commit whose mark has moved meanwhile may have been
// refused for another computer's commit alone: it is sent again over the mark as it now stands, each write
// still guarded by its own precondition, and only a mark that keeps moving under `maximumMarkMoves` retries
// stops the walk (`markMoved`). Every accepted commit goes into the mirror.
//
// The writes go in their given order, at most `maximumWrites` and `maximumRequestBytes` a request, one request
// in flight. After every commit the server accepted, `committed` hears which writes it carried before anything
// else is sent, so a caller can register them at once; it may stop the walk there. A failure other than a
// refused precondition (the HTTP client's error, cancellation included, a status, a reply that is not as
// expected) stops the walk: what was committed before it stays written and was reported.
//
// Used from the thread of its HTTP client, which must outlive each call.

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreChangeMark.h"

#include <QUrl>

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Kelvary {

// What the server must find before it applies one write.
struct FirestorePrecondition {
    enum class Kind {
        none,         // whatever is there
        mustNotExist, // no document yet
        updateTime,   // the document still has the update time a listing showed
    };

    Kind kind = Kind::none;
    // For `updateTime`: the time exactly as the server wrote it.
    std::string updateTime;

    static FirestorePrecondition mustNotExist() { return {Kind::mustNotExist, {}}; }
    static FirestorePrecondition updatedAt(std::string listedUpdateTime)
    {
        return {Kind::updateTime, std::move(listedUpdateTime)};
    }

    friend bool operator==(const FirestorePrecondition&, const FirestorePrecondition&) = default;
};

struct FirestoreWrite {
    enum class Operation {
        update, // the document becomes `fields`
        remove, // the document is deleted
    };

    Operation operation = Operation::update;
    // The document's path below the database's "documents", e.g. "users/<uid>/vault/<id>": each piece one
    // safe segment (FirestoreRequest::isSafeSegment).
    std::string documentPath;
    // For `update`: the document's "fields" object.
    nlohmann::json fields = nlohmann::json::object();
    FirestorePrecondition precondition;
};

// Why a walk stopped before its end.
struct FirestoreBatchFailure {
    enum class Kind {
        invalidRequest,   // a write or the call itself was refused before anything was sent
        transport,        // the HTTP client's error, in `transport`
        status,           // the server answered a status other than 200 that is no refused precondition
        responseTooLarge, // a reply beyond its bound
        invalidResponse,  // a 200 whose body is no commit response for these writes
        markMoved,        // another computer committed to the collection since its mark was last seen
    };

    Kind kind = Kind::invalidRequest;
    URLLoadingError transport;
    int status = 0;
    // The start of an error body, for reading its code (at most FirestoreRequest::errorBodyBytes).
    std::string body;
};

struct FirestoreBatchOutcome {
    enum class State {
        notSent, // not written: the walk stopped first
        written,
        refused, // its precondition was refused; nothing of it was written
    };

    // One per write, in the given order.
    std::vector<State> states;
    // For each written write, the update time the server gave it; empty otherwise.
    std::vector<std::string> updateTimes;
    // Set when the walk stopped before every write was sent.
    std::optional<FirestoreBatchFailure> failure;

    bool allWritten() const;

    // `count` writes refused before anything was sent (`invalidRequest`).
    static FirestoreBatchOutcome refusedBeforeSending(std::size_t count);
};

struct FirestoreBatchCommitOptions {
    // Stop at the first refused write: only the writes before it are written (in order), the refused one is
    // `refused` and everything after it `notSent`, with no failure.
    bool stopAtFirstRefusal = false;
};

class FirestoreCollectionMirror;

struct FirestoreBatchCommit {
    // The records of one commit: the service takes 500 writes a commit, and the mark is one of them.
    static constexpr std::size_t maximumWrites = 499;
    // The service takes 10 MiB a request; the rest is room for the envelope.
    static constexpr std::size_t maximumRequestBytes = 9 * 1'048'576;
    static constexpr std::size_t replyBytes = 1'048'576;
    // How often a walk sends a commit again over a mark other computers moved before it gives up.
    static constexpr std::size_t maximumMarkMoves = 8;

    // Called after each accepted commit with the indices (into the given writes) it carried and the update time
    // of each, in the same order. Returning false stops the walk; the writes not yet sent stay `notSent`.
    using Committed = std::function<bool(std::span<const std::size_t> indices, std::span<const std::string> updateTimes)>;

    using Options = FirestoreBatchCommitOptions;

    std::string projectID;
    HTTPClient* session = nullptr;
    // The REST root of interface version 1, e.g. "https://firestore.googleapis.com/v1".
    QUrl apiRoot;
    // The copy of the collection the writes go to, when the caller keeps one.
    FirestoreCollectionMirror* mirror = nullptr;

    QCoro::Task<FirestoreBatchOutcome> commit(std::vector<FirestoreWrite> writes, std::string idToken,
                                              Committed committed = {}, CancellationToken cancellation = {},
                                              Options options = {}) const;

    // What a commit of a collection's mark alone does to its unfinished first upload: `begin` names this
    // device's (whatever the mark named before), `finish` clears it where it names this device and leaves any
    // other device's.
    struct FirstUpload {
        enum class Step { begin, finish };
        Step step = Step::begin;
        // The device, in lower case.
        std::string device;
    };
    // Commits the mark of "users/<owner>/<collection>" alone, moved on by one, with its first upload changed
    // as `change` says; nothing is sent when the mark already says so. A mark another computer moved meanwhile
    // is read again, as the walk does. Gives the mark as it now stands.
    QCoro::Task<Result<FirestoreChangeMarkState, FirestoreBatchFailure>> markFirstUpload(
        std::string ownerUID, std::string collection, std::string idToken, FirstUpload change,
        CancellationToken cancellation = {}) const;
    // Clears the unfinished first upload of `device` (lower case), judged abandoned on the mark whose update
    // time is `judgedAt` (exactly as the server gave it): only over that very mark, so that a commit made since,
    // which may be that device's own, keeps it; such a mark is left as it stands. Gives the mark as it now stands.
    QCoro::Task<Result<FirestoreChangeMarkState, FirestoreBatchFailure>> clearAbandonedFirstUpload(
        std::string ownerUID, std::string collection, std::string idToken, std::string device, std::string judgedAt,
        CancellationToken cancellation = {}) const;

    // "projects/<project>/databases/(default)/documents/<path>", or nothing when the project or a piece of the
    // path is no safe segment.
    static std::optional<std::string> documentName(std::string_view projectID, std::string_view documentPath);
};

} // namespace Kelvary
