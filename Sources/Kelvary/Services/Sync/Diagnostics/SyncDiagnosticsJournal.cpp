/*
 * Keeps a bounded list of events in memory and mirrors it to a JSON file. The constructor loads
 * and trims what an earlier run left; from then on record appends, trims and hands an immutable
 * copy to queue_, so the write job never touches the live list. Encoding and decoding both go
 * through rawValue, which makes its words part of the file format. The copyable summary is built
 * from memory alone, so it can include entries whose write is still waiting or did not succeed.
 */
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"

#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Common/AppPaths.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace Kelvary {

using Component = SyncDiagnosticsJournal::Component;
using Event = SyncDiagnosticsJournal::Event;
using Entry = SyncDiagnosticsJournal::Entry;

namespace {

// The file keeps its dates as seconds since 2001-01-01T00:00:00Z.
constexpr double referenceDateOffset = 978'307'200;

// The values decoding can recognise. One left out here would still be written but not read back,
// and a single such entry makes the whole file load as empty. Raising the count without adding a
// value compiles and fills the gap with the first enumerator.
constexpr std::array<Component, 7> allComponents = {
    Component::coordinator,
    Component::metadata,
    Component::logs,
    Component::snippets,
    Component::bookmarks,
    Component::persistence,
    Component::lifecycle,
};

// Has to list the same values as the switch in rawValue(Event), for the same reason as the
// component table.
constexpr std::array<Event, 27> allEvents = {
    Event::requested,
    Event::queued,
    Event::started,
    Event::completed,
    Event::incomplete,
    Event::cancelled,
    Event::retryScheduled,
    Event::timedOut,
    Event::accountUnavailable,
    Event::vaultUnavailable,
    Event::keyUnavailable,
    Event::disabled,
    Event::preparing,
    Event::ready,
    Event::blocked,
    Event::downloading,
    Event::downloaded,
    Event::merging,
    Event::uploading,
    Event::pruning,
    Event::saving,
    Event::failed,
    Event::localClock,
    Event::checkedMark,
    Event::readChanges,
    Event::readWhole,
    Event::covered,
};

// Tries each listed value's rawValue in turn, so the words are spelled in one place for both
// directions. The match is exact and case-sensitive: "Started" finds nothing.
template <typename Value, std::size_t count>
std::optional<Value> fromRawValue(const std::array<Value, count>& all, std::string_view raw)
{
    for (Value value : all) {
        if (raw == rawValue(value)) return value;
    }
    return std::nullopt;
}

nlohmann::json encodeEntry(const Entry& entry)
{
    nlohmann::json object = nlohmann::json::object();
    // Shifts from the Unix epoch to the file's: 2001-01-02T00:00:00Z is 978393600 in Unix time and
    // is stored as 86400. decodeEntry adds the same offset back.
    object["date"] = entry.date.timeIntervalSince1970 - referenceDateOffset;
    object["component"] = std::string(rawValue(entry.component));
    object["event"] = std::string(rawValue(entry.event));
    if (entry.trigger) object["trigger"] = encodeJSON(*entry.trigger);
    if (entry.roundID) object["roundID"] = entry.roundID->uuidString();
    if (entry.count) object["count"] = *entry.count;
    if (entry.errorCategory) object["errorCategory"] = *entry.errorCategory;
    if (entry.errorCode) object["errorCode"] = *entry.errorCode;
    return object;
}

// Reads all members first and decides once at the end. An unknown component or event word does not
// mark the reader as failed, so those two are tested separately.
std::optional<Entry> decodeEntry(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    Entry entry;
    const nlohmann::json* date = reader.requiredMember("date");
    if (date != nullptr && !date->is_number()) reader.fail("date", "應為數字");
    // The type is tested before get<double>, which throws on a value such as a string.
    if (date != nullptr && date->is_number()) {
        entry.date = Date::fromTimeIntervalSince1970(date->get<double>() + referenceDateOffset);
    }
    auto component = syncDiagnosticsComponentFromRawValue(reader.requiredString("component"));
    auto event = syncDiagnosticsEventFromRawValue(reader.requiredString("event"));
    // A trigger may be absent, but one that is present and does not decode fails the entry; it is
    // not dropped quietly.
    if (const nlohmann::json* trigger = reader.optionalMember("trigger")) {
        auto decoded = decodeAutomaticSyncTrigger(*trigger);
        if (decoded) entry.trigger = decoded.value();
        else reader.fail("trigger", decoded.error());
    }
    entry.roundID = reader.optionalUUID("roundID");
    entry.count = reader.optionalInt64("count");
    entry.errorCategory = reader.optionalString("errorCategory");
    entry.errorCode = reader.optionalInt64("errorCode");
    if (reader.failed() || !component || !event) return std::nullopt;
    entry.component = *component;
    entry.event = *event;
    return entry;
}

std::string optionalText(const std::optional<std::string>& text)
{
    return text ? *text : "-";
}

std::string optionalNumber(const std::optional<std::int64_t>& number)
{
    return number ? std::to_string(*number) : "-";
}

std::string summaryLine(const Entry& entry)
{
    std::optional<std::string> category;
    // Decoding accepts any string as a category, so only words the category table knows are let
    // into the copied text. An unknown word with code 5 prints as "error=-:5".
    if (entry.errorCategory && syncErrorCategoryFromRawValue(*entry.errorCategory)) category = entry.errorCategory;
    std::string line = DateCodec::iso8601(entry.date);
    line += ' ';
    line += rawValue(entry.component);
    line += ' ';
    line += rawValue(entry.event);
    line += " trigger=" + optionalText(entry.trigger ? std::optional<std::string>(rawValue(*entry.trigger)) : std::nullopt);
    line += " round=" + optionalText(entry.roundID ? std::optional<std::string>(entry.roundID->uuidString()) : std::nullopt);
    line += " count=" + optionalNumber(entry.count);
    line += " error=" + optionalText(category) + ":" + optionalNumber(entry.errorCode);
    return line;
}

// The bound is strict: with now at 1000000 seconds the cut-off is 395200, so an entry at 395200
// goes and one at 395201 stays. An entry dated in the future, say after the clock was set back, is
// kept.
bool isRetained(const Entry& entry, Date now)
{
    return entry.date > now.addingSeconds(-SyncDiagnosticsJournal::retentionInterval);
}

// One write job: the whole list as it was when it was recorded.
void writeEntries(const std::string& file, const std::vector<Entry>& entries)
{
    auto text = Json::compact(encodeSyncDiagnosticsEntries(entries));
    // Uses the same limit as load, which would refuse a larger file; the file already on disk
    // stays as it is.
    if (!text || text->size() > SyncDiagnosticsJournal::maximumFileSize) return;
    const std::string::size_type slash = file.rfind('/');
    // A bare file name, or a file directly under the root, has no directory to create. "/a/b.json"
    // gives "/a".
    if (slash != std::string::npos && slash > 0) {
        if (!PrivateFile::createDirectory(file.substr(0, slash))) return;
    }
    ByteView bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    (void)PrivateFile::write(file, bytes);
}

} // namespace

