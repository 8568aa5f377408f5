// The provider's disk operations over the simulated host: the bridge and the library do the disk work, the
// placement daemon moves the data of a removal, and the host agent holds the tasks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "auto_claim.h"
#include "base/clock.h"
#include "base/faults.h"
#include "base/scope_guard.h"
#include "decom_gate.h"
#include "disk_decom_tracker.h"
#include "disk_operations.h"
#include "kiv/base_types.h"
#include "provider_fixture.h"
#include "simplacementd/daemon.h"
#include "task_progress.h"
#include "xeralib/fault_points.h"
#include "xeralib/nukctl.h"
#include "xeralib/xera_info.h"
#include "xeraplend/plend_connection.h"

namespace Plendsvc {
namespace {

using Kiv::Xera::Host::DecommissionMode;
using Xerasvc::DiskArray;
using Xerasvc::DiskMapResultArray;
using Xerasvc::DiskResultArray;

constexpr std::chrono::seconds kTaskMonitorPass{4};

// Stands in for the library's progress function: each report is posted as the library makes it, and its
// work item is held back until `ApplyAll`.
class HeldReports {
 public:
  HeldReports() {
    Trunctl::Xera::XeraInfo::diskOpProgFun = [this](const std::string& task, int32_t total, int32_t index,
                                                    int32_t done) {
      if (!task.empty()) {
        const std::lock_guard lock(mutex_);
        Plendsvc::TaskProgressOrder::Get().Posted(
            task_->GetTaskId(), Plendsvc::DiskOperations::PostedPercent(total, index, done));
        held_.push_back({total, index, done});
      }
    };
  }
  ~HeldReports() {
    Trunctl::Xera::XeraInfo::diskOpProgFun = Plendsvc::DiskOperations::DiskOpProgressCallback;
  }
  HeldReports(const HeldReports&) = delete;
  HeldReports& operator=(const HeldReports&) = delete;

  // The reports from now on are of `task`.
  void Hold(const TaskRef& task) {
    const std::lock_guard lock(mutex_);
    held_.clear();
    task_ = task;
  }
  // Runs the held reports' work items in the order they were made; false when there were none.
  bool ApplyAll() {
    const std::lock_guard lock(mutex_);
    for (const Report& report : held_) {
      Plendsvc::DiskOperations::ApplyDiskOpProgress(task_, report.total, report.index, report.done);
    }
    return !held_.empty();
  }

 private:
  struct Report {
    int32_t total, index, done;
  };
  std::mutex mutex_;
  TaskRef task_;
  std::vector<Report> held_;
};

class DiskOperationsTest : public ProviderTesting::ProviderTest {
 protected:
  DiskOperationsTest() : DiskOperationsTest(ProviderTesting::ProviderOptions{}) {}
  explicit DiskOperationsTest(const ProviderTesting::ProviderOptions& options) : ProviderTest(options) {
    JoinCluster();
  }

  // A running task of the host agent, as the daemon makes one for an operation.
  TaskRef NewTask() {
    Lindrel::Ref<Kiv::TaskInfo> info;
    XeraMgmt::PlendConnection::GetInstance()->GetTaskManager()->CreateTask("XeraSystem.removeDisk", info);
    return Lindrel::MakeRef<Xera::PyXeraMOProviderUtil::XeraAsyncTask>(info->key);
  }

  int32_t Progress(const TaskRef& task) {
    Lindrel::Ref<Kiv::TaskInfo> info;
    task->GetInfo(info, false);
    return info->progress.value_or(-1);
  }

  // The host agent's disks of these names, in this order.
  Lindrel::Ref<DiskArray> Disks(const std::vector<std::string>& names) {
    Lindrel::Ref<DiskArray> all;
    Xerasvc::GetDisksFromPlend(all);
    auto picked = Lindrel::MakeRef<DiskArray>();
    for (const std::string& name : names) {
      for (size_t index = 0; index < all->GetSize(); ++index) {
        if ((*all)[index]->canonicalName == name) {
          picked->Append((*all)[index]);
        }
      }
    }
    return picked;
  }

