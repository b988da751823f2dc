/*
 * Gives host profiles and their policy enums their text forms, equality and hashing. Raw names are
 * read back by trying the enumerators against rawValue, so one switch serves both directions. Text
 * fields are compared by canonical equivalence and hashed in canonical form, so a field added to
 * an operator== has to be treated the same way in the matching hash.
 */
#include "Kelvary/Models/Hosts/HostProfile.h"

#include "Kelvary/Models/Common/HashCombine.h"
#include "Kelvary/Models/Common/UnicodeText.h"

namespace Kelvary {

namespace {

void hashText(std::size_t& seed, const std::string& text)
{
    hashField(seed, canonicalForm(text));
}

void hashTime(std::size_t& seed, Date time)
{
    hashField(seed, time.timeIntervalSince1970);
}

// Absent and empty are different values here. Once presence is known to agree, testing lhs alone
// is enough: both absent means equal, otherwise both can be dereferenced.
bool optionalTextEqual(const std::optional<std::string>& lhs, const std::optional<std::string>& rhs)
{
    if (lhs.has_value() != rhs.has_value()) return false;
    return !lhs || canonicallyEqual(*lhs, *rhs);
}

} // namespace

std::string rawValue(AuthenticationMethod method)
{
    switch (method) {
    case AuthenticationMethod::password: return "password";
    case AuthenticationMethod::privateKey: return "privateKey";
    case AuthenticationMethod::sshAgent: return "sshAgent";
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer.
    return {};
}

std::optional<AuthenticationMethod> authenticationMethodFromRawValue(std::string_view raw)
{
    // A new method must be added to allAuthenticationMethods as well as to the switch, or its raw
    // name can be written but not read back.
    for (auto method : allAuthenticationMethods) {
        if (raw == rawValue(method)) return method;
    }
    return std::nullopt;
}

std::string label(AuthenticationMethod method)
{
    switch (method) {
    case AuthenticationMethod::password: return "密碼";
    case AuthenticationMethod::privateKey: return "私鑰";
    case AuthenticationMethod::sshAgent: return "SSH Agent／SSH Config";
    }
    return {};
}

std::string rawValue(AlgorithmMode mode)
{
    switch (mode) {
    case AlgorithmMode::systemDefault: return "systemDefault";
    case AlgorithmMode::rsaCompatibility: return "rsaCompatibility";
    case AlgorithmMode::custom: return "custom";
    }
    return {};
}

std::optional<AlgorithmMode> algorithmModeFromRawValue(std::string_view raw)
{
    // Only modes listed in allAlgorithmModes can be recognised; unknown text yields nullopt and
    // leaves the choice of a fallback to the caller.
    for (auto mode : allAlgorithmModes) {
        if (raw == rawValue(mode)) return mode;
    }
    return std::nullopt;
}

std::string label(AlgorithmMode mode)
{
    switch (mode) {
    case AlgorithmMode::systemDefault: return "系統預設（推薦）";
    case AlgorithmMode::rsaCompatibility: return "舊式 RSA 相容";
    case AlgorithmMode::custom: return "自訂";
    }
    return {};
}

bool operator==(const CustomAlgorithms& lhs, const CustomAlgorithms& rhs)
{
    // The lists are compared as whole text, not as sets of algorithms, so "a,b" and "b,a" are
    // different.
    return canonicallyEqual(lhs.hostKeyAlgorithms, rhs.hostKeyAlgorithms)
        && canonicallyEqual(lhs.publicKeyAlgorithms, rhs.publicKeyAlgorithms)
        && canonicallyEqual(lhs.keyExchangeAlgorithms, rhs.keyExchangeAlgorithms)
        && canonicallyEqual(lhs.ciphers, rhs.ciphers);
}

std::string HostProfile::addressDescription() const
{
    // With user "root", host "db" and port 22 this gives "root@db:22"; with an empty user it gives
    // "db:22", without a stray "@".
    std::string address = hostname + ":" + std::to_string(port);
    if (username.empty()) return address;
    return username + "@" + address;
}

bool operator==(const HostProfile& lhs, const HostProfile& rhs)
{
    // Every stored field counts, including both dates and algorithm lists that the current mode
    // doesn't use. Two profiles that differ only in updatedAt are therefore unequal.
    return lhs.id == rhs.id && canonicallyEqual(lhs.name, rhs.name) && canonicallyEqual(lhs.hostname, rhs.hostname)
        && lhs.port == rhs.port && canonicallyEqual(lhs.username, rhs.username) && lhs.groupID == rhs.groupID
        && canonicallyEqual(lhs.notes, rhs.notes) && lhs.authenticationMethod == rhs.authenticationMethod
        && canonicallyEqual(lhs.privateKeyPath, rhs.privateKeyPath) && lhs.algorithmMode == rhs.algorithmMode
        && lhs.customAlgorithms == rhs.customAlgorithms && lhs.detectedPlatform == rhs.detectedPlatform
        && lhs.createdAt == rhs.createdAt && lhs.updatedAt == rhs.updatedAt
        && optionalTextEqual(lhs.legacyGroupName, rhs.legacyGroupName);
}

} // namespace Kelvary

std::size_t std::hash<Kelvary::CustomAlgorithms>::operator()(const Kelvary::CustomAlgorithms& value) const noexcept
{
    std::size_t seed = 0;
    Kelvary::hashText(seed, value.hostKeyAlgorithms);
    Kelvary::hashText(seed, value.publicKeyAlgorithms);
    Kelvary::hashText(seed, value.keyExchangeAlgorithms);
    Kelvary::hashText(seed, value.ciphers);
    return seed;
}

std::size_t std::hash<Kelvary::HostProfile>::operator()(const Kelvary::HostProfile& value) const noexcept
{
    using namespace Kelvary;
    std::size_t seed = 0;
    hashField(seed, value.id);
    hashText(seed, value.name);
    hashText(seed, value.hostname);
    hashField(seed, value.port);
    hashText(seed, value.username);
    hashField(seed, value.groupID);
    hashText(seed, value.notes);
    hashField(seed, value.authenticationMethod);
    hashText(seed, value.privateKeyPath);
    hashField(seed, value.algorithmMode);
    hashField(seed, value.customAlgorithms);
    hashField(seed, value.detectedPlatform);
    hashTime(seed, value.createdAt);
    hashTime(seed, value.updatedAt);
    // Mixing in presence first keeps an absent name distinct from an empty one in the hash input,
    // matching the distinction optionalTextEqual makes.
    hashCombine(seed, value.legacyGroupName.has_value() ? 1 : 0);
    if (value.legacyGroupName) hashText(seed, *value.legacyGroupName);
    return seed;
}
