#pragma once

// What three computers of one account must end up with, worked out from the sync rules alone and not from the
// code: each computer's library, its agreement with the cloud (baselines, partition entries) and the cloud's
// records, moved one pass at a time by the same rules the passes follow. Rounds run one computer after another,
// so every decision is a function of the model's state. Values carry no dates and no crypto: a record is its
// content and its revision; a computer's baseline remembers the content and the revision it agreed on.
//
// Host and group pass: the three-way table of local value, baseline entry and cloud record; a conflict stops
// the whole pass (every conflict here is recent, the rounds being seconds apart by the cloud's clock) until the
// user's confirmation, then this computer's content (or its deletion) becomes the next revision. Password step:
// the same three ways per host, tombstones and records of hosts that are gone dropped from the baseline, the
// records of hosts that are gone tombstoned, this computer winning a confirmed conflict. Snippets and bookmarks:
// the partition merge, whose conflicts keep the losing side as a copy for review, then every pending change
// uploaded at the next revision. Connection logs: every finished record reaches every computer.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace SyncConvergence {

enum class Outcome { completed, waiting };

inline const char* name(Outcome outcome) { return outcome == Outcome::completed ? "completed" : "waiting"; }

// A host (its name, notes and last change) or a group (its name and creation); the dates as hosts.json keeps
// them, taken from the computer where the edit was made, since the host store dates every save itself.
struct LibraryValue {
    bool group = false;
    std::string name;
    std::string notes;
    std::string date;
    friend bool operator==(const LibraryValue&, const LibraryValue&) = default;
};

struct LibraryRecord {
    std::optional<LibraryValue> value; // none: a deletion marker
    std::uint64_t revision = 0;
};

struct Agreed {
    LibraryValue value;
    std::uint64_t revision = 0;
};

struct PasswordRecord {
    std::optional<std::string> value; // none: a tombstone
    std::uint64_t revision = 0;
};

struct AgreedPassword {
    std::string value;
    std::uint64_t revision = 0;
};

// A snippet (title, command) or a bookmark (title, path).
struct Item {
    std::string title;
    std::string content;
    friend bool operator==(const Item&, const Item&) = default;
};

struct ItemRecord {
    std::string id;
    std::optional<Item> value;
    std::uint64_t revision = 0;
};

struct ItemEntry {
    std::string id;
    std::optional<Item> value;
    std::optional<Item> baseline;
    std::uint64_t revision = 0;
    bool review = false;
};

struct ComputerModel {
    std::map<std::string, LibraryValue> library;
    std::map<std::string, Agreed> baseline;
    std::map<std::string, std::string> passwords;
    std::map<std::string, AgreedPassword> passwordBaseline;
    std::vector<ItemEntry> snippets;
    std::vector<ItemEntry> bookmarks;
    std::set<std::string> logs;
};

struct CloudModel {
    std::map<std::string, LibraryRecord> library;
    std::map<std::string, PasswordRecord> passwords;
    std::vector<ItemRecord> snippets;
    std::vector<ItemRecord> bookmarks;
    std::set<std::string> logs;
};

enum class ItemKind { snippet, bookmark };

struct RoundOutcomes {
    Outcome metadata = Outcome::completed;
    Outcome snippets = Outcome::completed;
    Outcome bookmarks = Outcome::completed;
};

class Model {
public:
    explicit Model(std::size_t computers) : computers_(computers) {}

    ComputerModel& computer(std::size_t index) { return computers_.at(index); }
    const ComputerModel& computer(std::size_t index) const { return computers_.at(index); }
    const CloudModel& cloud() const { return cloud_; }
    // Where the rules found a state they cannot hold (a record the cloud lost, say); empty while sound.
    const std::vector<std::string>& faults() const { return faults_; }

