#pragma once

// Limits and local-media permissions of the Kitty graphics protocol, carried by the terminal options. A cheap
// value: while every limit holds its default no settings block is allocated, and a built block is never
// changed, so copies share it safely.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Ondrel {

// Which local transmission media (beyond data inside the escape sequence) the protocol may read.
struct LocalMediaPolicy {
    uint8_t rawValue = 0;

    static const LocalMediaPolicy regularFiles;
    static const LocalMediaPolicy temporaryFiles;
    static const LocalMediaPolicy sharedMemory;
    static const LocalMediaPolicy all;

    bool contains(LocalMediaPolicy other) const { return (rawValue & other.rawValue) == other.rawValue; }
    bool isEmpty() const { return rawValue == 0; }
    friend LocalMediaPolicy operator|(LocalMediaPolicy a, LocalMediaPolicy b)
    {
        return LocalMediaPolicy{static_cast<uint8_t>(a.rawValue | b.rawValue)};
    }
    friend bool operator==(LocalMediaPolicy, LocalMediaPolicy) = default;
};

inline const LocalMediaPolicy LocalMediaPolicy::regularFiles{1};
inline const LocalMediaPolicy LocalMediaPolicy::temporaryFiles{2};
inline const LocalMediaPolicy LocalMediaPolicy::sharedMemory{4};
inline const LocalMediaPolicy LocalMediaPolicy::all{7};

class KittyGraphicsConfiguration {
public:
    static constexpr uint32_t defaultStorageLimitBytes = 0x14000000;
    static constexpr int64_t defaultMaximumImageDimension = 10000;
    static constexpr int64_t defaultMaximumImageBytes = 0x19000000;
    static constexpr int64_t defaultMaximumPlacementCells = 4096;
    static constexpr int64_t defaultMaximumPlacementStripePixels = 0x1000000;

    // `trustedTemporaryDirectory` is a local directory path; it is stored as given and checked only when a
    // temporary file is read.
    explicit KittyGraphicsConfiguration(uint32_t storageLimitBytes = defaultStorageLimitBytes,
                                        LocalMediaPolicy localMediaPolicy = LocalMediaPolicy{},
                                        std::optional<std::string> trustedTemporaryDirectory = std::nullopt,
                                        int64_t maximumImageDimension = defaultMaximumImageDimension,
                                        int64_t maximumImageBytes = defaultMaximumImageBytes,
                                        int64_t maximumPlacementCells = defaultMaximumPlacementCells,
                                        int64_t maximumPlacementStripePixels = defaultMaximumPlacementStripePixels);

    uint32_t storageLimitBytes;
    LocalMediaPolicy localMediaPolicy;

    std::optional<std::string> trustedTemporaryDirectory() const;
    int64_t maximumImageDimension() const;
    int64_t maximumImageBytes() const;
    int64_t maximumPlacementCells() const;
    int64_t maximumPlacementStripePixels() const;

    void setTrustedTemporaryDirectory(std::optional<std::string> directory);
    void setMaximumImageDimension(int64_t value);
    void setMaximumImageBytes(int64_t value);
    void setMaximumPlacementCells(int64_t value);
    void setMaximumPlacementStripePixels(int64_t value);

    // Whether a settings block is allocated (only while some setting differs from its default).
    bool hasStorage() const { return storage != nullptr; }

    friend bool operator==(const KittyGraphicsConfiguration& a, const KittyGraphicsConfiguration& b);

private:
    struct Storage {
        std::optional<std::string> trustedTemporaryDirectory;
        int64_t maximumImageDimension;
        int64_t maximumImageBytes;
        int64_t maximumPlacementCells;
        int64_t maximumPlacementStripePixels;
    };

    void rebuild(std::optional<std::string> directory, int64_t dimension, int64_t bytes, int64_t cells,
                 int64_t stripePixels);

    std::shared_ptr<const Storage> storage;
};

} // namespace Ondrel
