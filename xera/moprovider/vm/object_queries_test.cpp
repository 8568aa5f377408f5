// Container identifiers and the API form of the what-if decommission record.

#include "moprovider/object_queries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/support.h"

namespace {

// Checks the accepted form of a container identifier, digit case included, and the choice of
// fields for each what-if outcome. Among the refused texts, the one split into 15 and 17 digits
// has the right total length and fails only because its dash is misplaced.
TEST(ContainerIdTest, SixteenHexadecimalDigitsOnEachSideGiveTheUuidsBytesInOrder) {
  XeraUuid uuid;
  ASSERT_TRUE(Xera::PyTessrUtil::ParseContainerId("xera:5230aa1122BB33cc-44dd5566778899EE", uuid));
  EXPECT_EQ(uuid.ToString(), "5230aa11-22bb-33cc-44dd-5566778899ee");
  for (const std::string text :
       {"", "xera:", "xera:5230aa1122bb33c-44dd5566778899ee0", "xera:5230aa1122bb33cc-44dd5566778899e",
        "xera:5230aa1122bb33cc-44dd5566778899eee", "xera:5230aa1122bb33cc+44dd5566778899ee",
        "xera:5230aa1122bb33cg-44dd5566778899ee", "XERA:5230aa1122bb33cc-44dd5566778899ee",
        "5230aa1122bb33cc-44dd5566778899ee", "xera:5230aa11-22bb-33cc-44dd-5566778899ee"}) {
    EXPECT_FALSE(Xera::PyTessrUtil::ParseContainerId(text, uuid)) << text;
  }
}

// Fills the fields of both outcomes at once, so that a field showing up under the wrong outcome is
// noticed.
TEST(WhatIfDetailTest, AFailureNamesItsSpaceAndCauseAndAnyOtherOutcomeItsSyncAndObjects) {
  std::vector<XeraUuid> objects = {Testing::Uuid(1), Testing::Uuid(2)};
  XeraWhatIf_ModeResult mode{};
  // 2 to the 40th does not fit in 32 bits, so a narrowing conversion would show.
  mode.extraSpaceNeeded = 1ull << 40;
  mode.failedDueToInaccessibleObjects = 1;
  mode.bytesToSync = 4096;
  mode.inaccessibleObjects = {objects.data(), 2, 2};
  // The last number is the count the conversion follows: a valid pointer with 1 and 0 must still
  // give an empty list, present but without elements.
  mode.incompliantObjects = {objects.data() + 1, 1, 0};

  mode.success = 0;
  auto detail = Xera::PyTessrUtil::ToWhatIfEvacDetail(mode);
  EXPECT_EQ(detail->success, false);
  EXPECT_EQ(detail->extraSpaceNeeded, int64_t{1} << 40);
  EXPECT_EQ(detail->failedDueToInaccessibleObjects, true);
  EXPECT_FALSE(detail->bytesToSync);
  EXPECT_FALSE(detail->inaccessibleObjects);
  EXPECT_FALSE(detail->incompliantObjects);

  // Outcome 2 is neither plain success nor failure: success reads false, but the sync fields are
  // set as for 1.
  for (const uint8_t outcome : {1, 2}) {
    mode.success = outcome;
    detail = Xera::PyTessrUtil::ToWhatIfEvacDetail(mode);
    EXPECT_EQ(detail->success, outcome == 1);
    EXPECT_EQ(detail->bytesToSync, 4096);
    ASSERT_TRUE(detail->inaccessibleObjects);
    EXPECT_EQ(detail->inaccessibleObjects->GetValues(),
              (std::vector<std::string>{objects[0].ToString(), objects[1].ToString()}));
    ASSERT_TRUE(detail->incompliantObjects);
    EXPECT_TRUE(detail->incompliantObjects->GetValues().empty());
    EXPECT_FALSE(detail->extraSpaceNeeded);
    EXPECT_FALSE(detail->failedDueToInaccessibleObjects);
  }
}

}  // namespace
