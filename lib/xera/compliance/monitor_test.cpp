// Object monitors: what their callbacks hear, their references, and their subscriptions across changes of
// the directory's activation and the library's end.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "compliance_fixture.h"
#include "library_context.h"
#include "xera_compliance.h"

namespace ComplianceTesting {
namespace {

// Registers callbacks on simulated objects, changes an object's policy state, its component tree
// or the directory's activation, and compares what the callbacks recorded with what is expected.
// Notifications arrive on other threads, so a test waits for a count or a flag before it compares.
// The later tests turn to callbacks that call back into the library: the small structs keep what
// such a callback was told under a mutex, and the test body reads it afterwards. A monitor's
// argument points at an object on the test's stack, so the monitor has to end, by a release or by
// the library's last Deinit, before that object goes.
constexpr uint32_t kZobObject = 13;

class MonitorTest : public ComplianceTest {
 protected:
  // Builds the call expected for a live object; the deleted flag is fixed at 0. The fourth flag
  // follows bit 5 of the state, and it is the position that a deletion also sets, as Deleted()
  // shows.
  Heard State(uint8_t compliant, uint8_t accessible, uint8_t bit5, uint8_t bit6) const {
    return {object_, {compliant, accessible, 0, bit5, bit6}};
  }
  Heard Deleted() const { return {object_, {0, 0, 1, 1, 0}}; }
  // Reads the count under the library's own lock, because notifications and activation can change
  // it on other threads. It goes through library_, so it may be called only before
  // XeraCompliance_Deinit has cleared that pointer.
  uint32_t Outstanding() const {
    const std::lock_guard lock(*library_->lock);
    return library_->outstanding;
  }

