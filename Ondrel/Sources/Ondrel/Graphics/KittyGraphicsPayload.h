#pragma once

// A Kitty image as the image store keeps it: either encoded image bytes exactly as received (PNG or another
// accepted raster format, decoded only when placed) or raw pixels, 4 bytes per pixel in R, G, B, A order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Ondrel {

struct KittyGraphicsPayload {
    struct Png {
        std::vector<uint8_t> bytes;
        friend bool operator==(const Png&, const Png&) = default;
    };
    struct Rgba {
        std::vector<uint8_t> bytes;
        int64_t width = 0;
        int64_t height = 0;
        friend bool operator==(const Rgba&, const Rgba&) = default;
    };

    std::variant<Png, Rgba> value;

    static KittyGraphicsPayload png(std::vector<uint8_t> bytes) { return {Png{std::move(bytes)}}; }
    static KittyGraphicsPayload rgba(std::vector<uint8_t> bytes, int64_t width, int64_t height)
    {
        return {Rgba{std::move(bytes), width, height}};
    }

    bool isPng() const { return std::holds_alternative<Png>(value); }
    const Png* asPng() const { return std::get_if<Png>(&value); }
    const Rgba* asRgba() const { return std::get_if<Rgba>(&value); }

    // The size the image store charges for this image.
    size_t byteSize() const
    {
        return isPng() ? std::get<Png>(value).bytes.size() : std::get<Rgba>(value).bytes.size();
    }

    friend bool operator==(const KittyGraphicsPayload&, const KittyGraphicsPayload&) = default;
};

// The outcome of loading a payload: exactly one of the two is set. The message is the protocol's error text.
struct KittyPayloadResult {
    std::optional<KittyGraphicsPayload> payload;
    std::optional<std::string> errorMessage;

    static KittyPayloadResult success(KittyGraphicsPayload payload) { return {std::move(payload), std::nullopt}; }
    static KittyPayloadResult failure(std::string message) { return {std::nullopt, std::move(message)}; }
};

} // namespace Ondrel
