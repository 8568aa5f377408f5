// The bridge's claims, removals, unmounts and storage queries over the storage-control library's model of a
// described host and the simulated host agent, which lists the same disks. The library's model and the
// agent's connection are made once a process, so every test describes its host before its first call.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "base/faults.h"
#include "disk_mapping_plan.h"
#include "kiv/base_types.h"
#include "plendtesting/local_agent.h"
#include "quelo/soap.h"
#include "testing/support.h"
#include "xera/storage_host_types.h"
#include "xeralib/xera_info.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {
namespace {

using Kiv::Xera::Host::DiskMapping;
using Kiv::Xera::Host::DiskMapResult;

// Drives the bridge with disks named in a JSON host description and judges it by the faults,
// results and storage information it returns and by the groups the library then holds. BridgeHost
// writes the description and optional state file before it makes the bridge, then turns short disk
// names into the SOAP texts that the operations take. Groups, Results and FaultOf turn state and
// answers back into strings that tests can compare. The later tests use Platform::Faults to block
// or fail library calls; its call history and planned failures are shared state, so they are reset
// around each run.
constexpr const char kHost[] = R"({"disks": [
  {"name": "s1", "ssd": true, "capacityBytes": 400000000000},
  {"name": "s2", "ssd": true, "capacityBytes": 400000000000},
  {"name": "c1", "capacityFlash": true, "capacityBytes": 800000000000},
  {"name": "h1", "capacityBytes": 4000000000000},
  {"name": "h2", "capacityBytes": 4000000000000},
  {"name": "h3", "capacityBytes": 4000000000000},
  {"name": "p1", "partitions": true, "capacityBytes": 4000000000000}]})";

// The bridge with its operation lock in view.
class TestBridge : public XeraManagerImpl {
 public:
  using XeraManagerImpl::XeraManagerImpl;
  // The answer is a snapshot, so it shows that an operation gave up the lock only when no other
  // thread is inside one. The tests ask after the operation has returned or its thread has been
  // joined.
  bool LockIsFree() { return !OperationLock().IsLocked(); }
};

// Equal numbers must give equal text: a test writes a number into the state file through Member
// and later looks for the same disk as "xera:" + Uuid(number).
std::string Uuid(int number) { return Testing::Uuid(number).ToString(); }

// A member of a state file's group.
std::string Member(const std::string& name, int uuid, bool ssd = false) {
  // The name goes into the JSON unescaped, so it must hold no quotes or backslashes. capacityFlash
  // is fixed to false, which suits the hybrid groups ("allFlash": false) that the state files
  // describe.
  return R"({"name": ")" + name + R"(", "uuid": ")" + Uuid(uuid) + R"(", "ssd": )" +
         (ssd ? "true" : "false") + R"(, "capacityFlash": false})";
}

// Joins one simulated agent, one library model and one bridge for a test. A test describes its
// host here and nowhere else, and names its disks by the "name" values of that description.
class BridgeHost {
 public:
  // `state` is the library's state file, "" for a host without groups.
  explicit BridgeHost(const std::string& description = kHost, const std::string& state = "") {
    // The agent, logger and library members are already built when this body runs, because member
    // initializers come first. The files must still be written before the bridge is made, and
    // before a test makes its first call.
    Testing::WriteFile("/etc/drumel/host.json", description);
    if (!state.empty()) {
      Testing::WriteFile("/etc/drumel/xeralib/disks.json", state);
    }
    // The bridge is given the address of the shared_ptr member itself, so that member has to
    // outlive the bridge.
    bridge = Lindrel::MakeRef<TestBridge>(logger.Get(), &library);
  }

  // The disk as the host agent reports it, as SOAP text.
  std::string DiskText(const std::string& name) {
    // The list is fetched anew for each call, and the pointer found in it is used only while
    // `disks` still holds the array. The name must be one that the host description lists.
    Lindrel::Ref<DiskArray> disks;
    GetDisksFromPlend(disks);
    Kiv::Host::ScsiDisk* disk = FindDiskByName(disks.Get(), name);
    EXPECT_NE(disk, nullptr) << name;
    return SerializeSoapText(*disk);
  }
  std::vector<std::string> DiskTexts(const std::vector<std::string>& names) {
    std::vector<std::string> texts;
    for (const std::string& name : names) {
      texts.push_back(DiskText(name));
    }
    return texts;
  }

  // A mapping of the host agent's disks; a "xera:" name stands for a lost disk.
  std::string MappingText(const std::string& cache, const std::vector<std::string>& capacity) {
    Lindrel::Ref<DiskArray> disks;
    GetDisksFromPlend(disks);
    // `ssd` matters only for a lost disk, which is built from its UUID and has no record to take
    // the kind from. A listed disk comes back as the agent reports it, whatever role the mapping
    // gives it.
    const auto diskOf = [&](const std::string& name, bool ssd) {
      if (IsXeraUuidName(name)) {
        return MakeAbsentDisk(XeraUuidFromName(name), ssd);
      }
      return Lindrel::Ref<Kiv::Host::ScsiDisk>(FindDiskByName(disks.Get(), name));
    };
    auto mapping = Lindrel::MakeRef<DiskMapping>();
    mapping->ssd = diskOf(cache, true);
    // The capacity disks keep the caller's order in the mapping, which lets tests hand over {"h3",
    // "h1", "h2"} to show that matching does not depend on order.
    for (const std::string& name : capacity) {
      mapping->GetNonSsd()->Append(diskOf(name, false).Get());
    }
    return SerializeSoapText(*mapping);
  }

  // Adds the named disks. The fault text: "" when none.
  std::string Claim(const std::vector<std::string>& names) {
    // Both strings start empty, so "" afterwards means that the bridge wrote no fault. The result
    // is dropped here; a test that needs it calls AddDisks itself.
    std::string fault;
    std::string result;
    bridge->AddDisks(DiskTexts(names), "task-1", fault, result);
    return fault;
  }
  // Claims every disk of the default host, which makes "s1=c1 s2=h1,h2,h3".
  std::string ClaimAll() { return Claim({"s1", "s2", "c1", "h1", "h2", "h3"}); }

