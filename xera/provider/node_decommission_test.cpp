// Node decommissioning and maintenance mode against the simulated host, directory and placement daemon,
// on the shared clock.

#include "node_decommission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/faults.h"
#include "config_cache.h"
#include "decom_entries.h"
#include "decom_gate.h"
#include "kiv/base_types.h"
#include "provider_fixture.h"
#include "simplacementd/daemon.h"
#include "status/return_status.h"
#include "xera/storage_host_types.h"
#include "xeraplend/plend_connection.h"
#include "xeraplend/task_monitor.h"

namespace Plendsvc {
namespace {

using P = XeraSystemProvider;
using Platform::Clock;
using SimPlacement::End;

// The tasks that the management daemon makes for the storage side of maintenance mode.
constexpr char kEnterTask[] = "XeraSystem.EnterMaintenanceMode";
constexpr char kExitTask[] = "XeraSystem.ExitMaintenanceMode";

// Real time: long enough for anything that happens at all.
bool Soon(const std::function<bool()>& condition, std::chrono::seconds deadline = std::chrono::seconds(15)) {
  return Testing::Eventually(condition, deadline);
}

// Two nodes, whose disks take a cancel request, in a cluster that offers it.
std::string TwoNodeHost() {
  // `rfind` finds the last brace, which closes the outermost object, so the text goes in as
  // further members of that object and must begin with a comma. The insertion lands before that
  // brace, which stays last, so `WitnessHost` can add to the result in the same way.
  std::string host = ProviderTesting::DefaultHost();
  host.insert(host.rfind('}'), R"(, "features": [17],
  "peers": [{"nodeUuid": "5e1f0000-0000-4000-8000-00000000b002", "hostName": "host-2.example", "diskVersion": 7}])");
  return host;
}

// Joins a simulated host to a cluster and gives each test short readings of the places where a
// decommission leaves its mark: the provider's interface, the directory entry, the persisted flag,
// the daemon's codes and the task. The simulated clock moves only when a test advances it, while
// the waits for conditions run in real time.
class NodeDecommissionTest : public ProviderTesting::ProviderTest {
 protected:
  explicit NodeDecommissionTest(const std::string& host = TwoNodeHost()) : ProviderTest({.host = host}) {
    JoinCluster();
    // The join changes the host's configuration, so a copy cached before it must not answer later
    // reads.
    Provider().Config().InvalidateHostConfig();
    // A cancel made through a task's stub reaches the provider by way of the task monitor's
    // passes, so the tests that cancel a task depend on this.
    Xera::PyXeraMOProviderUtil::TaskMonInit();
  }
  ~NodeDecommissionTest() override {
    // The log is printed for a failed test alone; many checks look for a log line, and a failure
    // is hard to read without the lines that did come.
    if (HasFailure()) {
      for (const std::string& line : log_.Lines()) {
        std::cerr << line << "\n";
      }
    }
  }

  // Registers the task with the task manager first and then wraps its key, so the provider can
  // also find it by its description id. With `kEvacuateNodeTaskType`, for instance, an evacuation
  // logs "Found recent task".
  static TaskRef NewTask(const std::string& descriptionId) {
    Lindrel::Ref<Kiv::TaskInfo> info;
    XeraMgmt::PlendConnection::GetInstance()->GetTaskManager()->CreateTask(descriptionId, info);
    return Lindrel::MakeRef<Xera::PyXeraMOProviderUtil::XeraAsyncTask>(info->key);
  }
  static Lindrel::Ref<Kiv::Host::MaintenanceSpec> Spec(const std::string& action) {
    const auto spec = Lindrel::MakeRef<Kiv::Host::MaintenanceSpec>();
    spec->xeraMode = Lindrel::MakeRef<Kiv::Xera::Host::DecommissionMode>();
    spec->xeraMode->objectAction = action;
    return spec;
  }
  // Reads the task anew at each call. A test that checks several fields of a finished task keeps
  // one result, so that state and error come from the same reading.
  static Lindrel::Ref<Kiv::TaskInfo> Info(const TaskRef& task) {
    Lindrel::Ref<Kiv::TaskInfo> info;
    task->GetInfo(info, false);
    return info;
  }
  // An error counts as finished too, so a test that waits on this must still check which of the
  // two states it got.
  static bool Finished(const TaskRef& task) {
    const Kiv::TaskInfo::State state = Info(task)->state;
    return state == Kiv::TaskInfo::State::kSuccess || state == Kiv::TaskInfo::State::kError;
  }

  std::pair<P::HostDecommissionState, P::HostDecommissionMode> State() {
    // The starting value is one that no test here expects, so a `GetDecomState` that left its
    // outputs untouched would fail the comparison and not pass by accident.
    P::HostDecommissionState state = P::kStateInProgress;
    P::HostDecommissionMode mode = P::kModeNone;
    Provider().GetDecomState(state, mode);
    return {state, mode};
  }
  // Read from the library and not from the directory entry, so it shows what would remain if the
  // entry were lost: 1 after a decommission, 0 after a failed, cancelled or ended one.
  uint32_t PersistedFlag() { return Library().GetPersistedDecomState().decommissioned; }
  uint32_t Code() {
    TessrDecomStateEntry record{};
    // A failed read is recorded as a test failure and the zeroed record then yields 0. `ASSERT_EQ`
    // cannot be used here because it returns without a value.
    EXPECT_EQ(Provider().DecomEntryStore().ReadNodeDecomEntry(record), NUK_OK);
    return record.decomState;
  }

