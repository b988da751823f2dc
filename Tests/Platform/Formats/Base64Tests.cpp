// Test labels: platform
#include <gtest/gtest.h>

#include "Kelvary/Platform/Formats/Base64.h"

using namespace Kelvary;

// Lengths 0 to 6 meet both full groups and the two padded endings: one byte left over gives "==",
// two give "=", none gives no padding. The pairs run through the plain and the Secret functions
// alike, so the two families must agree character for character.
TEST(Base64, RFC4648Vectors)
{
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64::encode(byteView(plain)), encoded);
        EXPECT_EQ(stringOf(Base64::encodeSecret(byteView(plain)).view()), encoded);
        // The length counts the padding: 4 bytes give 8 characters, as in "Zm9vYg==".
        EXPECT_EQ(Base64::encodedLength(plain.size()), encoded.size());
        auto decoded = Base64::decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(stringOf(*decoded), plain);
        auto secret = Base64::decodeSecret(encoded);
        ASSERT_TRUE(secret.has_value());
        EXPECT_TRUE(secret->equals(byteView(plain)));
    }
}

TEST(Base64, StandardDecodingIsStrict)
{
    // "Unused bits" are the low bits of the last symbol that belong to no byte. In "Zh==" the h is
    // 33, binary 100001, of which one byte needs only the top two bits; the other four must be
    // zero, as in "Zg==". Accepting both would give one value two spellings.
    const std::vector<std::string> rejected = {
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Zm9v\n",    // line break
        "Zm9v YmFy", // white space
        " Zm9v",     // leading blank
        "Zm9v====",  // padding without symbols
        "Zg==Zg==",  // padding inside
        "Z===",      // too much padding
        "Zh==",      // unused bits set
        "Zm9=",      // unused bits set
        "Zm-v",      // URL-safe alphabet
        "Zm_v",      //
        "Zm9*",      // not an alphabet character
        "=",         //
        "A",         //
    };
    for (const auto& text : rejected) {
        EXPECT_FALSE(Base64::decode(text).has_value()) << text;
        EXPECT_FALSE(Base64::decodeSecret(text).has_value()) << text;
    }
}

TEST(Base64, AllByteValuesRoundTrip)
{
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    // 37 leaves a remainder of 1 when divided by 3, so successive lengths 0, 37, 74 and so on
    // cycle through no padding, "==" and "=".
    for (std::size_t length = 0; length <= all.size(); length += 37) {
        Bytes slice(all.begin(), all.begin() + static_cast<long>(length));
        EXPECT_EQ(Base64::decode(Base64::encode(slice)), slice);
        EXPECT_EQ(Base64::decodeURLSafeUnpadded(Base64::encodeURLSafeUnpadded(slice)), slice);
    }
    // The bits 111110 111111 1111(00) are the symbols 62, 63 and 60. The first two are just where
    // the alphabets differ: "+/" in the standard one, "-_" in the URL-safe one.
    EXPECT_EQ(Base64::encode(Bytes{0xfb, 0xff}), "+/8=");
    EXPECT_EQ(Base64::encodeURLSafeUnpadded(Bytes{0xfb, 0xff}), "-_8");
}

TEST(Base64, URLSafeUnpadded)
{
    // A 32-byte key always takes 43 characters without padding.
    Bytes key(32, 0xff);
    std::string text = Base64::encodeURLSafeUnpadded(key);
    // 32 bytes are ten groups of three (40 characters) and two bytes over, which take three more.
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    auto secret = Base64::decodeURLSafeUnpaddedSecret(text);
    ASSERT_TRUE(secret.has_value());
    EXPECT_TRUE(secret->equals(key));

    EXPECT_EQ(stringOf(*Base64::decodeURLSafeUnpadded("Zm9vYg")), "foob");
    // Even correct padding is refused here. "Zm9vY" leaves one symbol over, whose 6 bits cannot
    // fill a byte, and "Zm9vYh" has unused bits set.
    for (const std::string text : {"Zm9vYg==", "Zm9vYg=", "Zm9v+mFy", "Zm9v/mFy", "Zm9vY", "Zm9vYh", "Zm9v Yg"}) {
        EXPECT_FALSE(Base64::decodeURLSafeUnpadded(text).has_value()) << text;
    }
}
