#pragma once

// A small local journal of what automatic sync did: which stage of which pass started, finished, was
// cancelled or failed, with which trigger, in which round, how many records a step handled and, for a failure,
// only a coarse category and an integer code. It never holds free text, so the plain-text summary the user
// copies from the settings window carries nothing of their data.
//
// The entries live in memory on the GUI thread and are mirrored to "Sync Diagnostics/events.json", a bare
// compact JSON array (dates as seconds since 2001-01-01), kept to 7 days and 1500 entries and never larger than
// 1 MiB. Every record rewrites the whole file on the journal's own serial queue, in call order, from a copy
// taken at the call. Every failure is silent: a file that cannot be read, is too large or does not decode
// gives an empty journal and is replaced at the next record; a write that fails leaves the old file, and the
// next write that lands carries the missed entries too.

#include "Kelvary/Models/Sync/Automatic/AutomaticSyncTrigger.h"
#include "Kelvary/Models/Sync/SyncErrorReport.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Threads/SerialQueue.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

class SyncDiagnosticsJournal {
public:
    enum class Component {
        coordinator,
        metadata,
        logs,
        snippets,
        bookmarks,
        persistence,
        lifecycle,
    };

    enum class Event {
        requested,
        queued,
        started,
        completed,
        incomplete,
        cancelled,
        retryScheduled,
        timedOut,
        accountUnavailable,
        vaultUnavailable,
        keyUnavailable,
        disabled,
        preparing,
        ready,
        blocked,
        downloading,
        downloaded,
        merging,
        uploading,
        pruning,
        saving,
        failed,
        // A pass went by this computer's clock: the cloud's reply had no usable `Date`, or one too far from this
        // computer's (the count is then how many seconds the cloud's was ahead).
        localClock,
        // How a pass's listing read its collection, with the documents the reads returned: only the collection's
        // change mark, which had not moved (the cheap check); the records changed since the mark it held; or the
        // whole collection (a first sync, a copy that knew nothing or could not follow, a deletion, the daily one).
        // The coordinator journals the heaviest of its passes' readings as the kind of the whole round, with
        // the documents all of them read.
        checkedMark,
        readChanges,
        readWhole,
        // A request that the running round already covers (it had not read anything yet, or nothing the
        // request stands for changed since it did), so that it asks for no further round.
        covered,
    };

    struct Entry {
        Date date;
        Component component = Component::coordinator;
        Event event = Event::requested;
        std::optional<AutomaticSyncTrigger> trigger;
        std::optional<UUID> roundID;
        std::optional<std::int64_t> count;
        // One of the four category words when this build wrote it; a hand-edited file may hold other text.
        std::optional<std::string> errorCategory;
        std::optional<std::int64_t> errorCode;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    using Clock = std::function<Date()>;

    static constexpr double retentionInterval = 604'800; // 7 days
    static constexpr std::size_t maximumEntryCount = 1500;
    static constexpr std::size_t maximumFileSize = 1'048'576;
    static constexpr const char* queueLabel = "tw.local.Corvane.sync-diagnostics";

    // The application's journal at AppPaths::syncDiagnosticsFile(), loaded on first use.
    static SyncDiagnosticsJournal& shared();

    // Loads the file at once, on the calling thread; never fails.
    explicit SyncDiagnosticsJournal(std::string file, Clock now = Date::now);
    // Lets the writes already queued finish.
    ~SyncDiagnosticsJournal();
    SyncDiagnosticsJournal(const SyncDiagnosticsJournal&) = delete;
    SyncDiagnosticsJournal& operator=(const SyncDiagnosticsJournal&) = delete;

    // Appends one entry dated now, applies retention and queues a write of the whole list.
    void record(Component component, Event event, std::optional<AutomaticSyncTrigger> trigger = std::nullopt,
                std::optional<UUID> roundID = std::nullopt, std::optional<std::int64_t> count = std::nullopt,
                std::optional<SyncErrorReport> error = std::nullopt);

    // One line per entry of the last 7 days, oldest first, joined by line feeds (none after the last):
    // "2024-05-01T12:34:56Z coordinator started trigger=launch round=<UUID> count=- error=-:-".
    std::string copyableSummary() const;

    // Oldest first.
    const std::vector<Entry>& entries() const { return entries_; }
    const std::string& file() const { return file_; }

    // Blocks until every write queued so far has finished.
    void waitForQueuedWrites();

private:
    void load();
    // Keeps the entries strictly younger than 7 days at `now`, then the newest 1500 of them.
    void applyRetention(Date now);

    std::string file_;
    Clock now_;
    std::vector<Entry> entries_;
    SerialQueue queue_;
};

std::string_view rawValue(SyncDiagnosticsJournal::Component component);
std::optional<SyncDiagnosticsJournal::Component> syncDiagnosticsComponentFromRawValue(std::string_view raw);
std::string_view rawValue(SyncDiagnosticsJournal::Event event);
std::optional<SyncDiagnosticsJournal::Event> syncDiagnosticsEventFromRawValue(std::string_view raw);

// The file's form of the entries: a JSON array of objects whose absent values leave their key out.
nlohmann::json encodeSyncDiagnosticsEntries(const std::vector<SyncDiagnosticsJournal::Entry>& entries);
// Nothing unless every element decodes: a missing or null "date", "component" or "event", or a name outside
// its table, refuses the whole array. A null optional value reads as absent.
std::optional<std::vector<SyncDiagnosticsJournal::Entry>> decodeSyncDiagnosticsEntries(const nlohmann::json& value);

} // namespace Kelvary