  // Moves the clock on by `time` once the pool waits for a timer due within it, so that every timer due
  // by then runs.
  void RunTimer(Clock::duration time) {
    // The wait must come before the advance: a timer armed after the clock has moved would count
    // from the new time and not run. When nothing becomes due, the assertion returns from this
    // helper only, and the calling test carries on with the failure recorded.
    ASSERT_TRUE(Soon(
        [time] {
          const std::vector<Clock::duration> waits = Clock::PendingWaits();
          return std::any_of(waits.begin(), waits.end(), [time](Clock::duration wait) {
            // A wait of zero or less is already due and says nothing about the timer expected
            // next. For a `time` of 10 s, a pending wait of 10 s is accepted, while one of 60 s
            // keeps the poll going.
            return wait > Clock::duration::zero() && wait <= time;
          });
        },
        std::chrono::seconds(10)))
        << "nothing due in " << std::chrono::duration_cast<std::chrono::seconds>(time).count() << " s";
    Clock::Advance(time);
  }
  // The end of a call made on a thread of its own; a call that never ends stops the test program with
  // what the provider logged.
  void Await(std::future<void>& call) {
    // A future made by `std::async` waits for its thread in its destructor, so a plain assertion
    // failure would hang there for as long as the call does. Aborting ends the program, and the
    // log is printed first because the fixture's destructor will not run.
    if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      for (const std::string& line : log_.Lines()) {
        std::cerr << line << "\n";
      }
      std::cerr << "the call did not end\n";
      std::abort();
    }
    // Rethrows here what the call threw on its own thread, and makes its writes, such as the
    // fault, visible to the test thread.
    call.get();
  }
  // Runs the 10-second heartbeat check until it ends the decommission: at the 181st in a row without a
  // heartbeat, counted from the last heartbeat.
  void RunChecksUntilAbort() {
    // Check n logs a silence of n times 10 seconds: the 180th logs 1800 and carries on, the 181st
    // logs 1810 and aborts. The loop stops on the abort line and not after a fixed number of
    // rounds, because a late heartbeat restarts the count.
    for (size_t round = 0; !log_.Contains("Aborting operation"); ++round) {
      // Well above the 181 rounds needed, to leave room for a restarted count, yet finite, so that
      // a decommission that is never aborted fails the test.
      ASSERT_LE(round, 400u);
      // Taken before the clock moves; the growth of this count is what shows that this round's
      // check has run.
      const size_t before = log_.Count("Didn't get decom heartbeat for");
      RunTimer(std::chrono::seconds(10));
      // A late heartbeat may have put the check off by a round instead.
      (void)Soon([&] { return log_.Count("Didn't get decom heartbeat for") > before; },
                 std::chrono::seconds(2));
      // The check writes its lines under the object mutex, so taking the mutex waits for the whole
      // check. Otherwise the loop could look for the abort line too early and start a round in
      // which no check is due any more.
      Settle();
      // True only between the 180th and the 181st check, which is the one moment when the absence
      // of an abort can be tested.
      if (log_.Contains("Didn't get decom heartbeat for 1800 seconds") &&
          !log_.Contains("for 1810 seconds")) {
        EXPECT_FALSE(log_.Contains("Aborting operation")) << "the 180th check keeps it going";
      }
    }
    EXPECT_TRUE(log_.Contains("Didn't get decom heartbeat for 1810 seconds"));
    EXPECT_FALSE(log_.Contains("Didn't get decom heartbeat for 1820 seconds"));
  }

  // The daemon hears of a cancel through the directory, after the call that wrote it has returned: true
  // once it has answered the cancel (the fifth code of the entry) and has nothing left to do.
  [[nodiscard]] bool CancelAnswered() {
    // The codes are counted from the start of the test, so this fits only a test whose first
    // decommission is the cancelled one: 2, 3 and 4 while it runs, then 10 and 5 for the cancel.
    // The count is checked before `WaitIdle`, since a daemon that has not yet heard of the cancel
    // is idle as well.
    return Soon([this] {
             return daemon_.Written(TESSREntryType::NODE_DECOM_STATE, Directory().Self()).size() >= 5;
           }) &&
           daemon_.WaitIdle();
  }

  bool GateShut() {
    // The provider itself is the lockable object; its lock is the object mutex, under which the
    // gate is read.
    const std::lock_guard lock(Provider());
    return Provider().Gate().InProgress();
  }
  // Waits until the provider's object mutex is free, so that a timer's run has ended.
  void Settle() { const std::lock_guard lock(Provider()); }

  std::vector<uint32_t> Written() {
    // Holds the daemon's own codes in the order written. The 1 with which a step asks for a
    // decommission is not among them.
    return daemon_.Written(TESSREntryType::NODE_DECOM_STATE, Directory().Self());
  }

  void PutOtherNode(uint32_t code) {
    TessrDecomStateEntry record{};
    record.decomState = code;
    // Each call adds a further node and `other_` keeps the latest. Tests overwrite the entry
    // through `other_` later, so a second call in one test would leave the first node's entry as
    // it was.
    other_ = Cluster().AddNode();
    Cluster().PutRecord(other_, TESSREntryType::NODE_DECOM_STATE, other_, &record);
  }

