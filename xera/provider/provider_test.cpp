// Creation of the provider and the locks it orders.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/faults.h"
#include "kiv/base_types.h"
#include "notification_queue.h"
#include "provider_fixture.h"
#include "xeralib/fault_points.h"
#include "xeralib/xera_info.h"
#include "xeraplend/xera_lib_manager.h"

namespace Plendsvc {
namespace {

// The fixture adds nothing to its base, but the debug-only lock tests at the end alias it, so
// whatever is added here reaches them too.
class ProviderLifecycleTest : public ProviderTesting::ProviderTest {};

// The first two checks compare addresses, not contents: the provider slot and the library manager
// must hand out the very objects that the fixture works with, not equal copies.
TEST_F(ProviderLifecycleTest, CreationMakesTheOneProviderOverTheOneBridge) {
  EXPECT_EQ(GetXeraSystemNukProvider().Get(), &Provider());
  EXPECT_EQ(&Provider().Bridge(), Xerasvc::GetXeraManager().Get());
  EXPECT_EQ(Provider().Bridge().GetLibrary(), Provider().Library())
      << "the bridge reads the provider's library";
  EXPECT_EQ(Provider().AccessUpdatePeriod(), 60U);
  EXPECT_TRUE(log_.Contains("CreateXeraSystemNukProvider instantiating nukernel provider"));
}

TEST_F(ProviderLifecycleTest, DecommissionTexts) {
  using P = XeraSystemProvider;
  EXPECT_STREQ(HostDecommissionModeToString(P::kModeNone), "None");
  EXPECT_STREQ(HostDecommissionModeToString(P::kModeNoAction), "No Action");
  EXPECT_STREQ(HostDecommissionModeToString(P::kModeEnsureAccessibility), "Ensure Accessibility");
  EXPECT_STREQ(HostDecommissionModeToString(P::kModeEvacuateAllData), "Evacuate xERA Data");
  // A value outside the named modes gives an empty string, not null. `EXPECT_STREQ` tells the two
  // apart, so returning null for an unknown mode would fail here.
  EXPECT_STREQ(HostDecommissionModeToString(static_cast<P::HostDecommissionMode>(4)), "");
  EXPECT_STREQ(HostDecommissionStateToString(P::kStateDecommissioned), "Decommissioned");
  EXPECT_STREQ(HostDecommissionStateToString(P::kStateInProgress), "Decommission In Progress");
  EXPECT_STREQ(HostDecommissionStateToString(P::kStateNotDecommissioned), "Not Decommissioned");
  EXPECT_STREQ(HostDecommissionStateToString(P::kStateCancellingOrCleaning),
               "Decommission Cancelling Or Cleaning");
  EXPECT_STREQ(HostDecommissionStateToString(static_cast<P::HostDecommissionState>(-1)), "");
}

// The provider is itself the lockable object. The guard holds its object mutex for the whole
// refresh and gives it up on return, so the tests wait for the pushes without holding it.
void RefreshSystem(XeraSystemNukProvider& provider) {
  const std::lock_guard lock(provider);
  provider.RefreshXeraSystem();
}

TEST_F(ProviderLifecycleTest, TheFullRefreshPushesTheHostsStateInOrder) {
  JoinCluster();
  RefreshSystem(Provider());
  std::vector<std::string> pushes = AwaitPushes(6);
  // This has to be an `ASSERT`: with fewer than six pushes, `begin() + 6` below would point past
  // the end of the vector.
  ASSERT_GE(pushes.size(), 6U);
  // The restored decommission entry may add a datastore refresh of its own behind these.
  EXPECT_EQ(std::vector<std::string>(pushes.begin(), pushes.begin() + 6),
            (std::vector<std::string>{
                "RefreshXeraDatastore",
                "UpdateXeraProperty xerasystem.nics",
                "RefreshNetwork",
                "UpdateXeraProperty config.xeraHostConfig",
                "UpdateXeraProperty runtime.xeraRuntimeInfo",
                "RefreshXeraDatastore",
            }));
  // `all_of` is true for an empty range, so exactly six pushes pass as well; anything extra has to
  // be a datastore refresh.
  EXPECT_TRUE(std::all_of(pushes.begin() + 6, pushes.end(),
                          [](const std::string& push) { return push == "RefreshXeraDatastore"; }));
  EXPECT_FALSE(log_.Contains("Failed to refresh XERA info"));
  EXPECT_TRUE(log_.Contains("Restored host decommission state: Not Decommissioned"));
}

TEST_F(ProviderLifecycleTest, InitStartsTheServicesWork) {
  JoinCluster();
  // Unlike the refresh helper above, `Init` is called without the object mutex, and the next line
  // checks that it does not leave the mutex locked.
  Provider().Init();
  EXPECT_FALSE(Provider().IsLocked());
  EXPECT_TRUE(log_.Contains("CheckAndLoadKeys is scheduled"));
  const std::vector<std::string> pushes = AwaitPushes(6);
  ASSERT_GE(pushes.size(), 6U);
  // Only the presence of these pushes is checked here, not their order, which the test of the full
  // refresh covers.
  for (const char* push :
       {"RefreshXeraDatastore", "RefreshNetwork", "UpdateXeraProperty config.xeraHostConfig",
        "UpdateXeraProperty runtime.xeraRuntimeInfo"}) {
    EXPECT_NE(std::find(pushes.begin(), pushes.end(), push), pushes.end()) << push;
  }
  // The claim of unmounted disk groups follows a second later.
  Platform::Faults::Reset();
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(1)));
  // The call history is polled, because the claim need not have run yet when the clock has been
  // moved.
  EXPECT_TRUE(
      Testing::Eventually([] { return !Platform::Faults::History("xeralib.NeedsAutoMount").empty(); }));
}