    // One round of the four passes on one computer; `confirmed` is the round the user's "更新並同步" started.
    RoundOutcomes round(std::size_t index, bool confirmed)
    {
        ComputerModel& computer = computers_.at(index);
        RoundOutcomes outcomes;
        outcomes.metadata = metadataPass(computer, confirmed);
        outcomes.snippets = itemPass(computer.snippets, cloud_.snippets, ItemKind::snippet);
        outcomes.bookmarks = itemPass(computer.bookmarks, cloud_.bookmarks, ItemKind::bookmark);
        computer.logs.insert(cloud_.logs.begin(), cloud_.logs.end());
        cloud_.logs.insert(computer.logs.begin(), computer.logs.end());
        return outcomes;
    }

    // The user keeps every copy under review: a snippet copy stays where it is as an ordinary snippet, a
    // bookmark copy becomes a new bookmark of its own (a fresh identifier).
    void keepCopies(std::size_t index)
    {
        ComputerModel& computer = computers_.at(index);
        for (ItemEntry& entry : computer.snippets) {
            if (entry.review && entry.value) entry.review = false;
        }
        std::vector<ItemEntry> kept;
        for (auto entry = computer.bookmarks.begin(); entry != computer.bookmarks.end();) {
            if (entry->review && entry->value) {
                kept.push_back({"kept:" + entry->id, entry->value, std::nullopt, 0, false});
                entry = computer.bookmarks.erase(entry);
            } else {
                ++entry;
            }
        }
        computer.bookmarks.insert(computer.bookmarks.end(), kept.begin(), kept.end());
    }

    // The identifier the model gives a conflict copy: its content and base revision decide it, as they decide
    // the real one, so two computers meeting the same conflict make the same copy.
    static std::string copyID(const std::string& sourceID, std::uint64_t baseRevision, const Item& source)
    {
        return "copy(" + sourceID + "," + std::to_string(baseRevision) + "," + source.title + "," + source.content + ")";
    }
    static bool isModelCopy(const std::string& id) { return id.starts_with("copy(") || id.starts_with("kept:"); }

private:
    enum class Disposition { nothing, uploadCreate, uploadUpdate, download, remoteDeletion, localDeletion, conflict };

    Outcome metadataPass(ComputerModel& computer, bool confirmed)
    {
        std::set<std::string> ids;
        for (const auto& [id, value] : computer.library) ids.insert(id);
        for (const auto& [id, record] : cloud_.library) ids.insert(id);
        for (const auto& [id, entry] : computer.baseline) ids.insert(id);
        std::map<std::string, Disposition> plan;
        bool conflicts = false;
        for (const std::string& id : ids) {
            const auto local = computer.library.find(id);
            const auto remote = cloud_.library.find(id);
            const auto agreed = computer.baseline.find(id);
            const bool hasLocal = local != computer.library.end();
            const bool hasRemote = remote != cloud_.library.end();
            const bool live = hasRemote && remote->second.value.has_value();
            Disposition disposition = Disposition::nothing;
            if (agreed == computer.baseline.end()) {
                if (!hasLocal && live) disposition = Disposition::download;
                else if (hasLocal && !hasRemote) disposition = Disposition::uploadCreate;
                else if (hasLocal && hasRemote) disposition = Disposition::conflict;
            } else {
                const bool remoteChanged = !hasRemote || remote->second.revision != agreed->second.revision;
                const bool localChanged = !hasLocal || !(local->second == agreed->second.value);
                if (!hasRemote) {
                    faults_.push_back("the cloud lost the record " + id + " a baseline agreed on");
                    continue;
                }
                if (!hasLocal) {
                    if (!live) disposition = Disposition::remoteDeletion;
                    else disposition = remoteChanged ? Disposition::conflict : Disposition::localDeletion;
                } else if (!remoteChanged) {
                    disposition = localChanged ? Disposition::uploadUpdate : Disposition::nothing;
                } else if (!localChanged) {
                    disposition = live ? Disposition::download : Disposition::remoteDeletion;
                } else if (live && agreed->second.revision < remote->second.revision
                           && *remote->second.value == local->second) {
                    // Both sides hold the same content: only the baseline moves.
                    computer.baseline[id] = {local->second, remote->second.revision};
                    continue;
                } else {
                    disposition = Disposition::conflict;
                }
            }
            conflicts = conflicts || disposition == Disposition::conflict;
            plan[id] = disposition;
        }
        if (conflicts && !confirmed) return Outcome::waiting;

        for (const auto& [id, disposition] : plan) {
            const auto local = computer.library.find(id);
            const bool hasLocal = local != computer.library.end();
            const std::uint64_t next = cloud_.library.contains(id) ? cloud_.library[id].revision + 1 : 1;
            switch (disposition) {
            case Disposition::nothing: break;
            case Disposition::uploadCreate:
            case Disposition::uploadUpdate:
            case Disposition::localDeletion:
            case Disposition::conflict:
                if (hasLocal) {
                    cloud_.library[id] = {local->second, next};
                    computer.baseline[id] = {local->second, next};
                } else {
                    cloud_.library[id] = {std::nullopt, next};
                    computer.baseline.erase(id);
                }
                break;
            case Disposition::download:
                computer.library[id] = *cloud_.library[id].value;
                computer.baseline[id] = {*cloud_.library[id].value, cloud_.library[id].revision};
                break;
            case Disposition::remoteDeletion:
                computer.library.erase(id);
                // The host store forgets the saved password of every host a merge removed.
                computer.passwords.erase(id);
                computer.baseline.erase(id);
                break;
            }
        }
        return passwordStep(computer, confirmed);
    }