  // Claims every disk of the host into its groups.
  void AddAllDisks() {
    Lindrel::Ref<DiskMapResultArray> results;
    FaultRef fault;
    Provider().AddDisks(Disks({"naa.ssd1", "naa.ssd2", "naa.hdd1", "naa.hdd2", "naa.hdd3"}), NewTask(),
                        results, fault);
    ASSERT_FALSE(fault) << fault->ToString();
  }

  // The group as the one mapping of a list.
  Lindrel::Ref<Xerasvc::DiskMappingArray> MappingOf(const Trunctl::Xera::XeraDiskGroupEntry& group) {
    auto mapping = Lindrel::MakeRef<Kiv::Xera::Host::DiskMapping>();
    mapping->ssd = (*Disks({group.cacheDiskName}))[0];
    for (const auto& capacity : group.capacityDisks) {
      mapping->GetNonSsd()->Append((*Disks({capacity.name}))[0]);
    }
    auto mappings = Lindrel::MakeRef<Xerasvc::DiskMappingArray>();
    mappings->Append(mapping.Get());
    return mappings;
  }

  // A capacity disk whose group has another one, so that it can be removed.
  std::string RemovableDisk() {
    for (const Trunctl::Xera::XeraDiskGroupEntry& group : Library().QueryDiskGroups(false)) {
      if (group.capacityDisks.size() > 1) {
        return group.capacityDisks[0].name;
      }
    }
    ADD_FAILURE() << "no group has two capacity disks";
    return {};
  }

  size_t CapacityDisks() {
    size_t count = 0;
    for (const Trunctl::Xera::XeraDiskGroupEntry& group : Library().QueryDiskGroups(false)) {
      count += group.capacityDisks.size();
    }
    return count;
  }

  static Lindrel::Ref<DecommissionMode> Mode(const char* action) {
    auto mode = Lindrel::MakeRef<DecommissionMode>();
    mode->objectAction = action;
    return mode;
  }

  // The removal of one hard disk of a two-disk group, on a thread of its own.
  std::future<void> RemoveAsync(const std::string& name, const char* action, int32_t timeout,
                                const TaskRef& task, Lindrel::Ref<DiskResultArray>& results,
                                FaultRef& fault) {
    return std::async(std::launch::async, [=, this, &results, &fault] {
      Provider().RemoveDisk(Disks({name}), Mode(action), timeout, task, results, fault);
    });
  }

