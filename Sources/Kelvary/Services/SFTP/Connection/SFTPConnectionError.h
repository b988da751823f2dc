#pragma once

// Why an SFTP connection could not start or was lost, with the text the SFTP window shows. Waits, reads and
// writes of the ssh child report closing, cancellation and time-outs; the connect step reports a missing
// destination or saved password; the askpass channel refuses passwords it cannot hand over safely.

#include <string>

namespace Kelvary {

class SFTPConnectionError {
public:
    enum class Kind {
        failedToStart,
        connectionClosed,
        cancelled,
        timedOut,
        missingSavedPassword,
        unsupportedPassword,
    };

    // Only fills storage (a failed start with no message); real errors come from the named makers.
    SFTPConnectionError() = default;

    static SFTPConnectionError failedToStart(std::string message) { return {Kind::failedToStart, std::move(message)}; }
    static SFTPConnectionError connectionClosed(std::string message)
    {
        return {Kind::connectionClosed, std::move(message)};
    }
    static SFTPConnectionError cancelled() { return {Kind::cancelled, {}}; }
    static SFTPConnectionError timedOut() { return {Kind::timedOut, {}}; }
    static SFTPConnectionError missingSavedPassword() { return {Kind::missingSavedPassword, {}}; }
    static SFTPConnectionError unsupportedPassword() { return {Kind::unsupportedPassword, {}}; }

    Kind kind() const { return kind_; }
    // The payload of `failedToStart` and `connectionClosed`, inserted verbatim into the text.
    const std::string& message() const { return message_; }

    std::string errorDescription() const;

private:
    SFTPConnectionError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_ = Kind::failedToStart;
    std::string message_;
};

} // namespace Kelvary
