#pragma once

// Generic-password items filed by service and account, the one place where the application keeps secrets
// outside its own encrypted files (the local vault's root key, and older items it imports once). Results
// are status codes with the meanings the stores rely on: success, item-not-found and duplicate-item are
// told apart from every other failure. There is no plaintext fallback: without a Secret Service every
// operation fails with `notAvailable`. A locked keyring is unlocked only through the desktop's prompt, which
// may stay up as long as the user likes: calls that may need it ask for it only off the GUI thread (run
// them on `keychainWorker()`); on the GUI thread a locked keyring answers `interactionNotAllowed` at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"

namespace Kelvary {

// Declared in SerialWorker.h, which brings in Qt: the Secret Service backend includes this header beside
// GLib's, whose headers must not meet Qt's keyword macros.
class SerialWorker;

namespace KeychainStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t duplicateItem = -25299;
// No Secret Service could be reached (no session bus, or no keyring daemon on it).
inline constexpr std::int32_t notAvailable = -25291;
// The collection is locked and could not be unlocked without the user.
inline constexpr std::int32_t interactionNotAllowed = -25308;
// The user dismissed the unlock prompt.
inline constexpr std::int32_t userCanceled = -128;
// An empty service or account.
inline constexpr std::int32_t invalidParameter = -50;
// Any other failure of the service.
inline constexpr std::int32_t internalComponent = -2070;

// The user-facing message for a status, when there is one.
std::optional<std::string> message(std::int32_t status);
} // namespace KeychainStatus

struct KeychainReadResult {
    std::int32_t status = KeychainStatus::internalComponent;
    // Present on success. A backend that answers success without data reports an unreadable item.
    std::optional<SecretBytes> data;
};

class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;

    // The data of the item, at most one match; may ask the user to unlock the keyring.
    virtual KeychainReadResult copyData(const std::string& service, const std::string& account) = 0;
    // Whether the item exists, without reading (or unlocking) its data: success or itemNotFound.
    virtual std::int32_t exists(const std::string& service, const std::string& account) = 0;
    // Adds a new item; an existing item with the same service and account is kept and duplicateItem returned.
    // May ask the user to unlock the keyring.
    virtual std::int32_t add(const std::string& service, const std::string& account, const SecretBytes& data) = 0;
    // Removes the item: success or itemNotFound.
    virtual std::int32_t remove(const std::string& service, const std::string& account) = 0;
    // Makes an existing item readable without reading it, asking the user to unlock the keyring when it is
    // locked: success, itemNotFound, or why it stays locked. A keychain without locks has nothing to do.
    virtual std::int32_t unlock(const std::string& service, const std::string& account) { return KeychainStatus::success; }

    virtual std::optional<std::string> message(std::int32_t status) const { return KeychainStatus::message(status); }
};

// The session's Secret Service (gnome-keyring, KWallet and others) through libsecret's synchronous API.
// Items go to the default collection and carry the attributes "service" and "account". Safe to use from
// any thread; adds are serialised, and a call waiting on the unlock prompt holds up no other call.
std::unique_ptr<KeychainBackend> makeSecretServiceKeychainBackend();

// The one worker on which keyring calls that may wait on the user run, in order; it lives as long as the
// process.
SerialWorker& keychainWorker();

} // namespace Kelvary
