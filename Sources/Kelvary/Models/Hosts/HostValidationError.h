#pragma once

// Why a host profile or a login name was refused. The description is shown to the user unchanged.

#include <string>
#include <utility>

namespace Kelvary {

class HostValidationError {
public:
    enum class Kind {
        invalidAlgorithm,
        invalidHostname,
        invalidUsername,
        invalidPort,
        missingPrivateKey,
    };

    // `field` is the label of the offending algorithm list, for example "Ciphers".
    static HostValidationError invalidAlgorithm(std::string field) { return {Kind::invalidAlgorithm, std::move(field)}; }
    static HostValidationError invalidHostname() { return {Kind::invalidHostname, {}}; }
    static HostValidationError invalidUsername() { return {Kind::invalidUsername, {}}; }
    static HostValidationError invalidPort() { return {Kind::invalidPort, {}}; }
    static HostValidationError missingPrivateKey() { return {Kind::missingPrivateKey, {}}; }

    Kind kind() const { return kind_; }
    const std::string& field() const { return field_; }
    std::string localizedDescription() const;

    friend bool operator==(const HostValidationError&, const HostValidationError&) = default;

private:
    HostValidationError(Kind kind, std::string field) : kind_(kind), field_(std::move(field)) {}

    Kind kind_;
    std::string field_;
};

} // namespace Kelvary
