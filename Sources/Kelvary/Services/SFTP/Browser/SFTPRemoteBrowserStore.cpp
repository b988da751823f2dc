/*
 * Keeps the state of one remote SFTP browser and changes it through setters that emit a signal
 * only when a value really changes. Calls that talk to the server run as jobs on the connection
 * queue, with the client and other inputs captured by value, and their results come back to a
 * handler on the store. Each connection has its own generation_; disconnect() and
 * startConnection() renew it, and handlers compare it first, so a late result cannot touch a newer
 * connection. Listings, file operations and the upload cleanup share that queue, while transfers
 * have workers of their own. Connecting always tears down the previous connection first.
 */
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"

#include <QTimer>

#include <mutex>
#include <utility>

#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPBrowserBackground.h"
#include "Kelvary/Services/SFTP/Browser/SFTPBrowserEditWorks.h"
#include "Kelvary/Services/SFTP/Client/SFTPCancellation.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Services/SFTP/Staging/SFTPUploadStagingCleanup.h"
#include "Kelvary/Services/SFTP/Staging/SFTPUploadStagingStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPTransferCancellation.h"

namespace Kelvary {

namespace {

// Stands in when no edit works are given, so that disconnect() can call pause() without testing
// for null.
class NoEditWorks final : public SFTPBrowserEditWorks {
public:
    void pause(SFTPRemoteBrowserStore&) override {}
};

// What a successful connectJob() hands back in one piece: the handler installs client, home,
// folder and listing together, so the store never shows a connection without its first listing.
struct ConnectOutcome {
    std::shared_ptr<SFTPClient> client;
    std::string home;
    // The folder listed: the home folder, or the one a reconnect returns to.
    std::string path;
    std::vector<SFTPDirectoryEntry> listing;
};

// Tells an answer in which the server refused a request from other failures, such as a broken
// connection. as<>() gives null when the error holds another type, hence the test before kind().
bool isServerStatus(const SFTPError& error)
{
    const auto* protocol = error.as<SFTPProtocolError>();
    return protocol != nullptr && protocol->kind() == SFTPProtocolError::Kind::serverStatus;
}

// Opens the connection, then reads the home folder and the listing of `returnTo` (when the server still
// lists it) or of the home folder; a client that cannot give both is closed before the error travels on.
Result<ConnectOutcome, SFTPError> connectJob(const SFTPRemoteBrowserStore::Connector& connector, const HostProfile& host,
                                             const std::string& username, SFTPCancellation* cancellation,
                                             const std::optional<std::string>& returnTo)
{
    // A failed connector leaves no client to close, unlike the failures below, which each close
    // the client they already have.
    auto connected = connector(host, username, cancellation);
    if (!connected) return fail(connected.error());
    std::shared_ptr<SFTPClient> client = std::move(connected.value());
    auto home = client->realPathUnlocked(".");
    if (!home) {
        client->close();
        return fail(home.error());
    }
    std::string path = home.value();
    std::optional<std::vector<SFTPDirectoryEntry>> entries;
    // When the place to return to is the home folder itself, this step is skipped and the home
    // listing below serves for both, which saves a second request.
    if (returnTo && *returnTo != path) {
        auto returned = client->listDirectoryUnlocked(*returnTo);
        if (returned) {
            path = *returnTo;
            entries = std::move(returned.value());
        } else if (!isServerStatus(returned.error())) {
            // Only a folder the server refuses or no longer has sends the reconnect home.
            client->close();
            return fail(returned.error());
        }
    }
    // Reached without entries on a first connect, on a return to the home folder, or after the
    // server refused `returnTo`. In the last case path still holds the home folder, because it is
    // changed only after a successful listing.
    if (!entries) {
        auto listing = client->listDirectoryUnlocked(home.value());
        if (!listing) {
            client->close();
            return fail(listing.error());
        }
        entries = std::move(listing.value());
    }
    client->finishInitialization();
    return ConnectOutcome{std::move(client), std::move(home.value()), std::move(path), std::move(*entries)};
}

} // namespace

// One shared instance, made on first use. It holds no state, so any number of stores can point at
// it.
SFTPBrowserEditWorks& SFTPBrowserEditWorks::none()
{
    static NoEditWorks works;
    return works;
}

SFTPRemoteBrowserStore::SFTPRemoteBrowserStore(Options options, QObject* parent)
    : QObject(parent),
      editWorks_(options.editWorks   ? options.editWorks
                 : options.editStore ? static_cast<SFTPBrowserEditWorks*>(options.editStore)
                                     : &SFTPBrowserEditWorks::none()),
      editStore_(options.editStore),
      editingTrust_(std::move(options.editingTrust)),
      cleanEnding_(std::move(options.cleanEnding)),
      sortPreferences_(options.sortPreferences),
      connector_(std::move(options.connector)),
      uploadStaging_(options.uploadStaging),
      listing_(SFTPListSort::load(options.sortPreferences, remoteSFTPPane)),
      directoryRequest_(UUID::random()),
      generation_(UUID::random()),
      preparationRevealToken_(UUID::random()),
      uptime_(options.uptime ? std::move(options.uptime) : systemUptimeClock()),
      date_(options.date ? std::move(options.date) : std::function<Date()>(&Date::now))
{
    if (!editingTrust_) {
        editingTrust_ = [](const SFTPConnectionTarget& target) { return SFTPExternalEditStore::trustDigest(target); };
    }
    // Without an edit store and without a function from the options, cleanEnding_ stays empty. The
    // lambda captures the edit store's pointer rather than this store, so a call still running
    // does not depend on the browser store.
    if (!cleanEnding_ && editStore_) {
        // The edit store is application-wide and outlives every browser store.
        cleanEnding_ = [edits = editStore_](SFTPExternalEditStore::Ending ending, std::shared_ptr<SFTPEditConnection> connection,
                                            std::set<UUID> excluded, std::shared_ptr<SFTPTransferCancellation> cancellation,
                                            std::function<void(const std::string&)> progress) {
            return edits->cleanEnding(std::move(ending), std::move(connection), std::move(excluded),
                                      std::move(cancellation), std::move(progress));
        };
    }
    editConnection_ = makeEditConnection(*this);
    showInterruptedUploads();
    // startConnection() copies the connector into its job, so the job does not read this member
    // from another thread.
    if (!connector_) {
        connector_ = [](const HostProfile& host, const std::string& username, SFTPCancellation* cancellation) {
            return SFTPClient::connect(host, username, cancellation);
        };
    }
    // Only set up here. It is started once a connection succeeds and stopped by disconnect(), or
    // by pollProtection() when there is no client left.
    protectionTimer_ = new QTimer(this);
    protectionTimer_->setInterval(options.protectionPollMilliseconds);
    QObject::connect(protectionTimer_, &QTimer::timeout, this, &SFTPRemoteBrowserStore::pollProtection);
    // These signals report values that canUseDirectoryBookmarks() reads, so the cached
    // availability is worked out again after each of them. A new condition there needs its signal
    // in this list, or the cached answer goes stale.
    for (auto signal : {&SFTPRemoteBrowserStore::stateChanged, &SFTPRemoteBrowserStore::fileOperationChanged,
                        &SFTPRemoteBrowserStore::transfersChanged, &SFTPRemoteBrowserStore::overwriteRequestChanged,
                        &SFTPRemoteBrowserStore::endingStatusChanged}) {
        QObject::connect(this, signal, this, &SFTPRemoteBrowserStore::updateDirectoryBookmarksAvailability);
    }
}

// Delegates with the standard user defaults as sort preferences, so the chosen order is kept
// between runs; the other options keep their defaults.
SFTPRemoteBrowserStore::SFTPRemoteBrowserStore(QObject* parent)
    : SFTPRemoteBrowserStore(
          [] {
              Options options;
              options.sortPreferences = &UserDefaults::standard();
              return options;
          }(),
          parent)
{
}

// Cancelling and closing come before the workers are destroyed: a job still waiting on the network
// would otherwise hold up the resets below. Unlike disconnect(), this emits no signals and resets
// the workers instead of retiring them.
SFTPRemoteBrowserStore::~SFTPRemoteBrowserStore()
{
    if (connectionCancellation_) connectionCancellation_->cancel();
    for (TransferLane* lane : {&transferLane_, &checkLane_}) {
        if (lane->cancellation) lane->cancellation->cancel();
    }
    if (client_) client_->close();
    // With the connection closed what is queued fails at once: nothing of it runs past the store.
    connectionQueue_.reset();
    transferLane_.worker.reset();
    checkLane_.worker.reset();
}

// Recognizes two failures by their English wording, ignoring case, and replaces them with advice
// in Chinese; other descriptions pass through unchanged. A change in that wording would silently
// bring the raw text back. Used for failed connections and listings, while file operations show
// their description directly.
std::string SFTPRemoteBrowserStore::friendlyMessage(const SFTPError& error)
{
    const std::string description = error.localizedDescription();
    if (localizedCaseInsensitiveContains(description, "subsystem request failed")
        || localizedCaseInsensitiveContains(description, "subsystem request for sftp failed")) {
        return "這台主機沒有啟用 SFTP 子系統。SSH 終端仍可能正常使用。";
    }
    if (localizedCaseInsensitiveContains(description, "host key verification failed")) {
        return "尚未信任這台主機的 SSH 指紋，或主機指紋已變更。請先用一般 SSH 連線確認指紋，再開啟 SFTP。";
    }
    return description;
}

// Works on the text alone, without asking the server. "/a/b/" loses its trailing slash, is cut at
// the last one and gives "/a"; "/a//b" is cut to "/a/" and then trimmed to "/a". "/a" is cut to
// nothing and becomes "/", which is also the answer for "/", an empty path and a name without a
// slash.
std::string SFTPRemoteBrowserStore::parentPath(std::string_view path)
{
    std::string text(path);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text == "/") return "/";
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) return "/";
    text.erase(slash);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? "/" : text;
}