  // As a member it is constructed before the body of the fixture's constructor runs, so the daemon
  // already exists when the host joins the cluster.
  SimPlacement::Daemon daemon_;
  XeraUuid other_{};
};

// Gives an empty string for a null fault or one without messages, so it can be streamed into the
// failure text of a check that expects no fault.
std::string KeyOf(Quelo::MethodFault* fault) {
  return fault != nullptr && fault->faultMessage != nullptr && fault->faultMessage->GetSize() > 0
             ? (*fault->faultMessage)[0]->key
             : "";
}

TEST_F(NodeDecommissionTest, AnEvacuationDecommissionsThisNodeAndPersistsIt) {
  const TaskRef task = NewTask(kEvacuateNodeTaskType);
  FaultRef fault;
  // A time-out of 0 sets none: the silent decommission further down runs for 1810 seconds with it
  // and ends as cancelled, not as timed out.
  Provider().EvacuateNode(P::kModeEvacuateAllData, 0, task, fault);
  EXPECT_EQ(fault, nullptr) << KeyOf(fault);
  EXPECT_EQ(State(), std::make_pair(P::kStateDecommissioned, P::kModeEvacuateAllData));
  EXPECT_EQ(PersistedFlag(), 1u);
  // The persisted mode and the daemon's job type are numbered differently: evacuating all data is
  // 3 here and 2 in the request checked below.
  EXPECT_EQ(Library().GetPersistedDecomState().mode, 3u);
  ASSERT_EQ(daemon_.Requests().size(), 1u);
  EXPECT_EQ(daemon_.Requests()[0].jobType, 2u);
  EXPECT_EQ(Info(task)->progress.value_or(0), 100);
  EXPECT_TRUE(log_.Contains("Found recent task"));

  // Evacuating a decommissioned node is refused with what it expected and found.
  Provider().EvacuateNode(P::kModeEvacuateAllData, 0, task, fault);
  // The first call left `fault` null, so what is found here comes from the second call.
  ASSERT_NE(dynamic_cast<Quelo::Fault::InvalidArgument*>(fault.Get()), nullptr);
  EXPECT_EQ(KeyOf(fault), "kiv.plend.xeraDecommissioning.badParam");

  // The state survives a restart that finds the entry gone.
  Cluster().Remove(Directory().Self(), TESSREntryType::NODE_DECOM_STATE, Directory().Self());
  {
    // `RestoreDecomState` expects its caller to hold the object mutex. The block ends the lock
    // before `State()` goes through the public interface again.
    const std::lock_guard lock(Provider());
    Provider().NodeDecom().RestoreDecomState();
  }
  EXPECT_EQ(State(), std::make_pair(P::kStateDecommissioned, P::kModeEvacuateAllData));
  EXPECT_TRUE(log_.Contains("Restored host decommission state: Decommissioned, mode: Evacuate xERA Data"));
}

TEST_F(NodeDecommissionTest, AFailedPrecheckGivesTheAuditReportsMessageAndEndsTheEntry) {
  // The figures of the audit report choose the message: with only the third one nonzero it is
  // `precheck.existingHosts`, whereas "2,30,0," in the maintenance test below gives
  // `precheck.newHosts`.
  daemon_.SetPlan(
      {.progressCodes = {2}, .end = End::kFail, .errorCode = NUK_NO_RESOURCES, .auditReport = "0,0,12,"});
  FaultRef fault;
  Provider().EvacuateNode(P::kModeEnsureAccessibility, 0, {}, fault);
  ASSERT_NE(dynamic_cast<Kiv::Fault::XeraFault*>(fault.Get()), nullptr);
  EXPECT_EQ(KeyOf(fault), "kiv.plend.xeraDecommissioning.precheck.existingHosts");
  EXPECT_TRUE(log_.Contains("Audit report: 0,0,12,"));
  // The failed step has to end its own entry as well; the entry, the reported state and the
  // persisted flag must all say that the node is not decommissioned.
  EXPECT_EQ(Code(), 0u);
  EXPECT_EQ(State().first, P::kStateNotDecommissioned);
  EXPECT_EQ(PersistedFlag(), 0u);
}

TEST_F(NodeDecommissionTest, TheHundredAndEightyFirstCheckWithoutAHeartbeatEndsTheDecommission) {
  // One progress code and then silence, so that code is the last heartbeat and the checks count
  // from it.
  daemon_.SetPlan({.progressCodes = {2}, .end = End::kSilent});
  FaultRef fault;
  // The call returns only once the outcome is known, so it runs on its own thread while the test
  // thread moves the clock that brings the outcome about.
  auto evacuation =
      std::async(std::launch::async, [&] { Provider().EvacuateNode(P::kModeNoAction, 0, {}, fault); });
  // Both are needed before the clock moves: the daemon's single code, because an update arriving
  // later would restart the count, and the armed timer, because the advance would otherwise pass
  // it by.
  ASSERT_TRUE(Soon([this] { return Written().size() == 1 && log_.Contains("Scheduling DecomAbortTimer"); }));
  Settle();
  RunChecksUntilAbort();
  Await(evacuation);
  EXPECT_TRUE(
      log_.Contains("PRAX did not report decommissioning progress for 1800 seconds Aborting operation"));
  // Too long a silence ends the step as a cancel, with a message key of its own; `Timedout` is
  // kept for the caller's time-out.
  ASSERT_NE(dynamic_cast<Quelo::Fault::RequestCanceled*>(fault.Get()), nullptr);
  EXPECT_EQ(KeyOf(fault), "kiv.plend.xeraDecommissioning.canceledAborted");
  EXPECT_EQ(Code(), 0u);
}

TEST_F(NodeDecommissionTest, AnEvacuationThatTimesOutIsCancelled) {
  // With `hold` the daemon stops after the codes 2, 3 and 4 until `Release`, so the decommission
  // is in progress at a known point when the test acts.
  daemon_.SetPlan({.hold = true});
  FaultRef fault;
  auto evacuation = std::async(std::launch::async,
                               [&] { Provider().EvacuateNode(P::kModeEnsureAccessibility, 60, {}, fault); });
  ASSERT_TRUE(Soon(
      [this] { return daemon_.Written(TESSREntryType::NODE_DECOM_STATE, Directory().Self()).size() == 3; }));
  // At most six heartbeat checks fall within these 60 seconds, far from the 181 that abort, so it
  // is the time-out that ends the step.
  RunTimer(std::chrono::seconds(60));
  Await(evacuation);
  EXPECT_NE(dynamic_cast<Kiv::Fault::Timedout*>(fault.Get()), nullptr);
  EXPECT_TRUE(log_.Contains("Node decommission operation timed-out"));
  ASSERT_TRUE(CancelAnswered());
  EXPECT_EQ(daemon_.Written(TESSREntryType::NODE_DECOM_STATE, Directory().Self()),
            (std::vector<uint32_t>{2, 3, 4, 10, 5}));
  ASSERT_TRUE(Soon([this] { return !GateShut(); }));
  EXPECT_EQ(State().first, P::kStateNotDecommissioned);
}

// An evacuation that waits for another node's cancel to clear does not start once it is cancelled or timed
// out.
TEST_F(NodeDecommissionTest, AnEvacuationEndedWhileItWaitsForAnotherNodeNeverStarts) {
  // While another node's entry has this code, a new step does not ask the daemon; it logs a retry
  // after 30 seconds and waits.
  PutOtherNode(kTessrDecomCancelCleaning);
  FaultRef fault;
  // The 20-second time-out is shorter than the 30-second retry, so it falls inside the first wait,
  // before the step looks at the other node again.
  auto evacuation = std::async(std::launch::async,
                               [&] { Provider().EvacuateNode(P::kModeEnsureAccessibility, 20, {}, fault); });
  ASSERT_TRUE(
      Soon([this] { return log_.Contains("Decommission cancel is ongoing, retry after 30 seconds"); }));
  RunTimer(std::chrono::seconds(20));  // the time-out
  ASSERT_TRUE(Soon([this] { return log_.Contains("Node decommission operation timed-out"); }));
  Settle();
  // The other node is done by the next round; the evacuation must not begin all the same.
  TessrDecomStateEntry done{};
  done.decomState = kTessrDecomFailed;
  // With the other node out of the way, only the remembered time-out can keep the step from
  // starting. The 10 seconds below complete the 30 of the retry.
  Cluster().PutRecord(other_, TESSREntryType::NODE_DECOM_STATE, other_, &done);
  RunTimer(std::chrono::seconds(10));
  Await(evacuation);
  EXPECT_NE(dynamic_cast<Kiv::Fault::Timedout*>(fault.Get()), nullptr);
  // An unchanged state alone would not prove that nothing started; the daemon must not have
  // received a request at all.
  EXPECT_TRUE(daemon_.Requests().empty());
  EXPECT_EQ(State().first, P::kStateNotDecommissioned);
}

// A step whose start cannot read the entry fails, and ends, so that the next one is not refused.
TEST_F(NodeDecommissionTest, AStepThatCannotReadTheEntryFailsAndLeavesNoStepBehind) {
  TessrDecomStateEntry bad{};
  // One past the last known code, so the entry exists but cannot be read as a valid state.
  bad.decomState = kTessrDecomLastCode + 1;
  Cluster().PutRecord(Directory().Self(), TESSREntryType::NODE_DECOM_STATE, Directory().Self(), &bad);
  FaultRef fault;
  Provider().SetDecomState(P::kStateDecommissioned, P::kModeEnsureAccessibility, {}, fault);
  ASSERT_NE(fault, nullptr);
  // `SetDecomState` hands back the cause inside another fault, so it is unwrapped before its type
  // is checked; the faults of `EvacuateNode` are checked directly.
  EXPECT_NE(dynamic_cast<Quelo::Fault::InvalidArgument*>(UnwrapDecomFault(fault.Get()).Get()), nullptr);
  EXPECT_TRUE(log_.Contains("Failed to set decommission state"));

  // The unreadable entry has to go first, or the next step would fail on it too and say nothing
  // about whether the earlier one had ended.
  Cluster().Remove(Directory().Self(), TESSREntryType::NODE_DECOM_STATE, Directory().Self());
  fault.Reset();
  Provider().EvacuateNode(P::kModeEnsureAccessibility, 0, {}, fault);
  EXPECT_EQ(fault, nullptr) << KeyOf(fault);
  EXPECT_FALSE(log_.Contains("Another decommission operation already in progress"));
  EXPECT_EQ(State().first, P::kStateDecommissioned);
}

// A step refused because another runs reports the refusal even to a caller without a task.
TEST_F(NodeDecommissionTest, AnEvacuationRefusedWhileAStepRunsSaysSo) {
  // Keeps the first step in its 30-second wait. It does not hold the object mutex there, so the
  // second call gets in and finds a step running.
  PutOtherNode(kTessrDecomCancelCleaning);
  FaultRef first;
  auto running = std::async(std::launch::async, [&] {
    Provider().SetDecomState(P::kStateDecommissioned, P::kModeEnsureAccessibility, {}, first);
  });
  ASSERT_TRUE(
      Soon([this] { return log_.Contains("Decommission cancel is ongoing, retry after 30 seconds"); }));
  FaultRef refused;
  // `EvacuateNode` does not take the gate shared with disk decommissions, so this refusal comes
  // from the rule that one step runs at a time.
  Provider().EvacuateNode(P::kModeEnsureAccessibility, 0, {}, refused);
  ASSERT_NE(refused, nullptr);
  const auto* error = dynamic_cast<Quelo::Fault::SystemError*>(refused.Get());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->reason, "Operation already in progress");

