// The bookmark and snippet collections' clients at their allowed size, against the real Firestore emulator:
// a collection of exactly the most documents the listing takes (every page full, the last of which still names
// a next, empty page) lists completely, and one record more is `capacity` without a further request. The
// bounds are a small copy of the real ones (same rule, a fortieth of the pages); bench/SnippetSyncPassBenchmark
// lists a full collection of 6,000 records at the real bounds.
// Test labels: cloud peer

#include <gtest/gtest.h>

#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "Support/Sync/SyncRecordBackendTesting.h"
#include "peers/FirestoreEmulator.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace Kelvary;
using TestPeers::FirestoreEmulator;
using TestSupport::RawRecordFields;
using TestSupport::run;

namespace {

template <typename Collection>
class FirestoreSyncRecordBackendCapacityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        std::string failure;
        emulator = FirestoreEmulator::shared(&failure);
        ASSERT_NE(emulator, nullptr) << failure;
        project = emulator->newProjectID();
    }

    void commit(const std::vector<EncryptedSyncRecord>& records)
    {
        std::vector<std::pair<std::string, std::string>> documents;
        for (const auto& record : records) {
            documents.emplace_back("users/alice/" + std::string(Collection::name) + "/" + record.id.lowercaseString(),
                                   RawRecordFields::of(record).json());
        }
        std::string failure;
        ASSERT_TRUE(emulator->commitDocuments(project, documents, &failure)) << failure;
    }

    // The ID token of the signed-in user `uid`, as the emulator reads one (the rules see that user).
    std::string tokenOf(const std::string& uid) const { return FirestoreEmulator::unsignedIDToken(uid, project); }

    FirestoreEmulator* emulator = nullptr;
    std::string project;
    HTTPClient client;
};

TYPED_TEST_SUITE(FirestoreSyncRecordBackendCapacityTest, TestSupport::SyncRecordBackendKinds,
                 TestSupport::SyncRecordBackendKindNames);

} // namespace

TYPED_TEST(FirestoreSyncRecordBackendCapacityTest, AFullCollectionListsAndOneMoreRecordIsCapacity)
{
    using C = TypeParam;
    using Backend = FirestoreSyncRecordBackend<C>;
    typename Backend::ListingBounds bounds;
    bounds.pageSize = 5;
    bounds.maximumPages = 3;
    bounds.maximumDocuments = bounds.pageSize * bounds.maximumPages;
    // The same shape as the real bounds: the most documents fill the most pages exactly.
    static_assert(Backend::maximumDocuments == Backend::pageSize * Backend::maximumPages);
    const std::size_t pagesOfAFullListing = bounds.maximumPages + 1;

    std::vector<EncryptedSyncRecord> records;
    for (std::size_t index = 0; index < bounds.maximumDocuments; ++index) {
        records.push_back(TestSupport::sampleRecord(C::recordType, 16));
    }
    ASSERT_NO_FATAL_FAILURE(this->commit(records));
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.id.lowercaseString() < b.id.lowercaseString(); });

    auto proxy = TestSupport::forwardingServer(this->emulator->baseURL());
    Backend backend(this->project, this->client, QUrl(QString::fromStdString(proxy->baseURL() + "/v1")), bounds);
    auto listed = run(backend.fetch("alice", this->tokenOf("alice")));
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(proxy->requestCount(), pagesOfAFullListing);
    ASSERT_EQ(listed->size(), records.size());
    for (std::size_t index = 0; index < records.size(); ++index) {
        ASSERT_EQ((*listed)[index].record, records[index]) << index;
    }

    ASSERT_NO_FATAL_FAILURE(this->commit({TestSupport::sampleRecord(C::recordType, 16)}));
    auto over = run(backend.fetch("alice", this->tokenOf("alice")));
    EXPECT_EQ(TestSupport::syncError<C>(over), C::SyncError::capacity);
    EXPECT_EQ(proxy->requestCount(), 2 * pagesOfAFullListing);
}
