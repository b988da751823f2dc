#pragma once

// Why an inventory decrypted from the cloud may not replace this computer's: the computer already holds hosts
// or groups, or the decrypted groups and hosts do not form a coherent inventory.

#include <string>

namespace Kelvary {

enum class CloudInventoryRestoreError {
    localInventoryNotEmpty,
    invalidInventory,
};

std::string localizedDescription(CloudInventoryRestoreError error);

} // namespace Kelvary
