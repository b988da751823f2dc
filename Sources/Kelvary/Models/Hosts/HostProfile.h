#pragma once

// One saved host of the library and the policy records it carries: how ssh authenticates, which algorithm
// lists it overrides and which remote platform was last detected. Plain copyable values; checking and
// normalising a profile before it is stored is `validated()`.

#include "Kelvary/Models/Hosts/HostPlatform.h"
#include "Kelvary/Models/Hosts/HostValidationError.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary {

enum class AuthenticationMethod {
    password,
    privateKey,
    sshAgent,
};

inline constexpr std::array<AuthenticationMethod, 3> allAuthenticationMethods = {
    AuthenticationMethod::password, AuthenticationMethod::privateKey, AuthenticationMethod::sshAgent};

std::string rawValue(AuthenticationMethod method);
std::optional<AuthenticationMethod> authenticationMethodFromRawValue(std::string_view raw);
// Label of the method in the host editor.
std::string label(AuthenticationMethod method);

enum class AlgorithmMode {
    systemDefault,
    rsaCompatibility,
    custom,
};

inline constexpr std::array<AlgorithmMode, 3> allAlgorithmModes = {
    AlgorithmMode::systemDefault, AlgorithmMode::rsaCompatibility, AlgorithmMode::custom};

std::string rawValue(AlgorithmMode mode);
std::optional<AlgorithmMode> algorithmModeFromRawValue(std::string_view raw);
std::string label(AlgorithmMode mode);

// The four ssh algorithm lists as the user typed them; they only take effect in `AlgorithmMode::custom`.
struct CustomAlgorithms {
    std::string hostKeyAlgorithms;
    std::string publicKeyAlgorithms;
    std::string keyExchangeAlgorithms;
    std::string ciphers;

    friend bool operator==(const CustomAlgorithms& lhs, const CustomAlgorithms& rhs);
};

struct HostProfile {
    UUID id = UUID::random();
    std::string name;
    std::string hostname;
    std::int64_t port = 22;
    std::string username;
    std::optional<UUID> groupID;
    std::string notes;
    AuthenticationMethod authenticationMethod = AuthenticationMethod::password;
    std::string privateKeyPath;
    AlgorithmMode algorithmMode = AlgorithmMode::systemDefault;
    CustomAlgorithms customAlgorithms;
    std::optional<HostPlatform> detectedPlatform;
    Date createdAt = Date::now().truncatedToSeconds();
    Date updatedAt = Date::now().truncatedToSeconds();
    // Group name of an inventory of the older, flat format; consumed by the migration and never written.
    std::optional<std::string> legacyGroupName;

    // "user@host:port", or "host:port" without a login name.
    std::string addressDescription() const;

    // A trimmed, checked copy with a fresh `updatedAt`, or the first rule it breaks. The receiver is unchanged.
    Result<HostProfile, HostValidationError> validated() const;
    // A login name about to be used for a connection, trimmed; an empty name, and one that begins with "-"
    // (ssh would read it as an option), are refused.
    static Result<std::string, HostValidationError> validatedUsername(std::string_view username);

    friend bool operator==(const HostProfile& lhs, const HostProfile& rhs);
};

} // namespace Kelvary

template <>
struct std::hash<Kelvary::CustomAlgorithms> {
    std::size_t operator()(const Kelvary::CustomAlgorithms& value) const noexcept;
};

template <>
struct std::hash<Kelvary::HostProfile> {
    std::size_t operator()(const Kelvary::HostProfile& value) const noexcept;
};
