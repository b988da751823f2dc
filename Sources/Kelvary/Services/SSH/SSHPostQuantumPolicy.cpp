/*
 * Derives a host's post-quantum requirement from its algorithm mode and key-exchange list, and
 * switches it on or off by rewriting those same fields. Both `runtimeAlgorithms`, which narrows
 * the names to what the local ssh supports, and `settingRequired` ask `requiredAlgorithms` first,
 * so they agree on which hosts have the requirement. No state is kept: each function works on its
 * arguments and returns a new value or an error.
 */
#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"

#include <algorithm>

namespace Kelvary {

std::string localizedDescription(SSHPostQuantumError error)
{
    switch (error) {
    case SSHPostQuantumError::customConflict: return "已有自訂演算法設定。請先自行調整，Corvane 不會直接覆蓋。";
    case SSHPostQuantumError::notRequired: return "目前設定不是僅允許後量子金鑰交換的清單。";
    case SSHPostQuantumError::capabilityUnavailable:
        return "無法確認本機 SSH 的支援能力，尚未啟動要求後量子金鑰交換的連線。請重新檢查後再試。";
    case SSHPostQuantumError::noSupportedAlgorithm:
        return "本機 SSH 不支援這台主機要求的後量子金鑰交換演算法，尚未啟動連線。";
    }
    return {};
}

namespace SSHPostQuantumPolicy {

namespace {

bool isPostQuantumName(std::string_view name)
{
    return std::find(postQuantumKeyExchangeNames.begin(), postQuantumKeyExchangeNames.end(), name)
        != postQuantumKeyExchangeNames.end();
}

std::string allPostQuantumNames()
{
    std::string list;
    for (auto name : postQuantumKeyExchangeNames) {
        if (!list.empty()) list += ',';
        list += name;
    }
    return list;
}

bool hasAnyCustomList(const CustomAlgorithms& lists)
{
    return !lists.hostKeyAlgorithms.empty() || !lists.publicKeyAlgorithms.empty()
        || !lists.keyExchangeAlgorithms.empty() || !lists.ciphers.empty();
}

} // namespace

std::optional<std::vector<std::string>> requiredAlgorithms(const HostProfile& host)
{
    // A key-exchange list stored while another mode is selected does not count.
    if (host.algorithmMode != AlgorithmMode::custom) return std::nullopt;
    // Split at every comma with nothing trimmed: an empty piece or a blank makes the list something other
    // than "post-quantum only".
    const std::string_view list = host.customAlgorithms.keyExchangeAlgorithms;
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        const std::string_view piece = list.substr(start, comma == std::string_view::npos ? comma : comma - start);
        // One other name voids the whole requirement. An empty list gives a single empty piece and
        // a trailing comma a last empty one, so both end here too.
        if (!isPostQuantumName(piece)) return std::nullopt;
        if (std::find(names.begin(), names.end(), piece) == names.end()) names.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return names;
}

Result<std::optional<std::vector<std::string>>, SSHPostQuantumError>
runtimeAlgorithms(const HostProfile& host, const std::optional<SSHClientCapabilities>& capabilities)
{
    auto required = requiredAlgorithms(host);
    if (!required) return std::optional<std::vector<std::string>>{};
    if (!capabilities) return fail(SSHPostQuantumError::capabilityUnavailable);
    std::vector<std::string> supported;
    for (auto& name : *required) {
        if (capabilities->keyExchangeAlgorithms.count(name) != 0) supported.push_back(std::move(name));
    }
    if (supported.empty()) return fail(SSHPostQuantumError::noSupportedAlgorithm);
    return std::optional<std::vector<std::string>>{std::move(supported)};
}

Result<HostProfile, SSHPostQuantumError> settingRequired(bool required, const HostProfile& host)
{
    const bool requiresNow = requiredAlgorithms(host).has_value();
    HostProfile changed = host;
    if (!required) {
        if (!requiresNow) return fail(SSHPostQuantumError::notRequired);
        // Only the key-exchange list goes. The mode stays custom, so the other custom lists,
        // including a `+ssh-rsa` written when switching on, are kept.
        changed.customAlgorithms.keyExchangeAlgorithms.clear();
        return changed;
    }
    if (requiresNow) return changed;
    if (!host.customAlgorithms.keyExchangeAlgorithms.empty()) return fail(SSHPostQuantumError::customConflict);
    // Lists stored under another mode would become the custom lists once the mode changes below,
    // so they count as a conflict. A host already in custom mode just keeps its other lists.
    if (host.algorithmMode != AlgorithmMode::custom && hasAnyCustomList(host.customAlgorithms))
        return fail(SSHPostQuantumError::customConflict);
    if (host.algorithmMode == AlgorithmMode::rsaCompatibility) {
        // Keeps what the RSA compatibility mode allowed, now spelled out as custom lists.
        changed.customAlgorithms.hostKeyAlgorithms = "+ssh-rsa";
        changed.customAlgorithms.publicKeyAlgorithms = "+ssh-rsa";
    }
    changed.algorithmMode = AlgorithmMode::custom;
    // The list now holds exactly the names `requiredAlgorithms` accepts, so switching on again
    // returns the host unchanged.
    changed.customAlgorithms.keyExchangeAlgorithms = allPostQuantumNames();
    return changed;
}

} // namespace SSHPostQuantumPolicy

} // namespace Kelvary