// MARK: Published values

void SFTPRemoteBrowserStore::setErrorMessage(std::optional<std::string> message)
{
    if (errorMessage_ == message) return;
    errorMessage_ = std::move(message);
    emit errorMessageChanged();
}

void SFTPRemoteBrowserStore::setState(State state)
{
    if (state_ == state) return;
    state_ = state;
    emit stateChanged();
}

void SFTPRemoteBrowserStore::setProtection(SSHNegotiatedProtection protection)
{
    if (negotiatedProtection_ == protection) return;
    negotiatedProtection_ = std::move(protection);
    emit protectionChanged();
}

void SFTPRemoteBrowserStore::setCurrentPath(const std::string& path)
{
    // The early return matters for reload(): loading the same folder again keeps the search text.
    if (currentPath_ == path) return;
    currentPath_ = path;
    // Another folder starts with an empty search.
    listing_.setSearchQuery(std::string());
    emit listingChanged();
}

// New entries can also change the selection inside the listing, so it is compared before and
// after, and selectionChanged follows only on a difference. The other setters that alter what is
// visible use the same pattern.
void SFTPRemoteBrowserStore::setEntries(std::vector<SFTPDirectoryEntry> entries)
{
    const auto selection = listing_.selection();
    listing_.setEntries(std::move(entries));
    emit listingChanged();
    if (listing_.selection() != selection) emit selectionChanged();
}