  // The library's groups as "cache=capacity,capacity", with "!" after an unmounted one, in name order.
  std::string Groups() const {
    std::vector<std::string> described;
    // The groups are read straight from the library and not through the bridge, so they check what
    // an operation did independently of what it reported. Cache s2 with h1 and h2 becomes
    // "s2=h1,h2", or "s2=h1,h2!" when unmounted.
    for (const XeraDiskGroupEntry& group : library->QueryDiskGroups(false)) {
      const std::string cache =
          group.cacheDiskName.empty() ? "xera:" + group.cacheDiskUuid : group.cacheDiskName;
      std::string text = cache + "=";
      for (size_t index = 0; index < group.capacityDisks.size(); ++index) {
        const auto& member = group.capacityDisks[index];
        text += (index == 0 ? "" : ",") + (member.name.empty() ? "xera:" + member.xeraUuid : member.name);
      }
      // Whether a group is unmounted is read from its cache disk: a query for that one disk gives
      // kDeviceOff as the reason it is ineligible. A lost cache disk is asked for by its "xera:"
      // name, and its group gets no "!" when no entry with that reason comes back.
      const std::vector<XeraDiskEntry> entries = library->QueryDisks({cache}, true);
      if (!entries.empty() && entries.front().reason == Trunctl::Xera::IneligibleReason::kDeviceOff) {
        text += "!";
      }
      described.push_back(text);
    }
    // Sorting makes the expected strings independent of the order in which the library lists its
    // groups. Capacity disks inside a group are not sorted and stay in the library's order.
    std::sort(described.begin(), described.end());
    std::string text;
    for (const std::string& group : described) {
      text += (text.empty() ? "" : " ") + group;
    }
    return text;
  }

  // Members are destroyed in reverse order, so the bridge reference goes first and the agent last.
  // Keep `bridge` after `library` and `logger`, which it was made from.
  PlendTesting::LocalAgent agent;
  const Lindrel::Ref<Lindrel::Service::Logger> logger =
      Lindrel::MakeRef<Lindrel::Service::Logger>("XeraPluginMgr");
  std::shared_ptr<Trunctl::Xera::XeraInfo> library = std::make_shared<Trunctl::Xera::XeraInfo2>();
  Lindrel::Ref<TestBridge> bridge;
};

// No fault gives null, which Is then answers with false, so a test can pass the outcome on without
// checking for success first.
Lindrel::Ref<Quelo::MethodFault> FaultOf(const std::string& text) {
  if (text.empty()) {
    return nullptr;
  }
  return Lindrel::NarrowToType<Quelo::MethodFault>(Quelo::DeserializeObjectFromSoap(text));
}

// A derived fault counts as its base here. Tests that need one exact type compare typeid instead.
template <typename Fault>
bool Is(const Quelo::MethodFault* fault) {
  return dynamic_cast<const Fault*>(fault) != nullptr;
}

// The results as "cache:capacity,capacity", with "!" after one that failed.
std::string Results(const std::string& text) {
  // An empty text means that the operation gave no result at all. It is kept apart from a result
  // array without entries, which comes out as "".
  if (text.empty()) {
    return "(none)";
  }
  // The mappings stay in the order in which the bridge returned them, unlike the sorted text of
  // Groups. For example, a failed mapping of s2 and h3 reads "s2:h3!".
  const auto results = Lindrel::NarrowToType<DiskMapResultArray>(Quelo::DeserializeObjectFromSoap(text));
  std::string described;
  for (size_t index = 0; index < results->GetSize(); ++index) {
    const DiskMapResult& result = *(*results)[index];
    described += (index == 0 ? "" : " ") + CanonicalNameOf(*result.mapping->ssd) + ":";
    for (size_t disk = 0; disk < result.mapping->nonSsd->GetSize(); ++disk) {
      described += (disk == 0 ? "" : ",") + CanonicalNameOf(*(*result.mapping->nonSsd)[disk]);
    }
    described += result.error ? "!" : "";
  }
  return described;
}

Lindrel::Ref<Kiv::Xera::Host::ConfigInfo::StorageInfo> StorageInfo(TestBridge& bridge,
                                                                   bool* reschedule = nullptr) {
  // The array is left null on purpose. A null array still yields the mappings, while an empty one,
  // as a later test shows, stands for an agent without disks and yields none.
  Lindrel::Ref<DiskArray> disks;
  std::string text;
  bool again = false;
  bridge.GetStorageInfo(disks, text, again);
  if (reschedule != nullptr) {
    *reschedule = again;
  }
  return Lindrel::NarrowToType<Kiv::Xera::Host::ConfigInfo::StorageInfo>(
      Quelo::DeserializeObjectFromSoap(text));
}

// The states are joined without a separator, so a comparison with "off" holds only if no other
// state is set beside it: "ok" and "off" together would read "okoff".
std::string OperationalState(const Kiv::Host::ScsiDisk& disk) {
  std::string states;
  for (const std::string& state : disk.operationalState->GetValues()) {
    states += state;
  }
  return states;
}