  // Whether a decommission can begin now; it is ended again at once.
  bool GateOpen() {
    const std::lock_guard lock(Provider());
    FaultRef fault;
    if (!Provider().Gate().BeginDecomOperation(TaskRef(), fault)) {
      return false;
    }
    Provider().Gate().EndDecomOperation();
    return true;
  }
};

TEST_F(DiskOperationsTest, AddedDisksAreInUseAndTheTaskFollowsTheLibrarysProgress) {
  const TaskRef task = NewTask();
  Lindrel::Ref<DiskMapResultArray> results;
  FaultRef fault;
  Provider().AddDisks(Disks({"naa.ssd1", "naa.hdd1", "naa.hdd2"}), task, results, fault);
  ASSERT_FALSE(fault) << fault->ToString();
  ASSERT_EQ(results->GetSize(), 1U);
  EXPECT_FALSE((*results)[0]->error);
  // The library's reports are work items of their own; the addition ends at the last one, 99, whether or not
  // its work item ran.
  EXPECT_EQ(Progress(task), 99);

  Lindrel::Ref<DiskResultArray> disks;
  const std::vector<std::string> names{"naa.hdd1", "naa.hdd3"};
  Provider().QueryDisksForXera(&names, disks);
  ASSERT_EQ(disks->GetSize(), 2U);
  EXPECT_EQ((*disks)[0]->state, Kiv::Xera::Host::DiskResult::STATE_INUSE);
  EXPECT_EQ((*disks)[1]->state, Kiv::Xera::Host::DiskResult::STATE_ELIGIBLE);
  Provider().QueryDisksForXera(nullptr, disks);
  EXPECT_EQ(disks->GetSize(), 5U);

  // A mapping of the remaining disks, initialised as given; its task ends at 100.
  auto mapping = Lindrel::MakeRef<Kiv::Xera::Host::DiskMapping>();
  mapping->ssd = (*Disks({"naa.ssd2"}))[0];
  mapping->GetNonSsd()->Append((*Disks({"naa.hdd3"}))[0]);
  auto mappings = Lindrel::MakeRef<Xerasvc::DiskMappingArray>();
  mappings->Append(mapping.Get());
  const TaskRef initialising = NewTask();
  Provider().InitializeDisks(mappings, initialising, results, fault);
  ASSERT_FALSE(fault) << fault->ToString();
  EXPECT_EQ(Progress(initialising), 100);
  EXPECT_EQ(Library().QueryDiskGroups(false).size(), 2U);

  // A disk that is in use already comes back as the mapping's fault.
  Provider().InitializeDisks(mappings, TaskRef(), results, fault);
  ASSERT_TRUE(fault);
  ASSERT_EQ(results->GetSize(), 1U);
  EXPECT_TRUE((*results)[0]->error);
}

TEST_F(DiskOperationsTest, AnEvacuatingRemovalWaitsForThePlacementDaemonAndReportsTheDisk) {
  AddAllDisks();
  SimPlacement::Daemon daemon;
  const size_t before = CapacityDisks();
  const TaskRef task = NewTask();
  Lindrel::Ref<DiskResultArray> results;
  FaultRef fault;
  const std::string name = RemovableDisk();
  RemoveAsync(name, DecommissionMode::OBJECTACTION_EVACUATEALLDATA, 0, task, results, fault).get();

  ASSERT_FALSE(fault) << fault->ToString();
  ASSERT_EQ(results->GetSize(), 1U);
  EXPECT_EQ((*results)[0]->disk->canonicalName, name);
  EXPECT_FALSE((*results)[0]->error);
  EXPECT_EQ(CapacityDisks(), before - 1);
  EXPECT_EQ(Progress(task), 100);
  ASSERT_EQ(daemon.Requests().size(), 1U);
  EXPECT_EQ(daemon.Requests()[0].type, TESSREntryType::DISK_DECOM_STATE);
  EXPECT_EQ(daemon.Requests()[0].jobType, kTessrDecomJobEvacuateAllData);
  EXPECT_TRUE(log_.Contains("Retrieved data evacuation mode: EvacuateAllData time out 0"));
  // The entry is gone, and the next decommission may begin.
  XeraUuid disk{};
  EXPECT_FALSE(Provider().DiskDecom().FindActiveDiskDecomEntry(disk));
  EXPECT_TRUE(GateOpen());
}

TEST_F(DiskOperationsTest, ARemovalOfAMappingWithoutAModeMovesNoData) {
  AddAllDisks();
  SimPlacement::Daemon daemon;
  const Trunctl::Xera::XeraDiskGroupEntry group = Library().QueryDiskGroups(false).at(0);
  const Lindrel::Ref<Xerasvc::DiskMappingArray> mappings = MappingOf(group);
  Lindrel::Ref<DiskMapResultArray> results;
  FaultRef fault;
  Provider().RemoveDiskMapping(mappings, nullptr, 0, NewTask(), results, fault);
  ASSERT_FALSE(fault) << fault->ToString();
  ASSERT_EQ(results->GetSize(), 1U);
  EXPECT_FALSE((*results)[0]->error);
  EXPECT_EQ(Library().QueryDiskGroups(false).size(), 1U);
  EXPECT_TRUE(daemon.Requests().empty());
  EXPECT_TRUE(log_.Contains("Retrieved data evacuation mode: NoAction"));

  // The same mapping again is no group any more: its fault is the mapping's error and the operation's.
  Provider().RemoveDiskMapping(mappings, Mode(DecommissionMode::OBJECTACTION_NOACTION), 0, NewTask(), results,
                               fault);
  ASSERT_TRUE(fault);
  EXPECT_TRUE(GateOpen());
}

// The library's reports of an operation whose work items run only after it ended are dropped: the task ends
// at 100, or, for an addition, at the library's last report, whenever the pool runs them.
TEST_F(DiskOperationsTest, ReportsThatLandAfterTheEndLeaveTheTaskAtItsFinalFigure) {
  SimPlacement::Daemon daemon;
  HeldReports held;

  struct Operation {
    const char* name;
    int32_t end;
    std::function<void(const TaskRef&)> run;
  };
  // The mapping removal and the unmount take the same arguments: the first group's mapping, with no mode.
  using MappingCall = void (XeraSystemNukProvider::*)(
      const Xerasvc::DiskMappingArray*, const Kiv::Xera::Host::DecommissionMode*, int32_t, const TaskRef&,
      Lindrel::Ref<DiskMapResultArray>&, FaultRef&);
  const auto onFirstGroup = [&](MappingCall call) {
    return [&, call](const TaskRef& task) {
      Lindrel::Ref<DiskMapResultArray> results;
      FaultRef fault;
      (Provider().*call)(MappingOf(Library().QueryDiskGroups(false).at(0)), nullptr, 0, task, results, fault);
      ASSERT_FALSE(fault) << fault->ToString();
    };
  };
  const std::vector<Operation> operations{
      {"addition", 99,
       [&](const TaskRef& task) {
         Lindrel::Ref<DiskMapResultArray> results;
         FaultRef fault;
         Provider().AddDisks(Disks({"naa.ssd1", "naa.ssd2", "naa.hdd1", "naa.hdd2", "naa.hdd3"}), task,
                             results, fault);
         ASSERT_FALSE(fault) << fault->ToString();
       }},
      {"disk removal", 100,
       [&](const TaskRef& task) {
         Lindrel::Ref<DiskResultArray> results;
         FaultRef fault;
         Provider().RemoveDisk(Disks({RemovableDisk()}), nullptr, 0, task, results, fault);
         ASSERT_FALSE(fault) << fault->ToString();
       }},
      {"mapping removal", 100, onFirstGroup(&XeraSystemNukProvider::RemoveDiskMapping)},
      {"unmount", 100, onFirstGroup(&XeraSystemNukProvider::UnmountDiskMappingEx)},
      {"automatic claim", 100, [&](const TaskRef& task) { Provider().Claims().AutoClaimDisks(task); }},
  };
  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.name);
    const TaskRef task = NewTask();
    held.Hold(task);
    operation.run(task);
    ASSERT_EQ(Progress(task), operation.end);
    ASSERT_TRUE(held.ApplyAll());
    EXPECT_EQ(Progress(task), operation.end);
  }
}

