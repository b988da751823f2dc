// Test labels: platform
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Support/HexBytes.h"

using namespace Kelvary;
using TestSupport::fromHex;
using TestSupport::toHex;

// Holds the SHA-256, HMAC, HKDF, AES-GCM and random functions to published test vectors, then to
// inputs they have to refuse. Binary inputs are mostly written as hex and decoded with fromHex,
// and results go back through toHex to be compared as lowercase text. HMAC-SHA256 and HKDF loop
// over local tables, while the GCM vectors form a parameterized suite in which each one is a test
// of its own. The GCM failure tests share a fixture that seals one box, and they alter copies of
// its parts.
TEST(SHA256, KnownDigests)
{
    EXPECT_EQ(Crypto::sha256Hex(byteView("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Crypto::sha256Hex(byteView("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message is 56 bytes long. Padding needs one more byte and an 8-byte length, 65 in
    // total, so it spills into a second 64-byte block that the shorter inputs don't reach.
    EXPECT_EQ(Crypto::sha256Hex(byteView("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(SHA256, AStreamFedInChunksGivesTheDigestOfTheWhole)
{
    // Finishing without any update must give the digest of empty input.
    Crypto::SHA256Stream empty;
    EXPECT_EQ(empty.finishHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Crypto::SHA256Stream chunks;
    // Pieces of 16, 0 and 40 bytes make up the 56-byte message of the test above. The empty piece
    // must leave the running state unchanged.
    for (const char* chunk : {"abcdbcdecdefdefg", "", "efghfghighijhijkijkljklmklmnlmnomnopnopq"}) {
        chunks.update(byteView(chunk));
    }
    EXPECT_EQ(chunks.finishHex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(HMACSHA256, RFC4231Vectors)
{
    struct Case {
        Bytes key;
        Bytes data;
        std::string mac;
    };
    // The keys run from 4 to 131 bytes. HMAC pads a key shorter than the 64-byte block with zeros
    // and first hashes a longer one, so the 131-byte keys take the second route.
    const std::vector<Case> cases = {
        {Bytes(20, 0x0b), bytesOf("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Bytes(131, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Bytes(131, 0xaa),
         bytesOf("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
                 "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toHex(Crypto::hmacSHA256(c.key, c.data)), c.mac);
    }
    // Test case 5 checks a truncated output: the first 128 bits.
    Bytes truncated = Crypto::hmacSHA256(Bytes(20, 0x0c), bytesOf("Test With Truncation"));
    // The function returns the full 32 bytes and leaves truncation to the caller. resize drops
    // bytes from the end, so the leading 16 remain.
    truncated.resize(16);
    EXPECT_EQ(toHex(truncated), "a3b6167473100ee06e0c796c2955552b");
}

TEST(HMACSHA1, RFC2202Vectors)
{
    EXPECT_EQ(toHex(Crypto::hmacSHA1(Bytes(20, 0x0b), bytesOf("Hi There"))),
              "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(toHex(Crypto::hmacSHA1(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // An 80-byte key is longer than SHA-1's 64-byte block, so it is hashed down to 20 bytes before
    // use.
    EXPECT_EQ(toHex(Crypto::hmacSHA1(Bytes(80, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"))),
              "aa4ae5e15272d00e95705637ce8a3b55ed402112");
}

TEST(HKDFSHA256, RFC5869Vectors)
{
    // length counts bytes, so okm holds twice as many hex digits.
    struct Case {
        Bytes ikm;
        Bytes salt;
        Bytes info;
        std::size_t length;
        std::string okm;
    };
    Bytes ikm2, salt2, info2;
    // Each loop yields 80 bytes, for example 0x4f - 0x00 + 1 = 80. The counter is an int because
    // the last range ends at 0xff: an 8-bit counter would wrap to 0 and the loop would not end.
    for (int i = 0x00; i <= 0x4f; ++i) ikm2.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0x60; i <= 0xaf; ++i) salt2.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0xb0; i <= 0xff; ++i) info2.push_back(static_cast<std::uint8_t>(i));
    // The lengths are not multiples of the 32-byte hash, so the last block must be cut: 42 takes
    // 10 bytes of a second block, and 82 takes 18 of a third. The last case has neither salt nor
    // info; HKDF then uses 32 zero bytes as the salt.
    const std::vector<Case> cases = {
        {Bytes(22, 0x0b), fromHex("000102030405060708090a0b0c"), fromHex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {ikm2, salt2, info2, 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
         "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {Bytes(22, 0x0b), {}, {}, 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        auto okm = Crypto::hkdfSHA256(c.ikm, c.salt, c.info, c.length);
        ASSERT_TRUE(okm.ok());
        EXPECT_EQ(toHex(okm->view()), c.okm);
    }
}

TEST(HKDFSHA256, OutputLengthBounds)
{
    // HKDF numbers its blocks with one byte starting at 1, so it can produce at most 255 * 32 =
    // 8160 bytes. 8161 is refused and 8160 still works. Zero is refused as well, instead of giving
    // an empty key.
    EXPECT_EQ(Crypto::hkdfSHA256(Bytes(32, 1), {}, {}, 0).error(), CryptoError::invalidOutputLength);
    EXPECT_EQ(Crypto::hkdfSHA256(Bytes(32, 1), {}, {}, 255 * 32 + 1).error(), CryptoError::invalidOutputLength);
    EXPECT_EQ(Crypto::hkdfSHA256(Bytes(32, 1), {}, {}, 255 * 32)->size(), 255u * 32);
    // Key material may be empty: the extract step is just HMAC over no bytes.
    auto empty = Crypto::hkdfSHA256({}, bytesOf("salt"), bytesOf("info"), 32);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->size(), 32u);
}

// Apart from name, the fields are hex. They have to be lowercase, since the results are compared
// with them as text. name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct GCMVector {
    const char* name;
    std::string key;
    std::string plaintext;
    std::string aad;
    std::string nonce;
    std::string ciphertext;
    std::string tag;
};

class AESGCMVectors : public ::testing::TestWithParam<GCMVector> {};

TEST_P(AESGCMVectors, SealsAndOpens)
{
    const GCMVector& v = GetParam();
    Bytes key = fromHex(v.key), plaintext = fromHex(v.plaintext), aad = fromHex(v.aad), nonce = fromHex(v.nonce);
    // Passing the nonce makes the ciphertext and tag reproducible. Without this argument seal
    // picks a nonce itself, as the fixture further down lets it do.
    auto box = AESGCM::seal(key, plaintext, aad, ByteView(nonce));
    ASSERT_TRUE(box.ok());
    EXPECT_EQ(toHex(box->nonce), v.nonce);
    EXPECT_EQ(toHex(box->ciphertext), v.ciphertext);
    EXPECT_EQ(toHex(box->tag), v.tag);

    // The parts come from the vector and not from box, so opening is checked independently of what
    // seal has just produced.
    auto opened = AESGCM::open(key, fromHex(v.nonce), fromHex(v.ciphertext), fromHex(v.tag), aad);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(toHex(opened->view()), v.plaintext);
}

// Test cases 13 to 16 of McGrew and Viega's GCM paper (AES-256).
INSTANTIATE_TEST_SUITE_P(
    McGrewViega, AESGCMVectors,
    ::testing::Values(
        GCMVector{"case13", std::string(64, '0'), "", "", std::string(24, '0'), "", "530f8afbc74536b9a963b4f1c4cb738b"},
        GCMVector{"case14", std::string(64, '0'), std::string(32, '0'), "", std::string(24, '0'),
                  "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        GCMVector{"case15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
                  "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aed"
                  "f5aa0de657ba637b391aafd255",
                  "", "cafebabefacedbaddecaf888",
                  "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e"
                  "6393ba7a0abcc9f662898015ad",
                  "b094dac5d93471bdec1a502270e3cc6c"},
        GCMVector{"case16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
                  "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aed"
                  "f5aa0de657ba637b39",
                  "feedfacedeadbeeffeedfacedeadbeefabaddad2", "cafebabefacedbaddecaf888",
                  "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e"
                  "6393ba7a0abcc9f662",
                  "76fc6ece0f4e1768cddf8853bb2d551b"}),
    [](const auto& info) { return std::string(info.param.name); });

// GoogleTest builds a new fixture for each test, so a change made in one can't reach another.
// Members are initialized in the order they are declared: box must stay last, because its
// initializer reads key, plaintext and aad.
class AESGCMFailures : public ::testing::Test {
protected:
    Bytes key = fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    Bytes aad = fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    Bytes plaintext = bytesOf("a secret that must not come back on failure");
    AESGCMSealedBox box = AESGCM::seal(key, plaintext, aad).value();
};

TEST_F(AESGCMFailures, LengthsAreCheckedBeforeOpenSSL)
{
    // The nonce must be exactly 12 bytes, so both a cut one of 8 and one lengthened to 13 are
    // refused.
    Bytes shortNonce(box.nonce.begin(), box.nonce.begin() + 8);
    EXPECT_EQ(AESGCM::open(key, shortNonce, box.ciphertext, box.tag, aad).error(), CryptoError::invalidNonceLength);
    Bytes longNonce = box.nonce;
    longNonce.push_back(0);
    EXPECT_EQ(AESGCM::open(key, longNonce, box.ciphertext, box.tag, aad).error(), CryptoError::invalidNonceLength);
    // GCM as such permits shorter tags, so the length needs its own check: 15 correct bytes must
    // not count as a match.
    Bytes shortTag(box.tag.begin(), box.tag.begin() + 15);
    EXPECT_EQ(AESGCM::open(key, box.nonce, box.ciphertext, shortTag, aad).error(), CryptoError::invalidTagLength);
    // Sixteen bytes would be a proper AES-128 key. It is refused in both directions because a
    // 32-byte key is required.
    Bytes shortKey(key.begin(), key.begin() + 16);
    EXPECT_EQ(AESGCM::open(shortKey, box.nonce, box.ciphertext, box.tag, aad).error(), CryptoError::invalidKeyLength);
    EXPECT_EQ(AESGCM::seal(shortKey, plaintext, aad).error(), CryptoError::invalidKeyLength);
    EXPECT_EQ(AESGCM::seal(key, plaintext, aad, ByteView(shortNonce)).error(), CryptoError::invalidNonceLength);
}

TEST_F(AESGCMFailures, TamperingFailsAuthentication)
{
    // Apart from the call with empty AAD, each case flips a single bit. All lengths stay valid, so
    // the refusal comes from the tag check, and the error doesn't reveal which part was wrong.
    Bytes flippedAAD = aad;
    flippedAAD[3] ^= 0x01;
    EXPECT_EQ(AESGCM::open(key, box, flippedAAD).error(), CryptoError::authenticationFailed);
    EXPECT_EQ(AESGCM::open(key, box, {}).error(), CryptoError::authenticationFailed);

    AESGCMSealedBox flippedCiphertext = box;
    flippedCiphertext.ciphertext[0] ^= 0x80;
    EXPECT_EQ(AESGCM::open(key, flippedCiphertext, aad).error(), CryptoError::authenticationFailed);

    AESGCMSealedBox flippedTag = box;
    flippedTag.tag[15] ^= 0x01;
    EXPECT_EQ(AESGCM::open(key, flippedTag, aad).error(), CryptoError::authenticationFailed);

    Bytes otherKey = key;
    otherKey[31] ^= 0x01;
    EXPECT_EQ(AESGCM::open(otherKey, box, aad).error(), CryptoError::authenticationFailed);

    // The untouched box must still open; otherwise the failures above could have come from a bad
    // box and not from the changes.
    auto opened = AESGCM::open(key, box, aad);
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(opened->equals(plaintext));
}

TEST_F(AESGCMFailures, FreshNoncesDiffer)
{
    // Key, text and AAD are the same as for the fixture's box. GCM must not use a nonce twice with
    // one key, so seal has to draw a new one, and that changes the ciphertext too.
    auto second = AESGCM::seal(key, plaintext, aad).value();
    EXPECT_EQ(box.nonce.size(), 12u);
    EXPECT_EQ(box.tag.size(), 16u);
    EXPECT_NE(box.nonce, second.nonce);
    EXPECT_NE(box.ciphertext, second.ciphertext);
}

TEST(SecureRandom, FillsAndDiffers)
{
    // A set drops duplicates, so 16 entries remain if all draws differ. At 32 bytes each, a chance
    // repeat is out of practical reach.
    std::set<Bytes> seen;
    for (int i = 0; i < 16; ++i) {
        auto bytes = Crypto::randomBytes(32);
        ASSERT_TRUE(bytes.ok());
        EXPECT_EQ(bytes->size(), 32u);
        seen.insert(bytes.value());
    }
    EXPECT_EQ(seen.size(), 16u);
    auto secret = Crypto::randomSecret(32);
    ASSERT_TRUE(secret.ok());
    // An all-zero result would point to a buffer that was allocated but not filled.
    EXPECT_FALSE(secret->equals(Bytes(32, 0)));
    // Unlike the HKDF length, a count of zero is accepted and gives an empty result.
    EXPECT_TRUE(Crypto::randomBytes(0)->empty());
}
