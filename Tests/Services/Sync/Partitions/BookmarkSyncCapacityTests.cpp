// The bookmarks collection near its bound (PartitionSyncCapacityCase.h).
// Test labels: sync peer

#include "Services/Sync/Partitions/PartitionSyncCapacityCase.h"

#include <gtest/gtest.h>

using namespace Kelvary;
using namespace Kelvary::PartitionSyncTesting;

using BookmarkSyncCapacityTest = PartitionSyncCapacityTest<BookmarkTestKind>;

TEST_F(BookmarkSyncCapacityTest, UploadsThatWouldPassSixThousandRecordsAreRefusedBeforeAnyWrite)
{
    uploadsThatWouldPassSixThousandRecordsAreRefusedBeforeAnyWrite();
}