// An operation whose task the host agent no longer knows still reports what it did.
TEST_F(DiskOperationsTest, AnOperationWhoseTaskCannotBeUpdatedStillSucceeds) {
  SimPlacement::Daemon daemon;
  HeldReports held;
  const TaskRef task = Lindrel::MakeRef<Xera::PyXeraMOProviderUtil::XeraAsyncTask>("haTask-gone");
  held.Hold(task);
  Lindrel::Ref<DiskMapResultArray> added;
  FaultRef fault;
  Provider().AddDisks(Disks({"naa.ssd1", "naa.hdd1", "naa.hdd2"}), task, added, fault);
  ASSERT_FALSE(fault) << fault->ToString();
  ASSERT_EQ(added->GetSize(), 1U);
  EXPECT_FALSE((*added)[0]->error);
  EXPECT_TRUE(log_.Contains("Failed to set task haTask-gone progress to 99: "));
  EXPECT_TRUE(held.ApplyAll());

  held.Hold(task);
  Lindrel::Ref<DiskResultArray> removed;
  Provider().RemoveDisk(Disks({"naa.hdd1"}), nullptr, 0, task, removed, fault);
  ASSERT_FALSE(fault) << fault->ToString();
  ASSERT_EQ(removed->GetSize(), 1U);
  EXPECT_TRUE(log_.Contains("Failed to set task haTask-gone progress to 100: "));
}

