#pragma once

// A keychain that lives in memory, for tests of the stores above it: it speaks the same statuses as the
// Secret Service backend and can be told to fail, to answer without data, or to let "another process" add
// an item just before an add.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "Kelvary/Platform/Desktop/KeychainBackend.h"

namespace TestSupport {

class InMemoryKeychainBackend final : public Kelvary::KeychainBackend {
public:
    enum class Operation { copyData, exists, add, remove };

    Kelvary::KeychainReadResult copyData(const std::string& service, const std::string& account) override;
    std::int32_t exists(const std::string& service, const std::string& account) override;
    std::int32_t add(const std::string& service, const std::string& account, const Kelvary::SecretBytes& data) override;
    std::int32_t remove(const std::string& service, const std::string& account) override;

    // Plants or replaces an item directly, whatever its length (older items, damaged keys).
    void setItem(const std::string& service, const std::string& account, Kelvary::ByteView data);
    std::optional<Kelvary::Bytes> item(const std::string& service, const std::string& account) const;
    std::size_t itemCount() const;

    // Every call of the operation answers this status (until reset with nullopt) and changes nothing.
    void forceStatus(Operation operation, std::optional<std::int32_t> status);
    // copyData of an existing item answers success without data.
    void setAnswersWithoutData(bool enabled);
    // Runs once, at the start of the next add, outside the backend's lock.
    void setBeforeNextAdd(std::function<void()> hook);

    std::size_t callCount(Operation operation) const;

private:
    using Key = std::pair<std::string, std::string>;
    mutable std::mutex mutex_;
    std::map<Key, Kelvary::Bytes> items_;
    std::map<Operation, std::int32_t> forced_;
    std::map<Operation, std::size_t> calls_;
    bool answersWithoutData_ = false;
    std::function<void()> beforeNextAdd_;
};

} // namespace TestSupport
