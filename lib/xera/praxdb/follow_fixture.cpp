/*
 * Gives tests databases that follow a simulated directory, and ways to wait for them and compare
 * them. Each handle has its own recorder, which serves as the context of both callbacks; its list
 * sits behind a mutex and its all-gone count is atomic, so callbacks may come from another thread.
 * A test creates a handle, follows, changes the cluster, settles, and then looks at the store. The
 * destructor ends subscriptions and destroys handles before it shuts the directory client down.
 */
#include "follow_fixture.h"

#include <algorithm>

#include "tessr_lib.h"
#include "testing/support.h"

namespace FollowTesting {

// The uuid and type are copied out, so a recorded event does not depend on how long the object
// lives. A null object is recorded with hasObject false, a default uuid and type 0.
void Recorder::Notify(PxdbObject* object, uint32_t change, void* context) {
  auto* self = static_cast<Recorder*>(context);
  const std::lock_guard lock(self->mutex_);
  self->heard_.push_back({change, object != nullptr, object != nullptr ? object->header.uuid : XeraUuid{},
                          object != nullptr ? object->header.type : 0});
}

void Recorder::AllGone(void* context) { static_cast<Recorder*>(context)->allGone_.fetch_add(1); }

// Returns a copy made under the lock, so a test can walk it while more notifications arrive.
std::vector<Recorder::Heard> Recorder::Events() const {
  const std::lock_guard lock(mutex_);
  return heard_;
}

size_t Recorder::Count(uint32_t change, const XeraUuid& uuid) const {
  const std::lock_guard lock(mutex_);
  return std::count_if(heard_.begin(), heard_.end(),
                       [&](const Heard& heard) { return heard.change == change && heard.uuid == uuid; });
}

size_t Recorder::Count(uint32_t change) const {
  const std::lock_guard lock(mutex_);
  return std::count_if(heard_.begin(), heard_.end(),
                       [&](const Heard& heard) { return heard.change == change; });
}

void Recorder::Clear() {
  const std::lock_guard lock(mutex_);
  heard_.clear();
}

FollowTest::FollowTest() : cluster_(directory_, Testing::Seed()) {
  int32_t device = -1;
  EXPECT_EQ(TESSR_Initialize(1, &device, &tessrHandle_), NUK_OK);
  // The sentinel joins before a handle can exist, so that Settle has a node whose usage it can
  // change.
  sentinel_ = cluster_.AddNode();
}

FollowTest::~FollowTest() {
  // Unfollow waits for the all-gone callback, which writes into a recorder that handles_ still
  // owns at this point.
  for (Followed& followed : handles_) {
    if (followed.subscribed) {
      Unfollow(followed.handle);
    }
    Pxdb_Destroy(followed.handle);
  }
  TESSR_Deinitialize(tessrHandle_);
}

// The handle must be one that NewHandle returned.
FollowTest::Followed& FollowTest::Find(PxdbHandle* handle) {
  const auto found = std::find_if(handles_.begin(), handles_.end(),
                                  [handle](const Followed& followed) { return followed.handle == handle; });
  EXPECT_NE(found, handles_.end());
  return *found;
}

PxdbHandle* FollowTest::NewHandle(uint8_t mode) {
  // The element exists before the create call because its recorder's address becomes the
  // callbacks' context. A deque keeps that address valid when later handles are appended.
  Followed& followed = handles_.emplace_back();
  EXPECT_EQ(Pxdb_Create(&followed.handle, mode, Recorder::AllGone, &followed.recorder, Recorder::Notify,
                        &followed.recorder),
            NUK_OK);
  return followed.handle;
}

void FollowTest::Follow(PxdbHandle* handle, uint8_t rows) {
  ASSERT_EQ(Pxdb_TESSRSubscribeDefault(handle, rows), NUK_OK);
  Find(handle).subscribed = true;
}

void FollowTest::Unfollow(PxdbHandle* handle) {
  Followed& followed = Find(handle);
  // The count is read before unsubscribing, as the callback may come before the wait begins. If an
  // earlier subscription left it at 1, the wait ends at 2.
  const int before = followed.recorder.AllGoneCalls();
  EXPECT_EQ(Pxdb_TESSRUnsubscribe(handle), NUK_OK);
  EXPECT_TRUE(Testing::Eventually([&] { return followed.recorder.AllGoneCalls() > before; }));
  followed.subscribed = false;
}

void FollowTest::Settle(PxdbHandle* handle) {
  // Twice: a subscription activated after the first change rescans, and may see it before notifications
  // queued ahead of that change are handled. The usage row's activation is over once the first is seen,
  // so only the notification brings the second.
  for (int round = 0; round < 2; ++round) {
    TessrNodeUsage usage = cluster_.FindNode(sentinel_)->usage;
    // The number grows each round, so the sentinel has not held it before: the first Settle writes
    // 1 and 2, the next 3 and 4. A repeated value could match what the store already holds and end
    // the wait too early.
    usage.leafNum = ++settles_;
    cluster_.SetNodeUsage(sentinel_, usage);
    const uint32_t wanted = settles_;
    EXPECT_TRUE(Testing::Eventually([&] {
      const PxdbTesting::ObjectPtr node = Retrieve(handle, sentinel_);
      return node != nullptr && node->info.node.usage.leafNum == wanted;
    }));
  }
}

PxdbTesting::ObjectPtr FollowTest::Retrieve(PxdbHandle* handle, const XeraUuid& uuid) {
  PxdbObject* object = nullptr;
  return PxdbTesting::ObjectPtr(Pxdb_RetrieveEntry(handle, &uuid, &object) == NUK_OK ? object : nullptr);
}

std::vector<XeraUuid> FollowTest::Uuids(PxdbHandle* handle, PxdbObjectType type) {
  struct Collect {
    PxdbObjectType type;
    std::vector<XeraUuid> uuids;
  } collect{type, {}};
  // The lambda captures nothing, so the wanted type and the result travel through the context
  // pointer.
  Pxdb_ForEachEntry(
      handle,
      [](const XeraUuid* key, PxdbObject** object, void* context) {
        auto* into = static_cast<Collect*>(context);
        if ((*object)->header.type == into->type) {
          into->uuids.push_back(*key);
        }
      },
      &collect);
  // Sorting lets two stores be compared with a plain vector comparison, whatever order they are
  // walked in.
  std::sort(collect.uuids.begin(), collect.uuids.end());
  return collect.uuids;
}

namespace {

// Clears what depends on the order of past changes rather than on the directory's present.
void ForgetHistory(PxdbObject* object) {
  // For example, a follower that saw a decommissioning entry with state 2 removed keeps 2 as the
  // previous state, while a fresh fill never met that entry.
  object->initialHealthFlags = 0;
  if (object->header.type == PxdbObjectComposite) {
    object->info.composite->prevPolicyState = {};
  } else if (object->header.type == PxdbObjectDisk) {
    object->info.disk->prevDecomState = 0;
    object->info.disk->lastDecomUpdateNum = 0;
  } else if (object->header.type == PxdbObjectNode) {
    object->info.node.prevDecomState = 0;
    object->info.node.lastDecomUpdateNum = 0;
  }
}

}  // namespace

std::string FollowTest::StoreDifference(PxdbHandle* expected, PxdbHandle* actual) {
  for (const PxdbObjectType type : {PxdbObjectNode, PxdbObjectDisk, PxdbObjectComposite}) {
    const std::vector<XeraUuid> uuids = Uuids(expected, type);
    if (uuids != Uuids(actual, type)) {
      return std::string("different sets of ") + Pxdb_ObjectTypeName(type);
    }
    for (const XeraUuid& uuid : uuids) {
      const PxdbTesting::ObjectPtr want = Retrieve(expected, uuid);
      const PxdbTesting::ObjectPtr got = Retrieve(actual, uuid);
      // An object can go between the listing and this lookup if changes are still arriving, so
      // that is reported as a difference.
      if (want == nullptr || got == nullptr) {
        return uuid.ToString() + " vanished";
      }
      ForgetHistory(want.get());
      ForgetHistory(got.get());
      const std::string difference =
          PxdbTesting::Difference(want.get(), got.get(), PxdbTesting::Compare::kEverything);
      if (!difference.empty()) {
        return uuid.ToString() + ": " + difference;
      }
    }
  }
  return "";
}

}  // namespace FollowTesting