// Every refusal before the first disk leaves the gate as it found it, and a refusal reaches the caller.
TEST_F(DiskOperationsTest, RefusedRemovalsReportWhyAndLeaveTheGateAsItWas) {
  AddAllDisks();
  const size_t before = CapacityDisks();
  Lindrel::Ref<DiskResultArray> results;
  FaultRef fault;

  // Another decommission holds the gate: the removal fails at once and the gate stays closed for it.
  {
    const std::lock_guard lock(Provider());
    FaultRef unused;
    ASSERT_TRUE(Provider().Gate().BeginDecomOperation(TaskRef(), unused));
  }
  const TaskRef refused = NewTask();
  Provider().RemoveDisk(Disks({"naa.hdd1"}), nullptr, 0, refused, results, fault);
  ASSERT_TRUE(fault);
  auto* busy = dynamic_cast<Quelo::Fault::SystemError*>(fault.Get());
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(busy->reason, NUK_ReturnStatusToString(NUK_EALREADY));
  EXPECT_EQ(Progress(refused), 100);
  EXPECT_TRUE(log_.Contains("Another decommission operation already in progress"));
  EXPECT_FALSE(GateOpen());
  {
    const std::lock_guard lock(Provider());
    Provider().Gate().EndDecomOperation();
  }

  // An object action that none of the constants names is refused rather than read as no action.
  fault.Reset();
  Provider().RemoveDisk(Disks({"naa.hdd1"}), Mode("evacuateSome"), 0, NewTask(), results, fault);
  EXPECT_NE(dynamic_cast<Quelo::Fault::InvalidArgument*>(fault.Get()), nullptr);
  fault.Reset();
  Lindrel::Ref<DiskMapResultArray> unmounted;
  Provider().UnmountDiskMappingEx(nullptr, Mode("evacuateSome"), 0, NewTask(), unmounted, fault);
  EXPECT_NE(dynamic_cast<Quelo::Fault::InvalidArgument*>(fault.Get()), nullptr);
  EXPECT_TRUE(GateOpen());

  // Automatic claiming would take the disk straight back.
  Library().SetAutoClaim(true);
  fault.Reset();
  Provider().RemoveDisk(Disks({"naa.hdd1"}), nullptr, 0, NewTask(), results, fault);
  auto* unsupported = dynamic_cast<Quelo::Fault::NotSupported*>(fault.Get());
  ASSERT_NE(unsupported, nullptr);
  ASSERT_EQ(unsupported->GetFaultMessage()->GetSize(), 1U);
  EXPECT_EQ((*unsupported->GetFaultMessage())[0]->key, "kiv.plend.xeraDiskOperation.autoModeEnabled");
  EXPECT_TRUE(log_.Contains("Can not remove disk: storage auto claim mode is enabled"));
  EXPECT_TRUE(GateOpen());
  Library().SetAutoClaim(false);

  // An exception on the way opens the gate again: otherwise no decommission could begin until a restart.
  Platform::Faults::Fail("xeralib.IsAutoClaimEnabled", 1, Trunctl::kInjectXeraCtlException);
  EXPECT_ANY_THROW(Provider().RemoveDisk(Disks({"naa.hdd1"}), nullptr, 0, NewTask(), results, fault));
  EXPECT_TRUE(GateOpen());
  EXPECT_EQ(CapacityDisks(), before);
}