TEST_F(ProviderLifecycleTest, InitTurnsALibraryFailureIntoASystemErrorAndCanRunAgain) {
  JoinCluster();
  // The fault is set for the first call only, which is what lets the second `Init` at the end of
  // the test succeed without a reset.
  Platform::Faults::Fail("xeranukctl.IsAutoRestoreDecomStateDisabled", 1, Trunctl::kInjectXeraCtlException);
  try {
    Provider().Init();
    ADD_FAILURE() << "Init succeeded";
  } catch (const Quelo::Fault::SystemError::Exception& error) {
    EXPECT_FALSE(error.GetFault()->reason.empty());
    // The fault must carry the cause of the failure, so neither an empty reason nor the general
    // text that starts the log line will do.
    EXPECT_NE(error.GetFault()->reason, "Failed to initialize XeraSystemNukProvider");
  }
  EXPECT_TRUE(log_.Contains("Failed to initialize XeraSystemNukProvider: "));
  // The object mutex was given up on the way out; a work item of the join may hold it for a moment.
  std::thread other([&] {
    // The attempt is made on a second thread because a lock left behind by `Init` would belong to
    // the test's own thread, and only another thread can show that it was given up.
    const bool locked = Provider().TryLockFor(std::chrono::seconds(10));
    EXPECT_TRUE(locked);
    if (locked) {
      // The unlock must come from the thread that took the mutex, and before it ends; otherwise
      // the `Init` after the join would find the mutex still held.
      Provider().Unlock();
    }
  });
  other.join();
  // The provider stays usable.
  Provider().Init();
  EXPECT_GE(AwaitPushes(6).size(), 6U);
}

TEST_F(ProviderLifecycleTest, AFailedLibraryRefreshStillRefreshesTheRest) {
  JoinCluster();
  // Only the library's own refresh fails. The error is logged and not thrown, so the pushes and
  // the restore of the decommission state must still follow.
  Platform::Faults::Fail("xeralib.Refresh", 1, Trunctl::kInjectXeraCtlException);
  RefreshSystem(Provider());
  EXPECT_TRUE(log_.Contains("Failed to refresh XERA info"));
  EXPECT_GE(AwaitPushes(6).size(), 6U) << "the rest of the refresh ran";
  EXPECT_TRUE(log_.Contains("Restored host decommission state"));
}

