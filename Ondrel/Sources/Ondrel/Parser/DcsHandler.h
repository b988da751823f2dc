// The receiver of one DCS string. The parser creates a handler when the string's final byte arrives
// (`hook`), hands it the payload in one or more slices (`put`) and tells it when ESC or ST ends the string
// (`unhook`). A string abandoned by CAN, SUB or a C1 control never gets `unhook()`: its handler is
// destroyed instead, so it must act only in `unhook()`.
#pragma once

#include <cstdint>
#include <span>

namespace Ondrel {

class DcsHandler {
public:
    virtual ~DcsHandler() = default;

    // `collect` holds the intermediates and private prefix, `parameters` at least one value, `flag` the final byte.
    virtual void hook(std::span<const uint8_t> collect, std::span<const int64_t> parameters, uint8_t flag) = 0;
    virtual void put(std::span<const uint8_t> data) = 0;
    virtual void unhook() = 0;
};

}  // namespace Ondrel