void SFTPRemoteBrowserStore::replaceSelection(Listing::Selection selection)
{
    if (listing_.selection() == selection) return;
    listing_.setSelection(std::move(selection));
    emit selectionChanged();
}

void SFTPRemoteBrowserStore::setShowHiddenFiles(bool show)
{
    if (listing_.showHiddenFiles() == show) return;
    const auto selection = listing_.selection();
    listing_.setShowHiddenFiles(show);
    emit listingChanged();
    if (listing_.selection() != selection) emit selectionChanged();
}

void SFTPRemoteBrowserStore::setSearchQuery(std::string query)
{
    if (listing_.searchQuery() == query) return;
    const auto selection = listing_.selection();
    listing_.setSearchQuery(std::move(query));
    emit listingChanged();
    if (listing_.selection() != selection) emit selectionChanged();
}

void SFTPRemoteBrowserStore::setSorting(const SFTPListSort& sorting)
{
    // Saved before the comparison, so the preference is written even when this listing already has
    // that order.
    sorting.save(sortPreferences_, remoteSFTPPane);
    if (listing_.sorting() == sorting) return;
    listing_.setSorting(sorting);
    emit listingChanged();
}

void SFTPRemoteBrowserStore::setSelectedNames(Listing::Selection selection)
{
    replaceSelection(std::move(selection));
}

