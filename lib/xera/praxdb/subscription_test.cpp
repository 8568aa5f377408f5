// Subscriptions: what the subscriber hears, explicit subscriptions, the deferred mode, the periodic refresh
// and the reduced table; and queries and refreshes racing removals and overflows.

#include <atomic>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/faults.h"
#include "follow_fixture.h"
#include "xera_entry_payload_desc.h"

namespace FollowTesting {
namespace {

using SimCluster::DiskSpec;
using SimCluster::kTiB;

// Each test starts with one node and one disk of 1 TiB on it already in the simulated cluster,
// before any handle exists. What a handle knows of them therefore comes from reading existing
// entries, while anything added after Follow also exercises the notifications.
class SubscriptionTest : public FollowTest {
 protected:
  SubscriptionTest() {
    node_ = cluster_.AddNode();
    disk_ = cluster_.AddDisk(DiskSpec::Capacity(node_, kTiB));
  }

  XeraUuid node_;
  XeraUuid disk_;
};

TEST_F(SubscriptionTest, UnhealthyUpdateOfAKnownOwnerRemovesTheObject) {
  PxdbHandle* handle = NewHandle();
  Follow(handle);
  // The disk has to be cached first; for an uncached one the subscriber would be told of a removal
  // without an object, as a later test checks.
  ASSERT_NE(Retrieve(handle, disk_), nullptr);

  const DiskSpec& disk = *cluster_.FindDisk(disk_);
  // Puts the disk's own entry again under the same owner, with 0 as the last argument. This must
  // end in a removal with the unhealthy reason, not in an update.
  cluster_.PutRecord(disk.node, TESSREntryType::DISK, disk.uuid, &disk.entry, 0);
  Settle(handle);
  EXPECT_EQ(Retrieve(handle, disk_), nullptr);
  EXPECT_EQ(Heard(handle).Count(PxdbChangeRemovedUnhealthy, disk_), 1u);
  EXPECT_TRUE(log_.Contains("Removing " + disk_.ToString() + " of type PxdbObjectDisk from PRAXDB"));
}

TEST_F(SubscriptionTest, AnUpdateThatOnlyMovesTheOwnerReplacesTheObject) {
  PxdbHandle* handle = NewHandle();
  Follow(handle);
  // After the activations' rescans, which would deliver both owners' entries again.
  Settle(handle);
  Heard(handle).Clear();
  const XeraUuid newOwner = cluster_.NewUuid();
  // The health values equal the current ones, so the owner is the only thing that can make this
  // entry a change.
  const TessrHealthStatusEntry sameHealth{SimCluster::kHealthy, 0, 0};
  cluster_.PutRecord(newOwner, TESSREntryType::HEALTH_STATUS, disk_, &sameHealth);
  Settle(handle);
  const PxdbTesting::ObjectPtr disk = Retrieve(handle, disk_);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->header.owner, newOwner);
  // Exactly one update: the events were cleared after the rescans, so nothing but the entry put
  // above is counted.
  EXPECT_EQ(Heard(handle).Count(PxdbChangeUpdated, disk_), 1u);
}

TEST_F(SubscriptionTest, RemovingAnUncachedPrimaryEntryTellsTheSubscriberWithoutAnObject) {
  PxdbHandle* handle = NewHandle();
  Follow(handle);
  Settle(handle);
  const XeraUuid stranger = cluster_.NewUuid();
  const DiskSpec spec = DiskSpec::Capacity(node_, kTiB);
  cluster_.PutRecord(node_, TESSREntryType::DISK, stranger, &spec.entry, 0);
  Settle(handle);
  EXPECT_EQ(Retrieve(handle, stranger), nullptr);
  // The event carries no object and so no uuid to count by; the recorded events are searched for
  // removals without an object instead.
  size_t nullRemovals = 0;
  for (const Recorder::Heard& heard : Heard(handle).Events()) {
    nullRemovals += heard.change == PxdbChangeRemoved && !heard.hasObject ? 1 : 0;
  }
  EXPECT_EQ(nullRemovals, 1u);
}

TEST_F(SubscriptionTest, AnEntryForAnObjectOfAnotherTypeIsIgnored) {
  PxdbHandle* handle = NewHandle();
  Follow(handle);
  Settle(handle);
  Heard(handle).Clear();
  // A node's usage entry that names a disk.
  const TessrNodeUsage usage{.maxComponents = 1, .dataComponents = 2};
  cluster_.PutRecord(node_, TESSREntryType::NODE_USAGE, disk_, &usage);
  Settle(handle);
  EXPECT_TRUE(log_.Contains("Ignoring entry u:" + disk_.ToString() + ":t:27:"));
  // The usage row concerns nodes, while the cached object with this uuid is a disk, so the handler
  // must not touch it and the subscriber hears nothing.
  EXPECT_EQ(Heard(handle).Count(PxdbChangeUpdated, disk_), 0u);
  const PxdbTesting::ObjectPtr disk = Retrieve(handle, disk_);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->header.type, PxdbObjectDisk);
  EXPECT_EQ(
      PxdbTesting::Difference(disk.get(), Retrieve(handle, disk_).get(), PxdbTesting::Compare::kEverything),
      "");
}