  TessrDecomStateEntry done{};
  done.decomState = kTessrDecomFailed;
  Cluster().PutRecord(other_, TESSREntryType::NODE_DECOM_STATE, other_, &done);
  RunTimer(std::chrono::seconds(30));
  Await(running);
  EXPECT_EQ(first, nullptr) << KeyOf(first);
  EXPECT_EQ(State().first, P::kStateDecommissioned);
}

TEST_F(NodeDecommissionTest, ACancelRetryDoesNotCancelANewerDecommission) {
  // A silent daemon leaves the entry at 10. Otherwise it would complete the cleanup by itself, and
  // the cancel below would have nothing to wait for.
  daemon_.SetSilent(true);
  TessrDecomStateEntry cleaning{};
  cleaning.decomState = kTessrDecomCancelCleaning;
  Cluster().PutRecord(Directory().Self(), TESSREntryType::NODE_DECOM_STATE, Directory().Self(), &cleaning);
  // The cancel finds the cleanup unfinished and leaves a retry due in 10 seconds. That timer is
  // still pending when the evacuation below begins.
  Provider().CancelDecomOp({});
  EXPECT_TRUE(log_.Contains("Decom state: 10, waiting for cleanup state change to failed"));
  cleaning.decomState = kTessrDecomFailed;
  Cluster().PutRecord(Directory().Self(), TESSREntryType::NODE_DECOM_STATE, Directory().Self(), &cleaning);

  // The plan is set while the daemon is still silent, so the next request it answers is already
  // held.
  daemon_.SetPlan({.hold = true});
  daemon_.SetSilent(false);
  FaultRef fault;
  auto evacuation = std::async(std::launch::async,
                               [&] { Provider().EvacuateNode(P::kModeEnsureAccessibility, 0, {}, fault); });
  ASSERT_TRUE(Soon(
      [this] { return daemon_.Written(TESSREntryType::NODE_DECOM_STATE, Directory().Self()).size() == 3; }));
  Settle();
  RunTimer(std::chrono::seconds(10));  // the retry, and a missed heartbeat
  ASSERT_TRUE(Soon(
      [this] { return log_.Contains("A newer decommission has begun; the earlier cancel is dropped"); }));
  // The entry still has the code at which the daemon holds. A retry remembers the step it was made
  // for, and a newer step has begun since, so it must write nothing.
  EXPECT_EQ(Code(), 4u);
  daemon_.Release();
  Await(evacuation);
  EXPECT_EQ(fault, nullptr) << KeyOf(fault);
  EXPECT_EQ(State().first, P::kStateDecommissioned);
}

