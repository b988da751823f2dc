#pragma once

// Why a host import file was refused or an import added nothing, with the texts the settings window shows
// unchanged; and the failure of encoding an export document.

#include <string>

namespace Kelvary {

enum class HostTransferError {
    fileTooLarge,
    unsupportedFormat,
    malformedFile,
    tooManyRecords,
    duplicateGroupIdentifier,
    invalidGroupHierarchy,
    noImportableHosts,
};

std::string localizedDescription(HostTransferError error);

// The export document could not be written as JSON (a text that is not UTF-8, for instance).
struct HostTransferEncodingError {
    std::string localizedDescription() const;

    friend bool operator==(const HostTransferEncodingError&, const HostTransferEncodingError&) = default;
};

} // namespace Kelvary
