#pragma once

// The change mark of one collection of an account: the document "users/<uid>/changeMarks/<collection>" that
// every commit writing that collection writes too, in the same atomic commit and under a precondition on the
// mark's update time as the writer last saw it. Commits to one collection therefore follow one another, each
// moving the mark on by one: a computer that finds the mark where it left it knows that nothing in the
// collection changed, and one that finds it moved reads only the records whose `change` is past the count it
// had seen (every record write carries the count of the commit that writes it). A commit that deletes
// documents also counts a deletion, which a listing of changes cannot show: such a move is read by listing the
// whole collection. Fields: `changes` (the commits so far) and `deletions` (the commits so far that deleted),
// and on the vault's mark only, while the computer that brought the vault to the cloud has not finished putting
// its library there, `unfinishedFirstUpload` (that computer's device identifier, in lower case): until then the
// vault holds only part of a library. Every commit keeps the field as it found it; only a commit of the mark
// alone sets it, or clears it once that computer's first upload is complete. Marks written before the field
// existed have none and count as complete. The access rules check that every record write
// and deletion moves the mark in the same commit and that the counts only grow by one, so the order is the
// server's: no computer's clock takes part.
//
// Pure values and the JSON of the commit's writes; the requests themselves are the batched commit's and the
// collection mirror's.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary {

struct FirestoreChangeMark {
    static constexpr std::string_view collection = "changeMarks";
    // The field of every record written under a mark: the mark's `changes` after that commit.
    static constexpr std::string_view recordField = "change";

    // The mark document's update time exactly as the server wrote it: what a commit's precondition names.
    std::string updateTime;
    std::int64_t changes = 0;
    std::int64_t deletions = 0;
    // The device whose first upload of the vault has not finished, in lower case; none when complete.
    std::optional<std::string> unfinishedFirstUpload;

    // A mark document as a read gives it (name, fields, update time); nothing when it is not one.
    static std::optional<FirestoreChangeMark> fromDocument(const nlohmann::json& document);

    // The structured-query filter of the records written after this mark.
    nlohmann::json laterRecordsFilter() const;

    friend bool operator==(const FirestoreChangeMark&, const FirestoreChangeMark&) = default;
};

// What a commit must find of the mark: the mark as last seen, or none at all.
using FirestoreChangeMarkState = std::optional<FirestoreChangeMark>;

namespace FirestoreChangeMarkWrites {

// The mark as the commit that rides over `expected` leaves it, before the server has given its update time:
// one change more, and one deletion more when the commit deletes; an unfinished first upload stays as it was.
FirestoreChangeMark following(const FirestoreChangeMarkState& expected, bool deletes);

// The field's name on the mark document.
inline constexpr std::string_view unfinishedFirstUploadField = "unfinishedFirstUpload";

// The write of `after` (a `following` mark) at `markName`, under the precondition of `expected`.
nlohmann::json markWrite(const std::string& markName, const FirestoreChangeMarkState& expected,
                         const FirestoreChangeMark& after);

} // namespace FirestoreChangeMarkWrites

} // namespace Kelvary
