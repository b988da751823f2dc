#pragma once

// An image a host places in the terminal, with the cell size it asked for. The engine never draws, so
// the image is an opaque shared handle that the view fills with its own image type.

#include <cstdint>
#include <memory>
#include <optional>

namespace Ondrel {

class ImageCell {
public:
    explicit ImageCell(std::shared_ptr<const void> image) : image_(std::move(image)) {}

    const std::shared_ptr<const void>& image() const { return image_; }

    std::optional<int64_t> width;
    std::optional<int64_t> height;

private:
    std::shared_ptr<const void> image_;
};

} // namespace Ondrel