TEST_F(SubscriptionTest, AddsAndRemovesObjectsAndTellsTheSubscriber) {
  PxdbHandle* handle = NewHandle();
  Follow(handle);
  // Added after Follow, so the events counted below are for objects that did not exist when the
  // handle subscribed.
  const XeraUuid disk = cluster_.AddDisk(DiskSpec::Capacity(node_, kTiB));
  const XeraUuid object =
      cluster_.AddObject({.layout = SimCluster::Raid1({SimCluster::Component(disk, 1 << 20)})});
  Settle(handle);
  EXPECT_EQ(Heard(handle).Count(PxdbChangeAdded, disk), 1u);
  EXPECT_EQ(Heard(handle).Count(PxdbChangeAdded, object), 1u);
  // The policy and status entries follow the tree, each a change of the stored composite.
  EXPECT_EQ(Retrieve(handle, object)->info.composite->inCom, 0u);

  // The object goes before the disk that holds its component.
  cluster_.RemoveObject(object);
  cluster_.RemoveDisk(disk);
  Settle(handle);
  EXPECT_EQ(Retrieve(handle, object), nullptr);
  EXPECT_EQ(Retrieve(handle, disk), nullptr);
  EXPECT_EQ(Heard(handle).Count(PxdbChangeRemoved, object), 1u);
  EXPECT_EQ(Heard(handle).Count(PxdbChangeRemoved, disk), 1u);
}

TEST_F(SubscriptionTest, ExplicitSubscriptionFollowsOneObject) {
  PxdbHandle* handle = NewHandle();
  Recorder own;
  uint32_t count = 0;
  // The synchronous call has delivered the existing entries by the time it returns, so the disk
  // can be read below without settling first.
  ASSERT_EQ(Pxdb_SubscribeExplicitSync(handle, static_cast<uint8_t>(TESSREntryType::DISK), &disk_, nullptr,
                                       Recorder::Notify, &own, &count),
            NUK_OK);
  EXPECT_EQ(count, 5u) << "DISK, HEALTH_STATUS, DISK_INCOMING, DISK_DECOM_STATE and DISK_OUTGOING";
  EXPECT_NE(Retrieve(handle, disk_), nullptr) << "the synchronous variant delivers what exists";
  EXPECT_EQ(Retrieve(handle, node_), nullptr);
  // The same type, uuid, callback and context again are refused as a duplicate.
  EXPECT_EQ(Pxdb_SubscribeExplicit(handle, static_cast<uint8_t>(TESSREntryType::DISK), &disk_, nullptr,
                                   Recorder::Notify, &own, &count),
            NUK_EXISTS);

  cluster_.SetHealth(disk_, 5);
  EXPECT_TRUE(Testing::Eventually([&] { return Retrieve(handle, disk_)->health.healthFlags == 5; }));
  // At least one, not exactly one, since the rescans after activation may also deliver entries as
  // updates.
  EXPECT_GE(own.Count(PxdbChangeUpdated, disk_), 1u);

  // The arguments repeat those of the subscription, so that the same five records are found.
  EXPECT_EQ(Pxdb_UnSubscribeExplicit(handle, static_cast<uint8_t>(TESSREntryType::DISK), &disk_, nullptr,
                                     Recorder::Notify, &own, &count),
            NUK_OK);
  EXPECT_EQ(count, 5u);
  EXPECT_TRUE(Testing::Eventually([&] { return own.Count(PxdbChangeSubscriptionEnded) == 5; }));
  // Each of the five records reports its own end to the explicit callback, but the all-gone
  // callback belongs to the handle and comes once, when the list has become empty.
  EXPECT_TRUE(Testing::Eventually([&] { return Heard(handle).AllGoneCalls() == 1; }));
}

