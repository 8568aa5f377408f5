// Copying a policy: a deep copy from the given allocator, and nothing left behind when any allocation
// or the writing of the source fails.

#include <gtest/gtest.h>

#include <cstring>

#include "records_fixture.h"
#include "testing/counting_allocator.h"
#include "testing/support.h"
#include "xera_config_tree.h"
#include "xera_policy_desc.h"

namespace {

using Testing::CountingAllocator;

class ClonePolicyTest : public testing::Test {
 protected:
  ClonePolicyTest() { filler_.Fill(kXeraConfigurationPolicyDesc, &source_); }
  ~ClonePolicyTest() override {
    ExprMsh_DeallocStructure(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, &source_);
  }

  RecordsTesting::Filler filler_{Testing::Seed()};
  XeraConfigurationPolicy source_{};
};

TEST_F(ClonePolicyTest, CopiesEveryAttributeIntoMemoryOfItsOwn) {
  CountingAllocator allocator;
  XeraConfigurationPolicy copy;
  std::memset(&copy, 0xa5, sizeof copy);  // Whatever the destination held is overwritten.
  ASSERT_EQ(XeraConfig_ClonePolicy(&copy, &source_, allocator.get()), NUK_OK);
  EXPECT_EQ(RecordsTesting::Difference(kXeraConfigurationPolicyDesc, &source_, &copy), "");
  for (const void* owned :
       {static_cast<const void*>(copy.testConfiguration), static_cast<const void*>(copy.locality),
        static_cast<const void*>(copy.affinity.uuids)}) {
    EXPECT_TRUE(allocator.Owns(owned));
  }
  ExprMsh_DeallocStructure(allocator.get(), kXeraConfigurationPolicyDesc, &copy);
  EXPECT_EQ(allocator.Live(), 0U);  // The scratch buffer went back too.

  // A read sets the present bit and no other.
  source_.stripeWidthFlags = kXeraPolicyPresent | kXeraPolicyCompliant | kXeraPolicyInvalid;
  ASSERT_EQ(XeraConfig_ClonePolicy(&copy, &source_, &exprDefaultAlloc), NUK_OK);
  EXPECT_EQ(copy.stripeWidthFlags, kXeraPolicyPresent);
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, &copy);
}

TEST_F(ClonePolicyTest, AFailedAllocationLeavesNothingAllocated) {
  uint64_t failAt = 1;
  for (;; ++failAt) {
    SCOPED_TRACE(failAt);
    CountingAllocator allocator(failAt);
    XeraConfigurationPolicy copy{};
    const NUK_ReturnStatus status = XeraConfig_ClonePolicy(&copy, &source_, allocator.get());
    if (!allocator.Fired()) {
      ASSERT_EQ(status, NUK_OK);
      ExprMsh_DeallocStructure(allocator.get(), kXeraConfigurationPolicyDesc, &copy);
      break;
    }
    EXPECT_EQ(status, NUK_NO_MEMORY);
    EXPECT_EQ(allocator.Live(), 0U);
    // What the copy still points to is nothing: freeing it again gives nothing back twice.
    for (const void* owned :
         {static_cast<const void*>(copy.testConfiguration), static_cast<const void*>(copy.remotePolicyTag),
          static_cast<const void*>(copy.affinity.uuids), static_cast<const void*>(copy.antiAffinity.uuids)}) {
      EXPECT_EQ(owned, nullptr);
    }
  }
  EXPECT_GT(failAt, 10U);  // The scratch buffer, every text and both lists.
}

TEST_F(ClonePolicyTest, ASourceThatCannotBeWrittenIsRefused) {
  source_.capacity = {9, 5};
  const Testing::LogCapture log;
  CountingAllocator allocator;
  XeraConfigurationPolicy copy{};
  copy.stripeWidth = 7;
  EXPECT_EQ(XeraConfig_ClonePolicy(&copy, &source_, allocator.get()), NUK_BAD_PARAM);
  EXPECT_TRUE(log.Contains("Policy marshalling failed: "));
  EXPECT_EQ(copy.stripeWidth, 7U);
  EXPECT_EQ(allocator.Live(), 0U);
  EXPECT_EQ(XeraConfig_ClonePolicy(nullptr, &source_, allocator.get()), NUK_BAD_PARAM);
}

}  // namespace
