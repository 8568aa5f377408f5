// The directory callbacks: what each hands on, by status and entry, and that they keep off the provider's
// locks.

#include "directory_subscriptions.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "notification_queue.h"
#include "provider_fixture.h"
#include "pybrel/op_id.h"
#include "status/return_status.h"

namespace Plendsvc {
namespace {

using Subscriptions = DirectorySubscriptions;

class DirectoryCallbackTest : public ProviderTesting::ProviderTest {
 protected:
  using ProviderTest::ProviderTest;

  void* Context() { return &Provider(); }

  // Fills in only the type, the id and the owner; no payload follows the header. That is enough
  // because the callbacks read no more than the id from it and ignore the size argument, so the 64
  // that the tests pass has no effect.
  static TESSREntryHeader HeaderOf(TESSREntryType type, const XeraUuid& uuid) {
    TESSREntryHeader header{};
    header.type = static_cast<uint8_t>(type);
    header.uuid = uuid;
    header.owner = SimTessr::EngineOptions::DefaultSelf();
    return header;
  }
};

TEST_F(DirectoryCallbackTest, ACallbackRunsUnderItsOwnNameOrTheThreadsOperationId) {
  // The membership callback never looks at the entry and posts for every status, so a null entry
  // with NUK_IS_DISABLED is enough to produce its log line.
  Subscriptions::TESSRMembershipUpdate(Context(), nullptr, 0, NUK_IS_DISABLED);
  EXPECT_TRUE(log_.Contains("opID=TESSRMembershipUpdate] Membership update triggered"));
  {
    const Pybrel::OpIdOnStack operation("", "op-caller");
    Subscriptions::TESSRNodeUpdate(Context(), nullptr, 0, NUK_IS_DISABLED);
  }
  EXPECT_TRUE(log_.Contains("opID=op-caller] Update triggered"));
  // The scope inside RunCallback must restore the earlier id, here an empty one, or later work on
  // the same thread would log under a finished callback's name.
  EXPECT_EQ(Pybrel::OpIdOnStack::GetOpId(), "") << "the callback's id ends with it";
}

TEST_F(DirectoryCallbackTest, DecommissionNotificationsWithoutAnEntryDoNothing) {
  Subscriptions::TESSRNodeDecommEntryUpdate(Context(), nullptr, 0, NUK_EOVERFLOW);
  Subscriptions::TESSRDiskDecomEntryUpdate(Context(), nullptr, 0, NUK_EOVERFLOW);
  EXPECT_FALSE(log_.Contains("Decommentry update triggered"));
  // "Directory callback" begins the line that RunCallback logs when a body throws, so its absence
  // also shows that the null entry was not dereferenced into an exception.
  EXPECT_FALSE(log_.Contains("Directory callback")) << "nothing was handed on";

  const TESSREntryHeader entry = HeaderOf(TESSREntryType::NODE_DECOM_STATE, Testing::Uuid(7));
  Subscriptions::TESSRNodeDecommEntryUpdate(Context(), &entry, 64, NUK_NOT_FOUND);
  EXPECT_TRUE(log_.Contains("Decommentry update triggered (status: Not found)"));
  EXPECT_TRUE(log_.Contains("Queued one plend notification RefreshXeraDatastore"));
}

TEST_F(DirectoryCallbackTest, AnAccessGenerationChangeIsBatchedOnAWorkItem) {
  // This status must not count as a change. If it did, the update below would not be the first,
  // and the line with genNo '1' and batched 0 would not match.
  Subscriptions::TESSRAccessUpdate(Context(), nullptr, 0, NUK_IS_ENABLED);
  const TESSREntryHeader entry = HeaderOf(TESSREntryType::ACCESS_GENERATION, Testing::Uuid(1));
  Subscriptions::TESSRAccessUpdate(Context(), &entry, 64, NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return log_.Contains("Posting XERA access generation update"); }));
  EXPECT_EQ(log_.Count("Posting XERA access generation update (genNo: '1', batched: 0)"), 1U);
  EXPECT_TRUE(log_.Contains("opID=TESSRAccessUpdate] Posting XERA access generation update"))
      << "the work item keeps the callback's operation id";
  // A change that went away counts as a change: batched here, posted when the period is over.
  Subscriptions::TESSRAccessUpdate(Context(), &entry, 64, NUK_NOT_FOUND);
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(61)));
  ASSERT_TRUE(Testing::Eventually([&] { return Provider().Notifications().AccessGenerationNumber() == 2; }));
  EXPECT_EQ(log_.Count("Posting XERA access generation update (genNo: '2', batched: 1)"), 1U);
}

TEST_F(DirectoryCallbackTest, ACacheDisksEntryChangeIsNoCapacityChange) {
  const XeraUuid node = Cluster().AddNode();
  // The disk has to exist in the simulated directory, because the callback fetches its whole entry
  // by id. A failed lookup would be reported as a capacity change and fail the test.
  const XeraUuid cache = Cluster().AddDisk(SimCluster::DiskSpec::Cache(node, SimCluster::kTiB));
  const TESSREntryHeader entry = HeaderOf(TESSREntryType::DISK, cache);
  Subscriptions::TESSRDiskEntryUpdate(Context(), &entry, 64, NUK_OK);
  // Can be checked without waiting, since PostCapacityChangeUpdate writes this line on the calling
  // thread before it queues anything.
  EXPECT_FALSE(log_.Contains("Capacity update triggered"));
  EXPECT_FALSE(log_.Contains("Directory callback")) << "nothing was handed on";
  // Statuses of the subscription itself, other than an overflow, say nothing about disks either.
  Subscriptions::TESSRDiskEntryUpdate(Context(), nullptr, 0, NUK_IS_ENABLED);
  Subscriptions::TESSRDiskEntryUpdate(Context(), nullptr, 0, NUK_IS_DISABLED);
  EXPECT_FALSE(log_.Contains("Directory callback"));
}