// A failed disk of several gives no result of its own but its fault; two faults fold into one.
TEST_F(DiskOperationsTest, FailingDisksOfOneRemovalFoldTheirFaultsAndTheOthersAreRemoved) {
  AddAllDisks();
  const size_t before = CapacityDisks();
  Lindrel::Ref<DiskResultArray> results;
  FaultRef fault;
  // naa.ssd1 is a cache disk and naa.hdd9 no disk of the host.
  Provider().RemoveDisk(Disks({"naa.ssd1", RemovableDisk(), "naa.hdd9"}), nullptr, 0, NewTask(), results,
                        fault);
  ASSERT_TRUE(fault);
  EXPECT_FALSE(results);
  EXPECT_EQ(CapacityDisks(), before - 1);

  fault.Reset();
  Provider().RemoveDisk(Disks({"naa.ssd1", "naa.ssd2"}), nullptr, 0, NewTask(), results, fault);
  EXPECT_NE(dynamic_cast<Kiv::Fault::XeraFault*>(fault.Get()), nullptr) << fault->ToString();

  // A lost disk is named by its UUID and reported in use, whatever the removal did.
  const std::string lost = "xera:52a1b2c3-0000-4000-8000-00000000abcd";
  auto disk = Lindrel::MakeRef<Kiv::Host::ScsiDisk>();
  disk->canonicalName = lost;
  auto disks = Lindrel::MakeRef<DiskArray>();
  disks->Append(disk.Get());
  fault.Reset();
  const TaskRef task = NewTask();
  Provider().RemoveDisk(disks, nullptr, 0, task, results, fault);
  ASSERT_TRUE(fault) << "no group has that UUID";
  EXPECT_EQ(Progress(task), 100);
}

TEST_F(DiskOperationsTest, ACancelledOrTimedOutRemovalAsksTheDaemonToStopAndReturnsWhy) {
  AddAllDisks();
  SimPlacement::Daemon daemon;
  SimPlacement::Plan held;
  held.hold = true;
  daemon.SetPlan(held);
  const size_t before = CapacityDisks();
  const std::string name = RemovableDisk();
  const XeraUuid disk = XeraUuid::Parse(Library().QueryDisks({name}, false).at(0).xeraUuid).value();
  // The daemon's progress codes are in before the stop is asked for, so that none lands after it.
  const auto heldAfterProgress = [&](size_t writes) {
    return Testing::Eventually(
        [&] { return daemon.Written(TESSREntryType::DISK_DECOM_STATE, disk).size() == writes; });
  };
  std::future<void> removal;
  // A failed expectation must not leave the removal waiting for ever.
  const Platform::ScopeGuard unblock([&] {
    Trunctl::Xera::XeraInfo::AbandonEvacuations();
    daemon.Release();
  });

  // The user's cancel, which the task monitor finds on its first pass.
  const TaskRef task = NewTask();
  Lindrel::Ref<DiskResultArray> results;
  FaultRef fault;
  removal =
      RemoveAsync(name, DecommissionMode::OBJECTACTION_ENSUREOBJECTACCESSIBILITY, 0, task, results, fault);
  ASSERT_TRUE(heldAfterProgress(3));
  // The daemon's progress reaches the task while the data moves.
  EXPECT_TRUE(Testing::Eventually([&] { return Progress(task) > 0 && Progress(task) < 100; }));
  task->GetTaskStub()->Cancel();
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(kTaskMonitorPass));
  removal.get();
  EXPECT_NE(dynamic_cast<Quelo::Fault::RequestCanceled*>(fault.Get()), nullptr) << fault->ToString();
  EXPECT_TRUE(log_.Contains("Cancelling in-progress disk decommissing operation"));
  // Without the cancel feature the entry is reset to 0, which ends the library's wait.
  EXPECT_EQ(CapacityDisks(), before);
  EXPECT_TRUE(GateOpen());

  // The caller's time-out.
  fault.Reset();
  removal = RemoveAsync(name, DecommissionMode::OBJECTACTION_EVACUATEALLDATA, 5, NewTask(), results, fault);
  ASSERT_TRUE(heldAfterProgress(6));
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(5)));
  removal.get();
  EXPECT_NE(dynamic_cast<Kiv::Fault::Timedout*>(fault.Get()), nullptr) << fault->ToString();
  EXPECT_EQ(CapacityDisks(), before);
  EXPECT_TRUE(GateOpen());
}

