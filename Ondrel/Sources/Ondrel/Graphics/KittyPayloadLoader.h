#pragma once

// Turns the payload of a Kitty transmit or query command into an image: it chooses the medium under the
// local-media policy (inline base64, a file, a temporary file, a shared-memory object), reads local media
// with strict path, size and range rules, inflates zlib data within the byte limit, checks raw pixels against
// the declared size and validates encoded images from their headers before anything is decoded. The terminal
// owns one and forwards its Kitty payload operations to it.

#include "Ondrel/Graphics/KittyGraphicsConfiguration.h"
#include "Ondrel/Graphics/KittyGraphicsControl.h"
#include "Ondrel/Graphics/KittyGraphicsPayload.h"
#include "Ondrel/Graphics/KittyImageDecoder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Ondrel {

struct KittyPNGHeader {
    int64_t width = 0;
    int64_t height = 0;
    int64_t bytesPerPixel = 0;
};

struct KittyPixelSize {
    int64_t width = 0;
    int64_t height = 0;
    friend bool operator==(const KittyPixelSize&, const KittyPixelSize&) = default;
};

class KittyPayloadLoader {
public:
    using Bytes = std::vector<uint8_t>;
    using ByteView = std::span<const uint8_t>;

    // `otherFormats` reads the accepted raster formats other than PNG; without it only PNG is understood.
    explicit KittyPayloadLoader(KittyGraphicsConfiguration configuration = KittyGraphicsConfiguration(),
                                std::shared_ptr<const KittyImageDecoder> otherFormats = nullptr);

    const KittyGraphicsConfiguration& configuration() const { return configuration_; }
    void setConfiguration(KittyGraphicsConfiguration configuration) { configuration_ = std::move(configuration); }
    void setOtherFormatsDecoder(std::shared_ptr<const KittyImageDecoder> decoder) { otherFormats = std::move(decoder); }

    // Payload operations on base64 text, as it arrives in the command.
    KittyPayloadResult loadKittyPayload(const KittyGraphicsControl& control, ByteView base64Payload) const;
    KittyPayloadResult decodeKittyPayloadDetailed(const KittyGraphicsControl& control, ByteView base64Payload) const;
    KittyPayloadResult loadKittyFilePayload(const KittyGraphicsControl& control, ByteView base64Payload,
                                            bool temporary) const;
    KittyPayloadResult loadKittySharedMemoryPayload(const KittyGraphicsControl& control, ByteView base64Payload) const;

    // The same on bytes already decoded from base64 (a chunked transmission decodes chunk by chunk).
    KittyPayloadResult loadKittyDecodedPayload(const KittyGraphicsControl& control, Bytes decoded) const;

    std::optional<Bytes> readKittyFileData(const std::string& path, int64_t offset, int64_t size,
                                           bool deleteAfterRead) const;
    std::optional<Bytes> readKittySharedMemory(const std::string& name, std::optional<int64_t> expectedSize,
                                               int64_t offset, int64_t size) const;
    bool isKittyTrustedTemporaryPath(const std::string& resolvedPath) const;
    std::optional<std::string> resolveKittyRealPath(const std::string& path) const;
    static bool isPlausibleSharedMemoryName(std::string_view name);

    std::optional<int64_t> kittyExpectedDataSize(const KittyGraphicsControl& control) const;
    std::optional<Bytes> decompressKittyData(Bytes data, const KittyGraphicsControl& control) const;
    static std::optional<Bytes> decompressZlib(ByteView data, int64_t limit);
    std::optional<KittyGraphicsPayload> decodeKittyPayloadData(const KittyGraphicsControl& control, Bytes rawData) const;

    static std::optional<KittyPNGHeader> parseKittyPNGHeader(ByteView data);
    bool validateKittyPNGHeader(ByteView data, std::optional<int64_t> maxDimension = std::nullopt,
                                std::optional<int64_t> maxPixelBytes = std::nullopt) const;
    std::optional<KittyPixelSize> validatedKittyImageDimensions(ByteView data,
                                                                std::optional<int64_t> maxDimension = std::nullopt,
                                                                std::optional<int64_t> maxPixelBytes = std::nullopt) const;
    static std::optional<int64_t> estimatedDecodedBytesPerPixel(const KittyImageProperties& properties);
    bool validateKittyPngDimensions(ByteView data) const;
    std::optional<KittyPixelSize> kittyPngPixelSize(ByteView data) const;
    std::optional<KittyDecodedImage> decodePngToRgba(ByteView data) const;

    // The 13 type identifiers an encoded image may have.
    static const std::vector<std::string>& allowedRasterImageTypes();

private:
    KittyPayloadResult directFromDecoded(const KittyGraphicsControl& control, Bytes decoded) const;
    KittyPayloadResult fileFromDecodedPath(const KittyGraphicsControl& control, const Bytes& path,
                                           bool temporary) const;
    KittyPayloadResult sharedMemoryFromDecodedName(const KittyGraphicsControl& control, const Bytes& name) const;
    std::optional<Bytes> decodeBase64(ByteView text) const;
    bool rawSizeRuleHolds(int64_t width, int64_t height, int64_t bytesPerPixel) const;
    std::optional<KittyImageProperties> inspectImage(ByteView data) const;
    std::optional<KittyDecodedImage> decodeImage(ByteView data) const;
    std::optional<KittyPixelSize> encodedImageGate(ByteView data) const;

    KittyGraphicsConfiguration configuration_;
    std::shared_ptr<const KittyImageDecoder> otherFormats;
    KittyPngImageDecoder pngDecoder;
};

} // namespace Ondrel