// Maintenance mode.

TEST_F(NodeDecommissionTest, MaintenanceModeDecommissionsInTheDefaultModeSurvivesARestartAndExits) {
  // Made before the step starts, because the provider looks for a running task of this description
  // id. `enter` is a different task and carries the outcome.
  const TaskRef host =
      NewTask(kEnterMaintenanceModeTaskType);  // the host agent's own, which hears the progress
  const TaskRef enter = NewTask(kEnterTask);
  // The daemon's progress is heard only while the step runs, so the end waits until it has been.
  daemon_.SetPlan({.hold = true});
  Provider().EnterMaintenanceMode(nullptr, enter);
  ASSERT_TRUE(Soon([this] { return log_.Contains("Objects Evacuated: "); }));
  daemon_.Release();
  ASSERT_TRUE(Soon([&] { return Finished(enter); }));
  EXPECT_EQ(Info(enter)->state, Kiv::TaskInfo::State::kSuccess);
  EXPECT_EQ(Info(enter)->progress.value_or(0), 100);
  ASSERT_NE(Info(host)->description, nullptr);
  EXPECT_EQ(Info(host)->description->key, "kiv.plend.xeraDecommissioning.emptyDescription");
  // No specification was given, so the mode comes from the default. On a witness the same null
  // specification gives no action, as the table further down shows.
  EXPECT_TRUE(log_.Contains("Number of nodes in cluster: 2. Decommission mode: Ensure Accessibility"));
  EXPECT_EQ(State(), std::make_pair(P::kStateDecommissioned, P::kModeEnsureAccessibility));
  EXPECT_EQ(PersistedFlag(), 1u);
  ASSERT_TRUE(Soon([this] {
    const std::vector<std::string> pushes = TakePushes();
    return std::find(pushes.begin(), pushes.end(), "UpdateXeraProperty config") != pushes.end();
  }));

  Cluster().Remove(Directory().Self(), TESSREntryType::NODE_DECOM_STATE, Directory().Self());
  {
    const std::lock_guard lock(Provider());
    Provider().NodeDecom().RestoreDecomState();
  }
  EXPECT_EQ(State(), std::make_pair(P::kStateDecommissioned, P::kModeEnsureAccessibility));

  const TaskRef exit = NewTask(kExitTask);
  Provider().ExitMaintenanceMode(exit);
  ASSERT_TRUE(Soon([&] { return Finished(exit); }));
  EXPECT_EQ(Info(exit)->state, Kiv::TaskInfo::State::kSuccess);
  EXPECT_EQ(State().first, P::kStateNotDecommissioned);
  // Leaving maintenance mode must clear all three places; a persisted flag left at 1 would let a
  // later restore bring the decommission back.
  EXPECT_EQ(Code(), 0u);
  EXPECT_EQ(PersistedFlag(), 0u);
}