TEST_F(SubscriptionTest, ExplicitSubscriptionsRefuseEntryTypesWithoutRows) {
  PxdbHandle* handle = NewHandle();
  // Starts at a value other than 0, so the check in the loop proves that a refused call writes the
  // count.
  uint32_t count = 7;
  const struct {
    TESSREntryType type;
    NUK_ReturnStatus status;
  } cases[] = {
      {TESSREntryType::CLUSTER, NUK_BAD_PARAM},       {TESSREntryType::SUBNET, NUK_BAD_PARAM},
      {TESSREntryType::DISK_USAGE, NUK_BAD_PARAM},    {TESSREntryType::PREFERRED_FAULT_DOMAIN, NUK_BAD_PARAM},
      {TESSREntryType::DISCARDED_COMPONENTS, NUK_OK},  // Nothing to subscribe.
  };
  // DISK_USAGE is refused although the full table has a row for it: the row is poll only and the
  // entry creates no object. DISCARDED_COMPONENTS is accepted with a count of 0, because that
  // object type has an empty list of kinds.
  for (const auto& testCase : cases) {
    EXPECT_EQ(Pxdb_SubscribeExplicit(handle, static_cast<uint8_t>(testCase.type), &disk_, nullptr, nullptr,
                                     nullptr, &count),
              testCase.status)
        << kTessrEntryTypeNames[static_cast<uint8_t>(testCase.type)];
    EXPECT_EQ(count, 0u);
  }
}

TEST_F(SubscriptionTest, TheRefreshRetriesRefusedSubscriptions) {
  // The full table has 15 rows. Four are poll only and the component row is not in the default
  // set, which leaves 10 requests, and all of them are refused here.
  constexpr uint32_t kSubscribedDefaultRows = 10;
  ASSERT_EQ(directory_.Control().InjectStatus(TESSROperation::SUBSCRIBE, SimTessr::InjectionStage::kRequest,
                                              NUK_FAILURE, kSubscribedDefaultRows),
            NUK_OK);
  PxdbHandle* handle = NewHandle();
  Follow(handle);
  EXPECT_NE(Retrieve(handle, disk_), nullptr) << "what exists is read at once";
  const XeraUuid late = cluster_.AddDisk(DiskSpec::Capacity(node_, kTiB));
  cluster_.SetHealth(disk_, 6);
  // With no subscription in place, the new disk stays unknown until something reads the directory
  // again.
  EXPECT_EQ(Retrieve(handle, late), nullptr);

  // Reads the current entries and also repeats the subscription requests of records that fell back
  // to state 1.
  Pxdb_Refresh(handle, 0);
  EXPECT_NE(Retrieve(handle, late), nullptr);
  EXPECT_EQ(Retrieve(handle, disk_)->health.healthFlags, 6u);
  // No refresh follows this change, so it can reach the store only through a subscription that the
  // refresh made.
  cluster_.SetHealth(late, 7);
  Settle(handle);
  EXPECT_EQ(Retrieve(handle, late)->health.healthFlags, 7u) << "subscribed now";
}