void SFTPRemoteBrowserStore::toggleSelection(const SFTPDirectoryEntry& entry, bool extending)
{
    const auto before = listing_.selection();
    listing_.toggleSelection(entry, extending);
    if (listing_.selection() != before) emit selectionChanged();
}

void SFTPRemoteBrowserStore::selectAllVisible()
{
    const auto before = listing_.selection();
    listing_.selectAllVisible();
    if (listing_.selection() != before) emit selectionChanged();
}

// Carries the generation and the folder along with the names. A payload made before a reconnect or
// a folder change therefore differs from the store's present values, and can be told apart by
// comparing them.
SFTPRemoteDragPayload SFTPRemoteBrowserStore::dragPayload(const SFTPDirectoryEntry& entry) const
{
    SFTPRemoteDragPayload payload;
    payload.sessionID = generation_;
    payload.sourceDirectory = currentPath_;
    for (const auto& dragged : listing_.draggedEntries(entry)) payload.names.push_back(dragged.name);
    return payload;
}

bool SFTPRemoteBrowserStore::hasActiveTransfers() const
{
    for (const auto& item : transferItems_) {
        if (item.state.isActive()) return true;
    }
    return false;
}

// A name of nothing but blanks is trimmed to empty and falls back to the hostname.
std::string SFTPRemoteBrowserStore::hostDisplayName(const HostProfile& host)
{
    std::string name = trimmed(host.name);
    return name.empty() ? host.hostname : name;
}

SFTPConnectionSnapshot SFTPRemoteBrowserStore::openingSnapshot() const
{
    SFTPConnectionSnapshot snapshot;
    // The target is given only while connecting or connected. After loseConnection() the host is
    // still named in the description, but the failed state leaves the target empty.
    if ((state_ == State::connecting || state_ == State::connected) && connectedHost_) {
        snapshot.target = SFTPConnectionTarget::make(*connectedHost_, connectedUsername_);
    }
    snapshot.generation = generation_;
    // Anything that a switch would interrupt counts as busy: an ending under way, active
    // transfers, a running file operation or an overwrite question not yet settled.
    snapshot.isBusy = endingStatus_.has_value() || hasActiveTransfers() || isFileOperationInProgress()
                   || overwriteRequest_.has_value() || pendingOverwriteOperation_.has_value();
    // For a host named "Web" with user "ann", hostname "web" and port 22 this gives
    // "Web（ann@web:22）"; without a host it is just "SFTP".
    snapshot.description = connectedHost_ ? hostDisplayName(*connectedHost_) + "（" + connectedUsername_ + "@"
                                                + connectedHost_->hostname + ":" + std::to_string(connectedHost_->port)
                                                + "）"
                                          : std::string("SFTP");
    return snapshot;
}

// MARK: Connection

void SFTPRemoteBrowserStore::connect(const HostProfile& host, const std::string& username)
{
    startConnection(host, username, std::nullopt);
}

// Does nothing without a lost place or while an ending is shown.
void SFTPRemoteBrowserStore::reconnect()
{
    if (!lostConnection_ || endingStatus_) return;
    // A copy, because startConnection() disconnects first and that clears lostConnection_;
    // references into the member would not survive it.
    const LostConnection place = *lostConnection_;
    startConnection(place.host, place.username, place);
}

void SFTPRemoteBrowserStore::forgetLostConnection()
{
    setLostConnection(std::nullopt);
}

void SFTPRemoteBrowserStore::setLostConnection(std::optional<LostConnection> place)
{
    if (lostConnection_ == place) return;
    lostConnection_ = std::move(place);
    emit lostConnectionChanged();
}

