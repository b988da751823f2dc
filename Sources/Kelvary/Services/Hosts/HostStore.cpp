/*
 * Reads the host inventory into memory, repairs and sorts it, and writes it back as one JSON
 * document. Construction claims the root folder, loads the inventory and then the connection
 * recency; a failed claim or an unreadable file records a refusal, which makes persist fail
 * instead of replacing the file. Saving and deleting assign new values, persist them, and put the
 * old ones back when the write fails. A batch around each operation remembers the values it found,
 * and publishBatch compares them with the final ones to decide which signals go out.
 */
#include "Kelvary/Services/Hosts/HostStore.h"

#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Common/AppPaths.h"

#include <QtGlobal>

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace Kelvary {

namespace {

// Far above any real inventory (a host takes well under a kilobyte); a larger file is refused unread.
constexpr std::size_t maximumInventoryBytes = 64 * 1024 * 1024;

std::string hostsFilePath()
{
    return AppPaths::pathInRoot(AppPaths::hostsFileName);
}

// Ends every refusal that load reports. It asks for a reopen because the inventory is loaded from
// the constructor, so repairing the file alone does not bring its contents into a running store.
std::string refusalSuffix()
{
    return " 為避免覆蓋其中的資料，在修復或移走這個檔案並重新開啟 Corvane 之前，主機與群組的變更不會儲存。";
}

} // namespace

// Reports text that could not be encoded in the same form as a failed write, so callers pass on
// one kind of error. No system call has failed here, so the code is set by hand.
FileError HostStore::inventoryEncodingError(const std::string& path)
{
    FileError error;
    error.kind = FileError::Kind::failed;
    error.code = EILSEQ;
    error.operation = "寫入";
    error.path = path;
    return error;
}

HostStore::HostStore(HostPasswordStoring& passwords, QObject* parent)
    : QObject(parent),
      passwords_(passwords),
      connectionRecencyFilePath_(AppPaths::pathInRoot(AppPaths::connectionRecencyFileName))
{
    PublicationBatch batch(*this);
    // The claim has to come before load, which may itself back up and rewrite the file.
    auto claimed = AppPaths::claimRoot();
    if (!claimed) {
        // Without the root (or with another instance on it) the inventory was not read, so it must not be written.
        const std::string description = claimed.error().description();
        refuseWrites(description);
        setLastError(description);
        return;
    }
    // No refuseWrites is needed here: load records a refusal itself wherever the file must not be
    // replaced.
    if (auto loaded = load(); !loaded) {
        setLastError(loaded.error().localizedDescription());
        return;
    }
    // Recency is secondary to the inventory: when it cannot be loaded the store starts with an
    // empty index and logs the cause, leaving lastError alone.
    if (auto recency = loadConnectionRecency(); !recency) {
        setConnectionRecency(HostConnectionRecencyIndex());
        qWarning("Corvane host connection recency load failed: %s", recency.error().localizedDescription().c_str());
    }
}

HostStore::~HostStore() = default;

HostStore::PublicationBatch::PublicationBatch(HostStore& store) : store_(store)
{
    ++store_.batchDepth_;
}

// Runs on every way out of an operation, early returns included. Operations declare their batch
// first, so it ends after any rollback and observers see only the final state. An inner batch
// merely lowers the depth.
HostStore::PublicationBatch::~PublicationBatch()
{
    if (--store_.batchDepth_ == 0) store_.publishBatch();
}

// Every published property changes through here. Outside a batch an equal value is dropped and a
// different one is signalled at once; inside a batch the field is replaced without comparison and
// the signal is left to publishBatch.
template <typename T>
void HostStore::assign(T& field, std::optional<T>& before, T value, void (HostStore::*changed)())
{
    if (batchDepth_ > 0) {
        // Only the first assignment is remembered. If a value goes from A to B and back to A, the
        // A kept here equals the final field and no signal is sent.
        if (!before) before = field;
        field = std::move(value);
        return;
    }
    if (value == field) return;
    field = std::move(value);
    (this->*changed)();
}

void HostStore::publishBatch()
{
    // Taken out first: an observer may start the next operation, and with it a batch of its own.
    ValuesBeforeBatch before = std::exchange(beforeBatch_, ValuesBeforeBatch());
    if (before.groups && *before.groups != groups_) emit groupsChanged();
    if (before.hosts && *before.hosts != hosts_) emit hostsChanged();
    if (before.connectionRecency && *before.connectionRecency != connectionRecency_) emit connectionRecencyChanged();
    // Two optionals are nested here: the outer one says whether the batch assigned the selection
    // at all, the inner one whether a host was selected before.
    if (before.selectedHostID && *before.selectedHostID != selectedHostID_) emit selectedHostIDChanged();
    if (before.lastError && *before.lastError != lastError_) emit lastErrorChanged();
    if (before.lastNotice && *before.lastNotice != lastNotice_) emit lastNoticeChanged();
}

void HostStore::setHosts(std::vector<HostProfile> hosts)
{
    // Memory holds what the file holds, so nothing about a value changes when it is read back after a restart.
    for (HostProfile& host : hosts) host = storedInInventory(std::move(host));
    // Compared after the conversion above and before the move below, so a difference that storage
    // would not keep does not count as a change.
    if (hosts != hosts_) ++inventoryChangeCount_;
    // Counts equal assignments too. That errs on the side of caution: a moved count only means
    // that a backup is written out whole instead of being linked to the file.
    ++inventoryAssignments_;
    assign(hosts_, beforeBatch_.hosts, std::move(hosts), &HostStore::hostsChanged);
}

void HostStore::setGroups(std::vector<HostGroup> groups)
{
    for (HostGroup& group : groups) group = storedInInventory(std::move(group));
    if (groups != groups_) ++inventoryChangeCount_;
    ++inventoryAssignments_;
    assign(groups_, beforeBatch_.groups, std::move(groups), &HostStore::groupsChanged);
}

void HostStore::setConnectionRecency(HostConnectionRecencyIndex index)
{
    assign(connectionRecency_, beforeBatch_.connectionRecency, std::move(index), &HostStore::connectionRecencyChanged);
}

void HostStore::setSelectedHostID(std::optional<UUID> id)
{
    assign(selectedHostID_, beforeBatch_.selectedHostID, std::move(id), &HostStore::selectedHostIDChanged);
}

void HostStore::setLastError(std::optional<std::string> error)
{
    assign(lastError_, beforeBatch_.lastError, std::move(error), &HostStore::lastErrorChanged);
}

void HostStore::clearLastNotice()
{
    setLastNotice(std::nullopt);
}

void HostStore::setLastNotice(std::optional<std::string> notice)
{
    assign(lastNotice_, beforeBatch_.lastNotice, std::move(notice), &HostStore::lastNoticeChanged);
}

// Sets the text that ensureWritable turns into an error. The inventory in memory stays as it is
// and can still be shown.
void HostStore::refuseWrites(std::string description)
{
    writeRefusal_ = std::move(description);
}

Result<void, HostStoreError> HostStore::ensureWritable() const
{
    if (writeRefusal_) return fail(InventoryWriteRefusal{*writeRefusal_});
    return {};
}

std::unordered_set<UUID> HostStore::groupIDs() const
{
    std::unordered_set<UUID> ids;
    for (const auto& group : groups_) ids.insert(group.id);
    return ids;
}

std::unordered_set<UUID> HostStore::hostIDs() const
{
    std::unordered_set<UUID> ids;
    for (const auto& host : hosts_) ids.insert(host.id);
    return ids;
}

// Tries the versioned document first and the older bare host array second. A missing file is an
// empty inventory, and nothing is written for it. Older forms are backed up, then rewritten in the
// current one.
Result<void, HostStoreError> HostStore::load()
{
    const std::string path = hostsFilePath();
    if (!PrivateFile::exists(path)) return {};

    // Records the refusal and returns the same text as the error, so lastError and writeRefusal
    // agree.
    auto refuse = [&](const std::string& cause) -> Result<void, HostStoreError> {
        std::string description = cause + refusalSuffix();
        refuseWrites(description);
        return fail(InventoryWriteRefusal{std::move(description)});
    };

    auto bytes = PrivateFile::read(path, maximumInventoryBytes);
    if (!bytes) return refuse(bytes.error().description());
    auto parsed = Json::parse(ByteView(bytes.value()));
    if (!parsed) return refuse("主機清單「" + path + "」不是有效的 JSON。");

    auto document = decodeInventoryDocument(*parsed);
    if (document.ok()) {
        // Read before the groups and hosts are moved out of the document.
        const std::int64_t version = document.value().schemaVersion;
        setGroups(std::move(document.value().groups));
        setHosts(std::move(document.value().hosts));
        // References are repaired before sorting, because the sort order is built from group
        // paths, which follow the parent links.
        sanitizeReferences();
        sortInventory();
        // A newer version's file is shown as far as this version understands it, but never rewritten: that
        // would drop whatever the newer version added.
        if (version > InventoryDocument::currentSchemaVersion)
            return refuse("主機清單「" + path + "」由較新版本的 Corvane 寫入（格式版本 " + std::to_string(version)
                          + "），這個版本只能顯示其中的主機與群組。");
        // A file already in the hierarchical form is not written back at load; repairs and sorting
        // stay in memory until the next persist.
        if (version > InventoryDocument::lastPreHierarchySchemaVersion) return {};
        // The backup has to come first, since persist replaces the only copy of the old form. If
        // it fails, load returns with the file untouched.
        if (auto backedUp = backupPreHierarchyInventoryIfNeeded(); !backedUp) return backedUp;
        return persist();
    }

    auto legacy = decodeLegacyHostArray(*parsed);
    if (!legacy.ok()) {
        // The error of the form the file looks like is the one that helps whoever repairs it.
        const DecodingError& error = parsed->is_array() ? legacy.error() : document.error();
        return refuse("主機清單「" + path + "」的內容無法讀取：" + error.localizedDescription());
    }
    InventoryDocument migrated = InventoryDocument::migrating(std::move(legacy.value()));
    setGroups(std::move(migrated.groups));
    setHosts(std::move(migrated.hosts));
    if (auto backedUp = backupLegacyInventoryIfNeeded(); !backedUp) return backedUp;
    sortInventory();
    return persist();
}

// Clears references that lead nowhere: a parent that is missing or is the group itself, a parent
// chain that loops, and a host's unknown group. Groups and hosts are kept; they only move to the
// top level or become ungrouped.
void HostStore::sanitizeReferences()
{
    const std::unordered_set<UUID> ids = groupIDs();
    std::vector<HostGroup> groups = groups_;
    for (auto& group : groups) {
        if (group.parentID && (!ids.contains(*group.parentID) || *group.parentID == group.id)) group.parentID.reset();
    }
    // The first group of an identifier stands for it; looked up by identifier, since a walk up a deep chain
    // asks for every ancestor. A walk that ended without a loop settles every group it passed: a later walk
    // that reaches one of them ends without a loop too, so it can stop there. Only a walk from the first group
    // of its identifier may stop early: from a later one, meeting its own identifier above is a loop.
    std::unordered_map<UUID, std::size_t> firstGroup;
    firstGroup.reserve(groups.size());
    // emplace ignores an identifier that is already present, which is what keeps the first group
    // of each.
    for (std::size_t index = 0; index < groups.size(); ++index) firstGroup.emplace(groups[index].id, index);
    std::unordered_set<UUID> settled;
    std::vector<UUID> walked;
    for (std::size_t index = 0; index < groups.size(); ++index) {
        HostGroup& group = groups[index];
        const bool first = firstGroup.at(group.id) == index;
        std::unordered_set<UUID> visited{group.id};
        walked.clear();
        bool looped = false;
        std::optional<UUID> current = group.parentID;
        while (current) {
            if (first && settled.contains(*current)) break;
            const auto parent = firstGroup.find(*current);
            if (parent == firstGroup.end()) break;
            // Take A under B, B under A. The walk from A visits B, meets A again and clears A's
            // parent. The walk from B then finds A settled and stops, so B stays under A. A group
            // outside the loop whose chain leads into it is detached as well if its walk comes
            // first.
            if (!visited.insert(*current).second) {
                group.parentID.reset();
                looped = true;
                break;
            }
            walked.push_back(*current);
            current = groups[parent->second].parentID;
        }
        // After a loop the groups passed are not settled, since they may still be part of it; each
        // gets its own walk.
        if (!looped) settled.insert(walked.begin(), walked.end());
        // Holds after a loop too: the group's parent has just been cleared, so a chain reaching it
        // ends there.
        if (first) settled.insert(group.id);
    }
    std::vector<HostProfile> hosts = hosts_;
    for (auto& host : hosts) {
        if (host.groupID && !ids.contains(*host.groupID)) host.groupID.reset();
    }
    setGroups(std::move(groups));
    setHosts(std::move(hosts));
}

// Orders groups by full path, and hosts by their group's path and then by name. Keys are computed
// once up front, so comparisons do not repeat the localized work. Both sorts are stable, so
// entries with equal keys keep their order.
void HostStore::sortInventory()
{
    std::unordered_map<UUID, std::string> pathKeys;
    for (const auto& [id, path] : groupPathsByID()) pathKeys.emplace(id, localizedStandardSortKey(path));
    const std::string ungroupedKey = localizedStandardSortKey("");

    std::vector<HostGroup> groups = groups_;
    std::stable_sort(groups.begin(), groups.end(), [&](const HostGroup& lhs, const HostGroup& rhs) {
        // at throws for an unknown identifier, so groupPathsByID must have an entry for every
        // group.
        return pathKeys.at(lhs.id) < pathKeys.at(rhs.id);
    });

    struct Keyed {
        std::string pathKey;
        std::string nameKey;
        HostProfile host;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(hosts_.size());
    for (const auto& host : hosts_) {
        const std::string* pathKey = &ungroupedKey;
        if (host.groupID) {
            if (auto found = pathKeys.find(*host.groupID); found != pathKeys.end()) pathKey = &found->second;
        }
        // A blank name sorts by hostname: a host named "  " at db1 takes its place as "db1".
        const std::string name = trimmed(host.name);
        keyed.push_back({*pathKey, localizedStandardSortKey(name.empty() ? host.hostname : name), host});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& lhs, const Keyed& rhs) {
        if (lhs.pathKey != rhs.pathKey) return lhs.pathKey < rhs.pathKey;
        return lhs.nameKey < rhs.nameKey;
    });
    std::vector<HostProfile> hosts;
    hosts.reserve(keyed.size());
    for (auto& entry : keyed) hosts.push_back(std::move(entry.host));

    setGroups(std::move(groups));
    setHosts(std::move(hosts));
}

// Writes the inventory in memory to hosts.json and records the digest and identity of the result,
// which later calls and the sync backup rely on. It does not undo anything on failure; that is
// left to the caller.
Result<void, HostStoreError> HostStore::persist()
{
    if (auto writable = ensureWritable(); !writable) return writable;
    const std::string path = hostsFilePath();
    InventoryDocument document{InventoryDocument::currentSchemaVersion, groups_, hosts_};
    const auto text = Json::pretty(encodeJSON(document));
    if (!text) return fail(inventoryEncodingError(path));
    std::string digest = Crypto::sha256Hex(byteView(*text));
    // The file this store last wrote, still holding these very bytes, is not written again.
    if (writtenInventory_ && digest == writtenInventoryDigest_) {
        // A matching digest only shows that memory is unchanged since the last write. The identity
        // and a fresh read show that the file on disk is unchanged too.
        const auto identity = PrivateFile::identity(path);
        if (identity && *identity == *writtenInventory_) {
            const auto held = PrivateFile::read(path, static_cast<std::size_t>(identity->size));
            if (held && Crypto::sha256Hex(ByteView(held->data(), held->size())) == digest) {
                // The skipped write still counts: the file matches the assignments made so far, so
                // a later backup can link to it.
                writtenAssignments_ = inventoryAssignments_;
                return {};
            }
        }
    }
    // Forgotten before the attempt, so that after a failed write the old identity cannot vouch for
    // the file.
    writtenInventory_.reset();
    if (auto written = PrivateFile::write(path, byteView(*text)); !written) return fail(written.error());
    // Without a readable identity the next backup is written out whole.
    if (auto identity = PrivateFile::identity(path)) {
        writtenInventory_ = *identity;
        writtenInventoryDigest_ = std::move(digest);
        writtenInventoryPath_ = path;
    }
    writtenAssignments_ = inventoryAssignments_;
    return {};
}

Result<void, HostStoreError> HostStore::backUpOnce(std::string_view backupName)
{
    const std::string backup = AppPaths::pathInRoot(backupName);
    if (PrivateFile::exists(backup)) return {};
    // The copy is a new private file: a backup is never written over, and never readable by others.
    auto copied = PrivateFile::copy(hostsFilePath(), backup, maximumInventoryBytes, PrivateFile::Existing::keep);
    // A backup that appeared between the check and the copy counts as done, just like one found by
    // the check.
    if (!copied && copied.error().kind != FileError::Kind::alreadyExists) return fail(copied.error());
    return {};
}

Result<void, HostStoreError> HostStore::backupLegacyInventoryIfNeeded()
{
    return backUpOnce(AppPaths::legacyHostsBackupFileName);
}

Result<void, HostStoreError> HostStore::backupPreHierarchyInventoryIfNeeded()
{
    return backUpOnce(AppPaths::preHierarchyHostsBackupFileName);
}

// Adds the host, or replaces the one with the same identifier, and selects it once the file is
// written. An unknown group is dropped rather than refused. A null or empty password leaves the
// saved one alone.
Result<void, HostStoreError> HostStore::save(const HostProfile& profile, const SecretBytes* password)
{
    PublicationBatch batch(*this);
    if (auto writable = ensureWritable(); !writable) return writable;
    auto validated = profile.validated();
    if (!validated.ok()) return fail(validated.error());
    HostProfile host = std::move(validated.value());
    if (host.groupID && !groupIDs().contains(*host.groupID)) host.groupID.reset();

    if (password != nullptr && !password->empty()) {
        if (host.username.empty()) return fail(HostValidationError::invalidUsername());
        // Saved before the inventory is touched, so a keyring failure leaves hosts and file as
        // they were.
        if (auto saved = passwords_.savePassword(*password, host.id); !saved)
            return fail(PasswordStoreFailure{saved.error()});
    }

    const std::vector<HostProfile> previous = hosts_;
    std::vector<HostProfile> hosts = hosts_;
    auto existing = std::find_if(hosts.begin(), hosts.end(), [&](const HostProfile& item) { return item.id == host.id; });
    if (existing != hosts.end())
        *existing = host;
    else
        hosts.push_back(host);
    // A new host can simply go at the end of the list, since the sort that follows decides its
    // place.
    setHosts(std::move(hosts));
    sortInventory();
    if (auto written = persist(); !written) {
        setHosts(previous);
        return written;
    }
    setSelectedHostID(host.id);
    return {};
}

// Goes by the profile's identifier alone. The file is written first; recency and password are
// removed only after that, so a failed write can be undone by restoring the hosts and the
// selection.
Result<void, HostStoreError> HostStore::deleteHost(const HostProfile& profile)
{
    PublicationBatch batch(*this);
    const UUID id = profile.id;
    const std::vector<HostProfile> previousHosts = hosts_;
    const std::optional<UUID> previousSelection = selectedHostID_;

    std::vector<HostProfile> hosts = hosts_;
    std::erase_if(hosts, [&](const HostProfile& host) { return host.id == id; });
    setHosts(std::move(hosts));
    if (selectedHostID_ == id) setSelectedHostID(std::nullopt);
    if (auto written = persist(); !written) {
        setHosts(previousHosts);
        if (selectedHostID_ != previousSelection) setSelectedHostID(previousSelection);
        return written;
    }

    removeConnectionRecency(id);
    auto deleted = passwords_.deletePassword(id);
    if (!deleted) {
        // The host is already gone from the file, so a password left behind is a notice and the
        // call still succeeds. The text gives the host's identifier as the account to look for
        // when removing it by hand.
        setLastNotice("主機已刪除，但其舊密碼無法自動從系統金鑰圈移除。請在「系統金鑰圈存取」搜尋服務名稱 "
                      "tw.local.Kelvary.host-password，並移除帳號 "
                      + id.uuidString() + "。原因：" + deleted.error());
    }
    return {};
}

} // namespace Kelvary
