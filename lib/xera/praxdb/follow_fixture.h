#pragma once

// A simulated cluster in a simulated directory, the directory client's process-wide context with its poll
// thread, and placement databases that follow them, for the tests of the subscriptions and handlers.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "pxdb_fixture.h"
#include "simcluster/cluster.h"
#include "simtessr/test_directory.h"
#include "testing/support.h"
#include "xera_pxdb_tessr.h"

namespace FollowTesting {

// What a handle's subscriber heard.
class Recorder {
 public:
  struct Heard {
    uint32_t change;
    bool hasObject;
    XeraUuid uuid;
    uint32_t type;
  };

  static void Notify(PxdbObject* object, uint32_t change, void* context);
  static void AllGone(void* context);

  std::vector<Heard> Events() const;
  size_t Count(uint32_t change, const XeraUuid& uuid) const;
  size_t Count(uint32_t change) const;
  int AllGoneCalls() const { return allGone_.load(); }
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Heard> heard_;
  std::atomic<int> allGone_{0};
};

class FollowTest : public testing::Test {
 protected:
  FollowTest();
  ~FollowTest() override;

  // A handle whose subscriber records what it hears; unsubscribed and destroyed with the test.
  PxdbHandle* NewHandle(uint8_t mode = kPxdbHandleOnDeliveringThread);
  Recorder& Heard(PxdbHandle* handle) { return Find(handle).recorder; }
  // Subscribes the default rows and fails the test on an error.
  void Follow(PxdbHandle* handle, uint8_t rows = 0);
  // Unsubscribes and waits until every record is gone.
  void Unfollow(PxdbHandle* handle);
  // Waits until the handle has handled every notification sent so far: a sentinel node's usage is changed
  // and the change awaited. The usage row must be subscribed.
  void Settle(PxdbHandle* handle);

  // The UUIDs of the stored objects of a type, sorted.
  static std::vector<XeraUuid> Uuids(PxdbHandle* handle, PxdbObjectType type);
  // Empty when both stores hold the same nodes, disks and composites, apart from what only history sets
  // (previous states, initial health), else the first difference.
  static std::string StoreDifference(PxdbHandle* expected, PxdbHandle* actual);
  static PxdbTesting::ObjectPtr Retrieve(PxdbHandle* handle, const XeraUuid& uuid);

  Testing::LogCapture log_;
  SimTessr::TestDirectory directory_;
  uint32_t tessrHandle_ = 0;
  SimCluster::Cluster cluster_;
  XeraUuid sentinel_;
  uint32_t settles_ = 0;

 private:
  struct Followed {
    PxdbHandle* handle = nullptr;
    Recorder recorder;
    bool subscribed = false;
  };
  Followed& Find(PxdbHandle* handle);
  std::deque<Followed> handles_;
};

}  // namespace FollowTesting