  // Rewrites the object's tree with its first component in `componentState`.
  void SetFirstComponent(uint64_t componentState) {
    // A copy, so the edit below does not touch the cluster's own spec. The leaf pointer points
    // into this copy and stays valid because no children are added or removed.
    SimCluster::ObjectSpec spec = *cluster_.FindObject(object_);
    SimCluster::Layout* leaf = &spec.layout;
    // Follows the first child at each level down to a node without children. A layout that is a
    // single component is its own leaf, and the loop does not run.
    while (!leaf->children.empty()) {
      leaf = &leaf->children.front();
    }
    leaf->componentState = componentState;
    // The built tree is a temporary that lives until the end of this statement, so the pointer
    // from get() is good only for the duration of the call.
    cluster_.PutTree(spec.owner, object_, SimCluster::BuildTree(spec).get());
  }
};

TEST_F(MonitorTest, AnObjectThroughItsLifeCallsBackOnEachChangeOfState) {
  Recorder heard;
  ASSERT_EQ(XeraCompliance_Monitor(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
  // The first flags match a policy state of 3: accessible, but without bit 2, which marks
  // compliance.
  std::vector<Heard> expected{State(0, 1, 0, 0)};  // The state that the object has, reported once.
  ASSERT_TRUE(heard.Await(expected.size()));

  struct Step {
    const char* name;
    std::optional<uint64_t> componentState;  // Set: the first component's new state.
    std::optional<uint32_t> state;           // Set: the new policy state.
    bool remove = false;
    std::optional<Heard> call;  // Unset: the step calls nothing.
  };
  // The flags follow from the bits of the state. 7 has bits 0, 1 and 2: accessible and compliant.
  // 0x23 is 3 plus 0x20: accessible, not compliant, bit 5 set. 0x43 is 3 plus 0x40, which moves
  // the mark to bit 6. 1 lacks bit 1, so the object is not even accessible.
  const Step steps[] = {
      {"healthy", {}, 7, false, State(1, 1, 0, 0)},
      {"absent", SimCluster::kComponentAbsent, 0x23, false, State(0, 1, 1, 0)},
      {"degraded, state unchanged", SimCluster::kComponentDegraded, {}, false, {}},
      {"non-compliant", {}, 0x43, false, State(0, 1, 0, 1)},
      {"inaccessible", {}, 1, false, State(0, 0, 0, 0)},
      {"deleted", {}, {}, true, Deleted()},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The component is written before the state. In the "absent" step the tree write alone should
    // call nothing, and the one expected call comes from the state 0x23 that follows.
    if (step.componentState) {
      SetFirstComponent(*step.componentState);
    }
    if (step.state) {
      SetState(*step.state);
    }
    if (step.remove) {
      cluster_.RemoveObject(object_);
    }
    if (step.call) {
      expected.push_back(*step.call);
      ASSERT_TRUE(heard.Await(expected.size()));
    }
    EXPECT_EQ(heard.Calls(), expected);  // A step that calls nothing shows with the next one.
  }
  EXPECT_TRUE(
      log_.Contains("XeraComplianceEventCb: calling user callback with state 7 for " + object_.ToString()));
  EXPECT_TRUE(
      log_.Contains("XeraComplianceEventCb: Object Entry Deleted. state 0 for " + object_.ToString()));
  // The deletion does not drop the registration: the monitor still holds its reference and has to
  // be released like any other.
  EXPECT_EQ(XeraCompliance_Release(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
}

// Each monitor keeps its own record of what it last reported. The first hears states 3, 7 and 3;
// the second joins at 7 and hears 7 and 3, so joining late neither replays the past nor makes the
// first hear 7 again.
TEST_F(MonitorTest, EveryMonitorOfAnObjectHearsEveryChange) {
  Recorder first;
  Recorder second;
  ASSERT_EQ(XeraCompliance_Monitor(library_, object_, kZobObject, Recorder::Callback, &first), NUK_OK);
  ASSERT_TRUE(first.Await(1));
  SetState(7);
  ASSERT_TRUE(first.Await(2));
  // The second monitor starts from nothing reported, so it hears the current state too.
  ASSERT_EQ(XeraCompliance_Monitor(library_, object_, kZobObject, Recorder::Callback, &second), NUK_OK);
  // Waiting for the second monitor's first report before the next write matters: otherwise the
  // state could already be 3 by then, and the 7 expected below might not be heard.
  ASSERT_TRUE(second.Await(1));
  SetState(3);
  ASSERT_TRUE(first.Await(3));
  ASSERT_TRUE(second.Await(2));
  EXPECT_EQ(first.Calls(), (std::vector<Heard>{State(0, 1, 0, 0), State(1, 1, 0, 0), State(0, 1, 0, 0)}));
  EXPECT_EQ(second.Calls(), (std::vector<Heard>{State(1, 1, 0, 0), State(0, 1, 0, 0)}));
  EXPECT_EQ(XeraCompliance_Release(library_, object_, kZobObject, Recorder::Callback, &first), NUK_OK);
  EXPECT_EQ(XeraCompliance_Release(library_, object_, kZobObject, Recorder::Callback, &second), NUK_OK);
}

// The object, the type, the callback and the argument are the same in both calls, so the second
// adds a reference and no second stream of reports. Two registrations need two releases, and a
// third finds nothing.
TEST_F(MonitorTest, TheSameMonitorTwiceIsOneSubscriptionWithTwoReferences) {
  Recorder heard;
  ASSERT_EQ(XeraCompliance_Monitor(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
  ASSERT_EQ(XeraCompliance_Monitor(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
  ASSERT_TRUE(heard.Await(1));

  EXPECT_EQ(XeraCompliance_Release(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
  EXPECT_TRUE(log_.Contains("Unregistered monitor for " + object_.ToString() + " refcount 1  type 13"));
  // One reference is left after the first release, so this change must still be heard, and once
  // only: the comparison below allows two calls in all.
  SetState(7);
  ASSERT_TRUE(heard.Await(2));
  EXPECT_EQ(heard.Calls(), (std::vector<Heard>{State(0, 1, 0, 0), State(1, 1, 0, 0)}));

  EXPECT_EQ(XeraCompliance_Release(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
  EXPECT_EQ(XeraCompliance_Release(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_NOT_FOUND);
  // A release that matches no monitor returns NUK_NOT_FOUND and logs -1 in place of a count.
  EXPECT_TRUE(log_.Contains("Unregistered monitor for " + object_.ToString() + " refcount -1  type 13"));
}

// Registering while the directory is inactive succeeds but only queues the monitor: the log shows
// it added to the list and not yet registered, and nothing is reported. Activation then subscribes
// it, and the current state arrives as its first call.
TEST_F(MonitorTest, AMonitorAddedWhileInactiveIsSubscribedOnActivation) {
  ASSERT_EQ(directory_.Control().Deactivate(), NUK_OK);
  ASSERT_TRUE(AwaitActive(false));
  Recorder heard;
  ASSERT_EQ(XeraCompliance_Monitor(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
  EXPECT_FALSE(log_.Contains("Registered monitor for " + object_.ToString()));
  EXPECT_TRUE(log_.Contains("Add monitor for " + object_.ToString() + " type 13 to subscription list"));
  EXPECT_EQ(heard.Count(), 0u);

  ASSERT_EQ(directory_.Control().Activate(), NUK_OK);
  ASSERT_TRUE(heard.Await(1));
  EXPECT_EQ(heard.Calls(), (std::vector<Heard>{State(0, 1, 0, 0)}));
  EXPECT_EQ(XeraCompliance_Release(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
}

TEST_F(MonitorTest, AMonitorKeepsWorkingAcrossDeactivationAndReactivation) {
  Recorder heard;
  ASSERT_EQ(XeraCompliance_Monitor(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
  ASSERT_TRUE(heard.Await(1));
  // The object starts at 3, so 7, 3, 7 makes every write a real change. Writing the state it
  // already has would give the monitor nothing to report.
  for (uint32_t state : {7u, 3u, 7u}) {
    ASSERT_EQ(directory_.Control().Deactivate(), NUK_OK);
    ASSERT_TRUE(AwaitActive(false));
    ASSERT_EQ(directory_.Control().Activate(), NUK_OK);
    ASSERT_TRUE(AwaitActive(true));
    // Counted anew after each reactivation, and only the last call is compared, so the test does
    // not depend on how many reports the cycle itself brings.
    const size_t before = heard.Count();
    SetState(state);
    ASSERT_TRUE(heard.Await(before + 1));
    EXPECT_EQ(heard.Calls().back(), State(state == 7 ? 1 : 0, 1, 0, 0));
  }
  // NUK_EXISTS in the log would mean that a reactivation had tried to subscribe something that was
  // still subscribed.
  EXPECT_FALSE(log_.Contains(NUK_ReturnStatusToString(NUK_EXISTS)));
  EXPECT_EQ(XeraCompliance_Release(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
}

// The status word can drop and come back before the subscriptions that it ends have reported their end.
TEST_F(MonitorTest, AMonitorStillSubscribedAtReactivationStaysAsItIs) {
  Recorder heard;
  ASSERT_EQ(XeraCompliance_Monitor(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
  ASSERT_TRUE(heard.Await(1));
  const uint32_t outstanding = Outstanding();
  // Calls the library's status callback directly, so the library sees activation drop and return
  // while the directory stays active and the subscription lives on. The unchanged count afterwards
  // shows that no second subscription was made.
  Compliance_StatusCallback(library_, 0);
  Compliance_StatusCallback(library_, 3);
  EXPECT_EQ(Outstanding(), outstanding);
  EXPECT_FALSE(log_.Contains(NUK_ReturnStatusToString(NUK_EXISTS)));
  SetState(7);
  ASSERT_TRUE(heard.Await(2));
  EXPECT_EQ(XeraCompliance_Release(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
}

TEST_F(MonitorTest, ReleasingWhileInactiveStillEndsTheSubscription) {
  Recorder heard;
  // Taken before the monitor is added, since the count need not be zero without one. The release
  // is complete when the count is back at this value, not at zero.
  const uint32_t builtIn = Outstanding();
  ASSERT_EQ(XeraCompliance_Monitor(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
  ASSERT_TRUE(heard.Await(1));
  ASSERT_GT(Outstanding(), builtIn);
  Compliance_StatusCallback(library_, 0);  // Inactive as far as the library knows; still subscribed.
  EXPECT_EQ(XeraCompliance_Release(library_, object_, kZobObject, Recorder::Callback, &heard), NUK_OK);
  // The subscription's end is reported asynchronously, so the count may fall some time after
  // Release has returned.
  EXPECT_TRUE(Testing::Eventually([&] { return Outstanding() == builtIn; }));
  // A change of state followed by a reactivation would reach the monitor if it were still on the
  // list. The count is compared only after Deinit, and must still be the single first report.
  SetState(7);
  Compliance_StatusCallback(library_, 3);
  XeraCompliance_Deinit(&library_);  // Returns: nothing is left outstanding for the released monitor.
  EXPECT_EQ(heard.Count(), 1u);
}

// Four registering threads, a writer of states and a thread that flips activation run against each
// other. The results of the calls are ignored because they depend on timing; what counts is that
// the test ends, with the handle cleared.
TEST_F(MonitorTest, MonitorsRaceEventsActivationAndTheEnd) {
  std::atomic<bool> stop{false};
  Recorder heard[4];
  std::thread writer([&] {
    for (uint32_t i = 0; !stop.load(); ++i) {
      SetState(i % 2 == 0 ? 7 : 3);
    }
  });
  std::thread flipper([&] {
    for (int i = 0; i < 6; ++i) {
      (void)directory_.Control().Deactivate();
      (void)directory_.Control().Activate();
    }
  });
  std::vector<std::thread> users;
  for (Recorder& recorder : heard) {
    users.emplace_back([&] {
      // The twenty pairs balance out, so the registration after the loop leaves each thread one
      // reference. Each thread passes its own recorder, which makes four separate monitors for
      // Deinit to end.
      for (int i = 0; i < 20; ++i) {
        (void)XeraCompliance_Monitor(library_, object_, kZobObject, Recorder::Callback, &recorder);
        (void)XeraCompliance_Release(library_, object_, kZobObject, Recorder::Callback, &recorder);
      }
      (void)XeraCompliance_Monitor(library_, object_, kZobObject, Recorder::Callback, &recorder);
    });
  }
  // These threads read library_, which Deinit clears, so they must be finished first. The writer
  // is stopped only afterwards, to keep events coming during the end.
  for (std::thread& user : users) {
    user.join();
  }
  flipper.join();
  // The end comes while notifications still arrive, with every monitor still registered.
  XeraCompliance_Deinit(&library_);
  stop.store(true);
  writer.join();
  EXPECT_EQ(library_, nullptr);
}

// A monitor's callback that runs while the last XeraCompliance_Deinit waits for it: it still asks about its
// object, and its own start of the library, which cannot wait for an end that waits for it, is refused.
struct EndingMonitor {
  // A copy of the handle, needed because Deinit clears the pointer that the test passes to it
  // while the callback still has to use the handle.
  XeraComplianceContext* library = nullptr;
  std::atomic<bool> entered{false};
  std::atomic<bool> ending{false};
  std::mutex mutex;
  std::optional<NUK_ReturnStatus> accessible;
  std::optional<NUK_ReturnStatus> started;
  XeraComplianceContext* startedHandle = nullptr;

  static void Callback(const XeraUuid* uuid, uint8_t /*compliant*/, uint8_t /*accessible*/,
                       uint8_t /*deleted*/, uint8_t /*gone*/, uint8_t /*bit6*/, void* argument) {
    auto* self = static_cast<EndingMonitor*>(argument);
    // Only the first call goes on; later ones return at once, so the recorded results come from a
    // single run.
    if (self->entered.exchange(true)) {
      return;
    }
    (void)Testing::Eventually([self] { return self->ending.load(); }, std::chrono::seconds(20));
    // Time for the end to take the library's main lock and come to the monitors (real time).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint8_t accessible = 0;
    const NUK_ReturnStatus asked = XeraCompliance_IsObjectAccessible(self->library, *uuid, &accessible);
    // Starts out non-null on purpose: the test expects nullptr afterwards, which shows that a
    // refused Init clears the handle.
    XeraComplianceContext* handle = self->library;
    const NUK_ReturnStatus started = XeraCompliance_Init(&handle);
    // The mutex is taken only to store the results, so it is not held during the calls into the
    // library.
    const std::lock_guard lock(self->mutex);
    self->accessible = asked;
    self->started = started;
    self->startedHandle = handle;
  }
};

TEST_F(MonitorTest, ACallbackThatTheLastDeinitWaitsForAsksOnAndIsRefusedAStart) {
  EndingMonitor monitor;
  monitor.library = library_;
  ASSERT_EQ(XeraCompliance_Monitor(library_, object_, kZobObject, EndingMonitor::Callback, &monitor), NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return monitor.entered.load(); }, std::chrono::seconds(20)));
  std::atomic<bool> ended{false};
  std::thread end([&] {
    // Set before Deinit, which does not return until the callback does. Set after it, the flag
    // would come too late, and the callback would sit out its 20 seconds.
    monitor.ending = true;
    XeraCompliance_Deinit(&library_);
    ended = true;
  });
  ASSERT_TRUE(Testing::Eventually([&] { return ended.load(); }, std::chrono::seconds(20)));
  end.join();
  const std::lock_guard lock(monitor.mutex);
  // An optional without a value is unequal to any status, so this also fails if the callback never
  // stored its results.
  EXPECT_EQ(monitor.accessible, NUK_OK);
  EXPECT_EQ(monitor.started, NUK_NOT_PERMITTED);
  EXPECT_EQ(monitor.startedHandle, nullptr);
  EXPECT_TRUE(log_.Contains("XeraCompliance_Init cannot wait, in a monitor callback, for the library's end"));
  EXPECT_EQ(library_, nullptr);
}

// A start from a callback while the library runs is one more reference, given back after the callback.
struct StartingMonitor {
  std::atomic<bool> asked{false};
  std::mutex mutex;
  std::optional<NUK_ReturnStatus> started;
  XeraComplianceContext* handle = nullptr;

  static void Callback(const XeraUuid* /*uuid*/, uint8_t /*compliant*/, uint8_t /*accessible*/,
                       uint8_t /*deleted*/, uint8_t /*gone*/, uint8_t /*bit6*/, void* argument) {
    auto* self = static_cast<StartingMonitor*>(argument);
    // Without this guard, each further report would take another reference, and the two Deinits in
    // the test would not stop the library.
    if (self->asked.exchange(true)) {
      return;
    }
    XeraComplianceContext* handle = nullptr;
    const NUK_ReturnStatus started = XeraCompliance_Init(&handle);
    const std::lock_guard lock(self->mutex);
    self->started = started;
    self->handle = handle;
  }
};

// Counts references: the fixture holds one and the callback adds a second. The first Deinit leaves
// one, so the kept handle still answers; the second leaves none, and the same handle is refused.
TEST_F(MonitorTest, ACallbackStartsTheRunningLibraryOnceMore) {
  StartingMonitor monitor;
  ASSERT_EQ(XeraCompliance_Monitor(library_, object_, kZobObject, StartingMonitor::Callback, &monitor),
            NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] {
    const std::lock_guard lock(monitor.mutex);
    return monitor.started.has_value();
  }));
  EXPECT_EQ(XeraCompliance_Release(library_, object_, kZobObject, StartingMonitor::Callback, &monitor),
            NUK_OK);
  XeraComplianceContext* handle = nullptr;
  {
    const std::lock_guard lock(monitor.mutex);
    EXPECT_EQ(monitor.started, NUK_OK);
    handle = monitor.handle;
  }
  EXPECT_EQ(handle, library_);
  XeraComplianceContext* kept = library_;
  XeraCompliance_Deinit(&library_);
  uint8_t accessible = 0;
  EXPECT_EQ(XeraCompliance_IsObjectAccessible(kept, object_, &accessible), NUK_OK);  // Still running.
  XeraCompliance_Deinit(&handle);
  EXPECT_EQ(XeraCompliance_IsObjectAccessible(kept, object_, &accessible), NUK_NOT_INITIALIZED);
}

// A monitor's callback that asks about its object, once, through every call that answers from a callback,
// with the running library's handle and with handles that are not it, and tries the calls that it may not
// make.
struct AskingMonitor {
  XeraComplianceContext* library = nullptr;
  XeraComplianceContext* foreign = nullptr;
  std::mutex mutex;
  bool asked = false;
  // Results in the order of the calls: five queries, then the refused Monitor and Release, seven
  // in all.
  std::vector<NUK_ReturnStatus> running;
  // Five queries with the foreign handle and five with null, ten in all.
  std::vector<NUK_ReturnStatus> notRunning;
  uint8_t accessible = 0;
  uint32_t type = 0;
  uint32_t spaceType = 0;
  uint64_t used = 0;
  bool deinitKeptTheHandle = false;

  static void Callback(const XeraUuid* uuid, uint8_t /*compliant*/, uint8_t /*accessible*/,
                       uint8_t /*deleted*/, uint8_t /*gone*/, uint8_t /*bit6*/, void* argument) {
    auto* self = static_cast<AskingMonitor*>(argument);
    {
      // Held only to claim the single run. The calls below are made without it, so a test thread
      // polling Answered() is not blocked by them.
      const std::lock_guard lock(self->mutex);
      if (std::exchange(self->asked, true)) {
        return;
      }
    }
    std::vector<NUK_ReturnStatus> running;
    std::vector<NUK_ReturnStatus> notRunning;
    uint8_t accessible = 0;
    Detail detail;
    Detail space;
    const auto ask = [&](XeraComplianceContext* handle, std::vector<NUK_ReturnStatus>& results) {
      // The same two details serve all three rounds, so policies left by an earlier round are
      // released before they can be overwritten.
      XeraHealthPolicy_Dealloc(&detail.expected);
      XeraHealthPolicy_Dealloc(&detail.actual);
      XeraHealthPolicy_Dealloc(&space.expected);
      XeraHealthPolicy_Dealloc(&space.actual);
      results.push_back(XeraCompliance_IsObjectAccessible(handle, *uuid, &accessible));
      results.push_back(XeraHealthCompliance_IsObjectAccessible(handle, *uuid, &accessible));
      results.push_back(XeraCompliance_GetComplianceDetail(handle, *uuid, &detail.expected, &detail.actual,
                                                           &detail.compliant, &detail.version, &detail.type,
                                                           nullptr, &detail.timeSinceInCompliance));
      results.push_back(XeraCompliance_GetSpaceUsageAndCompliance(
          handle, *uuid, &space.expected, &space.actual, &space.compliant, &space.version, &space.type,
          &space.dpHealthState, &space.timeSinceInCompliance, &space.usage));
      PxdbHandle* database = nullptr;
      results.push_back(XeraCompliance_GetDatabase(handle, &database));
    };
    // The refused handles go first and the running one last, so the accessibility, types and usage
    // stored below are the answers of the running library.
    ask(self->foreign, notRunning);
    ask(nullptr, notRunning);
    ask(self->library, running);
    // Forbidden here: refused, and the library goes on.
    running.push_back(XeraCompliance_Monitor(self->library, *uuid, kZobObject, Recorder::Callback, nullptr));
    // Names exactly the monitor that is running, so the refusal comes from being inside a callback
    // and not from a missing match.
    running.push_back(XeraCompliance_Release(self->library, *uuid, kZobObject, Callback, self));
    XeraComplianceContext* copy = self->library;
    // Deinit returns no status; that the copy still holds the handle is the sign that it was
    // refused.
    XeraCompliance_Deinit(&copy);
    const std::lock_guard lock(self->mutex);
    self->running = running;
    self->notRunning = notRunning;
    self->accessible = accessible;
    self->type = detail.type;
    self->spaceType = space.type;
    self->used = space.usage.used;
    self->deinitKeptTheHandle = copy == self->library;
  }

  bool Answered() {
    // The callback stores its results in one locked section, so once running is non-empty the
    // other fields are complete too. Later calls return early and do not change them, which lets
    // the test read them without the lock.
    const std::lock_guard lock(mutex);
    return !running.empty();
  }
};

using MonitorCallbackTest = DetailTest;

TEST_F(MonitorCallbackTest, AMonitorCallbackAsksAboutItsObjectAndIsRefusedTheCallsItMayNotMake) {
  const XeraUuid object = cluster_.AddObject(Mirror());
  SetStateOf(object, 7);
  Detail expected;
  // Waits until the object is reported healthy before registering, so that the callback's answers
  // can be compared with figures that have settled.
  ASSERT_TRUE(Testing::Eventually([&] {
    GetSpaceUsage(object, &expected);
    return expected.status == NUK_OK && expected.type == Code(XeraComplianceType::HEALTHY);
  }));

  alignas(std::max_align_t) unsigned char block[sizeof(XeraComplianceContext)];
  // memset repeats one byte value over the whole block, which is as large as a context. It looks
  // started but is not the running one, so the queries must refuse it just as they refuse null.
  std::memset(block, kComplianceMarker, sizeof block);
  AskingMonitor monitor;
  monitor.library = library_;
  monitor.foreign = reinterpret_cast<XeraComplianceContext*>(block);
  ASSERT_EQ(XeraCompliance_Monitor(library_, object, kZobObject, AskingMonitor::Callback, &monitor), NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return monitor.Answered(); }, std::chrono::seconds(20)));

  EXPECT_EQ(monitor.running, (std::vector<NUK_ReturnStatus>{NUK_OK, NUK_OK, NUK_OK, NUK_OK, NUK_OK,
                                                            NUK_NOT_PERMITTED, NUK_NOT_PERMITTED}));
  EXPECT_EQ(monitor.notRunning, std::vector<NUK_ReturnStatus>(10, NUK_NOT_INITIALIZED));
  EXPECT_EQ(monitor.accessible, 1);
  EXPECT_EQ(monitor.type, expected.type);
  EXPECT_EQ(monitor.spaceType, expected.type);
  EXPECT_EQ(monitor.used, expected.usage.used);
  EXPECT_TRUE(monitor.deinitKeptTheHandle);

  // The monitor, the handle and the library are as they were.
  SetStateOf(object, 3);
  uint8_t accessible = 0;
  EXPECT_EQ(XeraCompliance_IsObjectAccessible(library_, object, &accessible), NUK_OK);
  // Succeeds once and then finds nothing: the Release refused in the callback did not take the
  // monitor's only reference.
  EXPECT_EQ(XeraCompliance_Release(library_, object, kZobObject, AskingMonitor::Callback, &monitor), NUK_OK);
  EXPECT_EQ(XeraCompliance_Release(library_, object, kZobObject, AskingMonitor::Callback, &monitor),
            NUK_NOT_FOUND);
}

}  // namespace
}  // namespace ComplianceTesting
