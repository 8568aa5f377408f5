// The object policy cache against the simulated directory: its fill, what its subscription follows,
// delayed removals, refills after a clean-up or the end of its subscription, and readers during updates.

#include "xeraplend/object_policy_cache.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "base/clock.h"
#include "base/scope_guard.h"
#include "ex_fixture.h"
#include "simtessr/control.h"
#include "tessr_lib.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/uuid_text.h"

namespace XeraSystemExTesting {
namespace {

using namespace std::chrono_literals;
using Plendsvc::XeraObjProfCache;
using Plendsvc::XeraObjProfItem;

// Runs the policy cache against a simulated cluster: the tests publish, change and remove POLICY
// entries, fill the cache with EnsureFilled, then compare its copies with what was published.
// Changes reach the cache through its subscription on another thread, so what follows from a
// notification is awaited with Eventually, while the result of EnsureFilled or a clean-up can be
// checked at once. The fixture gives each test a cache of its own instead of the process-wide one,
// so a fill in one test is never taken for the fill of another.
class ObjectPolicyCacheTest : public ExTest {
 protected:
  // The subscription holds a reference to the cache, so dropping cache_ alone would leave it alive
  // and following the directory. The clean-up also works on a cache that was never filled or has
  // lost its subscription.
  void TearDown() override { cache_->XeraObjProfCacheCleanup(); }

  std::optional<XeraObjProfItem> Find(const XeraUuid& object) const {
    // FindObjects answers with one slot for each uuid asked, empty when unknown, so front() is
    // there even for an object the cache lacks. The lookup never fills the cache.
    return cache_->FindObjects({object.ToString()}).front();
  }
  // The profile's objects in the order the cache pages them.
  std::vector<std::string> Objects(const std::string& profileId) const {
    std::vector<std::string> uuids;
    // Start 0 begins at the lowest sequence number, nullopt takes any generation and INT32_MAX
    // leaves the page unbounded. An unknown profile gives an empty list.
    for (const XeraObjProfItem& item : cache_->FindProfileItems(profileId, std::nullopt, 0, INT32_MAX)) {
      uuids.push_back(item.objectUuid);
    }
    return uuids;
  }
  bool Holds(const XeraUuid& object, const std::string& profileId, int32_t generation) const {
    // Both fields are compared on one copy taken under the lock; two lookups could straddle an
    // update.
    const std::optional<XeraObjProfItem> item = Find(object);
    return item && item->profileId == profileId && item->generation == generation;
  }

