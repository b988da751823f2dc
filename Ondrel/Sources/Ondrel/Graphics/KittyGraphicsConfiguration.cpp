/*
 * Keeps the limits so that an all-default configuration needs no allocation: a null storage
 * pointer means every value in the block is at its default, and the getters then answer with the
 * constants. Each setter reads the other values through the getters, puts in its own and hands the
 * full set to rebuild, which either drops the block or makes a new one. The storage limit and
 * media policy are plain members outside the block, so changing them never touches it.
 */
#include "Ondrel/Graphics/KittyGraphicsConfiguration.h"

#include <algorithm>
#include <utility>

namespace Ondrel {

KittyGraphicsConfiguration::KittyGraphicsConfiguration(uint32_t storageLimitBytes, LocalMediaPolicy localMediaPolicy,
                                                       std::optional<std::string> trustedTemporaryDirectory,
                                                       int64_t maximumImageDimension, int64_t maximumImageBytes,
                                                       int64_t maximumPlacementCells,
                                                       int64_t maximumPlacementStripePixels)
    : storageLimitBytes(storageLimitBytes), localMediaPolicy(localMediaPolicy)
{
    rebuild(std::move(trustedTemporaryDirectory), maximumImageDimension, maximumImageBytes, maximumPlacementCells,
            maximumPlacementStripePixels);
}

// Sets the pointer of this object only; copies that share the previous block go on reading the old
// values.
void KittyGraphicsConfiguration::rebuild(std::optional<std::string> directory, int64_t dimension, int64_t bytes,
                                         int64_t cells, int64_t stripePixels)
{
    // The comparison with the defaults looks at the values as given, before negative ones are clamped.
    if (!directory && dimension == defaultMaximumImageDimension && bytes == defaultMaximumImageBytes
        && cells == defaultMaximumPlacementCells && stripePixels == defaultMaximumPlacementStripePixels) {
        // Going back to the defaults also ends here: a dimension set to 500 and then to 10000
        // frees the block again if nothing else differs.
        storage.reset();
        return;
    }
    // The numeric defaults are all above 0, so a negative value clamped to 0 cannot turn into a
    // default, and a block holding only defaults is never built.
    storage = std::make_shared<const Storage>(Storage{std::move(directory), std::max<int64_t>(dimension, 0),
                                                      std::max<int64_t>(bytes, 0), std::max<int64_t>(cells, 0),
                                                      std::max<int64_t>(stripePixels, 0)});
}

std::optional<std::string> KittyGraphicsConfiguration::trustedTemporaryDirectory() const
{
    // Returns a copy of the path, which stays valid when a later setter replaces the block.
    return storage ? storage->trustedTemporaryDirectory : std::nullopt;
}

int64_t KittyGraphicsConfiguration::maximumImageDimension() const
{
    return storage ? storage->maximumImageDimension : defaultMaximumImageDimension;
}

int64_t KittyGraphicsConfiguration::maximumImageBytes() const
{
    return storage ? storage->maximumImageBytes : defaultMaximumImageBytes;
}

int64_t KittyGraphicsConfiguration::maximumPlacementCells() const
{
    return storage ? storage->maximumPlacementCells : defaultMaximumPlacementCells;
}

int64_t KittyGraphicsConfiguration::maximumPlacementStripePixels() const
{
    return storage ? storage->maximumPlacementStripePixels : defaultMaximumPlacementStripePixels;
}

void KittyGraphicsConfiguration::setTrustedTemporaryDirectory(std::optional<std::string> directory)
{
    // The getters return by value, so the arguments no longer depend on the old block when rebuild
    // releases it. Passing nullopt as the directory clears it.
    rebuild(std::move(directory), maximumImageDimension(), maximumImageBytes(), maximumPlacementCells(),
            maximumPlacementStripePixels());
}

void KittyGraphicsConfiguration::setMaximumImageDimension(int64_t value)
{
    // A value of -1 differs from the default, so a block is built and the getter then returns 0.
    rebuild(trustedTemporaryDirectory(), value, maximumImageBytes(), maximumPlacementCells(),
            maximumPlacementStripePixels());
}

void KittyGraphicsConfiguration::setMaximumImageBytes(int64_t value)
{
    rebuild(trustedTemporaryDirectory(), maximumImageDimension(), value, maximumPlacementCells(),
            maximumPlacementStripePixels());
}

void KittyGraphicsConfiguration::setMaximumPlacementCells(int64_t value)
{
    rebuild(trustedTemporaryDirectory(), maximumImageDimension(), maximumImageBytes(), value,
            maximumPlacementStripePixels());
}

void KittyGraphicsConfiguration::setMaximumPlacementStripePixels(int64_t value)
{
    rebuild(trustedTemporaryDirectory(), maximumImageDimension(), maximumImageBytes(), maximumPlacementCells(),
            value);
}

bool operator==(const KittyGraphicsConfiguration& a, const KittyGraphicsConfiguration& b)
{
    // Comparing through the getters makes two separately allocated blocks with the same contents
    // equal, which comparing the pointers would not.
    return a.storageLimitBytes == b.storageLimitBytes && a.localMediaPolicy == b.localMediaPolicy
        && a.trustedTemporaryDirectory() == b.trustedTemporaryDirectory()
        && a.maximumImageDimension() == b.maximumImageDimension() && a.maximumImageBytes() == b.maximumImageBytes()
        && a.maximumPlacementCells() == b.maximumPlacementCells()
        && a.maximumPlacementStripePixels() == b.maximumPlacementStripePixels();
}

} // namespace Ondrel
