/*
 * Keeps secrets in one encrypted file whose root key lives in the system keyring. An operation
 * waits for the keyring to unlock, takes lock_, decrypts the whole file into a Payload and looks
 * up or changes entries there; a change is sealed, written back whole and read again to prove it
 * landed. The file's AES-GCM key is derived from the root key with HKDF, and the root key is
 * cached after its first read. Methods ending in "Locked" expect the caller to hold lock_. Removed
 * accounts leave a mark that stops an older keyring copy from being imported again.
 */
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"

#include <algorithm>

#include <QtGlobal>

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Threads/GuiThread.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Common/AppPaths.h"

#ifndef CORVANE_LOCAL_SECRET_VAULT_KEYCHAIN_SERVICE
#define CORVANE_LOCAL_SECRET_VAULT_KEYCHAIN_SERVICE ""
#endif

namespace Kelvary {

namespace {

// Far above any real vault; a larger file is not ours and is never read whole.
constexpr std::size_t maximumFileSize = 64 * 1024 * 1024;

SecretStoreError keychainFailure(const KeychainBackend& keychain, std::int32_t status)
{
    return KeychainStoreError::operationFailed(status, keychain.message(status).value_or(std::string()));
}

// Overwrites every string inside a JSON value, so that decoded secrets do not linger in freed memory.
template <typename JsonValue>
void wipe(JsonValue& value)
{
    // Iterating an object yields its values, so nested strings are reached at any depth. The
    // object's keys are left alone; in a payload they are digests, not secrets.
    if (value.is_string()) {
        auto& text = value.template get_ref<std::string&>();
        secureZero(text.data(), text.size());
        return;
    }
    if (value.is_object() || value.is_array()) {
        for (auto& element : value) wipe(element);
    }
}

// Must pass before isVersionOne() is asked: the JSON library would convert 1.5 to the integer 1
// there, and would throw on a string.
bool isIntegerValue(const nlohmann::json& value)
{
    return value.is_number_integer() || value.is_number_unsigned();
}

bool isVersionOne(const nlohmann::json& value)
{
    return value.is_number_unsigned() ? value.get<std::uint64_t>() == 1 : value.get<std::int64_t>() == 1;
}

// Writes compact JSON text into one buffer. A first pass with no buffer only measures, so that the second
// writes into a buffer of exactly the right size: nothing grows, and no partial copy of a secret is left
// behind in freed memory. Strings are escaped as the application's JSON writer escapes them ("/" as "\/").
class PayloadWriter {
public:
    explicit PayloadWriter(SecretBytes* output) : output_(output) {}

    std::size_t size() const { return size_; }

    void raw(std::string_view text)
    {
        for (char character : text) put(static_cast<std::uint8_t>(character));
    }

    void string(ByteView text)
    {
        put('"');
        for (std::uint8_t byte : text) {
            switch (byte) {
            case '"': raw("\\\""); break;
            case '\\': raw("\\\\"); break;
            case '/': raw("\\/"); break;
            case '\b': raw("\\b"); break;
            case '\f': raw("\\f"); break;
            case '\n': raw("\\n"); break;
            case '\r': raw("\\r"); break;
            case '\t': raw("\\t"); break;
            default:
                if (byte < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    raw("\\u00");
                    put(static_cast<std::uint8_t>(hex[byte >> 4]));
                    put(static_cast<std::uint8_t>(hex[byte & 0x0F]));
                } else {
                    put(byte);
                }
            }
        }
        put('"');
    }

private:
    void put(std::uint8_t byte)
    {
        // There is no bounds check here: the buffer must have been sized by a measuring pass over
        // the same payload. With a null output only the count advances.
        if (output_ != nullptr) output_->data()[size_] = byte;
        ++size_;
    }