TEST(BridgeDisksTest, AddDisksClaimsAndTheQueriesShowIt) {
  BridgeHost host;
  std::string fault;
  std::string result;
  // p1 is named too, but it carries partitions. It ends up in no group and causes no fault, so one
  // unusable disk does not spoil a claim of usable ones.
  host.bridge->AddDisks(host.DiskTexts({"s1", "s2", "c1", "h1", "h2", "h3", "p1"}), "task-1", fault, result);
  EXPECT_EQ(fault, "");
  // The flash disk c1 goes to one cache disk and the three others to the second, so the two kinds
  // are not mixed in a group. The hybrid mapping is first here and in the storage information,
  // though Groups sorts s1 before s2.
  EXPECT_EQ(Results(result), "s2:h1,h2,h3 s1:c1");
  EXPECT_EQ(host.Groups(), "s1=c1 s2=h1,h2,h3");

  const auto info = StorageInfo(*host.bridge);
  ASSERT_EQ(info->diskMapInfo->GetSize(), 2U);
  const DiskMapping& hybrid = *(*info->diskMapInfo)[0]->mapping;
  EXPECT_TRUE((*info->diskMapInfo)[0]->mounted);
  EXPECT_EQ(CanonicalNameOf(*hybrid.ssd), "s2");
  ASSERT_EQ(hybrid.nonSsd->GetSize(), 3U);
  const Kiv::Host::ScsiDisk& capacity = *(*hybrid.nonSsd)[0];
  ASSERT_NE(capacity.xeraDiskInfo, nullptr);
  EXPECT_EQ(capacity.xeraDiskInfo->xeraUuid, host.library->QueryDisks({"h1"}, false).at(0).xeraUuid);
  EXPECT_EQ(capacity.durableName, nullptr) << "listed disks are trimmed";
  EXPECT_EQ(info->autoClaimStorage, false);

  // Claimed disks are in use now, and a second claim of them finds nothing to make.
  host.bridge->AddDisks(host.DiskTexts({"s2", "h1"}), "task-2", fault, result);
  EXPECT_TRUE(Is<Kiv::Fault::InsufficientDisks>(FaultOf(fault).Get())) << fault;
  EXPECT_EQ(host.Groups(), "s1=c1 s2=h1,h2,h3");
}

TEST(BridgeDisksTest, AutoClaimTakesEveryEligibleDisk) {
  BridgeHost host;
  std::string fault;
  std::string result;
  host.bridge->AutoClaimDisks("task-1", fault, result);
  EXPECT_EQ(fault, "");
  EXPECT_EQ(host.Groups(), "s1=c1 s2=h1,h2,h3");

  // Nothing left: no result and no fault.
  fault.clear();
  result.clear();
  // AddDisks answers InsufficientDisks when the disks named to it leave nothing to make. An
  // automatic claim names none, so finding nothing is a normal end.
  host.bridge->AutoClaimDisks("task-2", fault, result);
  EXPECT_EQ(fault, "");
  EXPECT_EQ(result, "");
}

TEST(BridgeDisksTest, AHostWhoseGroupsAreFullRefusesMoreDisksWithTheLimitOfTheirKind) {
  std::string description = R"({"disks": [
    {"name": "s1", "ssd": true, "capacityBytes": 400000000000},
    {"name": "s2", "ssd": true, "capacityBytes": 400000000000})";
  // Eight disks of each kind leave exactly one of each, h8 and f8, once both groups hold seven.
  for (int i = 1; i <= 8; ++i) {
    description += R"(, {"name": "h)" + std::to_string(i) + R"(", "capacityBytes": 4000000000000})";
    description += R"(, {"name": "f)" + std::to_string(i) +
                   R"(", "capacityFlash": true, "capacityBytes": 800000000000})";
  }
  BridgeHost host(description + "]}");
  // Two separate claims with one cache disk each settle which group is hybrid and which is
  // all-flash; later checks name the groups by these cache disks.
  ASSERT_EQ(host.Claim({"s1", "h1", "h2", "h3", "h4", "h5", "h6", "h7"}), "");
  ASSERT_EQ(host.Claim({"s2", "f1", "f2", "f3", "f4", "f5", "f6", "f7"}), "");
  const std::string full = "s1=h1,h2,h3,h4,h5,h6,h7 s2=f1,f2,f3,f4,f5,f6,f7";
  ASSERT_EQ(host.Groups(), full);

  // Each group has room for no more capacity disks of its kind, and no flash disk comes to head a new one.
  const struct {
    std::vector<std::string> disks;
    std::string key;
  } cases[] = {
      {{"h8"}, "kiv.plend.xeraDiskOperation.hybridExceed"},
      {{"f8"}, "kiv.plend.xeraDiskOperation.allFlashExceed"},
      {{"f8", "h8"}, "kiv.plend.xeraDiskOperation.allFlashExceed"},
  };
  for (const auto& each : cases) {
    const std::string text = host.Claim(each.disks);
    const auto fault = FaultOf(text);
    ASSERT_NE(fault, nullptr);
    // The exact type is compared because Is would also accept a fault derived from XeraFault.
    // Where both kinds are over the limit, as with f8 and h8, one message is expected and it is
    // the all-flash one.
    ASSERT_EQ(typeid(*fault), typeid(Kiv::Fault::XeraFault)) << text;
    ASSERT_EQ(fault->GetFaultMessage()->GetSize(), 1U) << text;
    EXPECT_EQ((*fault->faultMessage)[0]->key, each.key) << each.disks.front();
    EXPECT_EQ(host.Groups(), full);
  }

  // An unmounted group takes no disks whatever it holds: the disk finds no place, yet no limit is in the way.
  host.library->UnmountDiskGroup("s1", false);
  const std::string text = host.Claim({"h8"});
  EXPECT_TRUE(Is<Kiv::Fault::InsufficientDisks>(FaultOf(text).Get())) << text;
}

TEST(BridgeDisksTest, ADeduplicatedGroupIsOfferedNoMoreDisksThoughItHasRoom) {
  BridgeHost host;
  ASSERT_EQ(host.Claim({"s2", "h1"}), "");
  // The group holds one capacity disk, so room is not what stops h2. s1 is still free but is not
  // named in the claim, so it cannot head a new group either. The same claim succeeds once the
  // mode is off, which pins the refusal on the mode.
  host.library->SetDataEfficiencyMode(Trunctl::Xera::DataEfficiencyMode::kDeduplication);
  const std::string text = host.Claim({"h2"});
  const auto fault = FaultOf(text);
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(typeid(*fault), typeid(Kiv::Fault::InsufficientDisks)) << text;
  EXPECT_EQ(host.Groups(), "s2=h1");

  host.library->SetDataEfficiencyMode(Trunctl::Xera::DataEfficiencyMode::kOff);
  ASSERT_EQ(host.Claim({"h2"}), "");
  EXPECT_EQ(host.Groups(), "s2=h1,h2");
}