// Which disk entry changes count as a change of capacity: each of these reports one, for its disk.
TEST_F(DirectoryCallbackTest, CapacityDisksDeletedEntriesAndOverflowsAreCapacityChanges) {
  const XeraUuid node = Cluster().AddNode();
  const XeraUuid cache = Cluster().AddDisk(SimCluster::DiskSpec::Cache(node, SimCluster::kTiB));
  const XeraUuid capacity =
      Cluster().AddDisk(SimCluster::DiskSpec::Capacity(node, 4 * SimCluster::kTiB, cache));
  const TESSREntryHeader capacityEntry = HeaderOf(TESSREntryType::DISK, capacity);
  struct Case {
    const char* name;
    const TESSREntryHeader* entry;
    NUK_ReturnStatus status;
    XeraUuid disk;
  };
  const Case cases[] = {
      {"capacity disk changed", &capacityEntry, NUK_OK, capacity},
      {"entry deleted", &capacityEntry, NUK_NOT_FOUND, capacity},
      {"overflow", nullptr, NUK_EOVERFLOW, XeraUuid{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = "Capacity update triggered for " + c.disk.ToString();
    // The first two cases log the same line for the same disk. Comparing with the count from
    // before the call keeps the first case's line from passing the second.
    const size_t before = log_.Count(line);
    Subscriptions::TESSRDiskEntryUpdate(Context(), c.entry, c.entry != nullptr ? 64 : 0, c.status);
    EXPECT_EQ(log_.Count(line), before + 1);
  }
  EXPECT_FALSE(log_.Contains("Directory callback"));
}

// The directory client ends a subscription some time after the unsubscribe and, until then, answers a new
// subscribe of it with "exists": a leave followed at once by a join must still follow the directory. The
// end's timing varies, so the test goes round several times.
TEST_F(DirectoryCallbackTest, ASubscribeRightAfterAnUnsubscribeFollowsTheDirectory) {
  JoinCluster();
  {
    // The object mutex is held across the subscribe, as a real caller may do. A callback that
    // needed this mutex would block here.
    const std::lock_guard lock(Provider());
    Provider().Subscriptions().SubscribeTESSR();
  }
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    {
      const std::lock_guard lock(Provider());
      // Every active row is now kEnding, so the subscribe on the next line has to wait for each
      // end, which the poll thread reports while this thread still holds the object mutex.
      Provider().Subscriptions().UnsubscribeTESSR();
      Provider().Subscriptions().SubscribeTESSR();
    }
    const size_t before = log_.Count("opID=TESSRNodeUpdate] Update triggered (status: Success)");
    // Adding a node makes the directory report a node change. Had the subscribe mistaken the
    // ending subscription for one in place, no callback would follow and the wait below would run
    // out.
    Cluster().AddNode();
    ASSERT_TRUE(Testing::Eventually(
        [&] { return log_.Count("opID=TESSRNodeUpdate] Update triggered (status: Success)") > before; },
        std::chrono::seconds(5)));
  }
  EXPECT_FALSE(log_.Contains("Error subscribing"));
  // This is part of the warning that Subscribe logs when its 30 seconds pass without the end
  // arriving.
  EXPECT_FALSE(log_.Contains("has not ended"));
}

class WitnessCallbackTest : public DirectoryCallbackTest {
 protected:
  WitnessCallbackTest() : DirectoryCallbackTest(WitnessHost()) {}

  // Static because the constructor calls it for the base class's argument, before any part of the
  // object is built. The host gets the same node id that HeaderOf writes as the owner.
  static ProviderTesting::ProviderOptions WitnessHost() {
    ProviderTesting::ProviderOptions options;
    options.host =
        R"({"nodeUuid": ")" + SimTessr::EngineOptions::DefaultSelf().ToString() + R"(", "witness": true})";
    return options;
  }
};

TEST_F(WitnessCallbackTest, AWitnessNodeIgnoresEveryDiskEntryChange) {
  const TESSREntryHeader entry = HeaderOf(TESSREntryType::DISK, Testing::Uuid(3));
  // On any other node each of these three statuses could lead to a capacity update. The overflow
  // passes a null entry, which shows that the witness check comes before the entry is used.
  for (const NUK_ReturnStatus status : {NUK_OK, NUK_NOT_FOUND, NUK_EOVERFLOW}) {
    Subscriptions::TESSRDiskEntryUpdate(Context(), status == NUK_EOVERFLOW ? nullptr : &entry, 64, status);
  }
  // One line for each status: the callback stops at the witness check all three times.
  EXPECT_EQ(log_.Count("Witness node should do nothing for disk entry update."), 3U);
  EXPECT_FALSE(log_.Contains("Directory callback")) << "nothing was handed on";
}

}  // namespace
}  // namespace Plendsvc