// A task cancelled after its removal ended leaves the next removal alone.
TEST_F(DiskOperationsTest, ALateCancelOfAnEndedRemovalDoesNotCancelTheNextOne) {
  AddAllDisks();
  SimPlacement::Daemon daemon;
  SimPlacement::Plan held;
  held.hold = true;
  daemon.SetPlan(held);
  Lindrel::Ref<DiskResultArray> results;
  FaultRef fault;
  // A cache disk cannot be removed on its own: this removal ends at once, its task still watched.
  const TaskRef ended = NewTask();
  Provider().RemoveDisk(Disks({"naa.ssd1"}), nullptr, 0, ended, results, fault);
  ASSERT_TRUE(fault);

  const std::string name = RemovableDisk();
  const XeraUuid disk = XeraUuid::Parse(Library().QueryDisks({name}, false).at(0).xeraUuid).value();
  const TaskRef running = NewTask();
  fault.Reset();
  std::future<void> removal =
      RemoveAsync(name, DecommissionMode::OBJECTACTION_EVACUATEALLDATA, 0, running, results, fault);
  const Platform::ScopeGuard unblock([&] {
    Trunctl::Xera::XeraInfo::AbandonEvacuations();
    daemon.Release();
  });
  ASSERT_TRUE(Testing::Eventually(
      [&] { return daemon.Written(TESSREntryType::DISK_DECOM_STATE, disk).size() == 3; }));

  // The monitor's passes, until the ended removal's cancel has been seen.
  const auto passUntil = [&](const std::function<bool()>& done) {
    return Testing::Eventually([&] {
      Platform::Clock::Advance(kTaskMonitorPass);
      return done();
    });
  };
  ended->GetTaskStub()->Cancel();
  ASSERT_TRUE(passUntil([&] { return log_.Contains("Remove monitoring for task " + ended->GetTaskId()); }));
  EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  running->GetTaskStub()->Cancel();
  ASSERT_TRUE(passUntil(
      [&] { return removal.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready; }));
  removal.get();
  EXPECT_NE(dynamic_cast<Quelo::Fault::RequestCanceled*>(fault.Get()), nullptr) << fault->ToString();
  EXPECT_EQ(log_.Count("Cancelling in-progress disk decommissing operation"), 1U);
}

// While this node's last disk decommission is still being cancelled, a removal waits in steps of 30 s and the
// 10-second check rewrites the entry as it stands.
TEST_F(DiskOperationsTest, ARemovalWaitsUntilACancelledDiskDecommissionIsCleanedUp) {
  AddAllDisks();
  const size_t before = CapacityDisks();
  const XeraUuid earlier = Testing::Uuid(9);
  TessrDecomStateEntry record{};
  record.decomState = kTessrDecomCancelCleaning;
  Cluster().PutRecord(Directory().Self(), TESSREntryType::DISK_DECOM_STATE, earlier, &record);

  Lindrel::Ref<DiskResultArray> results;
  FaultRef fault;
  std::future<void> removal =
      RemoveAsync(RemovableDisk(), DecommissionMode::OBJECTACTION_NOACTION, 0, NewTask(), results, fault);
  // A failed expectation must not leave the removal asleep for ever.
  const Platform::ScopeGuard wake([&] {
    record.decomState = kTessrDecomFailed;
    Cluster().PutRecord(Directory().Self(), TESSREntryType::DISK_DECOM_STATE, earlier, &record);
    Platform::Clock::Advance(std::chrono::seconds(30));
  });
  const auto sleeping = [] {
    const std::vector<Platform::Clock::duration> waits = Platform::Clock::PendingWaits();
    return std::find(waits.begin(), waits.end(), std::chrono::seconds(30)) != waits.end();
  };
  ASSERT_TRUE(Testing::Eventually(sleeping));
  EXPECT_TRUE(log_.Contains("Decommission cancel is ongoing, retry after 30 seconds"));

  // The 10-second check writes the entry back as it found it. The write lands after its log lines, so the
  // cancel's end is written only once the check's own write has landed, or it would be overwritten.
  const size_t writesBefore = log_.Count("Waking up waiter. status: Success");
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(10)));
  ASSERT_TRUE(Testing::Eventually([&] { return log_.Contains("Disk decom state changed to 10"); }));
  ASSERT_TRUE(
      Testing::Eventually([&] { return log_.Count("Waking up waiter. status: Success") > writesBefore; }));
  TessrDecomStateEntry rewritten{};
  ASSERT_TRUE(NukCtl::Xera::XeraUtil::FindDiskDecommEntry(earlier, rewritten));
  EXPECT_EQ(rewritten.decomState, kTessrDecomCancelCleaning);
  EXPECT_EQ(CapacityDisks(), before) << "no disk is touched while the cancel is cleaned up";

  record.decomState = kTessrDecomFailed;
  Cluster().PutRecord(Directory().Self(), TESSREntryType::DISK_DECOM_STATE, earlier, &record);
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(20)));
  ASSERT_EQ(removal.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  removal.get();
  ASSERT_FALSE(fault) << fault->ToString();
  EXPECT_EQ(CapacityDisks(), before - 1);
  EXPECT_EQ(log_.Count("Decommission cancel is ongoing, retry after 30 seconds"), 1U);
}

