// A collection near its bound: 5990 deletions already in the cloud, sealed as another computer wrote them,
// and new local bookmarks that would take it past 6000 records.
// Test labels: sync peer

#include "Services/Bookmarks/BookmarkSyncComputers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Kelvary;
using namespace Kelvary::BookmarkSyncTesting;

TEST_F(BookmarkSyncEngineTest, UploadsThatWouldPassSixThousandRecordsAreRefusedBeforeAnyWrite)
{
    std::vector<std::pair<std::string, std::string>> raw;
    const UUID elsewhere = UUID::random();
    for (int index = 0; index < 5990; ++index) {
        const UUID id = UUID::random();
        auto record = SFTPBookmarkSyncCodec::encrypt({id, std::nullopt, 1}, project, uid, masterKey(), elsewhere);
        ASSERT_TRUE(record.ok());
        raw.emplace_back("users/" + uid + "/sftpBookmarks/" + id.lowercaseString(),
                         TestSupport::RawRecordFields::of(record.value()).json());
    }
    std::string failure;
    ASSERT_TRUE(emulator->commitDocuments(project, raw, &failure)) << failure;

    HookedBackend counted(*cloud);
    Computer crowded(project, counted);
    for (int index = 0; index < 11; ++index) crowded.save(bookmark("資料夾 " + std::to_string(index), "/d/" + std::to_string(index)));
    const std::string before = TestSupport::readFile(crowded.path());
    auto refused = crowded.pass();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), BookmarkSyncFailure(BookmarkSyncError::capacity));
    EXPECT_EQ(counted.writes, 0);
    EXPECT_EQ(TestSupport::readFile(crowded.path()), before);
}