    Outcome passwordStep(ComputerModel& computer, bool confirmed)
    {
        std::set<std::string> hosts;
        for (const auto& [id, value] : computer.library) {
            if (!value.group) hosts.insert(id);
        }
        std::set<std::string> stale;
        std::set<std::string> orphans;
        std::map<std::string, PasswordRecord> remote;
        for (const auto& [id, record] : cloud_.passwords) {
            if (!record.value) {
                stale.insert(id);
            } else if (!hosts.contains(id)) {
                stale.insert(id);
                orphans.insert(id);
            } else {
                remote[id] = record;
            }
        }
        std::map<std::string, AgreedPassword> baseline = computer.passwordBaseline;
        for (const std::string& id : stale) baseline.erase(id);
        std::map<std::string, std::string> local;
        for (const auto& [id, value] : computer.passwords) {
            if (hosts.contains(id)) local[id] = value;
        }
        std::set<std::string> ids;
        for (const auto& [id, value] : local) ids.insert(id);
        for (const auto& [id, record] : remote) ids.insert(id);
        for (const auto& [id, entry] : baseline) ids.insert(id);

        std::vector<std::string> downloads, refreshes, uploads, conflicts;
        for (const std::string& id : ids) {
            const auto l = local.find(id);
            const auto r = remote.find(id);
            const auto b = baseline.find(id);
            const bool hasL = l != local.end(), hasR = r != remote.end(), hasB = b != baseline.end();
            if (!hasR && hasB) {
                faults_.push_back("the cloud lost the password record of " + id);
                return Outcome::completed;
            }
            if (hasL && !hasR) {
                uploads.push_back(id);
            } else if (!hasL && hasR) {
                downloads.push_back(id);
            } else if (hasL && hasR && !hasB) {
                (l->second == *r->second.value ? refreshes : conflicts).push_back(id);
            } else if (hasL && hasR) {
                const bool localChanged = l->second != b->second.value;
                const bool remoteChanged = r->second.revision != b->second.revision;
                if (remoteChanged && !localChanged) downloads.push_back(id);
                else if (localChanged && !remoteChanged) uploads.push_back(id);
                else if (localChanged && remoteChanged) (l->second == *r->second.value ? refreshes : conflicts).push_back(id);
            }
        }
        if (!conflicts.empty() && !confirmed) return Outcome::waiting;

        for (const std::string& id : downloads) {
            computer.passwords[id] = *remote[id].value;
            baseline[id] = {*remote[id].value, remote[id].revision};
        }
        for (const std::string& id : refreshes) baseline[id] = {local[id], remote[id].revision};
        uploads.insert(uploads.end(), conflicts.begin(), conflicts.end());
        for (const std::string& id : uploads) {
            const std::uint64_t next = cloud_.passwords.contains(id) ? cloud_.passwords[id].revision + 1 : 1;
            cloud_.passwords[id] = {local[id], next};
            baseline[id] = {local[id], next};
        }
        for (const std::string& id : orphans) cloud_.passwords[id] = {std::nullopt, cloud_.passwords[id].revision + 1};
        computer.passwordBaseline = std::move(baseline);
        return Outcome::completed;
    }