TEST_F(NodeDecommissionTest, MaintenanceModeFailsItsPrecheckWithTheReportsFault) {
  daemon_.SetPlan({.end = End::kFail, .errorCode = NUK_NO_RESOURCES, .auditReport = "2,30,0,"});
  const TaskRef enter = NewTask(kEnterTask);
  Provider().EnterMaintenanceMode(nullptr, enter);
  ASSERT_TRUE(Soon([&] { return Finished(enter); }));
  const Lindrel::Ref<Kiv::TaskInfo> info = Info(enter);
  EXPECT_EQ(info->state, Kiv::TaskInfo::State::kError);
  ASSERT_NE(dynamic_cast<Kiv::Fault::XeraFault*>(info->error.Get()), nullptr);
  EXPECT_EQ(KeyOf(info->error), "kiv.plend.xeraDecommissioning.precheck.newHosts");
  EXPECT_EQ(State().first, P::kStateNotDecommissioned);
  EXPECT_EQ(PersistedFlag(), 0u);
}

TEST_F(NodeDecommissionTest, ACancelledMaintenanceModeCancelsItsDecommissionAndARefusedSecondOneDoesNot) {
  daemon_.SetPlan({.hold = true});
  const TaskRef first = NewTask(kEnterTask);
  Provider().EnterMaintenanceMode(nullptr, first);
  // Three codes mean that the daemon holds the first decommission, so the requests below meet one
  // that is in progress.
  ASSERT_TRUE(Soon(
      [this] { return daemon_.Written(TESSREntryType::NODE_DECOM_STATE, Directory().Self()).size() == 3; }));

  // While it runs, a second request, a disk removal and a leave are refused, and nothing is cancelled.
  const TaskRef second = NewTask(kEnterTask);
  Provider().EnterMaintenanceMode(nullptr, second);
  ASSERT_TRUE(Soon([&] { return Finished(second); }));
  EXPECT_EQ(Info(second)->state, Kiv::TaskInfo::State::kError);

  // The removal stops at the gate, before any disk.
  auto disk = Lindrel::MakeRef<Kiv::Host::ScsiDisk>();
  disk->canonicalName = "naa.hdd1";
  auto disks = Lindrel::MakeRef<Xerasvc::DiskArray>();
  disks->Append(disk.Get());
  const TaskRef removal = NewTask("XeraSystem.removeDisk");
  Lindrel::Ref<Xerasvc::DiskResultArray> removed;
  FaultRef refused;
  // Node and disk decommissions share one gate, and maintenance mode has it shut, so the removal
  // returns at once with the "already" status and no result array. Its task still reaches 100
  // percent.
  Provider().RemoveDisk(disks, nullptr, 0, removal, removed, refused);
  auto* busy = dynamic_cast<Quelo::Fault::SystemError*>(refused.Get());
  ASSERT_NE(busy, nullptr) << KeyOf(refused);
  EXPECT_EQ(busy->reason, NUK_ReturnStatusToString(NUK_EALREADY));
  EXPECT_FALSE(removed);
  EXPECT_EQ(Info(removal)->progress.value_or(0), 100);

  // The leave fails the update's validation, and the host stays in the cluster.
  auto leave = Lindrel::MakeRef<Kiv::Xera::Host::ConfigInfoEx>();
  // An update that turns the storage off is a request to leave the cluster.
  leave->enabled = false;
  Lindrel::Ref<Quelo::Any> result;
  FaultRef leaveFault;
  Provider().Update(leave, NewTask("XeraSystem.update"), result, leaveFault);
  EXPECT_NE(dynamic_cast<Kiv::Fault::InvalidState*>(leaveFault.Get()), nullptr) << KeyOf(leaveFault);
  EXPECT_TRUE(log_.Contains("Cannot leave a cluster while host decommissioning is in progress"));
  EXPECT_TRUE(Library().IsEnabled());

  // A refused request must not open a gate that it did not shut, nor cancel a step that belongs to
  // another task. The entry at 4 and the absent cancel line show the same from the other side.
  EXPECT_TRUE(GateShut()) << "a refusal leaves the running decommission's gate shut";
  EXPECT_TRUE(Provider().NodeDecom().IsDecommissionInProgress());
  EXPECT_EQ(Code(), 4u);
  EXPECT_FALSE(log_.Contains("Canceling in-progress node decommissioning operation"));

  first->GetTaskStub()->Cancel();
  ASSERT_TRUE(Soon([&] {
    // The condition is polled, so each poll moves the clock by another 4 seconds until a pass has
    // seen the cancel.
    Clock::Advance(std::chrono::seconds(4));  // the task monitor's passes
    return Finished(first);
  }));
  const Lindrel::Ref<Kiv::TaskInfo> info = Info(first);
  EXPECT_EQ(info->state, Kiv::TaskInfo::State::kError);
  EXPECT_NE(dynamic_cast<Quelo::Fault::RequestCanceled*>(info->error.Get()), nullptr);
  ASSERT_TRUE(CancelAnswered());
  EXPECT_EQ(daemon_.Written(TESSREntryType::NODE_DECOM_STATE, Directory().Self()),
            (std::vector<uint32_t>{2, 3, 4, 10, 5}));
  // The gate opens after the daemon has answered, possibly later than the task finishes, so it is
  // waited for and not read once.
  ASSERT_TRUE(Soon([this] { return !GateShut(); }));
  EXPECT_EQ(State().first, P::kStateNotDecommissioned);
  EXPECT_EQ(PersistedFlag(), 0u);
}

