#pragma once

// The two streaming reads of a transfer file, so that a file's size alone never decides how much memory its
// reading takes. The probe builds nothing: it checks the JSON syntax, finds the top-level "format" and
// counts the elements of the top-level "groups" and "hosts" arrays. The pruned read then builds only what the
// file's format defines: members it does not know are skipped unbuilt, and a container where a text, number
// or Boolean belongs keeps its kind but none of its contents, which is all a decoder needs to refuse it.

#include "Kelvary/Models/Transfer/HostImportPayload.h"
#include "Kelvary/Platform/Formats/Bytes.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary::HostTransferJSONScan {

struct Probe {
    bool topLevelIsObject = false;
    bool hasFormat = false;
    // Set when the last "format" member holds a text.
    std::optional<std::string> format;
    // The largest element count of any top-level "groups" (or "hosts") array.
    std::size_t groupCount = 0;
    std::size_t hostCount = 0;
};

// Nothing when the bytes are not one complete JSON value.
std::optional<Probe> probe(ByteView data);

// The members of `format`'s document, pruned as described above; nothing when the bytes are not JSON.
std::optional<nlohmann::json> readPruned(ByteView data, HostTransferFormat format);

} // namespace Kelvary::HostTransferJSONScan
