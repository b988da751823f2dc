#pragma once

// A collection near its bound, for snippets and for bookmarks: 5990 deletions already in the cloud, sealed as
// another computer wrote them, and new local items that would take it past 6000 records, or just reach it.
// Each kind's case is a test file of its own (SnippetSyncCapacityTests, BookmarkSyncCapacityTests): the bound
// is the real one, and each kind's case alone takes most of a minute against the emulator under sanitizers.

#include "Services/Sync/Partitions/PartitionSyncComputers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace Kelvary::PartitionSyncTesting {

template <typename K>
class PartitionSyncCapacityTest : public PartitionSyncEngineTest<K> {
protected:
    void uploadsThatWouldPassSixThousandRecordsAreRefusedBeforeAnyWrite()
    {
        std::vector<std::pair<std::string, std::string>> raw;
        const UUID elsewhere = UUID::random();
        for (int index = 0; index < 5990; ++index) {
            const UUID id = UUID::random();
            auto record = K::Sync::encrypt({id, std::nullopt, 1}, this->project, uid, masterKey<K>(), elsewhere);
            ASSERT_TRUE(record.ok());
            raw.emplace_back(this->collectionPath() + "/" + id.lowercaseString(),
                             TestSupport::RawRecordFields::of(record.value()).json());
        }
        std::string failure;
        ASSERT_TRUE(this->emulator->commitDocuments(this->project, raw, &failure)) << failure;

        typename PartitionSyncEngineTest<K>::HookedBackend counted(*this->cloud);
        const auto newItem = [](int index) {
            return K::item("新項目 " + std::to_string(index), "/d/" + std::to_string(index));
        };
        SyncComputer<K> crowded(this->project, counted);
        for (int index = 0; index < 11; ++index) crowded.save(newItem(index));
        const std::string before = TestSupport::readFile(crowded.path());
        auto refused = crowded.pass();
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), typename K::Sync::Failure(K::SyncError::capacity));
        EXPECT_EQ(counted.writes, 0);
        EXPECT_EQ(TestSupport::readFile(crowded.path()), before);

        SyncComputer<K> roomy(this->project, counted);
        for (int index = 0; index < 10; ++index) roomy.save(newItem(index));
        this->expectPass(roomy.pass(), K::Pass::completed);
        EXPECT_EQ(counted.writes, 10);
        EXPECT_EQ(roomy.store->partition().entries.size(), 6000u);
    }
};

} // namespace Kelvary::PartitionSyncTesting