TEST_F(SubscriptionTest, ARefusedExplicitSubscriptionUndoesItsRecords) {
  PxdbHandle* handle = NewHandle();
  // One refusal is enough: the first of the three composite requests fails, and the call gives up
  // there.
  ASSERT_EQ(directory_.Control().InjectStatus(TESSROperation::SUBSCRIBE, SimTessr::InjectionStage::kRequest,
                                              NUK_FAILURE, 1),
            NUK_OK);
  // A null callback stands for the handle's, which is then given this context.
  Recorder* context = &Heard(handle);
  uint32_t count = 9;
  EXPECT_EQ(Pxdb_SubscribeExplicit(handle, static_cast<uint8_t>(TESSREntryType::ZOB_OBJECT), nullptr, nullptr,
                                   nullptr, context, &count),
            NUK_FAILURE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Heard(handle).AllGoneCalls(), 1) << "its only record is gone";
  // The same subscription can be made again.
  EXPECT_EQ(Pxdb_SubscribeExplicit(handle, static_cast<uint8_t>(TESSREntryType::ZOB_OBJECT), nullptr, nullptr,
                                   nullptr, context, &count),
            NUK_OK);
  // The composite, policy and status rows, now that the injected refusal is used up.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Pxdb_TESSRUnsubscribe(handle), NUK_OK);
  // This handle had explicit subscriptions but no default one, so there is no periodic refresh to
  // remove. That is logged, and the unsubscription still succeeds and ends the three records.
  EXPECT_TRUE(log_.Contains("praxDB cannot uninstall poll callback (never registered?)."));
  // The first call came from the refused attempt, the second from the records just ended.
  EXPECT_TRUE(Testing::Eventually([&] { return Heard(handle).AllGoneCalls() == 2; }));
}

TEST_F(SubscriptionTest, UnsubscribingBeforeActivationUnsubscribesOnActivation) {
  PxdbHandle* handle = NewHandle();
  Recorder own;
  uint32_t count = 0;
  // Held before subscribing, so no activation can arrive and the five records stay in the
  // requested state.
  ASSERT_EQ(directory_.Control().HoldEvents(), NUK_OK);
  ASSERT_EQ(Pxdb_SubscribeExplicit(handle, static_cast<uint8_t>(TESSREntryType::NODE), &node_, &node_,
                                   Recorder::Notify, &own, &count),
            NUK_OK);
  ASSERT_EQ(count, 5u);
  // Each record moves from requested to unsubscribe wanted. That counts as an unsubscription under
  // way, hence the 5 below although nothing has been sent to the directory yet.
  EXPECT_EQ(Pxdb_UnSubscribeExplicit(handle, static_cast<uint8_t>(TESSREntryType::NODE), &node_, &node_,
                                     Recorder::Notify, &own, &count),
            NUK_OK);
  EXPECT_EQ(count, 5u) << "each unsubscription waits for its activation";
  ASSERT_EQ(directory_.Control().ReleaseEvents(), NUK_OK);
  EXPECT_TRUE(Testing::Eventually([&] { return own.Count(PxdbChangeSubscriptionEnded) == 5; }));
  // An activation that finds the record unwanted goes straight to the unsubscription. The node
  // exists in the directory, so a rescan would have added it.
  EXPECT_EQ(own.Count(PxdbChangeAdded), 0u) << "no rescan after the activation";
  EXPECT_EQ(Retrieve(handle, node_), nullptr);
  EXPECT_TRUE(Testing::Eventually([&] { return Heard(handle).AllGoneCalls() == 1; }));
}

TEST_F(SubscriptionTest, OnThePollLoopNotificationsAreHandledThere) {
  // In this mode the directory gets the deferring callback. What the subscriber hears and what is
  // stored must be the same as when notifications are handled on the delivering thread.
  PxdbHandle* handle = NewHandle(kPxdbHandleOnPollLoop);
  Follow(handle);
  cluster_.SetHealth(disk_, 3);
  const XeraUuid disk = cluster_.AddDisk(DiskSpec::Capacity(node_, kTiB));
  Settle(handle);
  EXPECT_EQ(Retrieve(handle, disk_)->health.healthFlags, 3u);
  EXPECT_NE(Retrieve(handle, disk), nullptr);
  EXPECT_EQ(Heard(handle).Count(PxdbChangeAdded, disk), 1u);
}

