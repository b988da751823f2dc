// Test labels: platform
#include <gtest/gtest.h>

#include <type_traits>

#include "Kelvary/Platform/Crypto/SecretBytes.h"

using namespace Kelvary;

// Pins down ownership and comparison for a buffer of secret bytes. It can be moved but not copied,
// so a second instance has to come from an explicit duplicate(). The compile-time checks guard
// that rule, and the tests then follow the contents through clearing, moving and filling in place.
static_assert(!std::is_copy_constructible_v<SecretBytes>);
static_assert(!std::is_copy_assignable_v<SecretBytes>);
static_assert(std::is_nothrow_move_constructible_v<SecretBytes>);

TEST(SecretBytes, HoldsComparesAndClears)
{
    SecretBytes secret = SecretBytes::fromString("hunter2");
    EXPECT_EQ(secret.size(), 7u);
    EXPECT_TRUE(secret.equals(byteView("hunter2")));
    EXPECT_FALSE(secret.equals(byteView("hunter3")));
    EXPECT_FALSE(secret.equals(byteView("hunter")));
    EXPECT_TRUE(secret == SecretBytes::fromString("hunter2"));
    EXPECT_FALSE(secret == SecretBytes::fromString("Hunter2"));

    SecretBytes copy = secret.duplicate();
    // The duplicate must have storage of its own, or clearing the original would empty it too.
    secret.clear();
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(copy.equals(byteView("hunter2")));
    EXPECT_TRUE(SecretBytes() == SecretBytes(ByteView{}));
}

TEST(SecretBytes, MovingLeavesTheSourceEmpty)
{
    SecretBytes source = SecretBytes::fromString("key material");
    // The address is kept to show that a move hands over the buffer itself and leaves no second
    // copy of the key behind.
    const std::uint8_t* storage = source.data();
    SecretBytes target(std::move(source));
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(target.data(), storage);

    SecretBytes other = SecretBytes::fromString("other");
    other = std::move(target);
    EXPECT_TRUE(other.equals(byteView("key material")));
}

TEST(SecretBytes, ZeroSizedAndFilledInPlace)
{
    SecretBytes buffer(4);
    EXPECT_TRUE(buffer.equals(Bytes(4, 0)));
    buffer.mutableView()[2] = 9;
    EXPECT_TRUE(buffer.equals(Bytes{0, 0, 9, 0}));
}

TEST(SecretBytes, ConstantTimeEqualsOnPlainBytes)
{
    EXPECT_TRUE(constantTimeEquals(Bytes{}, Bytes{}));
    EXPECT_TRUE(constantTimeEquals(Bytes{1, 2, 3}, Bytes{1, 2, 3}));
    EXPECT_FALSE(constantTimeEquals(Bytes{1, 2, 3}, Bytes{1, 2, 4}));
    // A matching prefix is not enough: the lengths must agree as well.
    EXPECT_FALSE(constantTimeEquals(Bytes{1, 2, 3}, Bytes{1, 2}));
}
