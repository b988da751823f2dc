/*
 * Cuts the log bytes into lines and turns them into a protection status. `consume` gathers bytes
 * in `partial_` across calls and hands each finished line to `processLine`, which records what it
 * saw in the flags and in `value_`; `reevaluate` then derives the status from them.
 * `loseObservation` is final: once it has run, `consume` ignores its input.
 */
#include "Kelvary/Services/SSH/SSHProtectionParser.h"

#include <QString>

#include <algorithm>
#include <string>

namespace Kelvary {

namespace {

constexpr std::string_view debugPrefix = "debug1: ";
constexpr std::string_view algorithmPrefix = "debug1: kex: algorithm: ";

bool isAlgorithmName(std::string_view name)
{
    if (name.empty() || name.size() > SSHProtectionParser::algorithmNameLimit) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '.'
            || c == '_' || c == '-';
    });
}

bool isOneOf(std::string_view name, const auto& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The line decoded (ill-formed UTF-8 as U+FFFD) and stripped of line breaks at both ends, CR included.
std::string decodedLine(std::string_view bytes)
{
    const std::u32string scalars = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdU32String();
    auto begin = scalars.begin();
    auto end = scalars.end();
    while (begin != end && isLineBreak(*begin)) ++begin;
    while (end != begin && isLineBreak(*(end - 1))) --end;
    return QString::fromStdU32String(std::u32string(begin, end)).toStdString();
}

} // namespace

void SSHProtectionParser::consume(ByteView bytes)
{
    for (const std::uint8_t byte : bytes) {
        // Tested for each byte because a line in the middle of `bytes` can end the observation.
        if (observationLost_) return;
        if (byte == '\n') {
            const std::string line = decodedLine(partial_);
            partial_.clear();
            processLine(line);
            continue;
        }
        // A line of exactly 8192 bytes before its line feed still passes; one more byte loses the
        // observation.
        if (partial_.size() >= lineLimit) {
            loseObservation();
            return;
        }
        partial_.push_back(static_cast<char>(byte));
    }
}

void SSHProtectionParser::loseObservation()
{
    observationLost_ = true;
    partial_.clear();
    partial_.shrink_to_fit();
    value_ = SSHNegotiatedProtection{SSHNegotiatedProtection::Status::unknown, std::nullopt};
}

void SSHProtectionParser::processLine(std::string_view line)
{
    const std::string_view body = line.starts_with(debugPrefix) ? line.substr(debugPrefix.size()) : line;
    if (line == "debug1: SSH2_MSG_KEXINIT sent" || line == "debug1: SSH2_MSG_KEXINIT received") {
        // A re-key starts over: the old algorithm and both new-keys marks must not vouch for the
        // new exchange. `authenticated_` stays set, so the status goes to negotiating at once and
        // is classified again when the second NEWKEYS line arrives.
        sent_ = false;
        received_ = false;
        exchangeStarted_ = true;
        value_ = SSHNegotiatedProtection{};
    } else if (line.starts_with(algorithmPrefix)) {
        const std::string_view name = line.substr(algorithmPrefix.size());
        if (!isAlgorithmName(name)) {
            loseObservation();
            return;
        }
        value_.algorithm = std::string(name);
        exchangeStarted_ = true;
    } else if (line == "debug1: SSH2_MSG_NEWKEYS sent") {
        sent_ = true;
    } else if (line == "debug1: SSH2_MSG_NEWKEYS received") {
        // Either half may come first; `reevaluate` needs both.
        received_ = true;
    } else if (body.starts_with("Authenticated to ") || body.starts_with("Authentication succeeded (")) {
        authenticated_ = true;
    } else if (line.starts_with("debug1: auto-mux:") || line.starts_with("debug1: mux_client_request_session:")) {
        // A session over a shared master never shows its own exchange: the master's may be anything.
        loseObservation();
        // Returns before `reevaluate`, which could otherwise replace the final `unknown` with
        // negotiating, as the exchange flags are still set.
        return;
    }
    reevaluate();
}

void SSHProtectionParser::reevaluate()
{
    using Status = SSHNegotiatedProtection::Status;
    if (!authenticated_) return;
    if (value_.algorithm && sent_ && received_) {
        const std::string& name = *value_.algorithm;
        // A well-formed name in neither list gives `unknown` without ending the observation, so a
        // later re-key can still be classified.
        if (isOneOf(name, postQuantumAlgorithms)) value_.status = Status::postQuantum;
        else if (isOneOf(name, traditionalAlgorithms)) value_.status = Status::traditional;
        else value_.status = Status::unknown;
        return;
    }
    value_.status = exchangeStarted_ ? Status::negotiating : Status::unknown;
}

} // namespace Kelvary