TEST(BridgeDisksTest, AnUnmountedGroupIsShownOffAndComesBackByARestamp) {
  BridgeHost host;
  ASSERT_EQ(host.ClaimAll(), "");
  ASSERT_EQ(host.Groups(), "s1=c1 s2=h1,h2,h3");

  // The capacity disks may come in any order.
  std::string fault;
  std::string result;
  host.bridge->UnmountDiskMapping({host.MappingText("s2", {"h3", "h1", "h2"})}, "", fault, result);
  EXPECT_EQ(fault, "");
  // The result repeats the mapping as the caller ordered it, while Groups below shows the
  // library's own order.
  EXPECT_EQ(Results(result), "s2:h3,h1,h2");
  EXPECT_EQ(host.Groups(), "s1=c1 s2=h1,h2,h3!");

  const auto info = StorageInfo(*host.bridge);
  ASSERT_EQ(info->diskMapInfo->GetSize(), 2U);
  EXPECT_FALSE((*info->diskMapInfo)[0]->mounted);
  EXPECT_EQ(OperationalState(*(*info->diskMapInfo)[0]->mapping->ssd), "off");
  EXPECT_EQ(OperationalState(*(*(*info->diskMapInfo)[0]->mapping->nonSsd)[0]), "off");
  EXPECT_TRUE((*info->diskMapInfo)[1]->mounted);

  // Naming the cache disk again restamps its group.
  fault.clear();
  result.clear();
  // Only s2 is named, yet the result lists the whole group, since the capacity disks come back
  // with their cache disk. Later tests use this to undo an unmount.
  host.bridge->AddDisks(host.DiskTexts({"s2"}), "task-2", fault, result);
  EXPECT_EQ(fault, "");
  EXPECT_EQ(Results(result), "s2:h1,h2,h3");
  EXPECT_EQ(host.Groups(), "s1=c1 s2=h1,h2,h3");
}

TEST(BridgeDisksTest, RemovalsTakeDisksAndGroupsThatMatch) {
  BridgeHost host;
  ASSERT_EQ(host.ClaimAll(), "");
  ASSERT_EQ(host.Groups(), "s1=c1 s2=h1,h2,h3");

  std::string fault;
  host.bridge->RemoveDisk("h3", "NoAction", "task-2", 1, 0, fault);
  EXPECT_EQ(fault, "");
  EXPECT_EQ(host.Groups(), "s1=c1 s2=h1,h2");

  // c1 is the only capacity disk of s1, so taking it would leave a cache disk alone. The bridge
  // refuses, names the disk in the fault and leaves the group as it was.
  host.bridge->RemoveDisk("c1", "NoAction", "task-3", 1, 0, fault);
  const auto last = FaultOf(fault);
  ASSERT_TRUE(Is<Kiv::Fault::DiskIsLastRemainingNonSSD>(last.Get())) << fault;
  EXPECT_EQ(static_cast<Kiv::Fault::DiskIsLastRemainingNonSSD*>(last.Get())->device, "c1");

  // One capacity disk fewer than the group matches nothing.
  fault.clear();
  // The group now holds h1 and h2. A mapping matches only as a complete set, so naming h1 alone
  // must not remove the group, and the message repeats the mapping as it was given.
  host.bridge->RemoveDiskMapping(host.MappingText("s2", {"h1"}), "NoAction", "task-4", 1, 0, fault);
  const auto missing = FaultOf(fault);
  ASSERT_TRUE(Is<Quelo::Fault::InvalidArgument>(missing.Get())) << fault;
  ASSERT_EQ(missing->faultMessage->GetSize(), 1U);
  const Quelo::LocalizableMessage& message = *(*missing->faultMessage)[0];
  EXPECT_EQ(message.key, "kiv.plend.xeraDiskOperation.diskMappingNotFound");
  ASSERT_EQ(message.arg->GetSize(), 1U);
  EXPECT_EQ((*message.arg)[0]->key, "diskMap");
  EXPECT_EQ(Lindrel::NarrowToType<Quelo::Primitive<std::string>>((*message.arg)[0]->value)->GetValue(),
            "SSD: s2, Disks: h1");
  EXPECT_EQ(host.Groups(), "s1=c1 s2=h1,h2");

  fault.clear();
  host.bridge->RemoveDiskMapping(host.MappingText("s2", {"h2", "h1"}), "NoAction", "task-5", 1, 0, fault);
  EXPECT_EQ(fault, "");
  EXPECT_EQ(host.Groups(), "s1=c1");

  // With automatic claiming on, the library refuses, and says why.
  host.library->SetAutoClaim(true);
  host.bridge->RemoveDiskMapping(host.MappingText("s1", {"c1"}), "NoAction", "task-6", 1, 0, fault);
  const auto refused = FaultOf(fault);
  ASSERT_TRUE(Is<Kiv::Fault::XeraDiskFault>(refused.Get())) << fault;
  // The library's explanation travels in the fault's `device` field. value_or turns a missing text
  // into "", which fails the check instead of throwing.
  EXPECT_NE(static_cast<Kiv::Fault::XeraDiskFault*>(refused.Get())->device.value_or("").find("automatically"),
            std::string::npos);
  EXPECT_EQ(host.Groups(), "s1=c1");
}

