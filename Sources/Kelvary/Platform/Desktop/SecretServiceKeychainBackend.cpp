// libsecret pulls in GLib, whose headers must not meet Qt's keyword macros: this file includes no Qt header.
#include <libsecret/secret.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Kelvary/Platform/Threads/GuiThread.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"

namespace Kelvary {

namespace {

// Storing, searching and clearing use this one schema, so they agree on what identifies an item.
// With SECRET_SCHEMA_NONE the schema name takes part in matching as well: an item with the same
// service and account under another schema name is not found.
const SecretSchema* itemSchema()
{
    static const SecretSchema schema = {
        "tw.local.Kelvary.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Maps a GLib error to a KeychainStatus. The domain is tested before the code because codes are
// unique only within one domain. Anything not listed, a null error included, becomes
// internalComponent, so a failure never turns into success.
std::int32_t statusOf(const GError* error)
{
    if (error == nullptr) return KeychainStatus::internalComponent;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED: return KeychainStatus::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT: return KeychainStatus::itemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS: return KeychainStatus::duplicateItem;
        default: return KeychainStatus::internalComponent;
        }
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return KeychainStatus::userCanceled;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        // These mean that no keyring service answers on the bus: nobody owns the name, it could
        // not be started, or the connection is gone.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_FILE_NOT_FOUND: return KeychainStatus::notAvailable;
        default: return KeychainStatus::internalComponent;
        }
    }
    return KeychainStatus::internalComponent;
}

// Owns the GError that a libsecret call may fill in and frees it on every return path. It must
// outlive the statusOf call that reads it.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error) g_error_free(error);
    }
};

// Lookup table for libsecret, built without destroy functions: it holds bare pointers into the two
// strings, which have to outlive it and stay unchanged meanwhile.
struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account)
        : table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// The Secret Service replaces an item that has the same attributes, so "add unless present" is a search and
// a store. Between our own processes of this user the two steps are made one with a lock file in the
// user's private runtime folder; without such a folder the steps run unguarded.
class CrossProcessAddLock {
public:
    // Takes the lock, waiting as long as another holder keeps it. On an early return fd_ stays -1
    // and the add goes on without the guard.
    CrossProcessAddLock()
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // A relative value would place the file under the current directory, which processes need
        // not share, so it counts as no folder.
        if (runtime == nullptr || *runtime != '/') return;
        std::string path = std::string(runtime) + "/corvane-keychain-add.lock";
        // O_NOFOLLOW refuses a symbolic link at that name, and O_CLOEXEC keeps started programs
        // from inheriting the descriptor and with it the lock.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~CrossProcessAddLock()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    CrossProcessAddLock(const CrossProcessAddLock&) = delete;
    CrossProcessAddLock& operator=(const CrossProcessAddLock&) = delete;

private:
    int fd_ = -1;
};

// Each operation rejects an empty service or account before contacting the service, then fetches
// the service, does its work and drops its reference. addMutex_ is the one piece of state kept
// between calls, and add alone takes it.
class SecretServiceKeychainBackend final : public KeychainBackend {
public:
    KeychainReadResult copyData(const std::string& service, const std::string& account) override
    {
        if (service.empty() || account.empty()) return {KeychainStatus::invalidParameter, {}};
        ItemList found;
        const std::int32_t status = search(service, account, SECRET_SEARCH_LOAD_SECRETS, found);
        if (status != KeychainStatus::success) return {status, {}};

        SecretItem* item = SECRET_ITEM(found.items->data);
        // The item is still locked when this is the GUI thread, where search asks for no unlock,
        // or when the unlock did not happen.
        if (secret_item_get_locked(item)) return {KeychainStatus::interactionNotAllowed, {}};
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr) return {KeychainStatus::success, {}};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // bytes points into value, so data is built before value is released.
        SecretBytes data(ByteView(reinterpret_cast<const std::uint8_t*>(bytes), length));
        secret_value_unref(value);
        return {KeychainStatus::success, std::move(data)};
    }

    std::int32_t exists(const std::string& service, const std::string& account) override
    {
        if (service.empty() || account.empty()) return KeychainStatus::invalidParameter;
        return existsWithoutUnlocking(service, account);
    }

    // Lets search do the unlocking, without loading the secret, and then looks at the item's lock
    // state. On the GUI thread no unlock is requested, so this just reports the state.
    std::int32_t unlock(const std::string& service, const std::string& account) override
    {
        if (service.empty() || account.empty()) return KeychainStatus::invalidParameter;
        ItemList found;
        const std::int32_t status = search(service, account, SECRET_SEARCH_NONE, found);
        if (status != KeychainStatus::success) return status;
        return secret_item_get_locked(SECRET_ITEM(found.items->data)) ? KeychainStatus::interactionNotAllowed
                                                                      : KeychainStatus::success;
    }

    std::int32_t add(const std::string& service, const std::string& account, const SecretBytes& data) override
    {
        if (service.empty() || account.empty()) return KeychainStatus::invalidParameter;
        // Mutex first, then the file lock; they are released in reverse order. Threads sharing
        // this backend queue on the mutex, other processes on the file.
        std::lock_guard lock(addMutex_);
        CrossProcessAddLock processLock;
        // The Secret Service replaces an item with the same attributes; an existing one must survive.
        std::int32_t present = existsWithoutUnlocking(service, account);
        if (present == KeychainStatus::success) return KeychainStatus::duplicateItem;
        // Without a clear itemNotFound the store could replace an existing item, so any other
        // status ends the add.
        if (present != KeychainStatus::itemNotFound) return present;

        SecretService* secretService = nullptr;
        if (std::int32_t status = connect(&secretService); status != KeychainStatus::success) return status;
        // Storing into a locked collection brings up the unlock prompt, which the GUI thread must not wait on.
        if (isGuiThread()) {
            if (std::int32_t status = defaultCollectionOpen(secretService); status != KeychainStatus::success) {
                g_object_unref(secretService);
                return status;
            }
        }
        Attributes attributes(service, account);
        // Display text, not used for matching: service vault and account root give Corvane: vault
        // (root).
        std::string label = "Corvane: " + service + " (" + account + ")";
        static const char empty = 0;
        // Empty data may have no pointer, so a static byte gives libsecret a valid address with
        // length 0. The length is passed explicitly because the data may contain zero bytes, and a
        // negative length would mean null-terminated text.
        SecretValue* value = secret_value_new(data.empty() ? &empty : reinterpret_cast<const gchar*>(data.data()),
                                              static_cast<gssize>(data.size()), "application/octet-stream");
        ErrorHolder error;
        gboolean stored = secret_service_store_sync(secretService, itemSchema(), attributes.table,
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                    &error.error);
        secret_value_unref(value);
        g_object_unref(secretService);
        if (!stored) return statusOf(error.error);
        return KeychainStatus::success;
    }

    std::int32_t remove(const std::string& service, const std::string& account) override
    {
        if (service.empty() || account.empty()) return KeychainStatus::invalidParameter;
        SecretService* secretService = nullptr;
        if (std::int32_t status = connect(&secretService); status != KeychainStatus::success) return status;
        Attributes attributes(service, account);
        ErrorHolder error;
        gboolean removed = secret_service_clear_sync(secretService, itemSchema(), attributes.table, nullptr,
                                                     &error.error);
        g_object_unref(secretService);
        // The error comes first because the call returns FALSE both on failure and when nothing
        // was removed.
        if (error.error) return statusOf(error.error);
        return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
    }