TEST_F(ProviderLifecycleTest, AfterTheRefreshDirectoryEventsBecomePushesAndABurstBecomesOne) {
  JoinCluster();
  RefreshSystem(Provider());
  // Whatever the refresh causes has come once the pushes fall quiet.
  ASSERT_GE(AwaitPushes(8, std::chrono::seconds(2)).size(), 6U);

  // Hold the worker, then let three nodes appear.
  std::promise<void> held;
  std::promise<void> release;
  // The lambda keeps the notification worker busy until `release` is set. It uses both promises by
  // reference, so they have to live in the test's frame until it has finished.
  Provider().Notifications().QueuePlendNotification("hold", [&] {
    held.set_value();
    release.get_future().wait();
  });
  // Only when `held` is set is the worker known to be inside the lambda. Nodes added earlier could
  // have their pushes sent one by one instead of being merged.
  ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The subscription made by the refresh may already have logged successes, so the three new
  // events are counted from this base: with 1 before, the wait below ends at 4.
  const size_t before = log_.Count("opID=TESSRNodeUpdate] Update triggered (status: Success)");
  for (int i = 0; i < 3; ++i) {
    Cluster().AddNode();
  }
  ASSERT_TRUE(Testing::Eventually(
      [&] { return log_.Count("opID=TESSRNodeUpdate] Update triggered (status: Success)") >= before + 3; }));
  // Both kinds of event must have arrived before the worker is released. If it ran earlier, it
  // could send a push for the first node and then another for the later ones.
  ASSERT_TRUE(
      Testing::Eventually([&] { return log_.Count("Decommentry update triggered (status: Success)") >= 3; }));
  release.set_value();
  // The three nodes' events wait as one runtime push (which refreshes the datastore after it) and one
  // datastore refresh for their decommission entries.
  std::vector<std::string> pushes = AwaitPushes(4, std::chrono::seconds(2));
  // Sorting makes the comparison independent of the order in which the runtime push and the
  // datastore refreshes were sent. The expected list is written in sorted order, "R" before "U".
  std::sort(pushes.begin(), pushes.end());
  EXPECT_EQ(pushes, (std::vector<std::string>{"RefreshXeraDatastore", "RefreshXeraDatastore",
                                              "UpdateXeraProperty runtime.xeraRuntimeInfo"}));
  // Of three events of one kind, the first queues the push and the other two find it waiting,
  // hence at least 2 messages.
  EXPECT_GE(log_.Count("The notification already exists: xeraRuntimeInfo"), 2U);
  EXPECT_GE(log_.Count("The notification already exists: RefreshXeraDatastore"), 2U);
  EXPECT_FALSE(log_.Contains("Error subscribing"));
}

TEST_F(ProviderLifecycleTest, AHostOutsideTheClusterFollowsNoDirectoryEntry) {
  RefreshSystem(Provider());
  Cluster().AddNode();
  // Once it is a member, the next refresh subscribes; the node written before is no event.
  JoinCluster();
  RefreshSystem(Provider());
  // A new subscription may first report another status; the node's write is the one success.
  Cluster().AddNode();
  constexpr std::string_view kWritten = "opID=TESSRNodeUpdate] Update triggered (status: Success)";
  ASSERT_TRUE(Testing::Eventually([&] { return log_.Contains(kWritten); }));
  EXPECT_EQ(log_.Count(kWritten), 1U);
}

TEST_F(ProviderLifecycleTest, TheLibrarysConfigurationSyncPushesTheConfiguration) {
  // The test calls the library's static hook directly and sets nothing itself, so the push shows
  // that the hook was already connected to the provider's queue when the test began.
  Trunctl::Xera::XeraInfo::syncConfigurationCallback();
  EXPECT_EQ(AwaitPushes(1), (std::vector<std::string>{"UpdateXeraProperty syncConfig"}));
}

TEST_F(ProviderLifecycleTest, AConfigurationThatCannotBeReadIsNotPushed) {
  // The first call to the agent, the configuration's disk list, fails.
  Platform::Faults::Fail("plend.", 1);
  Provider().Notifications().NotifyHostConfigUpdate();
  // This second notification marks the end of the wait. It is queued behind the host
  // configuration, so finding it as the sole push shows that the first was dropped and that the
  // queue went on working.
  Provider().Notifications().NotifyConfigUpdate("syncConfig");
  EXPECT_EQ(AwaitPushes(1), (std::vector<std::string>{"UpdateXeraProperty syncConfig"}));
  EXPECT_TRUE(log_.Contains("Failed to get config: "));
}