TEST(BridgeDisksTest, UnmountWithEvacuationGivesOneResultAMappingAndReportsProgress) {
  BridgeHost host(R"({"disks": [
    {"name": "s1", "ssd": true, "capacityBytes": 400000000000},
    {"name": "s2", "ssd": true, "capacityBytes": 400000000000},
    {"name": "s3", "ssd": true, "capacityBytes": 400000000000},
    {"name": "h1", "capacityBytes": 4000000000000},
    {"name": "h2", "capacityBytes": 4000000000000},
    {"name": "h3", "capacityBytes": 4000000000000}]})");
  std::string fault;
  std::string result;
  // Three cache disks and three capacity disks are spread one to one, which gives three groups
  // that can succeed or fail separately.
  host.bridge->AddDisks(host.DiskTexts({"s1", "s2", "s3", "h1", "h2", "h3"}), "task-1", fault, result);
  ASSERT_EQ(host.Groups(), "s1=h1 s2=h2 s3=h3");

  std::mutex mutex;
  std::vector<std::string> reports;
  // The callback is a static member and captures this test's locals by reference, so it has to be
  // cleared before they go out of scope. The mutex keeps `reports` whole if progress arrives on
  // different threads.
  Trunctl::Xera::XeraInfo::diskOpProgFun = [&](const std::string& task, int32_t total, int32_t index,
                                               int32_t percent) {
    const std::lock_guard lock(mutex);
    reports.push_back(task + " " + std::to_string(total) + " " + std::to_string(index) + " " +
                      std::to_string(percent));
  };
  fault.clear();
  result.clear();
  // The middle mapping pairs s2 with h3, but s2 holds h2, so it matches no group. Its failure must
  // not keep the third mapping from being unmounted.
  host.bridge->UnmountDiskMappingEx(
      {host.MappingText("s1", {"h1"}), host.MappingText("s2", {"h3"}), host.MappingText("s3", {"h3"})},
      "EnsureObjectAccessibility", "task-2", fault, result);
  Trunctl::Xera::XeraInfo::diskOpProgFun = nullptr;
  EXPECT_EQ(Results(result), "s1:h1 s2:h3! s3:h3");
  EXPECT_TRUE(Is<Quelo::Fault::InvalidArgument>(FaultOf(fault).Get()))
      << "one failure is the operation's fault";
  EXPECT_EQ(host.Groups(), "s1=h1! s2=h2 s3=h3!");
  // The parts are task, total, index and percent. The index is the mapping's place in the request,
  // so the failed mapping 1 leaves a gap between 0 and 2, while the total still counts it.
  EXPECT_EQ(reports, (std::vector<std::string>{"task-2 3 0 100", "task-2 3 2 100"}));

  // Unmounting them again fails in the library for each: their faults are merged.
  fault.clear();
  result.clear();
  host.bridge->UnmountDiskMapping({host.MappingText("s1", {"h1"}), host.MappingText("s3", {"h3"})}, "", fault,
                                  result);
  EXPECT_EQ(Results(result), "s1:h1! s3:h3!");
  const auto merged = FaultOf(fault);
  ASSERT_NE(merged, nullptr);
  // Two failures give a general XeraFault. The single failure above kept its own type,
  // InvalidArgument, so callers can tell the two cases apart by type.
  EXPECT_EQ(typeid(*merged), typeid(Kiv::Fault::XeraFault));
}

TEST(BridgeDisksTest, LostDisksAreListedAndRemovedByTheirUuid) {
  // s1 heads a group that has lost h9; the cache disk of the second group is lost.
  const std::string state =
      R"({"autoClaim": false, "groups": [
    {"cache": )" +
      Member("s1", 1, true) + R"(, "capacity": [)" + Member("h1", 2) + ", " + Member("h9", 3) +
      R"(], "formatVersion": 15, "allFlash": false, "mounted": true, "keepUnmounted": false},
    {"cache": )" +
      Member("s9", 4, true) + R"(, "capacity": [)" + Member("h2", 5) + ", " + Member("h3", 6) +
      R"(], "formatVersion": 15, "allFlash": false, "mounted": true, "keepUnmounted": false}]})";
  BridgeHost host(kHost, state);
  const std::string lostCapacity = "xera:" + Uuid(3);
  const std::string lostCache = "xera:" + Uuid(4);
  // The state file calls both groups mounted, yet the one that lost a capacity disk shows as off.
  // It is still off further down, after the lost member has been removed.
  ASSERT_EQ(host.Groups(), "s1=h1," + lostCapacity + "! " + lostCache + "=h2,h3");

  const auto info = StorageInfo(*host.bridge);
  ASSERT_EQ(info->diskMapInfo->GetSize(), 2U);
  const DiskMapping& first = *(*info->diskMapInfo)[0]->mapping;
  EXPECT_FALSE((*info->diskMapInfo)[0]->mounted);
  ASSERT_EQ(first.nonSsd->GetSize(), 2U);
  EXPECT_EQ(CanonicalNameOf(*(*first.nonSsd)[1]), lostCapacity);
  EXPECT_EQ((*first.nonSsd)[1]->displayName, "Absent Xera Disk (Xera UUID:" + Uuid(3) + ")");
  const DiskMapping& second = *(*info->diskMapInfo)[1]->mapping;
  EXPECT_EQ(CanonicalNameOf(*second.ssd), lostCache);
  EXPECT_EQ(second.ssd->xeraDiskInfo->xeraUuid, Uuid(4));

  // A mapping whose cache disk has no name matches no group, not even the one whose cache device is lost.
  const auto nameless = Lindrel::NarrowToType<DiskMapping>(
      Quelo::DeserializeObjectFromSoap(host.MappingText(lostCache, {"h2", "h3"})));
  // The name is cleared on a copy that was serialized and read back, because MappingText gives the
  // lost cache disk its "xera:" name.
  nameless->ssd->canonicalName.reset();
  std::string fault;
  std::string result;
  // Clears the call history, so that the count below covers this unmount alone.
  Platform::Faults::Reset();
  host.bridge->UnmountDiskMapping({SerializeSoapText(*nameless)}, "", fault, result);
  EXPECT_TRUE(Is<Quelo::Fault::InvalidArgument>(FaultOf(fault).Get())) << fault;
  const std::vector<std::string> calls = Platform::Faults::History("xeralib.");
  // A returned fault would not be enough: this shows that the mapping was turned down before the
  // library was asked to unmount anything.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "xeralib.UnmountDiskGroup"), 0);
  fault.clear();
  host.bridge->RemoveDiskMapping(SerializeSoapText(*nameless), "NoAction", "task-0", 1, 0, fault);
  EXPECT_TRUE(Is<Quelo::Fault::InvalidArgument>(FaultOf(fault).Get())) << fault;
  EXPECT_EQ(host.Groups(), "s1=h1," + lostCapacity + "! " + lostCache + "=h2,h3");

  // A group with a lost member matches a mapping that names it by its UUID.
  fault.clear();
  // A lost disk has no device name, so its "xera:" name takes the place of one, in this call as in
  // a mapping.
  host.bridge->RemoveDisk(lostCapacity, "NoAction", "task-1", 1, 0, fault);
  EXPECT_EQ(fault, "");
  EXPECT_EQ(host.Groups(), "s1=h1! " + lostCache + "=h2,h3");

  host.bridge->RemoveDiskMapping(host.MappingText(lostCache, {"h2", "h3"}), "NoAction", "task-2", 1, 0,
                                 fault);
  EXPECT_EQ(fault, "");
  EXPECT_EQ(host.Groups(), "s1=h1!");
}