  const Lindrel::Ref<XeraObjProfCache> cache_ = Lindrel::MakeRef<XeraObjProfCache>();
};

TEST_F(ObjectPolicyCacheTest, FillsFromThisNodesEntriesAndFollowsTheirChanges) {
  const std::string first = NewProfileId();
  const std::string second = NewProfileId();
  const XeraUuid a = AddPolicyObject(first, 7);
  const XeraUuid b = AddPolicyObject(first, 7);
  const XeraUuid elsewhere = AddObject();
  // Another node's POLICY entry is not this node's business.
  XeraConfigurationPolicy foreign{};
  foreign.rotkProfileId = const_cast<char*>("foreign");
  foreign.rotkProfileIdFlags = kXeraPolicyPresent;
  // From here on no POLICY entry of this node names the object, so the owner in the cache's query
  // is what keeps the foreign entry out.
  Cluster().Remove(Cluster().Self(), TESSREntryType::POLICY, elsewhere);
  Cluster().PutRecord(Cluster().Nodes()[1].uuid, TESSREntryType::POLICY, elsewhere, &foreign);

  cache_->EnsureFilled();
  ASSERT_TRUE(cache_->IsInitialized());
  EXPECT_TRUE(Holds(a, first, 7));
  EXPECT_TRUE(Holds(b, first, 7));
  EXPECT_FALSE(Find(elsewhere));
  // The number must survive the move to another profile below. If the scan gives a the number s
  // and b s+1, then c, added later, gets at least s+2, and a still sorts first when it returns.
  const uint32_t aSequence = Find(a)->sequence;

  // A new object, a move to another profile, a new generation and a removal.
  const XeraUuid c = AddPolicyObject(first, 7);
  SetPolicy(a, second, 7);
  SetPolicy(b, first, 8);
  // The changes arrive one by one, so the three states are awaited together; a check made straight
  // after the calls could see some of them missing.
  ASSERT_TRUE(
      Testing::Eventually([&] { return Holds(c, first, 7) && Holds(a, second, 7) && Holds(b, first, 8); }));
  EXPECT_EQ(Find(a)->sequence, aSequence);
  EXPECT_EQ(Objects(first), (std::vector<std::string>{b.ToString(), c.ToString()}));
  EXPECT_EQ(Objects(second), (std::vector<std::string>{a.ToString()}));

  // The last object of a profile takes the profile with it.
  SetPolicy(a, first, 7);
  RemovePolicy(c);
  ASSERT_TRUE(Testing::Eventually([&] { return !Find(c) && Holds(a, first, 7); }));
  EXPECT_TRUE(Objects(second).empty());
  // A moved object keeps its place by sequence number, before those made after it.
  EXPECT_EQ(Objects(first), (std::vector<std::string>{a.ToString(), b.ToString()}));
}

TEST_F(ObjectPolicyCacheTest, AnObjectWhoseOwnershipMovesIsRemovedOnlyOnceTheTransferIsOver) {
  const std::string profile = NewProfileId();
  const XeraUuid moving = AddPolicyObject(profile);
  const XeraUuid back = AddPolicyObject(profile);
  cache_->EnsureFilled();
  // With the clock frozen, the retry timer fires only when the test advances it, so the states in
  // between can be checked without a race.
  Platform::Clock::Freeze();
  // A guard, since a failed ASSERT returns early and would otherwise leave the clock frozen.
  const Platform::ScopeGuard resume([] { Platform::Clock::Resume(); });
  const XeraUuid taker = Cluster().Nodes()[1].uuid;
  for (const XeraUuid& object : {moving, back}) {
    // The candidate entry has to be there before the policy goes: the removal looks for it first,
    // and without it would drop the object at once.
    Cluster().PutValue(taker, TESSREntryType::ZOB_OWNER_CANDIDATE, object, {});
    RemovePolicy(object);
  }
  ASSERT_TRUE(Testing::Eventually([&] { return cache_->PendingRemovals() == 2; }));
  EXPECT_TRUE(Find(moving) && Find(back));
  // Two removals are pending but one timer serves both: the second removal finds the retry already
  // armed and returns.
  EXPECT_EQ(log_.Count("will retry remove them 30 seconds later"), 1u);

  // Still moving at the first retry; then one transfer ends, and the other object comes back here.
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(30s));
  // The first retry finds both candidate entries still there, keeps both objects pending and arms
  // the timer again, which logs the message a second time.
  ASSERT_TRUE(
      Testing::Eventually([&] { return log_.Count("will retry remove them 30 seconds later") == 2; }));
  EXPECT_EQ(cache_->PendingRemovals(), 2u);
  SetPolicy(back, profile);
  // The cache follows POLICY entries only, so taking the candidate entries away does not wake it;
  // the decision waits for the next timer.
  Cluster().Remove(taker, TESSREntryType::ZOB_OWNER_CANDIDATE, moving);
  Cluster().Remove(taker, TESSREntryType::ZOB_OWNER_CANDIDATE, back);
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(30s));
  // At 60 seconds no candidate is left. No POLICY entry exists for the first object, so it is
  // erased; the second has one again, so its removal is settled and the item stays.
  ASSERT_TRUE(Testing::Eventually([&] { return cache_->PendingRemovals() == 0 && !Find(moving); }));
  EXPECT_TRUE(Find(back));
  // Nothing is pending after that pass, so no third timer is armed.
  EXPECT_EQ(log_.Count("will retry remove them 30 seconds later"), 2u);
}

TEST_F(ObjectPolicyCacheTest, AFoldedBacklogIsReadAgainWhole) {
  const std::string profile = NewProfileId();
  const XeraUuid gone = AddPolicyObject(profile);
  cache_->EnsureFilled();
  // Holding the events lets them pile up past the backlog. One removal and backlog + 10 additions
  // make backlog + 11 changes, more than can be delivered singly.
  ASSERT_EQ(Directory().Control().HoldEvents(), NUK_OK);
  RemovePolicy(gone);
  std::vector<XeraUuid> added;
  for (uint32_t i = 0; i < kTessrDefaultNotificationBacklog + 10; ++i) {
    added.push_back(Cluster().NewUuid());
    PutPolicy(added.back(), profile);
  }
  ASSERT_EQ(Directory().Control().ReleaseEvents(), NUK_OK);
  // The cache clears and rescans under its exclusive lock, so a reader never sees a half-read
  // directory.
  ASSERT_TRUE(Testing::Eventually([&] { return Objects(profile).size() == added.size(); }));
  EXPECT_FALSE(Find(gone));
  EXPECT_TRUE(log_.Contains("reading the directory again"));
  for (const XeraUuid& object : added) {
    Cluster().Remove(Cluster().Self(), TESSREntryType::POLICY, object);
  }
}

