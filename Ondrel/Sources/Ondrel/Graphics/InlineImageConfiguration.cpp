/*
 * Holds the limits for inline images, keeping storage only when they differ from the defaults. The
 * constructor and the setters all go through one rebuild step, which either drops the storage or
 * replaces it with a new clamped set. Getters and comparison read through a single accessor that
 * fills in the defaults when there is no storage.
 */
#include "Ondrel/Graphics/InlineImageConfiguration.h"

#include <algorithm>

namespace Ondrel {

namespace {

// All six values must match; a single difference means the whole set is stored.
constexpr bool isDefault(int64_t pixelDimension, int64_t decodedBytes, int64_t displayDimension,
                         int64_t displayRows, int64_t explicitColumns, bool downsample)
{
    return pixelDimension == InlineImageConfiguration::defaultMaximumPixelDimension
        && decodedBytes == InlineImageConfiguration::defaultMaximumDecodedBytes
        && displayDimension == InlineImageConfiguration::defaultMaximumDisplayDimension
        && displayRows == InlineImageConfiguration::defaultMaximumDisplayRows
        && explicitColumns == InlineImageConfiguration::defaultMaximumExplicitColumns
        && downsample == InlineImageConfiguration::defaultDownsampleOversizedImages;
}

} // namespace

InlineImageConfiguration::InlineImageConfiguration(int64_t maximumPixelDimension, int64_t maximumDecodedBytes,
                                                   int64_t maximumDisplayDimension, int64_t maximumDisplayRows,
                                                   int64_t maximumExplicitColumns, bool downsampleOversizedImages)
{
    rebuild(Storage{maximumPixelDimension, maximumDecodedBytes, maximumDisplayDimension, maximumDisplayRows,
                    maximumExplicitColumns, downsampleOversizedImages});
}

const InlineImageConfiguration& InlineImageConfiguration::defaultConfiguration()
{
    // Built once on first use and shared by all callers, with initialisation that is thread-safe
    // in C++.
    static const InlineImageConfiguration configuration;
    return configuration;
}

InlineImageConfiguration::Storage InlineImageConfiguration::current() const
{
    // Returned by value, so a setter can edit its copy without touching the stored set.
    if (storage) return *storage;
    return Storage{defaultMaximumPixelDimension, defaultMaximumDecodedBytes, defaultMaximumDisplayDimension,
                   defaultMaximumDisplayRows, defaultMaximumExplicitColumns, defaultDownsampleOversizedImages};
}

void InlineImageConfiguration::rebuild(Storage s)
{
    // The comparison with the defaults looks at the values as given, before negative ones are clamped.
    if (isDefault(s.maximumPixelDimension, s.maximumDecodedBytes, s.maximumDisplayDimension, s.maximumDisplayRows,
                  s.maximumExplicitColumns, s.downsampleOversizedImages)) {
        // Empty storage stands for the defaults, so setting the last changed value back to its
        // default releases the set.
        storage.reset();
        return;
    }
    // A new constant set replaces the old one instead of being edited in place, so any other
    // holder of the old set sees no change. Negative limits become 0: a row limit of -5 in a set
    // that is not the default is stored as 0.
    storage = std::make_shared<const Storage>(Storage{
        std::max<int64_t>(s.maximumPixelDimension, 0), std::max<int64_t>(s.maximumDecodedBytes, 0),
        std::max<int64_t>(s.maximumDisplayDimension, 0), std::max<int64_t>(s.maximumDisplayRows, 0),
        std::max<int64_t>(s.maximumExplicitColumns, 0), s.downsampleOversizedImages});
}

int64_t InlineImageConfiguration::maximumPixelDimension() const { return current().maximumPixelDimension; }
int64_t InlineImageConfiguration::maximumDecodedBytes() const { return current().maximumDecodedBytes; }
int64_t InlineImageConfiguration::maximumDisplayDimension() const { return current().maximumDisplayDimension; }
int64_t InlineImageConfiguration::maximumDisplayRows() const { return current().maximumDisplayRows; }
int64_t InlineImageConfiguration::maximumExplicitColumns() const { return current().maximumExplicitColumns; }
bool InlineImageConfiguration::downsampleOversizedImages() const { return current().downsampleOversizedImages; }

// Like the other setters, this copies the effective values, changes one and rebuilds. The copy is
// needed because storage holds all six or nothing: the first change from the defaults has to carry
// the other five along. The value read back may differ from the one passed, since negatives are
// clamped.
void InlineImageConfiguration::setMaximumPixelDimension(int64_t value)
{
    Storage s = current();
    s.maximumPixelDimension = value;
    rebuild(s);
}

void InlineImageConfiguration::setMaximumDecodedBytes(int64_t value)
{
    Storage s = current();
    s.maximumDecodedBytes = value;
    rebuild(s);
}

void InlineImageConfiguration::setMaximumDisplayDimension(int64_t value)
{
    Storage s = current();
    s.maximumDisplayDimension = value;
    rebuild(s);
}

void InlineImageConfiguration::setMaximumDisplayRows(int64_t value)
{
    Storage s = current();
    s.maximumDisplayRows = value;
    rebuild(s);
}

void InlineImageConfiguration::setMaximumExplicitColumns(int64_t value)
{
    Storage s = current();
    s.maximumExplicitColumns = value;
    rebuild(s);
}

// A flag has no range to clamp, but it still counts in the comparison with the defaults.
void InlineImageConfiguration::setDownsampleOversizedImages(bool value)
{
    Storage s = current();
    s.downsampleOversizedImages = value;
    rebuild(s);
}

// Compares the effective values, not the storage pointers, so two configurations that were built
// separately with the same limits are equal. Values are compared after clamping: in otherwise
// equal sets that are not the default, limits given as -5 and 0 match.
bool operator==(const InlineImageConfiguration& a, const InlineImageConfiguration& b)
{
    InlineImageConfiguration::Storage x = a.current();
    InlineImageConfiguration::Storage y = b.current();
    return x.maximumPixelDimension == y.maximumPixelDimension && x.maximumDecodedBytes == y.maximumDecodedBytes
        && x.maximumDisplayDimension == y.maximumDisplayDimension && x.maximumDisplayRows == y.maximumDisplayRows
        && x.maximumExplicitColumns == y.maximumExplicitColumns
        && x.downsampleOversizedImages == y.downsampleOversizedImages;
}

} // namespace Ondrel