TEST(BridgeDisksTest, AutoMountMountsWhatTheLibraryFindsUnmounted) {
  const std::string state =
      R"({"autoClaim": true, "groups": [
    {"cache": )" +
      Member("s1", 1, true) + R"(, "capacity": [)" + Member("h1", 2) +
      R"(], "formatVersion": 15, "allFlash": false, "mounted": false, "keepUnmounted": false}]})";
  BridgeHost host(kHost, state);
  ASSERT_EQ(host.Groups(), "s1=h1!");
  EXPECT_EQ(StorageInfo(*host.bridge)->autoClaimStorage, true);
  // Whether a disk query reads the library, which it does only when the cache is invalid.
  const auto queryReadsLibrary = [&]() {
    // Comparing the call count before and after tells a cached answer from a fresh read without
    // resetting the shared counters.
    const uint64_t before = Platform::Faults::Calls("xeralib.QueryDisks");
    std::string fault;
    std::string result;
    host.bridge->QueryDisksForXera({}, nullptr, fault, result);
    return Platform::Faults::Calls("xeralib.QueryDisks") != before;
  };
  const Testing::LogCapture log;
  // This query fills the cache, so without the mount that follows the next one would be answered
  // from it. That next query fills it again, which is why the second AutoMountDiskGroups can show
  // that it leaves a valid cache alone.
  EXPECT_TRUE(queryReadsLibrary());
  EXPECT_TRUE(host.bridge->AutoMountDiskGroups());
  EXPECT_EQ(host.Groups(), "s1=h1");
  EXPECT_TRUE(queryReadsLibrary()) << "mounting leaves the cache invalid";
  EXPECT_FALSE(host.bridge->AutoMountDiskGroups());
  EXPECT_FALSE(queryReadsLibrary()) << "nothing mounted, and the cache stays valid";
  EXPECT_EQ(log.Count("Running auto-mount logic"), 1U);
}

TEST(BridgeDisksTest, StorageInformationMarksOffCapacityDisksInTheCallersArray) {
  BridgeHost host;
  std::string fault;
  std::string result;
  host.bridge->AddDisks(host.DiskTexts({"s1", "h1"}), "task-1", fault, result);
  host.library->UnmountDiskGroup("s1", true);

  Lindrel::Ref<DiskArray> disks;
  // The test keeps this array and reads its disks after the call, which is how it sees what the
  // bridge changed in place: h1 turns to "off", while s1 stays "ok" because the bridge marks a
  // copy of the cache disk.
  GetDisksFromPlend(disks);
  std::string text;
  // Starts as true so that the check below proves the bridge sets it. The test without disks
  // starts from false for the same reason.
  bool reschedule = true;
  host.bridge->GetStorageInfo(disks, text, reschedule);
  EXPECT_FALSE(reschedule);
  EXPECT_EQ(OperationalState(*FindDiskByName(disks.Get(), "h1")), "off");
  EXPECT_EQ(OperationalState(*FindDiskByName(disks.Get(), "s1")), "ok") << "the cache disk's copy only";
}

TEST(BridgeDisksTest, AHostAgentWithoutDisksGivesNoMappingsAndAsksAgain) {
  BridgeHost host;
  std::string fault;
  std::string result;
  host.bridge->AddDisks(host.DiskTexts({"s1", "h1", "s2", "h2"}), "task-1", fault, result);
  ASSERT_EQ(host.Groups(), "s1=h1 s2=h2");

  const Testing::LogCapture log;
  auto none = Lindrel::MakeRef<DiskArray>();
  std::string text;
  bool reschedule = false;
  host.bridge->GetStorageInfo(none, text, reschedule);
  EXPECT_TRUE(reschedule);
  const auto info =
      Lindrel::NarrowToType<Kiv::Xera::Host::ConfigInfo::StorageInfo>(Quelo::DeserializeObjectFromSoap(text));
  EXPECT_EQ(info->GetDiskMapping()->GetSize(), 0U);
  // Two groups are in place and neither can be matched to a disk in the empty array; two messages
  // are expected for them.
  EXPECT_EQ(log.Count("Rescheduling XERA cache refresh."), 2U);
}

TEST(BridgeDisksTest, ASecondOperationTimesOutBehindABlockedFormatWhileQueriesAnswer) {
  BridgeHost host;
  std::string fault;
  std::string result;
  host.bridge->AddDisks(host.DiskTexts({"s1", "h1"}), "task-1", fault, result);
  ASSERT_EQ(host.Groups(), "s1=h1");

  // Holds the format inside the library, and with it the operation lock that the other operations
  // then wait for.
  Platform::Faults::Block("xeralib.InitializeDiskGroup");
  std::string blockedFault;
  std::string blockedResult;
  // The texts are made before the thread starts, and both this thread and the later claimer read
  // them by reference, so they must not change until both are joined.
  const std::vector<std::string> texts = host.DiskTexts({"s2", "h2"});
  std::thread format([&]() { host.bridge->AddDisks(texts, "task-2", blockedFault, blockedResult); });
  // Wait until the format has reached the blocked call. Otherwise the removal could take the lock
  // first and succeed instead of timing out.
  ASSERT_TRUE(Testing::Eventually([] { return Platform::Faults::Fired() == 1; }));

  std::thread remover([&]() {
    std::string removeFault;
    // RemoveDisk lets the timeout out as an exception, and so does AutoMountDiskGroups, whereas
    // UnmountDiskMapping and AddDisks below return it as fault text. Callers have to handle both
    // forms.
    EXPECT_THROW(host.bridge->RemoveDisk("h1", "NoAction", "task-3", 1, 0, removeFault),
                 Kiv::Fault::Timedout::Exception);
  });
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(240)));
  remover.join();

  std::thread unmounter([&]() {
    std::string unmountFault;
    std::string unmountResult;
    host.bridge->UnmountDiskMapping({host.MappingText("s1", {"h1"})}, "", unmountFault, unmountResult);
    EXPECT_TRUE(Is<Kiv::Fault::Timedout>(FaultOf(unmountFault).Get())) << unmountFault;
  });
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(240)));
  unmounter.join();

  std::thread claimer([&]() {
    std::string claimFault;
    std::string claimResult;
    host.bridge->AddDisks(texts, "task-4", claimFault, claimResult);
    EXPECT_TRUE(Is<Kiv::Fault::Timedout>(FaultOf(claimFault).Get())) << claimFault;
    EXPECT_EQ(claimResult, "");
    EXPECT_THROW(host.bridge->AutoMountDiskGroups(), Kiv::Fault::Timedout::Exception);
  });
  // The claimer waits for the lock twice, first in AddDisks and then in AutoMountDiskGroups, so
  // time has to be advanced twice before it can be joined.
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(240)));
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(240)));
  claimer.join();
  // One mapping, not two: the group of s2 and h2 is still being formatted, and the query answers
  // without waiting for the operation lock.
  EXPECT_EQ(StorageInfo(*host.bridge)->GetDiskMapping()->GetSize(), 1U) << "queries answer meanwhile";

  Platform::Faults::Release();
  // Join before reading blockedFault, which the format thread writes.
  format.join();
  EXPECT_EQ(blockedFault, "");
  EXPECT_TRUE(host.bridge->LockIsFree());
  EXPECT_EQ(host.Groups(), "s1=h1 s2=h2");
}