TEST_F(SubscriptionTest, APollLoopThatRefusesWorkIsReported) {
  PxdbHandle* handle = NewHandle(kPxdbHandleOnPollLoop);
  Follow(handle);
  Settle(handle);
  // A notification that cannot be handed to the poll loop is dropped; a forced refresh repairs the store.
  Platform::Faults::Fail("pendra.Poll_Callback");
  cluster_.SetHealth(disk_, 3);
  // The log line shows that the notification has been dropped. Without waiting for it, the check
  // for the old health value could pass simply because the change had not arrived yet.
  EXPECT_TRUE(
      Testing::Eventually([&] { return log_.Contains("Failed to register process event callback."); }));
  Settle(handle);
  EXPECT_EQ(Retrieve(handle, disk_)->health.healthFlags, SimCluster::kHealthy);
  // The forced refresh reads the entries again, so the health value lost with the notification
  // gets into the store.
  Pxdb_Refresh(handle, 1);
  EXPECT_EQ(Retrieve(handle, disk_)->health.healthFlags, 3u);

  // Without its periodic refresh a default subscription fails, and its records stay to be unsubscribed.
  PxdbHandle* unrefreshed = NewHandle();
  // Now the registration of the periodic refresh fails, on a second handle that uses the other
  // mode.
  Platform::Faults::Fail("pendra.Poll_CB_RTime");
  EXPECT_EQ(Pxdb_TESSRSubscribeDefault(unrefreshed, 0), NUK_NO_MEMORY);
  EXPECT_TRUE(log_.Contains("Cannot register TESSR poll callback."));
  // The records were made and the existing entries read before the failure, which is why the
  // handle still has to be unfollowed.
  EXPECT_NE(Retrieve(unrefreshed, disk_), nullptr);
  Unfollow(unrefreshed);
  Platform::Faults::Reset();
}

TEST_F(SubscriptionTest, ThePeriodicRefreshRereadsPollOnlyRowsOnTheSharedClock) {
  // Frozen before the handle subscribes, so the periodic refresh falls due only when the test
  // moves the clock.
  Platform::Clock::Freeze();
  PxdbHandle* handle = NewHandle();
  Follow(handle);
  TessrDiskUsage usage{};
  usage.capacityReserved = 4242;
  cluster_.SetDiskUsage(disk_, usage);
  Settle(handle);
  // The DISK_USAGE row is poll only: settling delivers what is subscribed, and the new usage is
  // not part of that.
  EXPECT_EQ(Retrieve(handle, disk_)->info.disk->usage.capacityReserved, 0u) << "usage is not subscribed";
  // One full interval makes a single refresh due. It does not run within this call, so the new
  // value is waited for below.
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::microseconds(kPxdbRefreshIntervalMicros)));
  EXPECT_TRUE(Testing::Eventually(
      [&] { return Retrieve(handle, disk_)->info.disk->usage.capacityReserved == usage.capacityReserved; }));
  Unfollow(handle);
  Platform::Clock::Resume();
}