// Shared by connect() and reconnect(); `returning` is set only for the latter and names the folder
// to list again. The job gets copies of all it needs, and the token is shared so that it outlives
// the member that disconnect() resets.
void SFTPRemoteBrowserStore::startConnection(const HostProfile& host, const std::string& username,
                                             std::optional<LostConnection> returning)
{
    if (endingStatus_) return;
    // Ends whatever was there before, including its workers and the lost place. It must come
    // before the assignments below, since it clears the host, username and paths.
    disconnect();
    editingInventoryValid_ = true;
    generation_ = UUID::random();
    connectionCancellation_ = std::make_shared<SFTPCancellation>();

    setState(State::connecting);
    setProtection({SSHNegotiatedProtection::Status::negotiating, std::nullopt});
    connectedHost_ = host;
    connectedUsername_ = username;
    emit connectionChanged();
    setErrorMessage(std::nullopt);

    // Captured by value, so the handler can compare the connection it was started for with the one
    // current when it runs.
    const UUID generation = generation_;
    auto cancellation = connectionCancellation_;
    connectionQueue_ = std::make_unique<SerialWorker>("Corvane.sftp");
    transferLane_.worker = std::make_unique<SerialWorker>("Corvane.sftp-transfer");
    checkLane_.worker = std::make_unique<SerialWorker>("Corvane.sftp-check");
    const std::optional<std::string> returnTo =
        returning ? std::optional<std::string>(returning->path) : std::optional<std::string>();
    SFTPBrowserBackground::run(
        *connectionQueue_, this,
        [connector = connector_, host, username, cancellation, returnTo] {
            return connectJob(connector, host, username, cancellation.get(), returnTo);
        },
        [this, generation, returning](Result<ConnectOutcome, SFTPError> result) {
            if (generation != generation_) {
                // This epoch has ended; its connection must not outlive it.
                if (result) result.value().client->close();
                return;
            }
            // On failure the host and username stay set, so the description can still name what
            // could not be reached. The lost place was cleared by the disconnect() above and is
            // put back only for a reconnect.
            if (!result) {
                client_.reset();
                setEntries({});
                replaceSelection({});
                // A reconnect that did not get through leaves the place for the next try.
                if (returning) setLostConnection(returning);
                setState(State::failed);
                setProtection({SSHNegotiatedProtection::Status::closed, std::nullopt});
                setErrorMessage(friendlyMessage(result.error()));
                return;
            }
            ConnectOutcome& outcome = result.value();
            // The client, home folder and listing are in place before the state becomes connected,
            // so whoever reacts to stateChanged finds a store that is ready for use.
            client_ = std::move(outcome.client);
            homePath_ = outcome.home;
            if (uploadStaging_) {
                client_->setUploadStaging(uploadStaging_->staging(stagingConnection(), hostDisplayName(*connectedHost_)));
            }
            emit connectionChanged();
            setCurrentPath(outcome.path);
            setEntries(std::move(outcome.listing));
            replaceSelection({});
            setState(State::connected);
            // Polled once at once so the protection is shown without waiting a full interval, and
            // then at each tick.
            protectionTimer_->stop();
            pollProtection();
            protectionTimer_->start();
            if (uploadStaging_) removeLeftoverStaging();
            startNextTransfer();
        });
}

// Needs connectedHost_ to be set, as it is dereferenced without a test. The calls here run after a
// successful connect, before anything can clear the host.
SFTPUploadStagingRecord::Connection SFTPRemoteBrowserStore::stagingConnection() const
{
    return {connectedHost_->id, connectedHost_->hostname, connectedHost_->port, connectedUsername_};
}

// Queued on the connection queue with copies of the client, home path and connection data. Only
// failures are reported, and only if the same connection is still current; a clean run stays
// silent.
void SFTPRemoteBrowserStore::removeLeftoverStaging()
{
    const UUID generation = generation_;
    SFTPBrowserBackground::run(
        *connectionQueue_, this,
        [client = client_, home = homePath_, records = uploadStaging_, connection = stagingConnection()] {
            return SFTPUploadStagingCleanup::run(*client, home, *records, connection);
        },
        [this, generation](std::vector<SFTPUploadStagingCleanup::Failure> failures) {
            if (generation != generation_ || failures.empty()) return;
            setErrorMessage(SFTPUploadStagingCleanup::message(failures));
        });
}