// Fails the nth library call of `operation` for n = 1, 2, ... until no call fails. After each run the
// operation lock is free and `check` judges the outcome by the failed call; an operation that did not reach
// `expected` reaches it when retried with nothing failing. `restore` puts the host back before the next run.
void FailEachLibraryCall(
    BridgeHost& host, const std::function<std::string()>& operation,
    const std::function<void(uint64_t nth, const std::string& failedCall, const std::string& fault)>& check,
    const std::string& expected, const std::function<void()>& restore) {
  // `restore` must bring the host back to exactly this text, or the next run would start from a
  // different host and its call numbers would mean something else.
  const std::string before = host.Groups();
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("failing library call " + std::to_string(nth));
    Platform::Faults::Reset();
    Platform::Faults::Fail("xeralib.", nth);
    const std::string fault = operation();
    const bool fired = Platform::Faults::Fired() != 0;
    // Copy the history and the fired count before the reset below, so that they describe the
    // operation alone and not the checks that follow.
    const std::vector<std::string> calls = Platform::Faults::History("xeralib.");
    Platform::Faults::Reset();
    // The operation made fewer than `nth` library calls, so nothing failed and this was a clean
    // run. It must reach the expected state, and it ends the loop.
    if (!fired) {
      EXPECT_EQ(fault, "");
      EXPECT_EQ(host.Groups(), expected);
      restore();
      break;
    }
    // `nth` counts from 1 and the history from 0: with nth = 3 the failed call is calls[2].
    const std::string failed = calls.at(nth - 1);
    check(nth, failed, fault);
    EXPECT_TRUE(host.bridge->LockIsFree());
    // An operation that changes nothing has the same text before and after, so a query ends here
    // on each run and is never retried.
    if (host.Groups() == expected) {
      // A failure that the operation tolerates, or one of a query.
      restore();
      ASSERT_EQ(host.Groups(), before);
      continue;
    }

    // The retry starts from whatever the failed run left behind, so it also shows that a half-done
    // operation does not block the next attempt.
    Platform::Faults::Reset();
    EXPECT_EQ(operation(), "") << "retrying after " << failed;
    EXPECT_EQ(host.Groups(), expected) << "retrying after " << failed;
    restore();
    ASSERT_EQ(host.Groups(), before);
  }
}