TEST_F(NodeDecommissionTest, MaintenanceModeIsAbortedAtTheHundredAndEightyFirstSilentCheck) {
  daemon_.SetPlan({.progressCodes = {2}, .end = End::kSilent});
  const TaskRef enter = NewTask(kEnterTask);
  Provider().EnterMaintenanceMode(nullptr, enter);
  ASSERT_TRUE(Soon([this] { return log_.Contains("Scheduling DecomAbortTimer"); }));
  Settle();
  RunChecksUntilAbort();
  ASSERT_TRUE(Soon([&] { return Finished(enter); }));
  const Lindrel::Ref<Kiv::TaskInfo> info = Info(enter);
  EXPECT_EQ(info->state, Kiv::TaskInfo::State::kError);
  EXPECT_NE(dynamic_cast<Quelo::Fault::RequestCanceled*>(info->error.Get()), nullptr);
  EXPECT_EQ(State().first, P::kStateNotDecommissioned);
}

// A cancel that comes when the task's decommission is over leaves a later one alone.
TEST_F(NodeDecommissionTest, ALateMaintenanceCancelDoesNotEndALaterEvacuation) {
  // The work item holds after its decommission, before it finishes the task.
  Platform::Faults::Block("xeranukctl.OnXeraHostEnterMaintenanceMode");
  const TaskRef enter = NewTask(kEnterTask);
  Provider().EnterMaintenanceMode(Spec(Kiv::Xera::Host::DecommissionMode::OBJECTACTION_NOACTION).Get(),
                                  enter);
  // The work item has reached the block, so the decommission is over while the task is still
  // unfinished; a cancel is late but still possible only in this gap.
  ASSERT_TRUE(Soon([] { return Platform::Faults::Fired() == 1; }));
  enter->GetTaskStub()->Cancel();
  ASSERT_TRUE(Soon([this] {
    Clock::Advance(std::chrono::seconds(4));  // the task monitor's passes
    return log_.Contains("EMM Task isn't in progress. Maybe finished?");
  }));
  // Released only after the cancel has been logged as too late; released earlier, the task could
  // finish before the monitor passed the cancel on.
  Platform::Faults::Release();
  ASSERT_TRUE(Soon([&] { return Finished(enter); }));
  // Not decommissioned again, without a step, which would clear what the cancel left.
  Cluster().Remove(Directory().Self(), TESSREntryType::NODE_DECOM_STATE, Directory().Self());

  FaultRef fault;
  // Sends the evacuation through the wait for another node, where a step looks for a cancel. One
  // left over from the finished task would end it there.
  PutOtherNode(kTessrDecomCancelCleaning);
  auto evacuation = std::async(std::launch::async,
                               [&] { Provider().EvacuateNode(P::kModeEnsureAccessibility, 0, {}, fault); });
  ASSERT_TRUE(
      Soon([this] { return log_.Contains("Decommission cancel is ongoing, retry after 30 seconds"); }));
  TessrDecomStateEntry done{};
  done.decomState = kTessrDecomFailed;
  Cluster().PutRecord(other_, TESSREntryType::NODE_DECOM_STATE, other_, &done);
  RunTimer(std::chrono::seconds(30));
  Await(evacuation);
  EXPECT_EQ(fault, nullptr) << KeyOf(fault);
  EXPECT_EQ(State().first, P::kStateDecommissioned);
}

// A witness holds no data to move: a mode that moves data is refused, and maintenance mode is entered
// without a decommission.
class WitnessMaintenanceTest : public NodeDecommissionTest {
 protected:
  static std::string WitnessHost() {
    std::string host = TwoNodeHost();
    host.insert(host.rfind('}'), R"(, "witness": true)");
    return host;
  }
  // `WitnessHost` is static because it is called before the base class is constructed.
  WitnessMaintenanceTest() : NodeDecommissionTest(WitnessHost()) {}
};

