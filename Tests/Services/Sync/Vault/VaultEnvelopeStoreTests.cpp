// Test labels: sync
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Saves, loads and damages vault envelope documents in a temporary folder, checking both the
// returned values and the raw files. envelope and document build the sample data, and the
// EnvelopeFiles fixture supplies the paths and a new store object for each call, so whatever a
// load returns has come from disk. An absent document is a successful load with no value, while an
// unacceptable one is an error whose kind the tests tell apart. Saving replaces the owner's
// earlier document.
VaultKeyEnvelope envelope(VaultWrappingMethod method, std::uint8_t fill)
{
    const bool passphrase = method == VaultWrappingMethod::passphrase;
    return VaultKeyEnvelope{
        .id = UUID::random(),
        .wrappingMethod = method,
        // 0xff bytes put "/" into the Base64 text.
        .derivation = {passphrase ? "argon2id13" : "hkdf-sha256", Bytes(16, 0xff), passphrase ? 3u : 0u,
                       passphrase ? 67108864u : 0u},
        .ciphertext = Bytes(32, fill),
        .nonce = Bytes(12, fill),
        .authenticationTag = Bytes(16, fill),
        .masterKeyVersion = 1,
        .formatVersion = 1,
        .createdAt = Date::fromMillisecondsSince1970(1714566896123),
    };
}

// The fills 1 and 2 make the two envelopes differ, so swapping them would break equality. Their
// identifiers are random, so two calls give unequal documents even for one owner; tests that
// compare must keep the object they saved.
LocalVaultEnvelopeDocument document(const std::string& ownerUID)
{
    return LocalVaultEnvelopeDocument{
        .schemaVersion = 1,
        .ownerUID = ownerUID,
        .passphraseEnvelope = envelope(VaultWrappingMethod::passphrase, 1),
        .recoveryEnvelope = envelope(VaultWrappingMethod::recoveryKey, 2),
        .createdAt = Date::fromMillisecondsSince1970(1714566896123),
        .recoveryConfirmedAt = std::nullopt,
    };
}

// A failed lstat gives 0, which matches neither 0700 nor 0600, so a missing path fails the mode
// checks.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Every file and folder here is made under umask 000, so any mode below is the store's own doing.
class EnvelopeFiles : public ::testing::Test {
protected:
    // The umask belongs to the whole process, so the previous one is kept and put back in TearDown
    // for the tests that follow.
    void SetUp() override { previousMask_ = ::umask(0); }
    void TearDown() override { ::umask(previousMask_); }

    // Only a path: the folder does not exist until a test or a save makes it.
    std::string syncFolder() const { return root.file("Sync"); }
    VaultEnvelopeStore store() const { return VaultEnvelopeStore{syncFolder()}; }
    std::string fileOf(const std::string& ownerUID) const { return store().documentURL(ownerUID).value(); }

    TestSupport::TemporaryDirectory root;

private:
    mode_t previousMask_ = 0;
};

} // namespace

TEST_F(EnvelopeFiles, SavedDocumentsReadBackEqualWithPrivateModes)
{
    // The outer value() is the success of the load, the inner optional is whether a document was
    // there.
    EXPECT_FALSE(store().load("uid-1").value().has_value());
    EXPECT_FALSE(PrivateFile::exists(syncFolder())) << "a load creates nothing";

    // The folder starts as 0755 so that the 0700 below proves that save tightens an existing
    // folder.
    ASSERT_EQ(::mkdir(syncFolder().c_str(), 0755), 0);
    const LocalVaultEnvelopeDocument unconfirmed = document("uid-1");
    ASSERT_TRUE(store().save(unconfirmed));
    EXPECT_EQ(modeOf(syncFolder()), 0700u);
    EXPECT_EQ(modeOf(fileOf("uid-1")), 0600u);
    auto loaded = store().load("uid-1");
    ASSERT_TRUE(loaded) << loaded.error().description();
    EXPECT_EQ(loaded->value(), unconfirmed);

    // Compact, sorted keys, "/" written as "\/", no key for an absent confirmation.
    const std::string text = readFile(fileOf("uid-1"));
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // rfind with position 0 matches only at the start, so this is a prefix check. The date shows
    // milliseconds as a fraction: 1714566896123 becomes 1714566896.123.
    EXPECT_EQ(text.rfind("{\"createdAt\":1714566896.123,\"ownerUID\":\"uid-1\",\"passphraseEnvelope\":{", 0), 0u) << text;
    // Three 0xff bytes encode as "////", so the 16-byte salt begins with slashes, and each must
    // carry a backslash in the file.
    EXPECT_NE(text.find("\"salt\":\"\\/\\/\\/\\/"), std::string::npos) << text;
    EXPECT_EQ(text.find("recoveryConfirmedAt"), std::string::npos);

    // A copy keeps the random identifiers, so the confirmation date is the only difference between
    // the two documents.
    LocalVaultEnvelopeDocument confirmed = unconfirmed;
    confirmed.recoveryConfirmedAt = Date::fromMillisecondsSince1970(1714566999001);
    ASSERT_TRUE(store().save(confirmed));
    EXPECT_EQ(store().load("uid-1").value().value(), confirmed);
    // Shows that equality takes the confirmation date into account; otherwise the check above
    // could pass on the old document.
    EXPECT_NE(store().load("uid-1").value().value(), unconfirmed);
}