private:
    // On success the caller owns a reference and must unref it; on failure the pointer is null and
    // there is nothing to release.
    std::int32_t connect(SecretService** secretService)
    {
        ErrorHolder error;
        *secretService = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error);
        if (*secretService == nullptr) {
            // Whatever kept us from the service (no bus, no daemon), the keychain is not there.
            return KeychainStatus::notAvailable;
        }
        return KeychainStatus::success;
    }

    // The matching items, the first one unlocked (through the desktop's prompt) unless this is the GUI thread.
    std::int32_t search(const std::string& service, const std::string& account, SecretSearchFlags flags,
                        ItemList& found)
    {
        // The unlock prompt would block this thread until the user answers, so the GUI thread
        // searches without it and may get a locked item back; copyData and unlock test for that.
        if (!isGuiThread()) flags = static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_UNLOCK);
        SecretService* secretService = nullptr;
        if (std::int32_t status = connect(&secretService); status != KeychainStatus::success) return status;
        Attributes attributes(service, account);
        ErrorHolder error;
        found.items = secret_service_search_sync(secretService, itemSchema(), attributes.table, flags, nullptr,
                                                 &error.error);
        g_object_unref(secretService);
        if (error.error) return statusOf(error.error);
        return found.items ? KeychainStatus::success : KeychainStatus::itemNotFound;
    }

    // Existence is known from the item's attributes, which a locked collection shows too.
    std::int32_t existsWithoutUnlocking(const std::string& service, const std::string& account)
    {
        SecretService* secretService = nullptr;
        if (std::int32_t status = connect(&secretService); status != KeychainStatus::success) return status;
        Attributes attributes(service, account);
        ErrorHolder error;
        ItemList found;
        // SECRET_SEARCH_NONE even off the GUI thread: unlike search, this adds no unlock flag, so
        // looking for an item raises no prompt.
        found.items = secret_service_search_sync(secretService, itemSchema(), attributes.table,
                                                 SECRET_SEARCH_NONE, nullptr, &error.error);
        g_object_unref(secretService);
        if (error.error) return statusOf(error.error);
        return found.items ? KeychainStatus::success : KeychainStatus::itemNotFound;
    }

    // Success when the default collection exists and is unlocked; creating or unlocking it needs the user.
    std::int32_t defaultCollectionOpen(SecretService* secretService)
    {
        ErrorHolder error;
        SecretCollection* collection = secret_collection_for_alias_sync(
            secretService, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error);
        if (error.error) return statusOf(error.error);
        // A missing default collection comes back as null without an error and is answered like a
        // locked one.
        if (collection == nullptr) return KeychainStatus::interactionNotAllowed;
        const bool locked = secret_collection_get_locked(collection);
        g_object_unref(collection);
        return locked ? KeychainStatus::interactionNotAllowed : KeychainStatus::success;
    }

    // Only adds are made one: their search and store must not interleave with another add.
    std::mutex addMutex_;
};

} // namespace

// Contacts nothing yet: a missing Secret Service shows up as notAvailable from the operations, not
// as a failure here.
std::unique_ptr<KeychainBackend> makeSecretServiceKeychainBackend()
{
    return std::make_unique<SecretServiceKeychainBackend>();
}

} // namespace Kelvary
