// A collection near its bound: 5990 deletions already in the cloud, sealed as another computer wrote them,
// and new local snippets that would take it past 6000 records.
// Test labels: sync peer

#include "Services/Snippets/SnippetSyncComputers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Kelvary;
using namespace Kelvary::SnippetSyncTesting;

TEST_F(SnippetSyncEngineTest, UploadsThatWouldPassSixThousandRecordsAreRefusedBeforeAnyWrite)
{
    // 5990 deletions already in the cloud, sealed as another computer would have written them.
    std::vector<std::pair<std::string, std::string>> raw;
    const UUID elsewhere = UUID::random();
    for (int index = 0; index < 5990; ++index) {
        const UUID id = UUID::random();
        auto record = CommandSnippetSyncCodec::encrypt({id, std::nullopt, 1}, project, uid, masterKey(), elsewhere);
        ASSERT_TRUE(record.ok());
        raw.emplace_back("users/" + uid + "/commandSnippets/" + id.lowercaseString(),
                         TestSupport::RawRecordFields::of(record.value()).json());
    }
    std::string failure;
    ASSERT_TRUE(emulator->commitDocuments(project, raw, &failure)) << failure;

    HookedBackend counted(*cloud);
    Computer crowded(project, counted);
    for (int index = 0; index < 11; ++index) crowded.save(snippet("新指令 " + std::to_string(index)));
    const std::string before = TestSupport::readFile(crowded.path());
    auto refused = crowded.pass();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), SnippetSyncFailure(SnippetSyncError::capacity));
    EXPECT_EQ(counted.writes, 0);
    EXPECT_EQ(TestSupport::readFile(crowded.path()), before);

    Computer roomy(project, counted);
    for (int index = 0; index < 10; ++index) roomy.save(snippet("新指令 " + std::to_string(index)));
    expectPass(roomy.pass(), SnippetSyncPass::completed);
    EXPECT_EQ(counted.writes, 10);
    EXPECT_EQ(roomy.store->partition().entries.size(), 6000u);
}