void SFTPRemoteBrowserStore::pollProtection()
{
    // The timer stops itself here once the client is gone, so no caller has to.
    if (!client_) {
        protectionTimer_->stop();
        return;
    }
    setProtection(client_->negotiatedProtection());
}

// Brings the store back to its empty state and may be called when nothing is connected; the
// setters then stay silent for values that are already empty. The edit works are paused while the
// client is still open, and the state changes last, after the rest has been cleared.
void SFTPRemoteBrowserStore::disconnect()
{
    protectionTimer_->stop();
    setProtection({SSHNegotiatedProtection::Status::closed, std::nullopt});
    dropEnding();
    editWorks_->pause(*this);
    // Renewed before anything is cancelled or closed, so results that the teardown itself provokes
    // are already recognized as old and dropped.
    generation_ = UUID::random();
    if (connectionCancellation_) {
        connectionCancellation_->cancel();
        connectionCancellation_.reset();
    }
    if (client_) {
        client_->close();
        client_.reset();
    }
    cancelAllTransfers();
    pendingTransfers_.clear();
    // What the ended connection still has queued fails fast on its closed client; the GUI does not wait.
    SerialWorker::retire(std::move(connectionQueue_));
    SerialWorker::retire(std::move(transferLane_.worker));
    SerialWorker::retire(std::move(checkLane_.worker));

    // Read before the three fields are cleared, as afterwards there would be nothing left to tell
    // whether connectionChanged is due.
    const bool hadConnection = connectedHost_.has_value() || !connectedUsername_.empty() || !homePath_.empty();
    connectedHost_.reset();
    connectedUsername_.clear();
    homePath_.clear();
    if (hadConnection) emit connectionChanged();
    setCurrentPath(std::string());
    setEntries({});
    replaceSelection({});
    // The handlers of operations still running return early on the new generation and no longer
    // count down, so the count is reset here; otherwise the store would stay busy for good.
    if (runningFileOperations_ != 0) {
        runningFileOperations_ = 0;
        emit fileOperationChanged();
    }
    setLostConnection(std::nullopt);
    setState(State::disconnected);
}

// Ends a connection that broke off, but keeps host, username and folder so that reconnect() can
// return there. Without a connected host there is no place to keep, and it is a plain disconnect.
void SFTPRemoteBrowserStore::loseConnection()
{
    if (!connectedHost_) {
        disconnect();
        return;
    }
    // Taken before disconnect() clears these fields. The home folder steps in when no folder is
    // shown.
    LostConnection place{*connectedHost_, connectedUsername_, currentPath_.empty() ? homePath_ : currentPath_};
    // The disconnect cancels what this connection still had queued: the user did not, so it may be retried.
    for (const auto& work : pendingTransfers_) {
        if (work.generation == generation_) keepForRetry(work);
    }
    disconnect();
    // Failed, like a connection that could not be made: the host stays named, and its place is kept.
    setLostConnection(place);
    connectedHost_ = place.host;
    connectedUsername_ = place.username;
    emit connectionChanged();
    setState(State::failed);
}

// MARK: Listing and navigation

void SFTPRemoteBrowserStore::load(const std::string& path)
{
    if (endingStatus_ || !client_) return;
    // Marks the newest request. If "/a" is asked for and then "/b", the result for "/a" finds
    // another request ID and is dropped whole, so a slow answer cannot replace the folder asked
    // for later.
    directoryRequest_ = UUID::random();
    const UUID request = directoryRequest_;
    const UUID generation = generation_;
    // While the listing is on its way canOperate() is false, so no file operation can start
    // against a folder that is about to change.
    setState(State::connecting);
    SFTPBrowserBackground::run(
        *connectionQueue_, this,
        [client = client_, path] { return client->listDirectoryUnlocked(path); },
        [this, request, generation, path](Result<std::vector<SFTPDirectoryEntry>, SFTPError> result) {
            if (generation != generation_ || request != directoryRequest_) return;
            // A folder that cannot be listed leaves the old path, entries and selection in place,
            // and the state returns to connected because the connection itself is kept.
            if (!result) {
                setState(State::connected);
                startNextTransfer();
                setErrorMessage(friendlyMessage(result.error()));
                return;
            }
            setCurrentPath(path);
            setEntries(std::move(result.value()));
            replaceSelection({});
            setState(State::connected);
            startNextTransfer();
        });
}

