#pragma once

// This computer's copy of one collection of an account (hosts, groups and passwords; bookmarks; snippets;
// connection logs), with the change mark (FirestoreChangeMark.h) it holds the collection at. A refresh first
// reads the mark, one document: unmoved, the copy is the collection and nothing else is read; moved on by
// writes, only the records written since are read, as the collection stood at the mark's read; and the whole
// collection is read, in one streamed query, where the copy knows no mark (the first sync, a copy lost or
// unreadable, a restore or adoption that forgot it), where the collection deleted documents, where the mark
// is not one this copy can follow from, and once a day by the server's read time as a safety net. Which
// records a computer has taken in is told by the server alone (the mark's count and update time, its read
// time), never by a clock of this computer's.
//
// A commit that writes the collection (FirestoreBatchCommit) puts what it wrote into the copy from the
// commit's reply, so that no listing is needed to learn it; it moves the copy's mark only where the commit
// was made over that very mark, so the copy never claims a state whose changes it has not seen. A commit made
// over a mark other computers had moved leaves the copy behind until the next refresh.
//
// The copy is kept in memory, one per file for the process, and in two private files of the folder it was
// opened on, written only when it changed: a snapshot, replaced whole (atomically) after a whole listing, and a
// journal beside it to which each later save appends one line with the documents it changed and the mark they
// bring the copy to. Each line is synced before the save returns; a line a crash cut short, and everything after
// it, is not taken in, so the copy loads as of the last whole line, which is a state the server had. Once the
// journal outgrows half the snapshot it is folded into a new snapshot. A snapshot that cannot be read is a copy
// that knows nothing. It holds only what the cloud holds: sealed records, never a plaintext. GUI thread only.

#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreChangeMark.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionListing.h"

