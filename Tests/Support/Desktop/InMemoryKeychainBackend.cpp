/*
 * Keeps secrets in a map keyed by service and account, and answers with keychain statuses. Each of
 * the four backend operations counts its call, then lets a forced status win, then refuses empty
 * identifiers, and only then looks at the items. The test's own methods change or inspect the same
 * state directly, without counting. One mutex guards it all and is not recursive, which is why the
 * add hook runs outside it.
 */
#include "Support/Desktop/InMemoryKeychainBackend.h"

namespace TestSupport {

using namespace Kelvary;

namespace {

bool validIdentifiers(const std::string& service, const std::string& account)
{
    return !service.empty() && !account.empty();
}

} // namespace

// The no-data switch is looked at after the lookup, so a missing item still answers itemNotFound
// while it is on.
KeychainReadResult InMemoryKeychainBackend::copyData(const std::string& service, const std::string& account)
{
    std::lock_guard lock(mutex_);
    ++calls_[Operation::copyData];
    if (auto forced = forced_.find(Operation::copyData); forced != forced_.end()) return {forced->second, {}};
    if (!validIdentifiers(service, account)) return {KeychainStatus::invalidParameter, {}};
    auto it = items_.find({service, account});
    if (it == items_.end()) return {KeychainStatus::itemNotFound, {}};
    if (answersWithoutData_) return {KeychainStatus::success, {}};
    return {KeychainStatus::success, SecretBytes(it->second)};
}

std::int32_t InMemoryKeychainBackend::exists(const std::string& service, const std::string& account)
{
    std::lock_guard lock(mutex_);
    ++calls_[Operation::exists];
    if (auto forced = forced_.find(Operation::exists); forced != forced_.end()) return forced->second;
    if (!validIdentifiers(service, account)) return KeychainStatus::invalidParameter;
    return items_.count({service, account}) ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

// Locks twice: once to take the hook, once to add. Between the two the hook may call this object,
// for example setItem with the same service and account; the add then finds the key present and
// answers duplicateItem, as if it had lost a race.
std::int32_t InMemoryKeychainBackend::add(const std::string& service, const std::string& account, const SecretBytes& data)
{
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = std::move(beforeNextAdd_);
        // A moved-from std::function is left in an unspecified state, so clearing it is what makes
        // the hook run only once.
        beforeNextAdd_ = nullptr;
    }
    // The hook runs before the forced status and the identifiers are checked, so an add that is
    // then refused has used it up too.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    ++calls_[Operation::add];
    if (auto forced = forced_.find(Operation::add); forced != forced_.end()) return forced->second;
    if (!validIdentifiers(service, account)) return KeychainStatus::invalidParameter;
    // try_emplace leaves an existing value untouched, so a duplicate add cannot overwrite the
    // stored secret.
    auto [it, inserted] = items_.try_emplace({service, account}, Bytes(data.view().begin(), data.view().end()));
    return inserted ? KeychainStatus::success : KeychainStatus::duplicateItem;
}

std::int32_t InMemoryKeychainBackend::remove(const std::string& service, const std::string& account)
{
    std::lock_guard lock(mutex_);
    ++calls_[Operation::remove];
    if (auto forced = forced_.find(Operation::remove); forced != forced_.end()) return forced->second;
    if (!validIdentifiers(service, account)) return KeychainStatus::invalidParameter;
    return items_.erase({service, account}) ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

// Skips the identifier check, forced statuses and call counts, so planting an item does not
// disturb what a test measures.
void InMemoryKeychainBackend::setItem(const std::string& service, const std::string& account, ByteView data)
{
    std::lock_guard lock(mutex_);
    items_[{service, account}] = Bytes(data.begin(), data.end());
}

// Returns a copy made under the lock, which later changes to the map do not affect.
std::optional<Bytes> InMemoryKeychainBackend::item(const std::string& service, const std::string& account) const
{
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

std::size_t InMemoryKeychainBackend::itemCount() const
{
    std::lock_guard lock(mutex_);
    return items_.size();
}

void InMemoryKeychainBackend::forceStatus(Operation operation, std::optional<std::int32_t> status)
{
    std::lock_guard lock(mutex_);
    if (status) {
        forced_[operation] = *status;
    } else {
        forced_.erase(operation);
    }
}

void InMemoryKeychainBackend::setAnswersWithoutData(bool enabled)
{
    std::lock_guard lock(mutex_);
    answersWithoutData_ = enabled;
}

void InMemoryKeychainBackend::setBeforeNextAdd(std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    beforeNextAdd_ = std::move(hook);
}

// Calls answered by a forced status or refused for empty identifiers are included. An operation
// not yet called has no entry and gives 0.
std::size_t InMemoryKeychainBackend::callCount(Operation operation) const
{
    std::lock_guard lock(mutex_);
    auto it = calls_.find(operation);
    return it == calls_.end() ? 0 : it->second;
}

} // namespace TestSupport