    SecretBytes* output_;
    std::size_t size_ = 0;
};

// The payload's members in the order of sorted keys, the form the vault has always been written in.
void writePayload(PayloadWriter& writer, const LocalSecretVaultStore::Payload& payload,
                  const std::vector<SecretBytes>& encodedSecrets)
{
    // An empty payload of version 1 comes out as
    // {"entries":{},"schemaVersion":1,"suppressedLegacyEntries":[]}. encodedSecrets runs parallel
    // to payload.entries, the n-th text belonging to the n-th entry in iteration order, so the
    // payload must not change between encoding the secrets and writing.
    writer.raw("{\"entries\":{");
    std::size_t index = 0;
    for (const auto& [key, secret] : payload.entries) {
        if (index > 0) writer.raw(",");
        writer.string(byteView(key));
        writer.raw(":");
        writer.string(encodedSecrets[index].view());
        ++index;
    }
    writer.raw("},\"schemaVersion\":");
    writer.raw(std::to_string(payload.schemaVersion));
    writer.raw(",\"suppressedLegacyEntries\":[");
    bool first = true;
    for (const auto& key : payload.suppressedLegacyEntries) {
        if (!first) writer.raw(",");
        first = false;
        writer.string(byteView(key));
    }
    writer.raw("]}");
}

// The compact JSON of a payload, in a buffer that is wiped when it goes.
SecretBytes encodePayload(const LocalSecretVaultStore::Payload& payload)
{
    // The secrets are encoded once and serve both passes, so the measured size and the written
    // size cannot differ. Reserving the vector first keeps it from reallocating while it fills.
    std::vector<SecretBytes> encodedSecrets;
    encodedSecrets.reserve(payload.entries.size());
    for (const auto& [key, secret] : payload.entries) encodedSecrets.push_back(Base64::encodeSecret(secret.view()));

    PayloadWriter measure(nullptr);
    writePayload(measure, payload, encodedSecrets);
    SecretBytes text(measure.size());
    PayloadWriter writer(&text);
    writePayload(writer, payload, encodedSecrets);
    return text;
}

Result<LocalSecretVaultStore::Payload, LocalSecretVaultError> decodePayload(ByteView plaintext)
{
    auto parsed = Json::parse(plaintext);
    if (!parsed || !parsed->is_object()) return fail(LocalSecretVaultError::authenticationFailed);
    nlohmann::json& document = *parsed;
    // Wipes the parsed strings on every return below, the failures included. It is declared after
    // parsed and so destroyed before it, while the document still exists.
    struct Wiper {
        nlohmann::json& value;
        ~Wiper() { wipe(value); }
    } wiper{document};

    const auto version = document.find("schemaVersion");
    const auto entries = document.find("entries");
    if (version == document.end() || !isIntegerValue(*version)) return fail(LocalSecretVaultError::authenticationFailed);
    if (entries == document.end() || !entries->is_object()) return fail(LocalSecretVaultError::authenticationFailed);

    LocalSecretVaultStore::Payload payload;
    for (auto& [key, value] : entries->items()) {
        if (!value.is_string()) return fail(LocalSecretVaultError::authenticationFailed);
        auto secret = Base64::decodeSecret(value.get_ref<const std::string&>());
        if (!secret) return fail(LocalSecretVaultError::authenticationFailed);
        payload.entries.emplace(key, std::move(*secret));
    }
    // A payload without this list is accepted and reads as having no marks; a list of the wrong
    // type, or one holding anything but strings, is refused.
    if (const auto suppressed = document.find("suppressedLegacyEntries"); suppressed != document.end()) {
        if (!suppressed->is_array()) return fail(LocalSecretVaultError::authenticationFailed);
        for (const auto& key : *suppressed) {
            if (!key.is_string()) return fail(LocalSecretVaultError::authenticationFailed);
            payload.suppressedLegacyEntries.insert(key.get<std::string>());
        }
    }
    // Checked after the shape, so a version 2 payload that still has these members reports an
    // unsupported format, while one whose entries are no longer strings reports an authentication
    // failure.
    if (!isVersionOne(*version)) return fail(LocalSecretVaultError::unsupportedFormat);
    payload.schemaVersion = 1;
    return payload;
}

LocalSecretVaultStore::Payload emptyPayload()
{
    return {};
}

} // namespace

std::string localSecretVaultRootKeyService(const std::optional<std::string>& configured)
{
    // " my.service " becomes "my.service"; an absent or blank setting falls back to the default.
    // Changing the name makes the store look for its root key elsewhere, and an existing vault
    // then fails with missingRootKey if nothing is found there.
    if (configured) {
        std::string value = trimmed(*configured);
        if (!value.empty()) return value;
    }
    return std::string(LocalSecretVaultStore::defaultRootKeyService);
}

LocalSecretVaultStore::LocalSecretVaultStore(Configuration configuration) : configuration_(std::move(configuration)) {}

LocalSecretVaultStore& LocalSecretVaultStore::shared()
{
    // Never destroyed: other threads may still use it while the process exits.
    static LocalSecretVaultStore* store = [] {
        Configuration configuration;
        configuration.keychain = std::shared_ptr<KeychainBackend>(makeSecretServiceKeychainBackend());
        configuration.folder = AppPaths::pathInRoot(AppPaths::secretVaultFolderName);
        configuration.configuredRootKeyService = [] {
            return std::optional<std::string>(CORVANE_LOCAL_SECRET_VAULT_KEYCHAIN_SERVICE);
        };
        return new LocalSecretVaultStore(std::move(configuration));
    }();
    return *store;
}

std::string LocalSecretVaultStore::fileURL() const
{
    return configuration_.folder + "/" + std::string(fileName);
}

std::string LocalSecretVaultStore::rootKeyService() const
{
    std::optional<std::string> configured;
    if (configuration_.configuredRootKeyService) configured = configuration_.configuredRootKeyService();
    return localSecretVaultRootKeyService(configured);
}

Result<std::string, LocalSecretVaultError> LocalSecretVaultStore::entryKey(std::string_view service,
                                                                          std::string_view account)
{
    // Both parts are required. The zero byte between them keeps pairs apart that would otherwise
    // join to the same text: "ab" with "c" and "a" with "bc" give different digests. The form must
    // stay fixed, since existing entries are found only by recomputing it.
    if (service.empty() || account.empty()) return fail(LocalSecretVaultError::invalidIdentifier);
    std::string material;
    material.reserve(service.size() + 1 + account.size());
    material.append(service);
    material.push_back('\0');
    material.append(account);
    const auto digest = Crypto::sha256(byteView(material));
    return Base64::encode(ByteView(digest.data(), digest.size()));
}

// MARK: root key

void LocalSecretVaultStore::cacheRootKey(const SecretBytes& key)
{
    // The store keeps its own copy, as callers go on to use or move theirs. cachedRootKey_ is read
    // and written under lock_; the atomic flag set after it is what unlockRootKeyOutsideLock() may
    // test without the lock.
    cachedRootKey_ = key.duplicate();
    rootKeyCached_.store(true, std::memory_order_release);
}

// The unlock prompt may stay up as long as the user likes. Waiting for it here, before the lock is taken,
// keeps the vault answering every other thread meanwhile (on the GUI thread a locked keyring fails at once
// instead). A keyring that stays locked (the user dismissed the prompt) fails the operation right away,
// rather than asking a second time for the root key's read.
Result<void, SecretStoreError> LocalSecretVaultStore::unlockRootKeyOutsideLock()
{
    if (rootKeyCached_.load(std::memory_order_acquire) || isGuiThread()) return {};
    KeychainBackend& keychain = *configuration_.keychain;
    const std::int32_t status = keychain.unlock(rootKeyService(), std::string(rootKeyAccount));
    // A missing item is no failure at this point: rootKeyLocked() decides under the lock whether a
    // new key may be created.
    if (status == KeychainStatus::success || status == KeychainStatus::itemNotFound) return {};
    return fail(keychainFailure(keychain, status));
}

// Gets the root key from the cache, then from the keyring, and creates one only when the keyring
// has none and no vault file exists. Needs lock_ held. Each way out that succeeds leaves the key
// cached, so the keyring is asked once per process as long as that read succeeds.
Result<SecretBytes, SecretStoreError> LocalSecretVaultStore::rootKeyLocked()
{
    if (cachedRootKey_) return cachedRootKey_->duplicate();

    KeychainBackend& keychain = *configuration_.keychain;
    const std::string service = rootKeyService();
    const std::string account(rootKeyAccount);
    KeychainReadResult read = keychain.copyData(service, account);

    if (read.status == KeychainStatus::itemNotFound) {
        // A vault without its key must stay as it is: a new key would make it unreadable for good.
        if (PrivateFile::exists(fileURL())) return fail(SecretStoreError(LocalSecretVaultError::missingRootKey));

        auto random = Crypto::randomSecret(rootKeyLength);
        if (!random) return fail(SecretStoreError(KeychainStoreError::operationFailed(random.error())));
        SecretBytes key = std::move(random.value());

        // The key goes into the keyring before any file is sealed with it. In the other order, a
        // failed add would leave a vault that nothing can open.
        const std::int32_t added = keychain.add(service, account, key);
        // Another creator got in between the read and the add. Its key is the one to use, so the
        // random key made here is dropped and the stored one read.
        if (added == KeychainStatus::duplicateItem) return rootKeyLockedAfterConcurrentCreation();
        if (added != KeychainStatus::success) return fail(keychainFailure(keychain, added));

        cacheRootKey(key);
        // The key is passed along so that the save need not fetch it again. If this write fails,
        // the key stays in the keyring and the cache, and the next load finds no file and writes
        // the empty vault then.
        if (auto saved = savePayloadLocked(emptyPayload(), &key); !saved) return fail(saved.error());
        return key;
    }
    if (read.status != KeychainStatus::success) return fail(keychainFailure(keychain, read.status));
    // A success without data, or with a key of another length, is refused and not cached; the
    // keyring item is left as it is.
    if (!read.data || read.data->size() != rootKeyLength)
        return fail(SecretStoreError(LocalSecretVaultError::invalidRootKey));
    cacheRootKey(*read.data);
    return std::move(*read.data);
}

// Reads the key that another creator has just stored, with the same length check. A missing item
// is an error here and does not lead back to creation, so the two methods cannot loop. It writes
// no vault file; loadPayloadLocked() does that if none exists.
Result<SecretBytes, SecretStoreError> LocalSecretVaultStore::rootKeyLockedAfterConcurrentCreation()
{
    KeychainBackend& keychain = *configuration_.keychain;
    KeychainReadResult read = keychain.copyData(rootKeyService(), std::string(rootKeyAccount));
    if (read.status != KeychainStatus::success) return fail(keychainFailure(keychain, read.status));
    if (!read.data || read.data->size() != rootKeyLength)
        return fail(SecretStoreError(LocalSecretVaultError::invalidRootKey));
    cacheRootKey(*read.data);
    return std::move(*read.data);
}

// MARK: file

Result<LocalSecretVaultStore::Payload, SecretStoreError> LocalSecretVaultStore::loadPayloadLocked()
{
    // The root key comes before the look at the file, because rootKeyLocked() has to see whether a
    // vault exists without its key. On the very first use it also writes the empty vault, which is
    // then read back below like any other.
    auto rootKey = rootKeyLocked();
    if (!rootKey) return fail(rootKey.error());

    const std::string path = fileURL();
    // A key without a file counts as an empty vault and is written out at once, so even a lookup
    // can create the file.
    if (!PrivateFile::exists(path)) {
        if (auto saved = savePayloadLocked(emptyPayload(), &rootKey.value()); !saved) return fail(saved.error());
        return emptyPayload();
    }

    auto contents = PrivateFile::read(path, maximumFileSize);
    // A file that exists but cannot be read, parsed or decrypted is an error and never an empty
    // vault: callers stop there, and the file is not overwritten.
    if (!contents) return fail(SecretStoreError(LocalSecretVaultError::authenticationFailed));
    const auto envelope = Json::parse(ByteView(contents->data(), contents->size()));
    if (!envelope || !envelope->is_object()) return fail(SecretStoreError(LocalSecretVaultError::authenticationFailed));

    const auto version = envelope->find("schemaVersion");
    const auto nonce = envelope->find("nonce");
    const auto ciphertext = envelope->find("ciphertext");
    const auto tag = envelope->find("authenticationTag");
    const auto end = envelope->end();
    if (version == end || !isIntegerValue(*version) || nonce == end || !nonce->is_string() || ciphertext == end
        || !ciphertext->is_string() || tag == end || !tag->is_string())
        return fail(SecretStoreError(LocalSecretVaultError::authenticationFailed));
    // Needs the shape check above it, which makes sure the version is an integer. A later version
    // with the same members is reported as unsupported, before any decryption.
    if (!isVersionOne(*version))
        return fail(SecretStoreError(LocalSecretVaultError::unsupportedFormat));

    const auto nonceBytes = Base64::decode(nonce->get_ref<const std::string&>());
    const auto ciphertextBytes = Base64::decode(ciphertext->get_ref<const std::string&>());
    const auto tagBytes = Base64::decode(tag->get_ref<const std::string&>());
    if (!nonceBytes || !ciphertextBytes || !tagBytes)
        return fail(SecretStoreError(LocalSecretVaultError::authenticationFailed));

    // Salt, context and length must match those in savePayloadLocked(), or every existing vault
    // stops opening. The 32 bytes make an AES-256 key.
    auto recordKey = Crypto::hkdfSHA256(rootKey->view(), byteView(hkdfSalt), byteView(aad), 32);
    if (!recordKey) return fail(SecretStoreError(LocalSecretVaultError::authenticationFailed));
    // Opening fails if the nonce, ciphertext, tag or additional data differ from what was sealed,
    // so a wrong root key and a damaged file look the same from here.
    auto plaintext = AESGCM::open(recordKey->view(), *nonceBytes, *ciphertextBytes, *tagBytes, byteView(aad));
    if (!plaintext) return fail(SecretStoreError(LocalSecretVaultError::authenticationFailed));

    auto payload = decodePayload(plaintext->view());
    if (!payload) return fail(SecretStoreError(payload.error()));
    return std::move(payload.value());
}

// Seals the payload and replaces the vault file. Needs lock_ held. With a null rootKey it fetches
// the key itself; rootKeyLocked() and the first write in loadPayloadLocked() pass the one they
// already have.
Result<void, SecretStoreError> LocalSecretVaultStore::savePayloadLocked(const Payload& payload, const SecretBytes* rootKey)
{
    if (payload.schemaVersion != 1) return fail(SecretStoreError(LocalSecretVaultError::unsupportedFormat));

    std::optional<SecretBytes> fetched;
    if (rootKey == nullptr) {
        auto key = rootKeyLocked();
        if (!key) return fail(key.error());
        // Kept in a local of the whole function because rootKey points into it until the record
        // key has been derived.
        fetched = std::move(key.value());
        rootKey = &*fetched;
    }

    // Encoding, key derivation and sealing all finish before the folder or file is touched, so a
    // failure in them leaves the previous vault in place.
    const SecretBytes plaintext = encodePayload(payload);
    auto recordKey = Crypto::hkdfSHA256(rootKey->view(), byteView(hkdfSalt), byteView(aad), 32);
    if (!recordKey) return fail(SecretStoreError(KeychainStoreError::operationFailed(KeychainStatus::internalComponent)));
    auto sealed = AESGCM::seal(recordKey->view(), plaintext.view(), byteView(aad));
    if (!sealed) return fail(SecretStoreError(KeychainStoreError::operationFailed(KeychainStatus::internalComponent)));

    if (auto prepared = prepareDirectory(); !prepared) return prepared;

    // JSON cannot carry raw bytes, hence Base64. The nonce and tag are stored openly beside the
    // ciphertext, as opening needs both; the version lets a reader refuse a format before
    // decrypting.
    nlohmann::json envelope = {
        {"schemaVersion", 1},
        {"nonce", Base64::encode(sealed->nonce)},
        {"ciphertext", Base64::encode(sealed->ciphertext)},
        {"authenticationTag", Base64::encode(sealed->tag)},
    };
    const auto text = Json::compact(envelope);
    const std::string path = fileURL();
    if (auto written = PrivateFile::write(path, byteView(*text)); !written) return fail(SecretStoreError(written.error()));
    if (auto mode = PrivateFile::setMode(path, PrivateFile::fileMode); !mode) return fail(SecretStoreError(mode.error()));
    return {};
}

Result<void, SecretStoreError> LocalSecretVaultStore::prepareDirectory()
{
    if (auto created = PrivateFile::createDirectory(configuration_.folder); !created)
        return fail(SecretStoreError(created.error()));
    return {};
}

// MARK: public operations

Result<void, SecretStoreError> LocalSecretVaultStore::save(const SecretBytes& secret, std::string_view service,
                                                          std::string_view account)
{
    // Built before the keyring is touched, so an empty service or account fails without an unlock
    // prompt.
    auto key = entryKey(service, account);
    if (!key) return fail(SecretStoreError(key.error()));
    if (auto unlocked = unlockRootKeyOutsideLock(); !unlocked) return unlocked;
    std::lock_guard guard(lock_);
    auto payload = loadPayloadLocked();
    if (!payload) return fail(payload.error());

    payload->entries.insert_or_assign(*key, secret.duplicate());
    // An account is either stored or marked as removed, not both; saving a new secret lifts the
    // mark left by an earlier removal.
    payload->suppressedLegacyEntries.erase(*key);
    if (auto saved = savePayloadLocked(*payload, nullptr); !saved) return saved;

    // Reads the file again and decrypts it, so success means the secret can be got back from disk
    // and not just that the write returned. On a mismatch the new file stays where it is.
    auto reloaded = loadPayloadLocked();
    if (!reloaded) return fail(reloaded.error());
    const auto stored = reloaded->entries.find(*key);
    if (stored == reloaded->entries.end() || !stored->second.equals(secret.view()))
        return fail(SecretStoreError(LocalSecretVaultError::verificationFailed));
    return {};
}

Result<std::optional<SecretBytes>, SecretStoreError> LocalSecretVaultStore::data(std::string_view service,
                                                                                 std::string_view account)
{
    if (auto unlocked = unlockRootKeyOutsideLock(); !unlocked) return fail(unlocked.error());
    std::lock_guard guard(lock_);
    auto payload = loadPayloadLocked();
    if (!payload) return fail(payload.error());
    auto key = entryKey(service, account);
    if (!key) return fail(SecretStoreError(key.error()));
    auto entry = payload->entries.find(*key);
    // An unknown account is an empty result and not an error. The payload is a private decrypted
    // copy, so the found secret can be moved out of it.
    if (entry == payload->entries.end()) return std::optional<SecretBytes>();
    return std::optional<SecretBytes>(std::move(entry->second));
}

Result<bool, SecretStoreError> LocalSecretVaultStore::contains(std::string_view service, std::string_view account)
{
    // `data` takes the lock itself, after any wait on the keyring.
    auto value = data(service, account);
    if (!value) return fail(value.error());
    return value->has_value();
}

Result<bool, SecretStoreError> LocalSecretVaultStore::remove(std::string_view service, std::string_view account)
{
    auto key = entryKey(service, account);
    if (!key) return fail(SecretStoreError(key.error()));
    if (auto unlocked = unlockRootKeyOutsideLock(); !unlocked) return fail(unlocked.error());
    std::lock_guard guard(lock_);
    auto payload = loadPayloadLocked();
    if (!payload) return fail(payload.error());

    const bool removed = payload->entries.erase(*key) > 0;
    // The mark is set even when nothing was stored, because an older keyring item may still exist
    // for the account. That alone counts as a change: the first removal of an unknown account
    // returns true, and a second returns false without writing.
    const bool newlySuppressed = payload->suppressedLegacyEntries.insert(*key).second;
    if (!removed && !newlySuppressed) return false;
    if (auto saved = savePayloadLocked(*payload, nullptr); !saved) return fail(saved.error());

    auto reloaded = loadPayloadLocked();
    if (!reloaded) return fail(reloaded.error());
    // Both halves are checked on disk: the entry gone and the mark present. A lost mark would let
    // the old password be imported again.
    if (reloaded->entries.count(*key) > 0 || reloaded->suppressedLegacyEntries.count(*key) == 0)
        return fail(SecretStoreError(LocalSecretVaultError::verificationFailed));
    return true;
}

Result<bool, SecretStoreError> LocalSecretVaultStore::shouldImportLegacy(std::string_view service,
                                                                        std::string_view account)
{
    auto key = entryKey(service, account);
    if (!key) return fail(SecretStoreError(key.error()));
    if (auto unlocked = unlockRootKeyOutsideLock(); !unlocked) return fail(unlocked.error());
    std::lock_guard guard(lock_);
    auto payload = loadPayloadLocked();
    if (!payload) return fail(payload.error());
    // A stored entry needs no import, and a marked one must not be imported. True is left for an
    // account the vault has never held or removed.
    if (payload->entries.count(*key) > 0) return false;
    return payload->suppressedLegacyEntries.count(*key) == 0;
}

Result<std::vector<LocalSecretVaultStore::EntryLookup>, SecretStoreError> LocalSecretVaultStore::lookUp(
    std::string_view service, const std::vector<std::string>& accounts)
{
    // All keys are built first, so one empty account name fails the whole call before the keyring
    // or the file is used. One load then serves every account.
    std::vector<std::string> keys;
    keys.reserve(accounts.size());
    for (const std::string& account : accounts) {
        auto key = entryKey(service, account);
        if (!key) return fail(SecretStoreError(key.error()));
        keys.push_back(std::move(*key));
    }
    if (auto unlocked = unlockRootKeyOutsideLock(); !unlocked) return fail(unlocked.error());
    std::lock_guard guard(lock_);
    auto payload = loadPayloadLocked();
    if (!payload) return fail(payload.error());
    std::vector<EntryLookup> found(keys.size());
    for (std::size_t index = 0; index < keys.size(); ++index) {
        auto entry = payload->entries.find(keys[index]);
        if (entry != payload->entries.end()) {
            // Results keep the order of accounts, duplicates included. The secret is copied and
            // not moved as in data(), since a repeated account has to find it again.
            found[index].secret = entry->second.duplicate();
            continue;
        }
        found[index].removed = payload->suppressedLegacyEntries.count(keys[index]) > 0;
    }
    return found;
}

Result<void, SecretStoreError> LocalSecretVaultStore::apply(std::string_view service, const std::vector<EntryChange>& saves,
                                                           const std::vector<std::string>& removals)
{
    if (saves.empty() && removals.empty()) return {};
    // Every change is checked and keyed before the file is loaded, so an invalid one fails the
    // batch with nothing written. The secrets are borrowed pointers and must stay valid until this
    // call returns.
    std::vector<std::pair<std::string, const SecretBytes*>> saved;
    std::vector<std::string> removed;
    for (const EntryChange& change : saves) {
        auto key = entryKey(service, change.account);
        if (!key) return fail(SecretStoreError(key.error()));
        if (change.secret == nullptr) return fail(SecretStoreError(LocalSecretVaultError::invalidIdentifier));
        saved.emplace_back(std::move(*key), change.secret);
    }
    for (const std::string& account : removals) {
        auto key = entryKey(service, account);
        if (!key) return fail(SecretStoreError(key.error()));
        removed.push_back(std::move(*key));
    }
    if (auto unlocked = unlockRootKeyOutsideLock(); !unlocked) return unlocked;
    std::lock_guard guard(lock_);
    auto payload = loadPayloadLocked();
    if (!payload) return fail(payload.error());
    for (const auto& [key, secret] : saved) {
        payload->entries.insert_or_assign(key, secret->duplicate());
        payload->suppressedLegacyEntries.erase(key);
    }
    // Removals run after the saves, so an account in both lists ends up removed and marked. The
    // whole batch goes out in the single write below.
    for (const std::string& key : removed) {
        payload->entries.erase(key);
        payload->suppressedLegacyEntries.insert(key);
    }
    if (auto written = savePayloadLocked(*payload, nullptr); !written) return written;

    auto reloaded = loadPayloadLocked();
    if (!reloaded) return fail(reloaded.error());
    for (const std::string& key : removed) {
        if (reloaded->entries.count(key) > 0 || reloaded->suppressedLegacyEntries.count(key) == 0)
            return fail(SecretStoreError(LocalSecretVaultError::verificationFailed));
    }
    for (const auto& [key, secret] : saved) {
        // The removal won for this account, so its saved secret is rightly absent and must not
        // count as a failed check. If an account is saved twice, the last secret wins and the
        // comparison with the earlier one fails unless the two are equal.
        if (std::find(removed.begin(), removed.end(), key) != removed.end()) continue;
        const auto stored = reloaded->entries.find(key);
        if (stored == reloaded->entries.end() || !stored->second.equals(secret->view()))
            return fail(SecretStoreError(LocalSecretVaultError::verificationFailed));
    }
    return {};
}

Result<void, SecretStoreError> LocalSecretVaultStore::warmUpOutcome()
{
    // Fetches the root key ahead of the first real use, with the unlock wait outside the lock as
    // elsewhere. On a first run this also creates the key and the empty vault; with an existing
    // key the file is not opened, so a damaged vault goes unnoticed here. A failure is logged and
    // returned, and since nothing was cached a later operation tries again.
    Outcome<void> unlocked = unlockRootKeyOutsideLock();
    if (unlocked) {
        std::lock_guard guard(lock_);
        auto key = rootKeyLocked();
        if (key) return {};
        unlocked = fail(key.error());
    }
    qWarning("Corvane local secret vault warm-up failed: %s", unlocked.error().description().c_str());
    return unlocked;
}

void LocalSecretVaultStore::warmUp()
{
    (void)warmUpOutcome();
}

void LocalSecretVaultStore::warmUp(QObject* context, std::function<void(Outcome<void>)> completion)
{
    // Runs the blocking warm-up on the keychain worker, where waiting for the unlock prompt does
    // not hold up the GUI thread. The lambda holds a bare this, so the store must outlive the
    // call.
    runThenHandBack(keychainWorker(), context, [this] { return warmUpOutcome(); }, std::move(completion));
}

} // namespace Kelvary
