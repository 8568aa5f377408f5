// Starting and stopping the library, and accessibility.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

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

// Every operation that takes a handle, each expected to refuse it with NUK_NOT_INITIALIZED.
void ExpectRefused(XeraComplianceContext* handle, const XeraUuid& object) {
  uint8_t accessible = 7;
  EXPECT_EQ(XeraCompliance_IsObjectAccessible(handle, object, &accessible), NUK_NOT_INITIALIZED);
  EXPECT_EQ(accessible, 7);
  EXPECT_EQ(XeraCompliance_Monitor(handle, object, 13, Recorder::Callback, nullptr), NUK_NOT_INITIALIZED);
  EXPECT_EQ(XeraCompliance_Release(handle, object, 13, Recorder::Callback, nullptr), NUK_NOT_INITIALIZED);
  Detail detail;
  EXPECT_EQ(XeraCompliance_GetComplianceDetail(handle, object, &detail.expected, &detail.actual,
                                               &detail.compliant, &detail.version, &detail.type,
                                               &detail.dpHealthState, &detail.timeSinceInCompliance),
            NUK_NOT_INITIALIZED);
  EXPECT_EQ(XeraCompliance_GetSpaceUsageAndCompliance(
                handle, object, &detail.expected, &detail.actual, &detail.compliant, &detail.version,
                &detail.type, &detail.dpHealthState, &detail.timeSinceInCompliance, &detail.usage),
            NUK_NOT_INITIALIZED);
  PxdbHandle* database = nullptr;
  EXPECT_EQ(XeraCompliance_GetDatabase(handle, &database), NUK_NOT_INITIALIZED);
  EXPECT_EQ(database, nullptr);
  XeraComplianceContext* copy = handle;
  XeraCompliance_Deinit(&copy);  // Not the running context: nothing happens.
  EXPECT_EQ(copy, handle);
}

TEST_F(LibraryTest, OperationsRefuseAHandleThatWasNotStarted) { ExpectRefused(nullptr, object_); }

// A block that carries the started marker, with every byte after it the same, so that a lock or list read
// through it would point nowhere.
TEST_F(LibraryTest, AForeignBlockWithTheMarkerIsNeverReadOrWritten) {
  constexpr size_t kBlockSize = 512;
  alignas(std::max_align_t) unsigned char block[kBlockSize];
  std::memset(block, 0xCC, sizeof block);
  auto* foreign = reinterpret_cast<XeraComplianceContext*>(block);
  const std::vector<unsigned char> before(block, block + kBlockSize);
  {
    SCOPED_TRACE("while the library runs");
    ExpectRefused(foreign, object_);
  }
  XeraCompliance_Deinit(&library_);
  {
    SCOPED_TRACE("while it is stopped");
    ExpectRefused(foreign, object_);
  }
  EXPECT_EQ(std::vector<unsigned char>(block, block + kBlockSize), before);
}

// The context ends at the last Deinit; the sanitizer build catches a read of it. A library started
// again is another, whose handle is never the kept one.
TEST_F(LibraryTest, AHandleKeptPastTheLastDeinitIsRefused) {
  XeraComplianceContext* kept = library_;
  XeraCompliance_Deinit(&library_);
  ExpectRefused(kept, object_);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(XeraCompliance_Init(&library_), NUK_OK);
    EXPECT_NE(library_, kept);
    ExpectRefused(kept, object_);
    ASSERT_TRUE(AwaitActive(true));
    uint8_t accessible = 0;
    EXPECT_EQ(XeraCompliance_IsObjectAccessible(library_, object_, &accessible), NUK_OK);
    EXPECT_EQ(accessible, 1);
    XeraCompliance_Deinit(&library_);
  }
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