// There is no default case, so a compiler's switch warning can point out a new enumerator. The
// empty result is for values outside the enumeration.
std::string_view rawValue(Component component)
{
    switch (component) {
    case Component::coordinator: return "coordinator";
    case Component::metadata: return "metadata";
    case Component::logs: return "logs";
    case Component::snippets: return "snippets";
    case Component::bookmarks: return "bookmarks";
    case Component::persistence: return "persistence";
    case Component::lifecycle: return "lifecycle";
    }
    return {};
}

std::optional<Component> syncDiagnosticsComponentFromRawValue(std::string_view raw)
{
    return fromRawValue(allComponents, raw);
}

// Renaming a word here makes files that hold the old one fail to decode, and the journal then
// starts empty.
std::string_view rawValue(Event event)
{
    switch (event) {
    case Event::requested: return "requested";
    case Event::queued: return "queued";
    case Event::started: return "started";
    case Event::completed: return "completed";
    case Event::incomplete: return "incomplete";
    case Event::cancelled: return "cancelled";
    case Event::retryScheduled: return "retryScheduled";
    case Event::timedOut: return "timedOut";
    case Event::accountUnavailable: return "accountUnavailable";
    case Event::vaultUnavailable: return "vaultUnavailable";
    case Event::keyUnavailable: return "keyUnavailable";
    case Event::disabled: return "disabled";
    case Event::preparing: return "preparing";
    case Event::ready: return "ready";
    case Event::blocked: return "blocked";
    case Event::downloading: return "downloading";
    case Event::downloaded: return "downloaded";
    case Event::merging: return "merging";
    case Event::uploading: return "uploading";
    case Event::pruning: return "pruning";
    case Event::saving: return "saving";
    case Event::failed: return "failed";
    case Event::localClock: return "localClock";
    case Event::checkedMark: return "checkedMark";
    case Event::readChanges: return "readChanges";
    case Event::readWhole: return "readWhole";
    case Event::covered: return "covered";
    }
    return {};
}

