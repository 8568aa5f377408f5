// Starting and stopping the library, and accessibility.

#include <gtest/gtest.h>

#include "compliance_fixture.h"
#include "xera_compliance.h"

namespace ComplianceTesting {
namespace {

using LibraryTest = ComplianceTest;

TEST_F(LibraryTest, InitIsSharedAndTheLastDeinitStops) {
  XeraComplianceContext* second = nullptr;
  ASSERT_EQ(XeraHealthCompliance_Init(&second), NUK_OK);
  EXPECT_EQ(second, library_);

  XeraComplianceContext* first = library_;
  XeraCompliance_Deinit(&first);
  EXPECT_EQ(first, nullptr);
  uint8_t accessible = 0;
  EXPECT_EQ(XeraCompliance_IsObjectAccessible(second, object_, &accessible), NUK_OK);
  EXPECT_EQ(accessible, 1);

  XeraHealthCompliance_Deinit(&second);
  EXPECT_EQ(second, nullptr);
  XeraCompliance_Deinit(&second);  // Null: nothing happens.
  XeraComplianceContext* stale = library_;
  XeraCompliance_Deinit(&stale);  // No longer the running context: nothing happens.
  EXPECT_EQ(stale, library_);
  library_ = nullptr;

  // A later start begins again.
  ASSERT_EQ(XeraCompliance_Init(&library_), NUK_OK);
  EXPECT_TRUE(AwaitActive(true));
}

TEST_F(LibraryTest, OperationsRefuseAHandleThatWasNotStarted) {
  XeraComplianceContext* none = nullptr;
  uint8_t accessible = 7;
  EXPECT_EQ(XeraCompliance_IsObjectAccessible(none, object_, &accessible), NUK_NOT_INITIALIZED);
  EXPECT_EQ(XeraCompliance_Monitor(none, object_, 13, Recorder::Callback, nullptr), NUK_NOT_INITIALIZED);
  EXPECT_EQ(XeraCompliance_Release(none, object_, 13, Recorder::Callback, nullptr), NUK_NOT_INITIALIZED);
  EXPECT_EQ(accessible, 7);
}

TEST_F(LibraryTest, AccessibilityFollowsBothStateBitsOfAHealthyStatusEntry) {
  struct Case {
    uint32_t state;
    uint8_t flags;
    uint8_t accessible;
  };
  for (const Case& c :
       {Case{3, kTessrEntryHealthy, 1}, Case{7, kTessrEntryHealthy, 1}, Case{1, kTessrEntryHealthy, 0},
        Case{2, kTessrEntryHealthy, 0}, Case{0, kTessrEntryHealthy, 0}, Case{3, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " flags " << int{c.flags});
    SetState(c.state, c.flags);
    uint8_t accessible = 9;
    EXPECT_EQ(XeraHealthCompliance_IsObjectAccessible(library_, object_, &accessible), NUK_OK);
    EXPECT_EQ(accessible, c.accessible);
  }
}

TEST_F(LibraryTest, AMissingStatusEntryIsNotFoundAndWarned) {
  const SimCluster::ObjectSpec& object = *cluster_.FindObject(object_);
  cluster_.Remove(object.owner, TESSREntryType::CONFIG_STATUS, object_);
  uint8_t accessible = 9;
  EXPECT_EQ(XeraCompliance_IsObjectAccessible(library_, object_, &accessible), NUK_NOT_FOUND);
  EXPECT_EQ(accessible, 0);
  EXPECT_TRUE(log_.Contains("Object " + object_.ToString() + " not found in TESSR with error "));
}

TEST_F(LibraryTest, AnInactiveDirectoryIsNotInitialised) {
  ASSERT_EQ(directory_.Control().Deactivate(), NUK_OK);
  ASSERT_TRUE(AwaitActive(false));
  // The line follows the change of state, outside the library's lock.
  EXPECT_TRUE(Testing::Eventually([&] { return log_.Contains("TESSR is now disabled"); }));
  const size_t activeLines = log_.Count("TESSR is now active");
  ASSERT_EQ(directory_.Control().Activate(), NUK_OK);
  ASSERT_TRUE(AwaitActive(true));
  EXPECT_TRUE(Testing::Eventually([&] { return log_.Count("TESSR is now active") > activeLines; }));
}

}  // namespace
}  // namespace ComplianceTesting