    static Item copyOf(const Item& source, ItemKind kind)
    {
        // A bookmark's copy keeps its title; a snippet's is marked as a copy.
        return kind == ItemKind::bookmark ? source : Item{source.title + "（衝突副本）", source.content};
    }

    Outcome itemPass(std::vector<ItemEntry>& entries, std::vector<ItemRecord>& cloud, ItemKind kind)
    {
        // The merge of the listing, record by record in listing order.
        for (const ItemRecord& record : cloud) {
            auto entry = std::find_if(entries.begin(), entries.end(),
                                      [&](const ItemEntry& each) { return each.id == record.id; });
            if (entry == entries.end()) {
                entries.push_back({record.id, record.value, record.value, record.revision, false});
                continue;
            }
            if (entry->value == record.value) {
                entry->baseline = record.value;
                entry->revision = record.revision;
                entry->review = false;
            } else if (entry->revision != 0 && entry->baseline == record.value) {
                entry->revision = record.revision;
            } else if (entry->revision != 0 && entry->value == entry->baseline) {
                entry->value = record.value;
                entry->baseline = record.value;
                entry->revision = record.revision;
            } else {
                const Item source = entry->value ? *entry->value : *record.value;
                const std::string id = copyID(entry->id, entry->revision, source);
                const Item copy = copyOf(source, kind);
                const bool localGone = !entry->value;
                const bool remoteGone = !record.value;
                entry->value = localGone || remoteGone ? std::nullopt : record.value;
                entry->baseline = record.value;
                entry->revision = record.revision;
                const auto existing = std::find_if(entries.begin(), entries.end(),
                                                   [&](const ItemEntry& each) { return each.id == id; });
                if (existing == entries.end()) {
                    entries.push_back({id, copy, std::nullopt, 0, true});
                } else if (existing->value != copy) {
                    faults_.push_back("a conflict copy's identifier is taken by other content: " + id);
                }
            }
        }
        if (kind == ItemKind::bookmark) {
            // Two live bookmarks of one folder would be coalesced; every bookmark here names a folder of its own.
            std::set<std::string> folders;
            for (const ItemEntry& entry : entries) {
                if (entry.value && !entry.review && !folders.insert(entry.value->content).second) {
                    faults_.push_back("two bookmarks of the folder " + entry.value->content);
                }
            }
        }
        // Every pending change goes up at the next revision.
        for (ItemEntry& entry : entries) {
            if (entry.review || entry.value == entry.baseline) continue;
            const auto record = std::find_if(cloud.begin(), cloud.end(),
                                             [&](const ItemRecord& each) { return each.id == entry.id; });
            const std::uint64_t next = entry.revision + 1;
            if (record == cloud.end()) cloud.push_back({entry.id, entry.value, next});
            else *record = {entry.id, entry.value, next};
            entry.baseline = entry.value;
            entry.revision = next;
        }
        for (const ItemEntry& entry : entries) {
            if (entry.review) return Outcome::waiting;
        }
        return Outcome::completed;
    }

    std::vector<ComputerModel> computers_;
    CloudModel cloud_;
    std::vector<std::string> faults_;
};

} // namespace SyncConvergence