// Reports a refused name through the error message, so callers simply return on false. `checked`
// receives the validated name and is left untouched on failure; it may be null when only the
// verdict matters.
bool SFTPRemoteBrowserStore::checkName(std::string_view name, std::string* checked)
{
    auto result = LocalFileBrowserStore::validatedName(name);
    if (!result) {
        setErrorMessage(result.error().errorDescription());
        return false;
    }
    if (checked) *checked = std::move(result.value());
    return true;
}

void SFTPRemoteBrowserStore::open(const SFTPDirectoryEntry& entry)
{
    if (!entry.isDirectory()) return;
    // The name comes from the server and is about to become part of a path, so it passes the same
    // check as one typed by the user.
    if (!checkName(entry.name)) return;
    load(SFTPClient::appending(entry.name, currentPath_));
}

void SFTPRemoteBrowserStore::goToParent()
{
    // During a load the state is connecting, so repeated calls do not climb further until the
    // listing has arrived.
    if (endingStatus_ || state_ != State::connected || currentPath_ == "/") return;
    load(parentPath(currentPath_));
}

void SFTPRemoteBrowserStore::goToPathComponent(const std::string& path)
{
    if (endingStatus_ || state_ != State::connected) return;
    load(path);
}

void SFTPRemoteBrowserStore::reload()
{
    if (endingStatus_ || state_ != State::connected) return;
    load(currentPath_);
}

bool SFTPRemoteBrowserStore::canUseDirectoryBookmarks() const
{
    return state_ == State::connected && editingInventoryValid_ && !endingStatus_ && !isFileOperationInProgress()
        && !hasActiveTransfers() && !overwriteRequest_ && !pendingOverwriteOperation_;
}

// Compares with the cached value, so the signal goes out only when availability flips, however
// many of the signals behind it fire.
void SFTPRemoteBrowserStore::updateDirectoryBookmarksAvailability()
{
    const bool available = canUseDirectoryBookmarks();
    if (available == directoryBookmarksAvailable_) return;
    directoryBookmarksAvailable_ = available;
    emit directoryBookmarksAvailabilityChanged();
}

// The bookmark must match the current connection in host ID, hostname, port and username, because
// a host profile may have been edited since it was made. The path must be absolute, within the
// byte limit and free of control or format characters. One message covers all refusals; a bookmark
// for the folder already shown does nothing.
void SFTPRemoteBrowserStore::navigateToBookmark(const std::string& path, const UUID& hostID,
                                               const std::string& hostname, std::int64_t port,
                                               const std::string& username)
{
    const bool allowed = canUseDirectoryBookmarks() && connectedHost_ && connectedHost_->id == hostID
                      && connectedHost_->hostname == hostname && connectedHost_->port == port
                      && connectedUsername_ == username && !path.empty() && path.front() == '/'
                      && path.size() <= maximumBookmarkPathBytes && !containsControlOrFormat(path);
    if (!allowed) {
        setErrorMessage(std::string(bookmarkChangedMessage));
        return;
    }
    if (path != currentPath_) load(path);
}

// MARK: File operations

bool SFTPRemoteBrowserStore::canOperate() const
{
    // Operations also need the client, since their jobs capture it and call through it. An ending
    // under way blocks them even though the connection is still up.
    return !endingStatus_ && client_ && state_ == State::connected;
}

void SFTPRemoteBrowserStore::createDirectory(std::string_view name)
{
    if (!canOperate()) return;
    std::string checked;
    if (!checkName(name, &checked)) return;
    // Built from the validated name, not from the raw argument.
    const std::string path = SFTPClient::appending(checked, currentPath_);
    performFileOperation([client = client_, path] { return client->createDirectory(path, 0755); });
}