TEST(BridgeDisksTest, EveryFailingLibraryCallOfARemovalOrUnmountIsReportedAndRetried) {
  BridgeHost host;
  std::string fault;
  std::string result;
  host.bridge->AddDisks(host.DiskTexts({"s2", "h1", "h2", "h3"}), "task-1", fault, result);
  ASSERT_EQ(host.Groups(), "s2=h1,h2,h3");
  // Serves as `restore` in several ways: {"h3"} puts a removed disk back into its group, {"s2"}
  // restamps an unmounted group, and the full list builds the group again. It uses the bridge, so
  // it must run with no failure planned.
  const auto readd = [&](const std::vector<std::string>& names) {
    std::string addFault;
    std::string addResult;
    host.bridge->AddDisks(host.DiskTexts(names), "task-r", addFault, addResult);
    ASSERT_EQ(addFault, "");
  };
  // Failing the cache refresh changes nothing; failing the library's own work is the operation's fault.
  const auto faultUnlessRefresh = [](uint64_t /*nth*/, const std::string& failed, const std::string& text) {
    // QueryDisks is the call that refreshes the bridge's cache after the change. The removal or
    // unmount itself is done by then, so its failure must not be reported as the operation's.
    if (failed == "xeralib.QueryDisks") {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text, "") << failed;
    }
  };

  FailEachLibraryCall(
      host,
      [&]() {
        std::string text;
        host.bridge->RemoveDisk("h3", "NoAction", "task-2", 1, 0, text);
        return text;
      },
      [&](uint64_t nth, const std::string& failed, const std::string& text) {
        faultUnlessRefresh(nth, failed, text);
        if (failed == "xeralib.RemoveDisk") {
          const auto converted = FaultOf(text);
          ASSERT_TRUE(Is<Quelo::Fault::SystemError>(converted.Get()));
          // The library's own exception text must reach the caller as the reason, not be replaced
          // by a general message.
          EXPECT_EQ(static_cast<Quelo::Fault::SystemError*>(converted.Get())->reason,
                    "Injected failure of xeralib.RemoveDisk");
        }
      },
      "s2=h1,h2", [&]() { readd({"h3"}); });

  FailEachLibraryCall(
      host,
      [&]() {
        std::string text;
        host.bridge->RemoveDiskMapping(host.MappingText("s2", {"h1", "h2", "h3"}), "NoAction", "task-3", 1, 0,
                                       text);
        return text;
      },
      [&](uint64_t nth, const std::string& failed, const std::string& text) {
        faultUnlessRefresh(nth, failed, text);
        // Without the list of groups the mapping cannot be matched, so the caller gets the same
        // fault as for a mapping that does not exist, and nothing is removed.
        if (failed == "xeralib.QueryDiskGroups") {
          EXPECT_TRUE(Is<Quelo::Fault::InvalidArgument>(FaultOf(text).Get()))
              << "a mapping that cannot be checked";
        }
      },
      "",
      [&]() {
        readd({"s2", "h1", "h2", "h3"});
      });

  FailEachLibraryCall(
      host,
      [&]() {
        std::string text;
        std::string results;
        host.bridge->UnmountDiskMappingEx({host.MappingText("s2", {"h1", "h2", "h3"})}, "NoAction", "task-4",
                                          text, results);
        // The mapping is listed even when it failed, and its mark must agree with the fault text:
        // a fault without "!" or a "!" without a fault fails this check.
        EXPECT_EQ(Results(results), text.empty() ? "s2:h1,h2,h3" : "s2:h1,h2,h3!");
        return text;
      },
      faultUnlessRefresh, "s2=h1,h2,h3!", [&]() { readd({"s2"}); });

  FailEachLibraryCall(
      host,
      [&]() {
        std::string text;
        std::string results;
        host.bridge->UnmountDiskMapping({host.MappingText("s2", {"h3", "h2", "h1"})}, "", text, results);
        EXPECT_EQ(Results(results), text.empty() ? "s2:h3,h2,h1" : "s2:h3,h2,h1!");
        return text;
      },
      faultUnlessRefresh, "s2=h1,h2,h3!", [&]() { readd({"s2"}); });

  FailEachLibraryCall(
      host,
      [&]() {
        // Storage information has no fault text to return, so the number of mappings is turned
        // into one: "" for the one expected group, "no mappings" otherwise. That lets a query run
        // under the same loop as the operations.
        Lindrel::Ref<DiskArray> disks;
        std::string text;
        bool reschedule = false;
        host.bridge->GetStorageInfo(disks, text, reschedule);
        const auto info = Lindrel::NarrowToType<Kiv::Xera::Host::ConfigInfo::StorageInfo>(
            Quelo::DeserializeObjectFromSoap(text));
        // Only a failure to read the groups leaves them out.
        return info->GetDiskMapping()->GetSize() == 1U ? std::string() : std::string("no mappings");
      },
      [](uint64_t /*nth*/, const std::string& failed, const std::string& text) {
        // These three calls are needed to list the groups. A failure of another library call must
        // still leave the mapping in the answer.
        const bool readsGroups = failed == "xeralib.Refresh" || failed == "xeralib.IsAutoClaimEnabled" ||
                                 failed == "xeralib.QueryDiskGroups";
        EXPECT_EQ(text, readsGroups ? "no mappings" : "") << failed;
      },
      "s2=h1,h2,h3", []() {});
}

TEST(BridgeDisksTest, EveryFailingLibraryCallOfAClaimOrMountIsReportedAndRetried) {
  BridgeHost host;
  const auto removeAll = [&]() {
    // Drop any planned failure first so that it cannot hit the cleanup. The groups are removed
    // through the library and not the bridge, so restoring does not rely on the code under test.
    Platform::Faults::Reset();
    for (const XeraDiskGroupEntry& group : host.library->QueryDiskGroups(false)) {
      host.library->RemoveDiskGroup(group.cacheDiskName, "NoAction", {});
    }
  };
  // A claim fails only where the library fails to format a mapping; the cache refresh comes first.
  const auto claimed = [](bool refreshFindsNothing) {
    // The flag is captured by value, because the returned function is called after the outer one
    // has ended.
    return [refreshFindsNothing](uint64_t nth, const std::string& failed, const std::string& text) {
      // The first call reads which disks are eligible, so when it fails the bridge sees none. A
      // claim by name then answers InsufficientDisks, while an automatic claim ends quietly, and
      // the flag selects between the two.
      if (nth == 1) {
        ASSERT_EQ(failed, "xeralib.QueryDisks");
        if (refreshFindsNothing) {
          EXPECT_TRUE(Is<Kiv::Fault::InsufficientDisks>(FaultOf(text).Get())) << text;
        } else {
          EXPECT_EQ(text, "") << "no eligible disk, no fault";
        }
      } else if (failed == "xeralib.InitializeDiskGroup") {
        EXPECT_TRUE(Is<Quelo::Fault::SystemError>(FaultOf(text).Get())) << text;
      } else {
        EXPECT_EQ(text, "") << failed;
      }
    };
  };
  FailEachLibraryCall(
      host, [&]() { return host.ClaimAll(); }, claimed(true), "s1=c1 s2=h1,h2,h3", removeAll);

  FailEachLibraryCall(
      host,
      [&]() {
        std::string text;
        std::string results;
        host.bridge->AutoClaimDisks("task-2", text, results);
        return text;
      },
      claimed(false), "s1=c1 s2=h1,h2,h3", removeAll);

  std::string fault;
  std::string result;
  host.bridge->AddDisks(host.DiskTexts({"s1", "h1"}), "task-3", fault, result);
  // The group is unmounted behind the bridge, which leaves AutoMountDiskGroups something to mount.
  // `restore` does the same again after each run that mounted it.
  host.library->UnmountDiskGroup("s1", false);
  // AutoMountDiskGroups answers with a bool, so true becomes "", the text that the loop takes for
  // success.
  FailEachLibraryCall(
      host, [&]() { return std::string(host.bridge->AutoMountDiskGroups() ? "" : "nothing mounted"); },
      [](uint64_t /*nth*/, const std::string& failed, const std::string& text) {
        // Each failing call, whichever it is, must make the bridge answer that it mounted nothing;
        // no failure is tolerated here as the cache refresh is after a removal.
        EXPECT_EQ(text, "nothing mounted") << failed;
      },
      "s1=h1", [&]() { host.library->UnmountDiskGroup("s1", false); });
}

}  // namespace
}  // namespace Xerasvc
