// The client of the account's cloud vault document against the real Firestore emulator: a missing document
// reads as none, the first write creates it, a write that names a state the document has left is refused,
// one that names the fetched state replaces it, and a read gives back exactly what was written.
// Test labels: cloud peer

#include <gtest/gtest.h>

#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Support/Cloud/CloudFailureText.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Sync/VaultEnvelopeSamples.h"
#include "peers/FirestoreEmulator.h"

#include <nlohmann/json.hpp>

#include <string>

using namespace Kelvary;
using TestPeers::FirestoreEmulator;
using TestSupport::describe;
using TestSupport::run;
using Error = FirestoreVaultBackendError;

namespace {

template <typename T>
std::optional<Error> backendError(const FirestoreVaultResult<T>& result)
{
    if (result.ok()) return std::nullopt;
    if (const auto* error = std::get_if<Error>(&result.error())) return *error;
    return std::nullopt;
}

class FirestoreVaultBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        std::string failure;
        emulator = FirestoreEmulator::shared(&failure);
        ASSERT_NE(emulator, nullptr) << failure;
        project = emulator->newProjectID();
    }

    FirestoreVaultBackend backend() const { return {project, &client, QUrl(QString::fromStdString(emulator->apiRoot()))}; }

    // The ID token of the signed-in user `uid`, as the emulator reads one (the rules see that user).
    std::string tokenOf(const std::string& uid) const { return FirestoreEmulator::unsignedIDToken(uid, project); }

    FirestoreEmulator* emulator = nullptr;
    std::string project;
    mutable HTTPClient client;
};

} // namespace

TEST_F(FirestoreVaultBackendTest, WritesNameTheStateTheyReplace)
{
    const std::string token = tokenOf("alice");
    auto missing = run(backend().fetchEnvelope("alice", token));
    ASSERT_TRUE(missing.ok()) << describe(missing);
    EXPECT_FALSE(missing->has_value());

    LocalVaultEnvelopeDocument first = TestSupport::sampleVaultDocument("alice");
    auto created = run(backend().upsertEnvelope(first, "alice", token, std::nullopt));
    ASSERT_TRUE(created.ok()) << describe(created);
    auto fetched = run(backend().fetchEnvelope("alice", token));
    ASSERT_TRUE(fetched.ok()) << describe(fetched);
    ASSERT_TRUE(fetched->has_value());
    EXPECT_EQ((*fetched)->document, first);
    ASSERT_TRUE((*fetched)->updateTime.has_value());
    const std::string firstTime = *(*fetched)->updateTime;

    // Another computer that also found no document loses its race instead of replacing the envelope.
    LocalVaultEnvelopeDocument other = TestSupport::sampleVaultDocument("alice");
    EXPECT_EQ(backendError(run(backend().upsertEnvelope(other, "alice", token, std::nullopt))), Error::envelopeChanged());

    // A write that names the fetched state replaces it (a changed envelope, since an unchanged write keeps
    // the update time).
    LocalVaultEnvelopeDocument confirmed = first;
    confirmed.recoveryConfirmedAt = Date::fromMillisecondsSince1970(1714567000000);
    auto replaced = run(backend().upsertEnvelope(confirmed, "alice", token, firstTime));
    ASSERT_TRUE(replaced.ok()) << describe(replaced);

    // The first state is stale now.
    EXPECT_EQ(backendError(run(backend().upsertEnvelope(other, "alice", token, firstTime))), Error::envelopeChanged());

    auto readBack = run(backend().fetchEnvelope("alice", token));
    ASSERT_TRUE(readBack.ok() && readBack->has_value()) << describe(readBack);
    EXPECT_EQ((*readBack)->document, confirmed);
    EXPECT_NE((*readBack)->updateTime, firstTime);

    // The document holds exactly the three fields.
    const auto raw = nlohmann::json::parse(emulator->getDocument(project, "users/alice/vaultKeys/current").body);
    EXPECT_EQ(raw["fields"]["documentType"]["stringValue"], "vaultKeyEnvelope");
    EXPECT_EQ(raw["fields"]["schemaVersion"]["integerValue"], "1");
    EXPECT_EQ(raw["fields"].size(), 3u);
}

TEST_F(FirestoreVaultBackendTest, AnotherOwnersPayloadIsAnInvalidResponse)
{
    const LocalVaultEnvelopeDocument mallorys = TestSupport::sampleVaultDocument("mallory");
    const std::string payload = FirestoreVaultBackend::payload(mallorys).value();
    const std::string fields = R"({"documentType":{"stringValue":"vaultKeyEnvelope"},"schemaVersion":{"integerValue":"1"},"payload":{"bytesValue":")"
        + Base64::encode(byteView(payload)) + R"("},"note":{"stringValue":"extra"}})";
    ASSERT_EQ(emulator->writeDocument(project, "users/alice/vaultKeys/current", fields).status, 200);
    ASSERT_EQ(emulator->writeDocument(project, "users/mallory/vaultKeys/current", fields).status, 200);
    EXPECT_EQ(backendError(run(backend().fetchEnvelope("alice", tokenOf("alice")))), Error::invalidResponse());
    // The same document under its own owner reads, extra field and all.
    auto own = run(backend().fetchEnvelope("mallory", tokenOf("mallory")));
    ASSERT_TRUE(own.ok() && own->has_value()) << describe(own);
    EXPECT_EQ((*own)->document, mallorys);
}