// Both names are checked, the new one first, so its complaint is the one shown if both are bad.
// Old and new path share the current folder, so this renames in place and does not move.
void SFTPRemoteBrowserStore::rename(const SFTPDirectoryEntry& entry, std::string_view newName)
{
    if (!canOperate()) return;
    std::string checked;
    if (!checkName(newName, &checked)) return;
    if (!checkName(entry.name)) return;
    const std::string from = SFTPClient::appending(entry.name, currentPath_);
    const std::string to = SFTPClient::appending(checked, currentPath_);
    performFileOperation([client = client_, from, to] { return client->rename(from, to); });
}

void SFTPRemoteBrowserStore::setPermissions(std::uint32_t mode, const SFTPDirectoryEntry& entry)
{
    if (!canOperate()) return;
    if (!checkName(entry.name)) return;
    // Made up front because it serves twice: for a link already known from the listing, and inside
    // the job for one found on the server.
    const auto linkRefusal = SFTPFileOperationError::symbolicLinkTransferUnsupported(entry.name);
    if (entry.kind() == SFTPFileKind::symbolicLink) {
        setErrorMessage(linkRefusal.errorDescription());
        return;
    }
    const std::string path = SFTPClient::appending(entry.name, currentPath_);
    performFileOperation([client = client_, path, mode, linkRefusal]() -> Result<void, SFTPError> {
        // The listing may be older than the item: one that has become a link since is refused as well.
        auto attributes = client->attributesUnlocked(path);
        // A failed query ends the operation before any mode is changed. An answer without
        // attributes is not taken for a link, and the change goes ahead.
        if (!attributes) return fail(attributes.error());
        if (*attributes && remoteFileKind((*attributes)->permissions) == SFTPFileKind::symbolicLink) {
            return fail(SFTPError(linkRefusal));
        }
        return client->setPermissions(mode, path);
    });
}

// Every name is checked and every path built before the job is queued, so one refused name means
// that nothing is deleted.
void SFTPRemoteBrowserStore::deleteSelected()
{
    if (!canOperate()) return;
    std::vector<std::pair<std::string, SFTPFileKind>> items;
    for (const auto& entry : listing_.selectedEntries()) {
        if (!checkName(entry.name)) return;
        items.emplace_back(SFTPClient::appending(entry.name, currentPath_), entry.kind());
    }
    if (items.empty()) return;
    performFileOperation([client = client_, items]() -> Result<void, SFTPError> {
        // Stops at the first failure and reports it; items removed before that stay removed.
        for (const auto& [path, kind] : items) {
            auto removed = client->removeRecursivelyUnlocked(path, kind, 0);
            if (!removed) return removed;
        }
        return {};
    });
}

// Runs one operation on the connection queue, which must exist; the callers here make sure of that
// with canOperate(). The earlier error is cleared at the start, and a success clears the selection
// and lists the folder again. If two operations overlap, the first to end starts the reload, and a
// reload() from the second returns at once while that listing is pending.
void SFTPRemoteBrowserStore::performFileOperation(std::function<Result<void, SFTPError>()> operation)
{
    if (endingStatus_) return;
    // Counted, not flagged: the first of two overlapping operations to end must not report the store idle
    // while the other still runs.
    ++runningFileOperations_;
    if (runningFileOperations_ == 1) emit fileOperationChanged();
    setErrorMessage(std::nullopt);
    const UUID generation = generation_;
    auto finished = [this, generation](Result<void, SFTPError> result) {
        // A disconnect since has already reset the count.
        if (generation != generation_) return;
        finishFileOperation();
        if (!result) {
            setErrorMessage(result.error().localizedDescription());
            return;
        }
        replaceSelection({});
        reload();
    };
    SFTPBrowserBackground::run(*connectionQueue_, this, std::move(operation), std::move(finished));
}

// With two overlapping operations the count goes 1, 2, 1, 0, and fileOperationChanged is emitted
// only at the first 1 and at the final 0. The test for zero keeps the count from dropping below
// it.
void SFTPRemoteBrowserStore::finishFileOperation()
{
    if (runningFileOperations_ == 0) return;
    --runningFileOperations_;
    if (runningFileOperations_ == 0) emit fileOperationChanged();
}

} // namespace Kelvary