TEST_F(ProviderLifecycleTest, AProcessHasOneProvider) {
  Lindrel::Ref<XeraSystemProvider> second;
  // `EXPECT_DEATH` runs the statement in a child process, so the fixture's provider survives. The
  // attempt must end the process even though `second` is an empty reference of its own.
  EXPECT_DEATH(CreateXeraSystemNukProvider(Lindrel::Service::Logger::sDefaultLogger, 60, true, second),
               "VERIFY");
}

class StretchedHostTest : public ProviderTesting::ProviderTest {
 protected:
  StretchedHostTest() : ProviderTest(Options()) {}
  // Static, because it is called for the base class's constructor argument, before any part of
  // this object exists.
  static ProviderTesting::ProviderOptions Options() {
    ProviderTesting::ProviderOptions options;
    options.host =
        R"({"nodeUuid": ")" + SimTessr::EngineOptions::DefaultSelf().ToString() + R"(", "stretched": true})";
    return options;
  }
};

TEST_F(StretchedHostTest, OnlyTheFirstSubscriptionOfTheLocalObjectsScansThem) {
  JoinCluster();
  RefreshSystem(Provider());
  EXPECT_EQ(log_.Count("Scheduling scanning all local objects to initialize cache"), 1U);
  // Log counts add up over the whole test, so a count still at 1 after this second refresh means
  // that no new scan was scheduled.
  RefreshSystem(Provider());
  EXPECT_EQ(log_.Count("Scheduling scanning all local objects to initialize cache"), 1U);
  EXPECT_EQ(log_.Count("Skip scanning all local objects"), 1U);
  EXPECT_FALSE(log_.Contains("Error subscribing"));
}

class RestoreDisabledTest : public ProviderTesting::ProviderTest {
 protected:
  RestoreDisabledTest() : ProviderTest(Options()) {}
  static ProviderTesting::ProviderOptions Options() {
    ProviderTesting::ProviderOptions options;
    options.host = R"({"nodeUuid": ")" + SimTessr::EngineOptions::DefaultSelf().ToString() +
                   R"(", "autoRestoreDecomStateDisabled": true})";
    return options;
  }
};

TEST_F(RestoreDisabledTest, TheFullRefreshLeavesTheDecommissionStateAlone) {
  JoinCluster();
  RefreshSystem(Provider());
  EXPECT_TRUE(log_.Contains("Skip decommission state restore"));
  // The history also records calls that were not made to fail, so an empty one shows that the
  // persisted state was not even read, rather than read and ignored.
  EXPECT_TRUE(Platform::Faults::History("xeralib.GetPersistedDecomState").empty());
  EXPECT_FALSE(log_.Contains("Restored host decommission state"));
}

#ifndef NDEBUG
using ProviderLocksDeathTest = ProviderLifecycleTest;

TEST_F(ProviderLocksDeathTest, ADirectoryCallbackNeverTakesTheObjectMutex) {
  // The callback scope is entered only in the child process of `EXPECT_DEATH`. The parent's thread
  // is never marked, which is why it can take the mutex afterwards.
  EXPECT_DEATH(
      {
        const DirectoryCallbackScope callback;
        Provider().Lock();
      },
      "object mutex is asked for on a directory callback");
  // Outside a callback the same thread takes it.
  const std::lock_guard lock(Provider());
}

TEST_F(ProviderLocksDeathTest, TheUpdateMutexComesBeforeTheObjectMutex) {
  {
    // The permitted order runs in a block of its own, so both mutexes are free again before the
    // death test. The child process would otherwise start with them held and prove nothing about
    // the reverse order.
    const std::lock_guard update(Provider().UpdateMutex());
    const std::lock_guard object(Provider());
  }
  EXPECT_DEATH(
      {
        const std::lock_guard object(Provider());
        const std::lock_guard update(Provider().UpdateMutex());
      },
      "out of order");
}
#endif

}  // namespace
}  // namespace Plendsvc
