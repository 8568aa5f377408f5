// The what-if decommission query through a directory scope.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "directory_fixture.h"
#include "xeralib/what_if.h"
#include "xeraplend/tessr_util.h"

namespace TessrUtilTesting {
namespace {

// Queries the loss of a simulated node through a directory scope and checks the result's object
// lists, then its release. Holds searches such a list as a pointer and a count, so an empty list
// holds nothing. A filled result must go back through DestroyWhatIfDecomResult before it is
// reused.
bool Holds(const XeraWhatIf_UuidList& list, const XeraUuid& uuid) {
  return std::find(list.uuids, list.uuids + list.count, uuid) != list.uuids + list.count;
}

using WhatIfDecomTest = DirectoryTest;

// The mirror has a component on the first node and no witness, so that node's loss takes its majority.
TEST_F(WhatIfDecomTest, ANodesQueryReportsItsObjectsAndTheResultIsReleased) {
  const XeraTessrUtil::TessrUtil scope;
  const XeraUuid object = AddObject();
  const XeraUuid node = Cluster().Nodes().front().uuid;

  XeraWhatIf_DecomResult result{};
  // The new object may not show up in the first answer, so the query repeats. Each try first
  // releases what the last one left; on the first try that is the zeroed struct.
  ASSERT_TRUE(Testing::Eventually([&] {
    scope.DestroyWhatIfDecomResult(&result);
    return scope.QueryWhatIfDecom(node, &result) == NUK_OK &&
           Holds(result.noAction.inaccessibleObjects, object);
  }));
  EXPECT_EQ(result.noAction.success, 1);
  EXPECT_EQ(result.ensureAccess.success, 1);
  EXPECT_GE(result.ensureAccess.bytesToSync, 10 * SimCluster::kGiB);
  EXPECT_FALSE(Holds(result.ensureAccess.inaccessibleObjects, object));

  EXPECT_EQ(scope.DestroyWhatIfDecomResult(&result), NUK_OK);
  // Comparing the whole struct shows that the release also resets its counts and pointers.
  const XeraWhatIf_DecomResult zeroed{};
  EXPECT_EQ(std::memcmp(&result, &zeroed, sizeof result), 0);
}

TEST_F(WhatIfDecomTest, TheLibrarysStatusIsReturned) {
  const XeraTessrUtil::TessrUtil scope;
  XeraWhatIf_DecomResult result{};
  EXPECT_EQ(scope.QueryWhatIfDecom(Cluster().NewUuid(), &result), NUK_NOT_FOUND);
  EXPECT_EQ(scope.QueryWhatIfDecom(Cluster().Nodes().front().uuid, nullptr), NUK_BAD_PARAM);
  EXPECT_EQ(scope.DestroyWhatIfDecomResult(nullptr), NUK_BAD_PARAM);
}

}  // namespace
}  // namespace TessrUtilTesting