std::optional<Event> syncDiagnosticsEventFromRawValue(std::string_view raw)
{
    return fromRawValue(allEvents, raw);
}

nlohmann::json encodeSyncDiagnosticsEntries(const std::vector<Entry>& entries)
{
    // Created as an array explicitly, because a default json value is null: an empty list must
    // become [] for decoding to accept it.
    nlohmann::json array = nlohmann::json::array();
    for (const Entry& entry : entries) array.push_back(encodeEntry(entry));
    return array;
}

std::optional<std::vector<Entry>> decodeSyncDiagnosticsEntries(const nlohmann::json& value)
{
    if (!value.is_array()) return std::nullopt;
    std::vector<Entry> entries;
    entries.reserve(value.size());
    for (const nlohmann::json& element : value) {
        auto entry = decodeEntry(element);
        if (!entry) return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// The language makes the first-call construction thread-safe, but the journal's own list has no
// lock, so its use stays on one thread.
SyncDiagnosticsJournal& SyncDiagnosticsJournal::shared()
{
    static SyncDiagnosticsJournal journal(AppPaths::syncDiagnosticsFile());
    return journal;
}

// load runs in the body because it may call now_, so the members must be ready by then. The clock
// must be callable; an empty std::function throws when called.
SyncDiagnosticsJournal::SyncDiagnosticsJournal(std::string file, Clock now)
    : file_(std::move(file)), now_(std::move(now)), queue_(queueLabel)
{
    load();
}

// queue_ is declared last and so is destroyed first. Its jobs own their file name and list, and
// need nothing else of the journal.
SyncDiagnosticsJournal::~SyncDiagnosticsJournal() = default;

void SyncDiagnosticsJournal::load()
{
    // A larger file is refused whole: its first MiB could never be a complete array anyway.
    auto bytes = PrivateFile::read(file_, maximumFileSize);
    if (!bytes || bytes->empty()) return;
    auto document = Json::parse(ByteView(bytes->data(), bytes->size()));
    if (!document) return;
    auto decoded = decodeSyncDiagnosticsEntries(*document);
    if (!decoded) return;
    entries_ = std::move(*decoded);
    // Trims memory only; expired entries stay in the file until the next record rewrites it.
    applyRetention(now_());
}

// Age goes first, so expired entries do not use up places in the count. The count then drops from
// the front, relying on append order and not on dates: of 1503 young entries the first 3 go.
void SyncDiagnosticsJournal::applyRetention(Date now)
{
    std::erase_if(entries_, [now](const Entry& entry) { return !isRetained(entry, now); });
    // Without this test a shorter list would put the end of the range before its beginning, which
    // is undefined behaviour.
    if (entries_.size() > maximumEntryCount) {
        entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(maximumEntryCount));
    }
}

void SyncDiagnosticsJournal::record(Component component, Event event, std::optional<AutomaticSyncTrigger> trigger,
                                    std::optional<UUID> roundID, std::optional<std::int64_t> count,
                                    std::optional<SyncErrorReport> error)
{
    // One clock reading dates the entry and sets the cut-off, so the new entry has age zero and
    // survives its own retention pass.
    const Date now = now_();
    Entry entry{now, component, event, trigger, roundID, count, std::nullopt, std::nullopt};
    if (error) {
        entry.errorCategory = std::string(rawValue(error->category));
        entry.errorCode = error->code;
    }
    entries_.push_back(std::move(entry));
    applyRetention(now);
    // Copied after trimming, so the file gets the same list as memory. The job captures the copy
    // and the file name, not this, and later calls cannot change what it writes.
    auto snapshot = std::make_shared<const std::vector<Entry>>(entries_);
    queue_.post([file = file_, snapshot] { writeEntries(file, *snapshot); });
}

std::string SyncDiagnosticsJournal::copyableSummary() const
{
    const Date now = now_();
    std::string summary;
    for (const Entry& entry : entries_) {
        // Filtered again because entries may have expired since the last record; being const, this
        // method skips them and leaves the list alone.
        if (!isRetained(entry, now)) continue;
        if (!summary.empty()) summary += '\n';
        summary += summaryLine(entry);
    }
    return summary;
}

void SyncDiagnosticsJournal::waitForQueuedWrites()
{
    // The queue is serial, so an empty job can finish only after those posted before it.
    queue_.sync([] {});
}

} // namespace Kelvary