TEST_F(ObjectPolicyCacheTest, TheQueryAfterACleanUpFillsAgainWithHigherSequenceNumbers) {
  const std::string profile = NewProfileId();
  const XeraUuid object = AddPolicyObject(profile);
  cache_->EnsureFilled();
  const uint32_t before = Find(object)->sequence;
  // Leaving and joining at once: the new subscription must not collide with the old one's end.
  cache_->XeraObjProfCacheCleanup();
  EXPECT_FALSE(cache_->IsInitialized());
  EXPECT_FALSE(Find(object));
  // The old subscription's last call may still come after this fill. It no longer matches the
  // current one, so it must not mark the refilled cache as empty.
  cache_->EnsureFilled();
  ASSERT_TRUE(cache_->IsInitialized());
  // Clearing the cache does not reset its sequence counter, so a number used before is not given
  // out again.
  EXPECT_GT(Find(object)->sequence, before);
  // The fill alone could explain the item being back; a change made afterwards shows that the new
  // subscription is followed.
  SetPolicy(object, profile, 2);
  EXPECT_TRUE(Testing::Eventually([&] { return Holds(object, profile, 2); }));
}

TEST_F(ObjectPolicyCacheTest, WhenTheDirectoryEndsItsSubscriptionTheNextQueryFillsItAgain) {
  const std::string profile = NewProfileId();
  const XeraUuid object = AddPolicyObject(profile);
  cache_->EnsureFilled();
  ASSERT_EQ(Directory().Control().Deactivate(), NUK_OK);
  // The end of the subscription arrives as a notification, which marks the cache as not filled;
  // its items stay until the next fill clears them.
  ASSERT_TRUE(Testing::Eventually([&] { return !cache_->IsInitialized(); }));
  ASSERT_EQ(Directory().Control().Activate(), NUK_OK);
  // Once the client has the directory back, a query subscribes and reads it anew.
  ASSERT_TRUE(Testing::Eventually([&] {
    // A fill that fails while the client is still reconnecting leaves the cache unfilled, so
    // calling again in the loop is a fresh attempt.
    cache_->EnsureFilled();
    return cache_->IsInitialized() && Find(object);
  }));
  SetPolicy(object, profile, 5);
  EXPECT_TRUE(Testing::Eventually([&] { return Holds(object, profile, 5); }));
  const XeraTessrUtil::TessrUtil scope;
  EXPECT_TRUE(Testing::Eventually([&] { return scope.IsObjectAccessible(object); }));
}

TEST_F(ObjectPolicyCacheTest, AFailedSubscriptionLeavesItEmptyAndTheNextQueryTriesAgain) {
  const std::string profile = NewProfileId();
  const XeraUuid object = AddPolicyObject(profile);
  ASSERT_EQ(Directory().Control().InjectStatus(TESSROperation::SUBSCRIBE, SimTessr::InjectionStage::kRequest,
                                               NUK_FAILURE),
            NUK_OK);
  cache_->EnsureFilled();
  EXPECT_FALSE(cache_->IsInitialized());
  // The entry is in the directory, but a failed subscription returns before the scan: items
  // without a subscription would go stale unnoticed.
  EXPECT_FALSE(Find(object));
  EXPECT_TRUE(log_.Contains("Failed to subscribe to TESSR for cache update, status: "));
  cache_->EnsureFilled();
  EXPECT_TRUE(cache_->IsInitialized());
  EXPECT_TRUE(Find(object));
}

TEST_F(ObjectPolicyCacheTest, ReadersGetConsistentCopiesWhileEntriesChange) {
  const std::string left = NewProfileId();
  const std::string right = NewProfileId();
  std::vector<XeraUuid> objects;
  for (int i = 0; i < 8; ++i) {
    objects.push_back(AddPolicyObject(left));
  }
  cache_->EnsureFilled();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        for (const std::string& profile : {left, right}) {
          std::set<std::string> seen;
          for (const XeraObjProfItem& item : cache_->FindProfileItems(profile, std::nullopt, 0, INT32_MAX)) {
            // Counts an item listed under a profile it does not carry, or an object listed twice
            // in one answer. Either would mean that a reader saw a move half done.
            bad += item.profileId != profile || !seen.insert(item.objectUuid).second;
          }
        }
      }
    });
  }
  for (int round = 0; round < 4; ++round) {
    for (const XeraUuid& object : objects) {
      // Rounds 0 and 2 move the objects to the right profile, rounds 1 and 3 back to the left, so
      // they all end on the left with generation 3.
      SetPolicy(object, round % 2 == 0 ? right : left, round);
    }
  }
  ASSERT_TRUE(Testing::Eventually([&] { return Objects(left).size() == objects.size(); }));
  stop = true;
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace XeraSystemExTesting
