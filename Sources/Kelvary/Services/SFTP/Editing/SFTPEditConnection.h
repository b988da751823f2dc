#pragma once

// How external editing reaches the remote side: through the SFTP window's remote browser store, which owns
// the connection and its serial transfer queue. The edit store never opens a connection of its own; it holds
// its conformer weakly per work and drops results that carry another connection generation.

#include <optional>
#include <string>

#include "Kelvary/Models/SFTP/SFTPConnectionTarget.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditRevision.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditSnapshot.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

class SFTPEditConnection {
public:
    virtual ~SFTPEditConnection() = default;

    // A new value at every connect and every disconnect.
    virtual UUID editingGeneration() const = 0;
    // None while there is no usable connection.
    virtual std::optional<SFTPConnectionTarget> editingTarget() const = 0;
    // Queues the upload of the snapshot over the remote file, guarded by the baseline.
    virtual void enqueueEdit(const UUID& work, const SFTPEditSnapshot& snapshot, const std::string& path,
                             const SFTPEditRevision& baseline) = 0;
    // Queues a read of the remote file's current revision.
    virtual void enqueueEditCheck(const UUID& work, const std::string& path) = 0;
    virtual void cancelEditTransfers(const UUID& work) = 0;
};

} // namespace Kelvary
