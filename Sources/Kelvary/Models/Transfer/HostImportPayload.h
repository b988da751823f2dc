#pragma once

// A decoded host import file in a neutral form: its groups and hosts as the file holds them (nothing trimmed
// or checked yet; the merge does that), where it came from, and whether groups no imported host needs are
// kept. The preview narrows it to the hosts the user picked and shows each host's group path.

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/Formats/Date.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Kelvary {

enum class HostTransferFormat {
    corvane,
    termius,
};

// "corvane-host-export-v1" and "corvane-termius-host-export-v1".
std::string rawValue(HostTransferFormat format);
// Exact match only: case and spaces count.
std::optional<HostTransferFormat> hostTransferFormatFromRawValue(std::string_view raw);

struct HostImportGroup {
    // The group's identifier inside the file.
    std::string sourceID;
    std::string name;
    std::optional<std::string> parentSourceID;
    std::optional<Date> createdAt;

    friend bool operator==(const HostImportGroup&, const HostImportGroup&) = default;
};

struct HostImportHost {
    std::string name;
    std::string hostname;
    std::int64_t port = 22;
    std::string username;
    std::optional<std::string> groupSourceID;
    std::string notes;
    // Only `password` or `sshAgent`: a key path never travels in a transfer file.
    AuthenticationMethod authenticationMethod = AuthenticationMethod::password;
    AlgorithmMode algorithmMode = AlgorithmMode::systemDefault;
    CustomAlgorithms customAlgorithms;
    std::optional<HostPlatform> detectedPlatform;
    // The source host logged in with a private key, which the file does not carry.
    bool referencedPrivateKey = false;
    std::optional<Date> createdAt;
    std::optional<Date> updatedAt;

    friend bool operator==(const HostImportHost&, const HostImportHost&) = default;
};

struct HostImportPayload {
    HostTransferFormat format = HostTransferFormat::corvane;
    std::vector<HostImportGroup> groups;
    std::vector<HostImportHost> hosts;
    std::string sourceDescription;
    std::int64_t referencedPrivateKeyCount = 0;
    // Whether the merge keeps imported groups that no imported host needs.
    bool preserveStandaloneGroups = true;

    // Only the hosts at the valid positions, in file order, and, unless `preserveStandaloneGroups`, only the
    // groups they reach (each host's group and its ancestors).
    HostImportPayload selectingHostIndices(const std::set<std::int64_t>& indices, bool preserveStandaloneGroups) const;

    // The names from the top-level group down to the host's group, joined by " / "; "未分類" for a host
    // without a known group or a position out of range.
    std::string groupPath(std::int64_t hostIndex) const;
    // The path of every group identifier of the file, as `groupPath` gives it for a host in that group; one
    // pass for a whole host list, where `groupPath` walks the groups anew for each host.
    std::unordered_map<std::string, std::string> groupPathsBySourceID() const;

    friend bool operator==(const HostImportPayload&, const HostImportPayload&) = default;
};

} // namespace Kelvary