#include <QUrl>

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Kelvary {

class FirestoreCollectionMirror {
public:
    // The whole collection is read again once this long after the last time it was, by the server's read times.
    static constexpr double wholeListingSeconds = 86'400;

    enum class Reading {
        unchanged, // the mark had not moved: nothing but the mark was read
        changes,   // the documents written since the mark the copy held
        whole,     // the whole collection
    };

    struct Refreshed {
        Reading reading = Reading::unchanged;
        // Documents the refresh's queries returned.
        std::size_t documentsRead = 0;
        // The reply of the mark's read, whose headers carry the server's date.
        HTTPResponse markReply;
    };

    struct Bounds {
        // More documents than this fail the listing, as `tooManyDocuments` when `countsDocuments`, else as
        // `tooManyPages` (the collection does not fit the pages the kind lists).
        std::size_t maximumDocuments = 10'000;
        bool countsDocuments = false;
        std::vector<HTTPHeader> headers;
    };

    // A document written by a commit, as the server now holds it; `fields` absent for a deletion.
    struct Written {
        std::string id;
        std::optional<nlohmann::json> fields;
        std::string updateTime;
    };

    // One read of a collection's mark: the mark or that there is none, the server's read time exactly as it
    // gave it, and the reply (whose headers carry its date), its body dropped.
    struct MarkReading {
        FirestoreChangeMarkState mark;
        std::optional<std::string> readTime;
        HTTPResponse reply;
    };
    static QCoro::Task<Result<MarkReading, FirestoreListingFailure>> readMark(
        HTTPClient* session, QUrl apiRoot, std::string projectID, std::string ownerUID, std::string collection,
        std::string idToken, std::vector<HTTPHeader> headers, CancellationToken cancellation = {});
    // "projects/<project>/databases/(default)/documents/users/<owner>/changeMarks/<collection>"
    static std::string markName(std::string_view projectID, std::string_view ownerUID, std::string_view collection);

    // The mirror of that collection of that account of that project, kept in `folder`: one per file for the
    // process, loaded from its file on first use. Nothing when the project or owner is no safe path segment.
    static FirestoreCollectionMirror* at(const std::string& folder, const std::string& projectID,
                                         const std::string& ownerUID, const std::string& collection);

    FirestoreCollectionMirror(const FirestoreCollectionMirror&) = delete;
    FirestoreCollectionMirror& operator=(const FirestoreCollectionMirror&) = delete;

    // Brings the copy up to the collection as the mark says it stands now. On failure the copy keeps what it
    // held before, mark included.
    QCoro::Task<Result<Refreshed, FirestoreListingFailure>> refresh(HTTPClient* session, QUrl apiRoot,
                                                                    std::string idToken, Bounds bounds,
                                                                    CancellationToken cancellation = {});

    // How each refresh since the last call read the collection, oldest first; the call forgets them. What a
    // pass tells its journal.
    struct Taken {
        Reading reading = Reading::unchanged;
        std::size_t documentsRead = 0;
    };
    std::vector<Taken> takeReadings();

    // Every document in the server's listing order (by name), as a listing gives it: name, fields, times; each
    // with room for what a reader derived from it (a decoded record), which the copy keeps with the document and
    // drops whenever the document changes or goes, so that an unchanged document is not read again in the next
    // listing.
    void forEachDocument(const std::function<bool(const nlohmann::json&, std::any&)>& take);
    std::size_t documentCount() const { return documents_.size(); }

    // Whether the copy knows the mark it holds the collection at, and that mark (none: the collection had none).
    bool knowsMark() const { return mark_.has_value(); }
    const FirestoreChangeMarkState& mark() const { return *mark_; }
    // The server's read time of the copy's last whole listing, exactly as it gave it; empty when none is known.
    const std::string& wholeListingReadTime() const { return listedAtText_; }
    // Whether the copy is the collection as this computer's commits left it: it knows its mark and took in
    // every commit made since (none was made over a mark other computers had moved).
    bool current() const { return mark_.has_value() && !behind_; }
    // Moves on whenever the copy's documents, its mark or whether it is current change, and never comes back,
    // in any copy of the process: the same version of the same copy holds the same documents at the same mark.
    std::uint64_t version() const { return version_; }

    // A commit the server accepted, made over the mark `over`, leaving it at `after`.
    void absorbCommit(const FirestoreChangeMarkState& over, const FirestoreChangeMark& after,
                      const std::vector<Written>& written);

    // Knows nothing from now on: the next refresh reads the whole collection.
    void forget();

    // While held back, a refresh leaves the daily whole listing to a later one (a round moments after a
    // completed one); every other reason for a whole listing still holds.
    void holdBackDailyListing(bool heldBack) { dailyListingHeldBack_ = heldBack; }

    // Writes what changed since the copy was loaded or last saved: one line appended to the journal, or a new
    // snapshot after a whole listing, when the journal is due to be folded or could not be read whole.
    Result<void, FileError> saveIfChanged();

    // "projects/<project>/databases/(default)/documents/users/<owner>/<collection>"
    const std::string& collectionPath() const { return collectionPath_; }
    const std::string& filePath() const { return filePath_; }
    const std::string& journalPath() const { return journalPath_; }

    // The file of the copy: under `folder`, named by a digest of project, owner and collection.
    static std::string fileFor(const std::string& folder, const std::string& projectID, const std::string& ownerUID,
                               const std::string& collection);
    // The journal beside a snapshot: the same name ending in ".journal".
    static std::string journalFor(const std::string& snapshotFile);

private:
    FirestoreCollectionMirror(std::string filePath, std::string projectID, std::string ownerUID, std::string collection,
                              std::string collectionPath);

    void load();
    void loadJournal();
    // Takes in one journal line of this snapshot's generation (another's is skipped); false when it is no line
    // of ours.
    bool applyJournalLine(const nlohmann::json& line);
    // False when the journal is due to be folded into a snapshot instead.
    Result<bool, FileError> appendToJournal();
    Result<void, FileError> writeSnapshot();
    void put(const std::string& id, nlohmann::json document);
    // Gives the copy a version no copy of the process had before.
    void moveVersion();
    bool needsWholeListing(const FirestoreChangeMarkState& now, const std::optional<Date>& readAt) const;

    std::string filePath_;
    std::string journalPath_;
    std::string projectID_;
    std::string ownerUID_;
    std::string collection_;
    std::string collectionPath_;
    struct Held {
        nlohmann::json document;
        // Made by a reader of `document`; replaced with it.
        std::any derived;
    };
    // Keyed by document id: the map's order is the listing's.
    std::map<std::string, Held> documents_;
    // None: nothing known. A known state may be that the collection had no mark.
    std::optional<FirestoreChangeMarkState> mark_;
    // A commit went past the copy's mark without it.
    bool behind_ = false;
    // The read time of the last whole listing.
    std::optional<Date> listedAt_;
    std::string listedAtText_;
    bool changed_ = false;
    bool dailyListingHeldBack_ = false;
    // The documents changed since the last save, by id, for the journal's next line.
    std::set<std::string> touched_;
    // The snapshot's generation, which every journal line of it names; the journal can take no more lines.
    std::string generation_;
    bool needsSnapshot_ = true;
    std::size_t snapshotBytes_ = 0;
    std::size_t journalBytes_ = 0;
    std::vector<Taken> readings_;
    std::uint64_t version_ = 0;
};

} // namespace Kelvary