TEST_F(SubscriptionTest, TheReducedTableFollowsDisksComponentsAndDiscardedComponents) {
  const XeraUuid object =
      cluster_.AddObject({.layout = SimCluster::Raid1({SimCluster::Component(disk_, 1 << 20)})});
  const XeraUuid component = SimCluster::Leaves(cluster_.FindObject(object)->layout)[0]->uuid;
  PxdbHandle* handle = NewHandle();
  Follow(handle, kPxdbReducedRows);
  EXPECT_NE(Retrieve(handle, disk_), nullptr);
  // The component row belongs to the default set in the reduced table but not in the full one, so
  // this handle caches components.
  EXPECT_NE(Retrieve(handle, component), nullptr);
  EXPECT_EQ(Retrieve(handle, node_), nullptr);
  EXPECT_EQ(Retrieve(handle, object), nullptr);
  uint32_t count = 0;
  EXPECT_EQ(Pxdb_SubscribeExplicit(handle, static_cast<uint8_t>(TESSREntryType::NODE), &node_, nullptr,
                                   nullptr, nullptr, &count),
            NUK_BAD_PARAM);
  PxdbObject* built = nullptr;
  // Building a node needs the node rows, which the reduced table lacks, so the request fails
  // before any object is built. The explicit subscription above is refused for the same reason.
  EXPECT_EQ(Pxdb_RetrieveNonSubscribedEntry(handle, PxdbObjectNode, &node_, &built), NUK_BAD_PARAM);
  Unfollow(handle);
  // The full table again, for whatever runs next in this process.
  PxdbHandle* full = NewHandle();
  Follow(full);
  EXPECT_NE(Retrieve(full, node_), nullptr);
}

// Readers, refreshes and the directory's removals and overflows at once; run under the thread sanitizer.
TEST_F(SubscriptionTest, QueriesAndRefreshesRaceRemovalsAndOverflows) {
  cluster_.Populate({.nodes = 3, .mirroredObjects = 6});
  PxdbHandle* handle = NewHandle();
  Follow(handle);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reads{0};
  // Runs on two threads, each with a pool of its own. A failed ASSERT in here ends that thread's
  // function, not the whole test.
  const auto reader = [&](bool refresher) {
    MemPool pool;
    ASSERT_TRUE(MemPool_InitOnStdHeap(&pool));
    while (!stop.load()) {
      PxdbQuery* query = nullptr;
      ASSERT_EQ(Pxdb_QueryInit(&pool, nullptr, nullptr, &query), NUK_OK);
      XeraConfigUuidList result{};
      EXPECT_EQ(Pxdb_Query(handle, query, &result), NUK_OK);
      for (const XeraUuid& uuid : result) {
        PxdbTesting::ObjectPtr object = Retrieve(handle, uuid);
        // The object may be removed between the query and this read, so null is a valid answer; an
        // object that is returned must be the one asked for.
        EXPECT_TRUE(object == nullptr || object->header.uuid == uuid);
      }
      pool.Free(result.uuids);
      Pxdb_QueryRelease(query);
      if (refresher) {
        // A forced refresh in each pass makes full re-reads overlap with the other thread's
        // queries and with the notifications.
        Pxdb_Refresh(handle, 1);
      }
      reads.fetch_add(1);
    }
  };
  std::thread querying(reader, false);
  std::thread refreshing(reader, true);
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(directory_.Control().HoldEvents(), NUK_OK);
    // With the events held, the changes pile up and are released in one burst. The value
    // alternates with i and shifts with the round: the first change sets 0 in round 0 and 1 in
    // round 1.
    for (uint32_t i = 0; i < 70; ++i) {
      cluster_.SetHealth(cluster_.Disks()[i % cluster_.Disks().size()].uuid, (i + round) % 2);
    }
    if (!cluster_.Objects().empty()) {
      cluster_.RemoveObject(cluster_.Objects().back().uuid);
    }
    cluster_.RemoveDisk(cluster_.Disks().back().uuid);
    ASSERT_EQ(directory_.Control().ReleaseEvents(), NUK_OK);
    Settle(handle);
  }
  // More than 8 passes in total, so that the readers have really run and the test does not end
  // before they got going.
  EXPECT_TRUE(Testing::Eventually([&] { return reads.load() > 8; }));
  stop = true;
  // Both threads use the handle and the counters by reference, so they must end before the test
  // goes on to compare.
  querying.join();
  refreshing.join();

  // A new handle reads the directory as it is now. The one that went through the races must hold
  // the same objects, which shows that no removal or change was lost for good.
  PxdbHandle* fresh = NewHandle();
  Follow(fresh);
  EXPECT_EQ(StoreDifference(fresh, handle), "");
}

}  // namespace
}  // namespace FollowTesting