TEST_F(WitnessMaintenanceTest, ModesThatMoveDataAreRefusedAndTheTaskFails) {
  using Action = Kiv::Xera::Host::DecommissionMode;
  struct Case {
    const char* action;  // null: no specification
    P::HostDecommissionMode mode;
    bool valid;
    bool refused;
  };
  // `valid` and `refused` are separate results: ensuring accessibility is a known mode, hence
  // valid, yet a witness refuses it, while "moveEverything" is not a mode at all and fails on both
  // counts.
  for (const Case& c :
       {Case{nullptr, P::kModeNoAction, true, false},
        Case{Action::OBJECTACTION_NOACTION, P::kModeNoAction, true, false},
        Case{Action::OBJECTACTION_ENSUREOBJECTACCESSIBILITY, P::kModeEnsureAccessibility, true, true},
        Case{Action::OBJECTACTION_EVACUATEALLDATA, P::kModeEvacuateAllData, true, true},
        Case{"moveEverything", P::kModeNone, false, true}}) {
    SCOPED_TRACE(c.action != nullptr ? c.action : "none");
    const Lindrel::Ref<Kiv::Host::MaintenanceSpec> spec =
        c.action != nullptr ? Spec(c.action) : Lindrel::Ref<Kiv::Host::MaintenanceSpec>();
    P::HostDecommissionMode mode = P::kModeNone;
    // Starts as the opposite of the expected value, so the call has to set it for the check to
    // pass.
    bool valid = !c.valid;
    FaultRef fault;
    DeriveHostDecommissionMode(spec.Get(), 2, mode, valid, fault, Provider().GetLogger());
    // For an unknown action the mode has no meaning, so it is not compared.
    if (c.valid) {
      EXPECT_EQ(mode, c.mode);
    }
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(dynamic_cast<Quelo::Fault::InvalidArgument*>(fault.Get()) != nullptr, c.refused);
  }

  const TaskRef enter = NewTask(kEnterTask);
  Provider().EnterMaintenanceMode(Spec(Action::OBJECTACTION_EVACUATEALLDATA).Get(), enter);
  ASSERT_TRUE(Soon([&] { return Finished(enter); }));
  const Lindrel::Ref<Kiv::TaskInfo> info = Info(enter);
  EXPECT_EQ(info->state, Kiv::TaskInfo::State::kError);
  EXPECT_NE(dynamic_cast<Quelo::Fault::InvalidArgument*>(info->error.Get()), nullptr);
  EXPECT_TRUE(log_.Contains("Decommission mode 3 unsupported on this host: "));
  // The refusal comes before the step: the task fails without the daemon having been asked for
  // anything.
  EXPECT_TRUE(daemon_.Requests().empty());
  EXPECT_EQ(State().first, P::kStateNotDecommissioned);
  // The configuration is pushed all the same.
  ASSERT_TRUE(Soon([this] {
    const std::vector<std::string> pushes = TakePushes();
    return std::find(pushes.begin(), pushes.end(), "UpdateXeraProperty config") != pushes.end();
  }));
}

// A cancel that meets the daemon's end leaves the task, the entry and the persisted state in agreement.
TEST_F(NodeDecommissionTest, ACancelThatMeetsTheEndAgreesWithWhatHappened) {
  // Which side wins depends on thread timing, so several rounds give both endings a chance and the
  // checks accept either.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    daemon_.SetPlan({.hold = true});
    const TaskRef enter = NewTask(kEnterTask);
    Provider().EnterMaintenanceMode(nullptr, enter);
    ASSERT_TRUE(Soon(
        [this] { return daemon_.Requests().size() > 0 && daemon_.WaitIdle(std::chrono::milliseconds(10)); }));
    // The cancel and the release follow each other without a wait, so that the daemon's end and
    // the cancel race.
    enter->GetTaskStub()->Cancel();
    daemon_.Release();
    ASSERT_TRUE(Soon([&] {
      Clock::Advance(std::chrono::seconds(4));
      return Finished(enter);
    }));
    ASSERT_TRUE(Soon([this] { return !GateShut(); }));
    ASSERT_TRUE(daemon_.WaitIdle());
    const bool succeeded = Info(enter)->state == Kiv::TaskInfo::State::kSuccess;
    const auto [state, mode] = State();
    // The task's result decides what the rest must show: success goes with a decommissioned node
    // and a persisted 1, an error with neither. A mixture would mean that a cancel arrived after
    // the step had taken its outcome and still undid part of it.
    EXPECT_EQ(state, succeeded ? P::kStateDecommissioned : P::kStateNotDecommissioned);
    EXPECT_EQ(PersistedFlag(), succeeded ? 1u : 0u);
    FaultRef fault;
    if (succeeded) {
      // A decommissioned node refuses another decommission, so a round that succeeded has to undo
      // it before the next one starts.
      Provider().RecommissionNode({}, fault);
      ASSERT_EQ(fault, nullptr) << KeyOf(fault);
    }
    daemon_.SetPlan({});
  }
}

}  // namespace
}  // namespace Plendsvc
