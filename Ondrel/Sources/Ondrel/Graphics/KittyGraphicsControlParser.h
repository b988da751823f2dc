#pragma once

// Reads the control data of one Kitty graphics command: the comma-separated key=value items before the
// first ";" of the APC string. Unknown or malformed keys are skipped; a value that fails its key's check
// marks the whole control invalid, so the command can be refused without guessing what was meant.

#include "Ondrel/Graphics/KittyGraphicsControl.h"

#include <cstdint>
#include <span>

namespace Ondrel {

struct KittyGraphicsParsedCommand {
    KittyGraphicsControl control;
    std::span<const uint8_t> payload;
    bool invalidControl = false;
};

// `data` is the APC string without its leading "G". The payload views into `data`.
KittyGraphicsParsedCommand parseKittyGraphicsControl(std::span<const uint8_t> data);

} // namespace Ondrel
