// Test labels: platform
#include <gtest/gtest.h>

#include <string>

#include "Kelvary/Platform/Crypto/Argon2id.h"
#include "Support/HexBytes.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::fromHex;
using TestSupport::runCommand;
using TestSupport::toHex;

namespace {

// Debian's reference `argon2` tool: password on standard input, salt as a text argument, memory in KiB.
std::string referenceHash(const std::string& password, const std::string& salt, int iterations, int memoryKiB,
                          int length)
{
    // The second argument of runCommand is the password for standard input. With -r the tool
    // prints just the raw hash in hex, so a length of 32 gives 64 digits and a line end.
    auto result = runCommand({"argon2", salt, "-id", "-t", std::to_string(iterations), "-k", std::to_string(memoryKiB),
                              "-p", "1", "-l", std::to_string(length), "-r"},
                             password);
    // The ASSERT macros return without a value and so can't be used in a function that returns a
    // string. After a failure here the caller's length check is what stops the test.
    EXPECT_EQ(result.status, 0) << "the argon2 tool (Debian package argon2) is needed";
    // The line end has to go, because the caller compares both the length and the text with bare
    // hex digits.
    while (!result.output.empty() && (result.output.back() == '\n' || result.output.back() == '\r')) {
        result.output.pop_back();
    }
    return result.output;
}

// python3-argon2 for inputs the command line cannot carry (salts with arbitrary bytes).
std::string pythonReferenceHash(const std::string& passwordHex, const std::string& saltHex, int iterations,
                                int memoryKiB, int length)
{
    // Password and salt travel as hex because a NUL would end a command-line argument early; the
    // script turns them back into bytes and prints the hash as hex. Memory is given in KiB here
    // too.
    std::string script = "import sys\n"
                         "from argon2.low_level import hash_secret_raw, Type\n"
                         "print(hash_secret_raw(bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]),"
                         " time_cost=int(sys.argv[3]), memory_cost=int(sys.argv[4]), parallelism=1,"
                         " hash_len=int(sys.argv[5]), type=Type.ID, version=19).hex())\n";
    auto result = runCommand({"/usr/bin/python3", "-c", script, passwordHex, saltHex, std::to_string(iterations),
                              std::to_string(memoryKiB), std::to_string(length)});
    EXPECT_EQ(result.status, 0) << "python3-argon2 is needed";
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result.output;
}

} // namespace

TEST(Argon2id, MatchesTheReferenceTool)
{
    struct Case {
        std::string password;
        std::string salt;
        int iterations;
        int memoryKiB;
        int length;
    };
    const std::vector<Case> cases = {
        {"password", "saltsaltsaltsalt", 2, 8192, 32},
        // The parameters a new vault writes: 3 passes over 64 MiB.
        {"correct horse \xE9\x9B\xBB\xE6\xB1\xA0 staple", "0123456789abcdef", 3, 65536, 32},
        {"x", "ABCDEFGHIJKLMNOP", 1, 8192, 64},
    };
    for (const auto& c : cases) {
        std::string expected = referenceHash(c.password, c.salt, c.iterations, c.memoryKiB, c.length);
        // Two hex digits stand for each byte, so 32 bytes need 64 characters. An empty or cut-off
        // answer from the tool ends the test here, before it could be blamed on deriveKey.
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.length) * 2);
        // The tool counts memory in KiB but deriveKey counts bytes: 8192 KiB is passed as 8192 *
        // 1024 = 8388608. Without the factor the two sides would hash with different parameters.
        auto derived = Argon2id::deriveKey(byteView(c.password), byteView(c.salt), c.iterations,
                                           static_cast<std::size_t>(c.memoryKiB) * 1024, c.length);
        ASSERT_TRUE(derived.ok());
        EXPECT_EQ(toHex(derived->view()), expected) << c.password;
    }
}

TEST(Argon2id, MatchesPythonArgon2ForBinarySalt)
{
    // Sixteen bytes, the first of them NUL, so this salt could not be given to the command-line
    // tool as text.
    const std::string saltHex = "00ff10203040506070808090a0b0c0d0";
    const std::string passwordHex = "e2809c7061737370687261736500e2809d"; // contains a NUL byte
    std::string expected = pythonReferenceHash(passwordHex, saltHex, 2, 16384, 32);
    auto derived = Argon2id::deriveKey(fromHex(passwordHex), fromHex(saltHex), 2, 16384 * 1024, 32);
    ASSERT_TRUE(derived.ok());
    EXPECT_EQ(toHex(derived->view()), expected);
}

TEST(Argon2id, RejectsParametersBeforeHashing)
{
    // The valid baseline. Each call below changes one argument and leaves the others acceptable,
    // so the error can be traced to that argument.
    const Bytes salt(16, 7);
    const ByteView password = byteView("passphrase");
    // The salt must be exactly 16 bytes: 15 is refused here and 17 on the next line.
    EXPECT_EQ(Argon2id::deriveKey(password, Bytes(15, 7), 3, 8 << 20, 32).error(), Argon2idError::invalidParameters);
    EXPECT_EQ(Argon2id::deriveKey(password, Bytes(17, 7), 3, 8 << 20, 32).error(), Argon2idError::invalidParameters);
    EXPECT_EQ(Argon2id::deriveKey(password, salt, 0, 8 << 20, 32).error(), Argon2idError::invalidParameters);
    // Memory is in bytes, so 8191 is one byte short of 8 KiB, whereas the 8 << 20 used elsewhere
    // is 8 MiB.
    EXPECT_EQ(Argon2id::deriveKey(password, salt, 3, 8191, 32).error(), Argon2idError::invalidParameters);
    EXPECT_EQ(Argon2id::deriveKey(password, salt, 3, 8 << 20, 15).error(), Argon2idError::invalidParameters);
}

TEST(Argon2id, InputsChangeTheKey)
{
    const Bytes salt(16, 7);
    // a and b share all their inputs, so their equality shows that nothing random enters the key.
    // c differs in the last letter of the password, and d in the salt alone.
    auto a = Argon2id::deriveKey(byteView("passphrase"), salt, 1, 8 << 20, 32).value();
    auto b = Argon2id::deriveKey(byteView("passphrase"), salt, 1, 8 << 20, 32).value();
    auto c = Argon2id::deriveKey(byteView("passphrasf"), salt, 1, 8 << 20, 32).value();
    auto d = Argon2id::deriveKey(byteView("passphrase"), Bytes(16, 8), 1, 8 << 20, 32).value();
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
}
