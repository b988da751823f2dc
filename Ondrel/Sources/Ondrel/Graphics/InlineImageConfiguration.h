#pragma once

// Limits of OSC 1337 inline images, carried by the terminal options. A cheap value: while every setting holds
// its default no settings block is allocated, and a built block is never changed, so copies share it safely.

#include <cstdint>
#include <memory>

namespace Ondrel {

class InlineImageConfiguration {
public:
    static constexpr int64_t defaultMaximumPixelDimension = 10000;
    static constexpr int64_t defaultMaximumDecodedBytes = 0x4000000;
    static constexpr int64_t defaultMaximumDisplayDimension = 4096;
    static constexpr int64_t defaultMaximumDisplayRows = 512;
    static constexpr int64_t defaultMaximumExplicitColumns = 200;
    static constexpr bool defaultDownsampleOversizedImages = true;

    // Negative limits are stored as 0.
    explicit InlineImageConfiguration(int64_t maximumPixelDimension = defaultMaximumPixelDimension,
                                      int64_t maximumDecodedBytes = defaultMaximumDecodedBytes,
                                      int64_t maximumDisplayDimension = defaultMaximumDisplayDimension,
                                      int64_t maximumDisplayRows = defaultMaximumDisplayRows,
                                      int64_t maximumExplicitColumns = defaultMaximumExplicitColumns,
                                      bool downsampleOversizedImages = defaultDownsampleOversizedImages);

    // The configuration with every setting at its default.
    static const InlineImageConfiguration& defaultConfiguration();

    int64_t maximumPixelDimension() const;
    int64_t maximumDecodedBytes() const;
    int64_t maximumDisplayDimension() const;
    int64_t maximumDisplayRows() const;
    int64_t maximumExplicitColumns() const;
    bool downsampleOversizedImages() const;

    void setMaximumPixelDimension(int64_t value);
    void setMaximumDecodedBytes(int64_t value);
    void setMaximumDisplayDimension(int64_t value);
    void setMaximumDisplayRows(int64_t value);
    void setMaximumExplicitColumns(int64_t value);
    void setDownsampleOversizedImages(bool value);

    // Whether a settings block is allocated (only while some setting differs from its default).
    bool hasStorage() const { return storage != nullptr; }

    friend bool operator==(const InlineImageConfiguration& a, const InlineImageConfiguration& b);

private:
    struct Storage {
        int64_t maximumPixelDimension;
        int64_t maximumDecodedBytes;
        int64_t maximumDisplayDimension;
        int64_t maximumDisplayRows;
        int64_t maximumExplicitColumns;
        bool downsampleOversizedImages;
    };

    Storage current() const;
    void rebuild(Storage settings);

    std::shared_ptr<const Storage> storage;
};

} // namespace Ondrel
