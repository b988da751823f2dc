#pragma once

// An image anchored on a row: inline images, Kitty placements and sixels. The host creates these; the
// engine only stores, moves and drops them with the row they sit on.

#include <cstdint>
#include <memory>
#include <vector>

namespace Ondrel {

class TerminalImage {
public:
    virtual ~TerminalImage() = default;

    virtual int64_t pixelWidth() const = 0;
    virtual int64_t pixelHeight() const = 0;

    // The column at which the image's left edge is anchored on its row.
    virtual int64_t col() const = 0;
    virtual void setCol(int64_t col) = 0;
};

using TerminalImageList = std::vector<std::shared_ptr<TerminalImage>>;

} // namespace Ondrel