// With a placement daemon that can cancel, the entry asks it to; it cleans up and fails the decommission.
class CancellableDiskOperationsTest : public DiskOperationsTest {
 protected:
  CancellableDiskOperationsTest() : DiskOperationsTest(Options()) {}

  static ProviderTesting::ProviderOptions Options() {
    ProviderTesting::ProviderOptions options;
    options.host.insert(options.host.rfind('}'), R"(, "features": [17])");
    return options;
  }
};

TEST_F(CancellableDiskOperationsTest, ACancelledEvacuatingUnmountAsksForACancel) {
  AddAllDisks();
  SimPlacement::Daemon daemon;
  SimPlacement::Plan held;
  held.hold = true;
  held.cancelErrorCode = NUK_ABORTED;
  daemon.SetPlan(held);
  const Trunctl::Xera::XeraDiskGroupEntry group = Library().QueryDiskGroups(false).at(0);
  const Lindrel::Ref<Xerasvc::DiskMappingArray> mappings = MappingOf(group);

  const TaskRef task = NewTask();
  Lindrel::Ref<DiskMapResultArray> results;
  FaultRef fault;
  std::future<void> unmount;
  const Platform::ScopeGuard unblock([&] {
    Trunctl::Xera::XeraInfo::AbandonEvacuations();
    daemon.Release();
  });
  unmount = std::async(std::launch::async, [&] {
    Provider().UnmountDiskMappingEx(mappings, Mode(DecommissionMode::OBJECTACTION_EVACUATEALLDATA), 0, task,
                                    results, fault);
  });
  const XeraUuid cache = XeraUuid::Parse(group.cacheDiskUuid).value();
  ASSERT_TRUE(Testing::Eventually(
      [&] { return daemon.Written(TESSREntryType::DISK_DECOM_STATE, cache).size() == 3; }));
  task->GetTaskStub()->Cancel();
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(kTaskMonitorPass));
  unmount.get();
  ASSERT_TRUE(fault);
  const std::vector<SimPlacement::Request> requests = daemon.Requests();
  ASSERT_GE(requests.size(), 2U);
  EXPECT_EQ(requests[1].code, kTessrDecomCancelRequested);
  EXPECT_FALSE(Library().QueryDiskGroups(false).at(0).skip) << "the group stays mounted";
  EXPECT_EQ(Progress(task), 100);
  EXPECT_TRUE(GateOpen());
}

TEST(DiskOpProgressTest, PercentsFollowTheElementAndStayBelowTheEnd) {
  struct Case {
    int32_t total, index, done, percent;
  };
  const Case cases[] = {{4, 1, 50, 37}, {1, 0, 0, 1}, {1, 0, 100, 99}, {2, 1, 100, 99}, {3, 2, 30, 76}};
  for (const Case& c : cases) {
    EXPECT_EQ(DiskOperations::DiskOpProgressPercent(c.total, c.index, c.done), c.percent)
        << c.total << " " << c.index << " " << c.done;
  }
}

}  // namespace
}  // namespace Plendsvc
