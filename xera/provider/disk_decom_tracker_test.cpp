// The watch over disk decommissions and disk entry changes, and automatic claiming, over the simulated host.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "auto_claim.h"
#include "base/clock.h"
#include "base/faults.h"
#include "disk_decom_tracker.h"
#include "kiv/base_types.h"
#include "provider_fixture.h"
#include "tessr_lib.h"
#include "xeralib/fault_points.h"

namespace Plendsvc {
namespace {

using std::chrono::seconds;

class DiskDecomTrackerTest : public ProviderTesting::ProviderTest {
 protected:
  DiskDecomTrackerTest() { JoinCluster(); }

  // How often the datastore refresh was queued for the host agent (coalesced or not).
  size_t RefreshesQueued() {
    return log_.Count("Queued one plend notification RefreshXeraDatastore") +
           log_.Count("The notification already exists: RefreshXeraDatastore");
  }
  [[nodiscard]] bool RefreshesQueuedReach(size_t count) {
    return Testing::Eventually([&] { return RefreshesQueued() == count; });
  }

  // The library's calls of this kind since the last look.
  size_t LibraryCalls(const std::string& operation) {
    const std::vector<std::string> history = Platform::Faults::History("xeralib." + operation);
    return history.size();
  }
};

TEST_F(DiskDecomTrackerTest, EachEntryUpdateReplacesTheStuckAbortAndARemovedEntryCancelsIt) {
  DiskDecomTracker& tracker = Provider().DiskDecom();
  const std::string abortLine = "No disk decommission operation found.  Skipping TESSR abort handler";
  // A second update replaces the first timer, so 1800 s later one abort fires.
  tracker.RearmDiskDecomAbortTimer(NUK_OK);
  tracker.RearmDiskDecomAbortTimer(NUK_IS_ENABLED);
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(seconds(1800)));
  EXPECT_TRUE(Testing::Eventually([&] { return log_.Count(abortLine) == 1; }));
  // Its fault would end a removal under way.
  EXPECT_NE(dynamic_cast<Kiv::Fault::Timedout*>(tracker.DiskDecomFault().Get()), nullptr);

  // The entry's removal cancels the timer; an unrelated status leaves it alone.
  tracker.RearmDiskDecomAbortTimer(NUK_OK);
  tracker.RearmDiskDecomAbortTimer(NUK_NOT_FOUND);
  EXPECT_TRUE(log_.Contains("Canceling timer"));
  Platform::Clock::Advance(seconds(1800));
  tracker.RearmDiskDecomAbortTimer(NUK_EOVERFLOW);
  tracker.RearmDiskDecomAbortTimer(NUK_TIMEOUT);
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(seconds(1800)));
  EXPECT_TRUE(Testing::Eventually([&] { return log_.Count(abortLine) == 2; }));
  EXPECT_EQ(log_.Count(abortLine), 2U) << "the cancelled timer fired";
}

TEST_F(DiskDecomTrackerTest, AChangedDiskRefreshesTheDatastoreOnceItsStatusEntryExists) {
  DiskDecomTracker& tracker = Provider().DiskDecom();
  // A deleted disk entry refreshes at once.
  tracker.PostCapacityChangeUpdate(NUK_NOT_FOUND, Testing::Uuid(7));
  EXPECT_TRUE(RefreshesQueuedReach(1));

  // A disk whose status entry never comes: three waits of 10 s, then the refresh anyway.
  const XeraUuid disk = Testing::Uuid(8);
  tracker.PostCapacityChangeUpdate(NUK_OK, disk);
  for (int wait = 0; wait < 3; ++wait) {
    ASSERT_TRUE(Testing::AdvanceWhenWaiting(seconds(10)));
    // Each failed wait is tried again after 5 µs.
    ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::microseconds(5)));
  }
  EXPECT_TRUE(RefreshesQueuedReach(2));
  EXPECT_EQ(log_.Count("TESSR failed to get status entry for disk " + disk.ToString()), 3U);
  EXPECT_TRUE(log_.Contains("Retry timed out to get status entry for disk " + disk.ToString()));
}

TEST_F(DiskDecomTrackerTest, AStorageEventClaimsEligibleDisksOnlyWhenClaimingIsAutomatic) {
  AutoClaim& claims = Provider().Claims();
  claims.OnStorageEvent();
  EXPECT_TRUE(
      log_.Contains("XERA service not configured to automatically claim storage: ignoring storage event"));
  EXPECT_TRUE(Library().QueryDiskGroups(false).empty());
  EXPECT_TRUE(RefreshesQueuedReach(1));
  // The mount of unmounted groups comes 100 s later, and only once however often it is asked for.
  claims.ScheduleClaimUnmountedDiskgroup(false);
  EXPECT_TRUE(log_.Contains("ClaimUnmountedDiskgroup is already scheduled"));
  Platform::Faults::Reset();
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(seconds(100)));
  EXPECT_TRUE(Testing::Eventually([&] { return LibraryCalls("NeedsAutoMount") == 1; }));

  Library().SetAutoClaim(true);
  claims.OnStorageEvent();
  EXPECT_TRUE(log_.Contains("XERA service configured to automatically claim storage: adding eligible disks"));
  EXPECT_EQ(Library().QueryDiskGroups(false).size(), 2U);
  // The item is free again once the first mount ran, so this one is armed.
  EXPECT_EQ(log_.Count("ClaimUnmountedDiskgroup is already scheduled"), 1U);
}

TEST_F(DiskDecomTrackerTest, SeveralDiskChangesWithinHalfAMinuteGiveOneRefresh) {
  AutoClaim& claims = Provider().Claims();
  claims.RescheduleDiskRefresh();
  claims.RescheduleDiskRefresh();
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(seconds(30)));
  EXPECT_TRUE(RefreshesQueuedReach(1));
  // Once its body has given the timer up, the next change arms a new one.
  ASSERT_TRUE(Testing::Eventually([&] {
    claims.RescheduleDiskRefresh();
    return !Platform::Clock::PendingWaits().empty();
  }));
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(seconds(30)));
  EXPECT_TRUE(RefreshesQueuedReach(2));
}

TEST_F(DiskDecomTrackerTest, AFailedMountIsLoggedAndTriedAgainAtTheNextSchedule) {
  AutoClaim& claims = Provider().Claims();
  const uint64_t mounts = Platform::Faults::Calls("xeralib.NeedsAutoMount");
  Platform::Faults::Fail("xeralib.NeedsAutoMount", 1, Trunctl::kInjectTrunctlException);
  claims.ScheduleClaimUnmountedDiskgroup(false);
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(seconds(1)));
  EXPECT_TRUE(Testing::Eventually([&] {
    return log_.Contains("Mount diskgroup failed with exception Injected failure of xeralib.NeedsAutoMount ");
  }));
  // The failed attempt gave its item up, so a later schedule arms a new one, which mounts.
  ASSERT_TRUE(Testing::Eventually([&] {
    claims.ScheduleClaimUnmountedDiskgroup(false);
    return !Platform::Clock::PendingWaits().empty();
  }));
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(seconds(1)));
  EXPECT_TRUE(
      Testing::Eventually([&] { return Platform::Faults::Calls("xeralib.NeedsAutoMount") == mounts + 2; }));
}

}  // namespace
}  // namespace Plendsvc
