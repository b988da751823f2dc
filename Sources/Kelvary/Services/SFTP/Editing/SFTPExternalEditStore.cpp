/*
 * Keeps the in-memory list of edit works in step with a folder per work on disk. Construction
 * resolves the root and loads the saved records; a work that was neither stopped nor in clean-up
 * comes back paused, because its connection and runtime existed only in the earlier process. After
 * that, createWork writes a first record, lists the work and binds a runtime, while update changes
 * a listed work and rewrites its record. Lookups of works hand out copies, whereas runtime() lends
 * a pointer to an object that runtime_ still owns.
 */
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditHostTrust.h"

namespace Kelvary {

namespace {

// Purely lexical, so the path need not exist: "/a/b/../c/" normalizes to "/a/c/" and then loses
// its slash, giving "/a/c". The size check keeps "/" itself from becoming empty.
std::string standardized(const std::string& path)
{
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// realpath() fails on a missing path, and "SFTP Edits" is missing until the first work is written, so the
// longest existing part is resolved and the rest appended: an unresolved link higher up (a linked data
// folder) would fail every later private-folder check.
std::string resolvedRoot(const std::string& path)
{
    // Holds the missing tail while the loop climbs. With "/data/link/SFTP Edits" where only
    // "/data/link" exists and points to "/mnt/x", the first pass moves "SFTP Edits" here, the
    // second resolves the link, and the result is "/mnt/x/SFTP Edits".
    std::filesystem::path remaining;
    std::filesystem::path existing = standardized(path);
    for (;;) {
        char buffer[PATH_MAX];
        if (::realpath(existing.c_str(), buffer) != nullptr) {
            std::filesystem::path resolved(buffer);
            if (!remaining.empty()) resolved /= remaining;
            return standardized(resolved.string());
        }
        // Ends the climb at "/", which is its own parent, or at a relative path with a single
        // component; without it the loop would never finish when nothing resolves.
        if (!existing.has_parent_path() || existing.parent_path() == existing) return standardized(path);
        remaining = remaining.empty() ? existing.filename() : existing.filename() / remaining;
        existing = existing.parent_path();
    }
}

bool isWorkFolderName(const std::string& name)
{
    // Only the form this store writes: on a case-sensitive file system a lower-case twin is another folder.
    const auto id = UUID::parse(name);
    return id && id->uuidString() == name;
}

} // namespace

SFTPExternalEditStore::Runtime::~Runtime()
{
    // Members are destroyed only after this body, so without the explicit reset the monitor would
    // still be alive while the snapshots are removed.
    monitor.reset();
    if (latest) latest->remove();
    if (active) active->remove();
}

SFTPExternalEditStore& SFTPExternalEditStore::shared()
{
    // Allocated once and never deleted, so no destructor of the shared store runs during static
    // destruction at exit.
    static SFTPExternalEditStore* store =
        new SFTPExternalEditStore(AppPaths::pathInRoot(AppPaths::sftpEditsFolderName));
    return *store;
}

SFTPExternalEditStore::SFTPExternalEditStore(const std::string& root, QObject* parent)
    : QObject(parent), root_(resolvedRoot(root))
{
    // Nothing can be connected to the signals yet, so whoever creates the store reads works() and
    // errorMessage() afterwards to learn what loading found.
    reload();
}

SFTPExternalEditStore::~SFTPExternalEditStore() = default;

void SFTPExternalEditStore::setErrorMessage(std::string message)
{
    errorMessage_ = std::move(message);
    emit errorMessageChanged();
}

void SFTPExternalEditStore::clearErrorMessage()
{
    if (!errorMessage_) return;
    errorMessage_.reset();
    emit errorMessageChanged();
}

void SFTPExternalEditStore::reload()
{
    struct stat status {};
    // A missing root just means that no work was ever written and is no error. Any other failure
    // falls through to opendir, which reports it.
    if (::lstat(root_.c_str(), &status) != 0 && errno == ENOENT) return;

    DIR* folder = ::opendir(root_.c_str());
    if (folder == nullptr) {
        setErrorMessage(std::string(listingFailedMessage) + FileError::fromErrno("讀取", root_, errno).description());
        return;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only an errno cleared beforehand
    // tells the two apart. It is saved before closedir, which may overwrite it.
    errno = 0;
    while (dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const int listingError = errno;
    ::closedir(folder);
    if (listingError != 0) {
        setErrorMessage(std::string(listingFailedMessage) + FileError::fromErrno("讀取", root_, listingError).description());
        return;
    }

    bool refused = false;
    std::vector<SFTPEditWork> loaded;
    for (const std::string& name : names) {
        if (!isWorkFolderName(name)) continue;
        const std::string folderPath = root_ + "/" + name;
        struct stat entryStatus {};
        if (::lstat(folderPath.c_str(), &entryStatus) != 0 || S_ISLNK(entryStatus.st_mode)) continue;
        const std::string recordPath = folderPath + "/" + std::string(recordFileName);
        struct stat recordStatus {};
        // A folder without a record, or a plain file that bears an ID as its name (ENOTDIR), is
        // passed over silently. Other failures go on to the read, so that they count as refused.
        if (::lstat(recordPath.c_str(), &recordStatus) != 0 && (errno == ENOENT || errno == ENOTDIR)) continue;

        // Bounded, and never through a link or into a FIFO: a planted record must not block or redirect us.
        auto bytes = PrivateFile::read(recordPath, maximumRecordSize);
        std::optional<SFTPEditWork> record;
        if (bytes) {
            // With exceptions turned off, malformed JSON yields a discarded value, so one bad
            // record cannot abort the loading of the others.
            const auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
            if (!json.is_discarded()) {
                auto decoded = decodeSFTPEditWork(json);
                // The ID must match the folder because workFolder derives the path from it: a
                // record copied into another folder would otherwise be saved over its original.
                // The path check matters as localURL takes the file name from the last component,
                // where ".." would lead out of the content folder.
                if (decoded && decoded->schemaVersion == SFTPEditWork::currentSchemaVersion &&
                    decoded->id.uuidString() == name && validPath(decoded->remotePath)) {
                    record = std::move(decoded.value());
                }
            }
        }
        if (!record) {
            refused = true;
            continue;
        }
        // Tested before the stopped state, so an interrupted clean-up stays retryable whatever
        // state was saved. These adjustments are made in memory only; the record on disk keeps its
        // old state until the next update.
        if (record->cleanupStarted.value_or(false)) {
            record->state = SFTPEditWork::State::cleanup;
            record->message = std::string(cleanupUnfinishedMessage);
        } else if (record->state != SFTPEditWork::State::stopped) {
            record->state = SFTPEditWork::State::paused;
            record->message = std::string(reconnectMessage);
        }
        loaded.push_back(std::move(*record));
    }
    // Works on different hosts may share a remote path; the stable sort leaves those in the order
    // the folder listed them.
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const SFTPEditWork& lhs, const SFTPEditWork& rhs) { return lhs.remotePath < rhs.remotePath; });
    if (refused) setErrorMessage(std::string(unreadableStateMessage));
    if (!loaded.empty()) {
        works_ = std::move(loaded);
        emit worksChanged();
    }
}

SFTPExternalEditStore::Runtime* SFTPExternalEditStore::runtime(const UUID& id)
{
    auto found = runtime_.find(id);
    return found == runtime_.end() ? nullptr : found->second.get();
}

// Assigning the slot destroys any previous runtime, which stops its monitor and removes its
// snapshots. Pointers obtained earlier from runtime() for this ID are invalid afterwards.
SFTPExternalEditStore::Runtime& SFTPExternalEditStore::resetRuntime(const UUID& id)
{
    auto& slot = runtime_[id];
    slot = std::make_unique<Runtime>();
    return *slot;
}

void SFTPExternalEditStore::removeRuntime(const UUID& id)
{
    runtime_.erase(id);
}

std::optional<SFTPEditWork> SFTPExternalEditStore::work(const UUID& id) const
{
    for (const SFTPEditWork& candidate : works_) {
        if (candidate.id == id) return candidate;
    }
    return std::nullopt;
}

std::string SFTPExternalEditStore::workFolder(const UUID& id) const
{
    return root_ + "/" + id.uuidString();
}

// Returns a plain path, not a URL: "/srv/www/a.txt" becomes "<root>/<ID>/content/a.txt".
std::string SFTPExternalEditStore::localURL(const SFTPEditWork& work) const
{
    const std::string& path = work.remotePath;
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return workFolder(work.id) + "/" + std::string(contentFolderName) + "/" + name;
}

std::optional<SFTPEditWork> SFTPExternalEditStore::existing(const SFTPConnectionTarget& target,
                                                            std::string_view path) const
{
    for (const SFTPEditWork& candidate : works_) {
        if (candidate.target == target && candidate.remotePath == path) return candidate;
    }
    return std::nullopt;
}

// Compares only with other preparations; a file that already has a work is found by existing(),
// not refused here. The same path on another target is a separate reservation.
bool SFTPExternalEditStore::reserve(const UUID& id, const SFTPConnectionTarget& target, const std::string& path)
{
    for (const Reservation& reservation : preparing_) {
        if (reservation.target == target && reservation.remotePath == path) return false;
    }
    preparing_.push_back(Reservation{id, target, path});
    return true;
}

void SFTPExternalEditStore::releaseReservations(const UUID& id)
{
    std::erase_if(preparing_, [&](const Reservation& reservation) { return reservation.id == id; });
}

Result<SFTPEditWork, SFTPEditFailure>
SFTPExternalEditStore::createWork(const UUID& id, const SFTPConnectionTarget& target, const std::string& hostName,
                                  const std::string& remotePath, const std::string& trustDigest,
                                  const SFTPEditRevision& baseline,
                                  const std::shared_ptr<SFTPEditConnection>& connection)
{
    SFTPEditWork work;
    work.id = id;
    work.target = target;
    work.hostName = hostName;
    work.remotePath = remotePath;
    work.trustDigest = trustDigest;
    work.baseline = baseline;
    work.latestDigest = baseline.digest;
    work.state = SFTPEditWork::State::paused;
    // Written before it is listed, so a failed write leaves the list, the signal and the runtimes
    // untouched.
    if (auto stored = persist(work); !stored) return Kelvary::fail(stored.error());
    works_.push_back(work);
    emit worksChanged();
    Runtime& runtime = resetRuntime(id);
    // Held weakly, so a work does not keep its connection alive. With a null connection the
    // generation stays empty.
    runtime.connection = connection;
    if (connection) runtime.generation = connection->editingGeneration();
    return work;
}

// Works from the outside in, since the record needs its folder and the folder needs the root.
// Neither works_ nor the signals are touched, which lets createWork call it for a work not yet
// listed.
Result<void, SFTPEditFailure> SFTPExternalEditStore::persist(const SFTPEditWork& work)
{
    if (auto made = SFTPEditFileMonitor::privateDirectory(root_); !made) return Kelvary::fail(made.error());
    const std::string folder = workFolder(work.id);
    if (auto made = SFTPEditFileMonitor::privateDirectory(folder); !made) return Kelvary::fail(made.error());
    const std::string path = folder + "/" + std::string(recordFileName);
    if (auto written = PrivateFile::write(path, encodeWorkFile(work)); !written) {
        return Kelvary::fail(SFTPEditFailure(written.error()));
    }
    if (auto mode = PrivateFile::setMode(path, PrivateFile::fileMode); !mode) return Kelvary::fail(SFTPEditFailure(mode.error()));
    return {};
}

// False means either an unknown ID, where nothing happened, or a failed write. In the second case
// the change is not rolled back: the work keeps it in memory but is marked failed, and
// worksChanged is emitted a second time. The callback must not add or remove works, because the
// iterator is used again after it.
bool SFTPExternalEditStore::update(const UUID& id, const std::function<void(SFTPEditWork&)>& change)
{
    auto found = std::find_if(works_.begin(), works_.end(), [&](const SFTPEditWork& work) { return work.id == id; });
    if (found == works_.end()) return false;
    change(*found);
    emit worksChanged();
    if (persist(*found)) return true;
    found->state = SFTPEditWork::State::failed;
    found->message = std::string(saveFailedMessage);
    emit worksChanged();
    return false;
}

bool SFTPExternalEditStore::validPath(std::string_view path)
{
    return SFTPEditHostTrust::validPath(path);
}

Result<std::string, SFTPEditFailure> SFTPExternalEditStore::trustDigest(const SFTPConnectionTarget& target)
{
    return SFTPEditHostTrust::trustDigest(target, SFTPEditHostTrust::defaultFiles());
}

Result<std::string, SFTPEditFailure> SFTPExternalEditStore::trustDigest(const SFTPConnectionTarget& target,
                                                                        const std::vector<std::string>& files)
{
    return SFTPEditHostTrust::trustDigest(target, files);
}

} // namespace Kelvary
