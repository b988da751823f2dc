/*
 * Reads a collection's change mark from its document JSON and builds the JSON that moves it on
 * with a commit. Reading is strict: a document with any malformed part gives no mark at all, so a
 * caller never gets half of one. A writer passes the state it last saw to `following`, then hands
 * both that state and the result to `markWrite`, which takes the new counts from one and the
 * precondition from the other. Nothing here sends a request or keeps state between calls.
 */
#include "Kelvary/Services/Sync/Firestore/FirestoreChangeMark.h"

#include "Kelvary/Platform/Formats/JsonRead.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

#include <limits>

namespace Kelvary {

namespace {

// Bounds the unsigned parse to what a signed 64-bit count can hold, so the cast at the end of
// `count` cannot turn a huge number negative.
constexpr std::uint64_t largestCount = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::optional<std::int64_t> count(const nlohmann::json& fields, std::string_view key)
{
    auto text = FirestoreValue::readIntegerText(fields, key);
    if (!text) return std::nullopt;
    const auto value = FirestoreValue::parseUnsigned(*text, largestCount);
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// A device identifier as the mark names one: a UUID in lower case.
bool isDeviceName(const std::string& text)
{
    const std::optional<UUID> id = UUID::parse(text);
    // Parsing accepts either case, so the text is compared with its lower-case form to refuse
    // other spellings of the same identifier.
    return id && id->lowercaseString() == text;
}

} // namespace

std::optional<FirestoreChangeMark> FirestoreChangeMark::fromDocument(const nlohmann::json& document)
{
    if (!document.is_object()) return std::nullopt;
    const std::optional<std::string> updateTime = Json::stringValue(Json::member(document, "updateTime"));
    const nlohmann::json* fields = Json::member(document, "fields");
    // The time is parsed only as a check; the mark keeps the original text, because the
    // precondition must name it exactly.
    if (!updateTime || !FirestoreTimestamp::parseExact(*updateTime) || fields == nullptr || !fields->is_object()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> changes = count(*fields, "changes");
    const std::optional<std::int64_t> deletions = count(*fields, "deletions");
    // A mark exists only once a commit has written it, and a deleting commit counts as a change
    // too: 3 changes with 3 deletions pass, while 3 with 4, or 0 with 0, do not.
    if (!changes || !deletions || *changes < 1 || *deletions > *changes) return std::nullopt;
    FirestoreChangeMark mark{*updateTime, *changes, *deletions, std::nullopt};
    // A missing field means the upload is complete, so a malformed one must refuse the whole mark
    // rather than be dropped and read as complete.
    if (fields->contains(std::string(FirestoreChangeMarkWrites::unfinishedFirstUploadField))) {
        auto device = FirestoreValue::readString(*fields, FirestoreChangeMarkWrites::unfinishedFirstUploadField);
        if (!device || !isDeviceName(*device)) return std::nullopt;
        mark.unfinishedFirstUpload = std::move(*device);
    }
    return mark;
}

nlohmann::json FirestoreChangeMark::laterRecordsFilter() const
{
    // The comparison is strict: a mark at 7 selects records from 8 on, since those stamped 7
    // belong to the commit it already counts.
    return {{"fieldFilter",
             {{"field", {{"fieldPath", std::string(recordField)}}},
              {"op", "GREATER_THAN"},
              {"value", FirestoreValue::integer(static_cast<std::uint64_t>(changes))}}}};
}

namespace FirestoreChangeMarkWrites {

FirestoreChangeMark following(const FirestoreChangeMarkState& expected, bool deletes)
{
    FirestoreChangeMark after;
    // With no mark yet the counts start at zero, so the first commit leaves 1 change; from 7
    // changes and 2 deletions, a deleting commit leaves 8 and 3.
    if (expected) after = *expected;
    after.updateTime.clear();
    after.changes += 1;
    if (deletes) after.deletions += 1;
    return after;
}

nlohmann::json markWrite(const std::string& markName, const FirestoreChangeMarkState& expected,
                         const FirestoreChangeMark& after)
{
    nlohmann::json fields = {
        {"changes", FirestoreValue::integer(static_cast<std::uint64_t>(after.changes))},
        {"deletions", FirestoreValue::integer(static_cast<std::uint64_t>(after.deletions))},
    };
    // The write has no update mask, so it replaces the whole document: leaving the field out here
    // is what removes it.
    if (after.unfinishedFirstUpload) {
        fields[std::string(unfinishedFirstUploadField)] = {{"stringValue", *after.unfinishedFirstUpload}};
    }
    nlohmann::json write = {{"update", {{"name", markName}, {"fields", std::move(fields)}}}};
    // If another writer moved the mark, or created the first one, this precondition fails and the
    // whole atomic commit with it.
    if (expected) write["currentDocument"] = {{"updateTime", expected->updateTime}};
    else write["currentDocument"] = {{"exists", false}};
    return write;
}

} // namespace FirestoreChangeMarkWrites

} // namespace Kelvary