TEST_F(EnvelopeFiles, OneFilePerOwnerNamedByItsDigest)
{
    EXPECT_EQ(fileOf("Uid-A"), syncFolder() + "/vault-" + Crypto::sha256Hex(byteView("Uid-A")) + ".json");
    // "vault-" is 6 characters, the hexadecimal digest 64 and ".json" 5, which makes 75; the extra
    // 1 skips the slash.
    EXPECT_EQ(std::string_view(fileOf("Uid-A")).substr(syncFolder().size() + 1).size(), 75u);
    EXPECT_NE(fileOf("Uid-A"), fileOf("uid-a"));
    ASSERT_TRUE(store().save(document("Uid-A")));
    EXPECT_FALSE(store().load("uid-a").value().has_value());

    // An empty owner is refused on save and on load alike, with an error and not with an empty
    // result.
    auto ownerless = store().save(document(""));
    ASSERT_FALSE(ownerless);
    EXPECT_TRUE(ownerless.error().is(VaultSetupError::invalidOwner));
    auto emptyLoad = store().load("");
    ASSERT_FALSE(emptyLoad);
    EXPECT_TRUE(emptyLoad.error().is(VaultSetupError::invalidOwner));
}

TEST_F(EnvelopeFiles, ForeignOrDamagedFilesAreReportedAndLeftAlone)
{
    ASSERT_TRUE(PrivateFile::createDirectory(syncFolder()));
    const LocalVaultEnvelopeDocument original = document("uid-1");
    // Each row but the truncated text copies this valid document and alters one thing, so the
    // failure can be put down to that change.
    const nlohmann::json base = encodeJSON(original);
    struct Case {
        const char* name;
        std::function<std::string()> text;
        std::function<bool(const VaultError&)> expected;
    };
    // A whole-number schema of 2 decodes and is then refused as unsupported, while -1 and 1.5
    // already fail in decoding. The padding row has over 1 MiB of text in an unknown key; unknown
    // keys are tolerated, so its size alone causes the error.
    const Case cases[] = {
        {"schema 2", [&] { auto j = base; j["schemaVersion"] = 2; return j.dump(); },
         [](const VaultError& e) { return e.is(VaultSetupError::unsupportedDocument); }},
        {"other owner", [&] { auto j = base; j["ownerUID"] = "uid-2"; return j.dump(); },
         [](const VaultError& e) { return e.is(VaultSetupError::ownerMismatch); }},
        {"negative schema", [&] { auto j = base; j["schemaVersion"] = -1; return j.dump(); },
         [](const VaultError& e) { return e.decodingError() != nullptr; }},
        {"fractional schema", [&] { auto j = base; j["schemaVersion"] = 1.5; return j.dump(); },
         [](const VaultError& e) { return e.decodingError() != nullptr; }},
        {"no recovery envelope", [&] { auto j = base; j.erase("recoveryEnvelope"); return j.dump(); },
         [](const VaultError& e) { return e.decodingError() != nullptr; }},
        {"not JSON", [] { return std::string("{\"schemaVersion\":1,"); },
         [](const VaultError& e) { return e.decodingError() != nullptr; }},
        {"over 1 MiB", [&] { auto j = base; j["padding"] = std::string(1024 * 1024, 'x'); return j.dump(); },
         [](const VaultError& e) { return e.fileError() && e.fileError()->kind == FileError::Kind::tooLarge; }},
    };
    for (const Case& item : cases) {
        const std::string text = item.text();
        // Writes over the previous row's file, under the name the store looks up for uid-1, so
        // even the document naming uid-2 is found and its owner compared.
        writeFile(fileOf("uid-1"), text);
        auto loaded = store().load("uid-1");
        ASSERT_FALSE(loaded) << item.name;
        EXPECT_TRUE(item.expected(loaded.error())) << item.name << ": " << loaded.error().description();
        EXPECT_EQ(readFile(fileOf("uid-1")), text) << item.name;
    }

    // Tolerated: a null confirmation, unknown keys, "/" unescaped.
    nlohmann::json lenient = base;
    lenient["recoveryConfirmedAt"] = nullptr;
    lenient["futureField"] = {1, 2};
    // dump leaves "/" as it is, unlike the store's own output, so this also covers reading the
    // unescaped form.
    writeFile(fileOf("uid-1"), lenient.dump());
    auto loaded = store().load("uid-1");
    ASSERT_TRUE(loaded) << loaded.error().description();
    EXPECT_EQ(loaded->value(), original);
}

TEST_F(EnvelopeFiles, AFileWhereTheFolderGoes)
{
    // A regular file takes the folder's path: loading treats this as no document, but saving has
    // to fail and must not replace the file to make room.
    writeFile(syncFolder(), "not a folder");
    EXPECT_FALSE(store().load("uid-1").value().has_value());
    EXPECT_FALSE(store().save(document("uid-1")));
    EXPECT_EQ(readFile(syncFolder()), "not a folder");
}
