// The mapping computation of the claims over a host made of tables: the library's disk cache and groups and
// the host agent's disks. Each case gives the disks of the host, its groups and the disks named, and reads
// the mappings back as "cache:capacity,capacity" in the order of the plan.

#include "disk_mapping_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/base_types.h"
#include "testing/support.h"
#include "xera/storage_host_types.h"
#include "xeralib/exceptions.h"

namespace Xerasvc {
namespace {

using Trunctl::Xera::DiskState;
using Trunctl::Xera::IneligibleReason;

// Empty parts are dropped, so an empty text gives an empty list and a case can leave a field
// blank.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) {
    if (!part.empty()) {
      parts.push_back(part);
    }
  }
  return parts;
}

// A UUID of its own for each disk name.
std::string LostUuid(const std::string& name) {
  // The same name gives the same UUID throughout a run, which lets a cache entry, a group member
  // and a row of the case table refer to one disk without sharing state.
  return Testing::Uuid(std::hash<std::string>()(name) % 100000).ToString();
}

// A host of tables. Disks are "name:kind" with the kinds S eligible flash, C eligible capacity flash,
// H eligible hard disk, A eligible flash that the host agent reports as a hard disk, P hard disk with
// partitions, O flash whose device is off (its group is unmounted), L a lost hard disk. Groups are
// "cache=capacity,capacity" with "+af" for all-flash and "+skip"; their disks are in use unless listed.
class TableHost {
 public:
  // Listed disks are added before the groups are read, because a group only creates the disks that
  // are not yet known. That is how a case can give a group's cache disk a kind of its own, such as
  // o1:O together with o1=m1,m2.
  TableHost(const std::string& disks, const std::vector<std::string>& groups) {
    for (const std::string& disk : Split(disks, ' ')) {
      const size_t colon = disk.find(':');
      AddDisk(disk.substr(0, colon), disk.at(colon + 1));
    }
    for (const std::string& text : groups) {
      // For example, "g3=c1+af" splits into "g3=c1" and "af". The first part also runs through the
      // flag loop, where it matches neither flag.
      std::vector<std::string> flags = Split(text, '+');
      const std::string members = flags.front();
      XeraDiskGroupEntry group;
      group.cacheDiskName = members.substr(0, members.find('='));
      group.cacheDiskUuid = LostUuid(group.cacheDiskName);
      for (const std::string& flag : flags) {
        group.allFlash = group.allFlash || flag == "af";
        group.skip = group.skip || flag == "skip";
      }
      if (!Known(group.cacheDiskName)) {
        AddDisk(group.cacheDiskName, 'U');
        // Kind U leaves the flash flag unset, so it is set afterwards on both sides. The disk just
        // added is the last one in both lists, as U always gets an agent record too.
        cache_.back().isSsd = true;
        agent_->Get(agent_->GetSize() - 1)->ssd = true;
      }
      for (const std::string& name : Split(members.substr(members.find('=') + 1), ',')) {
        if (!Known(name)) {
          AddDisk(name, 'U');
        }
        // A lost member is written as "xera:" and its UUID; the five characters of the prefix are
        // cut off and the member's name is left empty. The disk itself should be listed with kind
        // L, or it would have been added above as an ordinary disk in use.
        const bool lost = name.rfind("xera:", 0) == 0;
        group.capacityDisks.push_back({lost ? "" : name, lost ? name.substr(5) : LostUuid(name)});
      }
      groups_.push_back(group);
    }
  }

  // The functions capture this host by pointer, so it must outlive any planner built on them.
  // Failure switches changed after this call still take effect, since they are read at each query.
  MappingSources Sources() {
    MappingSources sources;
    sources.diskGroups = [this]() {
      // Counted before the failure switch is looked at, so a failed query counts as well.
      ++groupQueries;
      if (failGroups) {
        throw Trunctl::Lib::Xera::XeraCtlException("no groups today");
      }
      return groups_;
    };
    sources.agentDisks = [this]() {
      ++agentQueries;
      if (failAgentOnce) {
        // Reset before the throw, so exactly one query fails and the next one succeeds. This lets
        // a case break the all-flash pass while the hybrid pass still gets its disks.
        failAgentOnce = false;
        auto fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
        fault->reason = "agent away";
        fault->Throw();
      }
      return agent_;
    };
    sources.cacheEntries = [this](const std::vector<std::string>& names, const DiskQueryFilter& filter) {
      EXPECT_FALSE(names.empty()) << "an empty list of names would select every disk";
      std::vector<XeraDiskEntry> out;
      // Selection goes through LimitQueryDisksForXera instead of a copy of its rules here, so the
      // cases exercise the same filter function.
      LimitQueryDisksForXera(*logger, names, filter, cache_, out);
      return out;
    };
    return sources;
  }

  // The named disks as the caller hands them in: the host agent's records.
  Lindrel::Ref<DiskArray> Given(const std::string& names) const {
    auto given = Lindrel::MakeRef<DiskArray>();
    for (const std::string& name : Split(names, ' ')) {
      // Reads the agent table directly rather than through the sources, so preparing the input
      // neither counts as a query nor uses up the single failure. A name given twice yields the
      // same record twice.
      Kiv::Host::ScsiDisk* disk = FindDiskByName(agent_.Get(), name);
      if (disk == nullptr) {
        // A lost disk has no agent record, so a stand-alone one is made from the UUID after the
        // five-character prefix. Any unlisted name must therefore have that prefix.
        auto lost = MakeAbsentDisk(name.substr(5), false);
        given->Append(lost.Get());
      } else {
        given->Append(disk);
      }
    }
    return given;
  }

  const Lindrel::Ref<Lindrel::Service::Logger> logger =
      Lindrel::MakeRef<Lindrel::Service::Logger>("XeraPluginMgr");
  int groupQueries = 0;
  int agentQueries = 0;
  bool failGroups = false;
  bool failAgentOnce = false;

 private:
  bool Known(const std::string& name) const {
    for (const XeraDiskEntry& entry : cache_) {
      if (entry.name == name) {
        return true;
      }
    }
    return false;
  }

  void AddDisk(const std::string& name, char kind) {
    XeraDiskEntry entry;
    entry.name = name;
    // This is the cache's view. Kind A is flash here but not in the agent record below, which
    // produces the disagreement that the all-flash pass has to handle.
    entry.isSsd = kind == 'S' || kind == 'C' || kind == 'O' || kind == 'A';
    entry.capacityFlash = kind == 'C';
    entry.state = DiskState::kEligible;
    switch (kind) {
      case 'P':
        entry.state = DiskState::kIneligible;
        entry.reason = IneligibleReason::kHasPartitions;
        break;
      case 'O':
        entry.state = DiskState::kIneligible;
        entry.reason = IneligibleReason::kDeviceOff;
        entry.xeraUuid = LostUuid(name);
        break;
      case 'U':
        entry.state = DiskState::kInUse;
        entry.xeraUuid = LostUuid(name);
        break;
      case 'L':
        // The entry takes the same "xera:" form that the groups and the given names use, so
        // lookups by name find it.
        entry.name = "xera:" + LostUuid(name);
        entry.state = DiskState::kInUse;
        entry.absent = true;
        entry.xeraUuid = LostUuid(name);
        break;
      // Kinds S, C, H and A keep the eligible state set above.
      default:
        break;
    }
    cache_.push_back(entry);
    // The cache entry is stored already: a lost disk is known to the library but not to the host
    // agent.
    if (kind == 'L') {
      return;
    }
    auto disk = Lindrel::MakeRef<Kiv::Host::ScsiDisk>();
    disk->deviceName = "/dev/" + name;
    disk->canonicalName = name;
    disk->displayName = name;
    disk->ssd = entry.isSsd && kind != 'A';
    agent_->Append(disk.Get());
  }

  // Order matters in this table: listed disks come first, then those that groups add, and the
  // hybrid cases expect disks in this order however they were named.
  std::vector<XeraDiskEntry> cache_;
  std::vector<XeraDiskGroupEntry> groups_;
  Lindrel::Ref<DiskArray> agent_ = Lindrel::MakeRef<DiskArray>();
};

// Two mappings read as "s2:h1,h2 s1:c1". Neither mappings nor capacity disks are sorted, so a
// comparison also checks the order of the plan.
std::string Describe(const DiskMappingArray& mappings) {
  std::string text;
  for (size_t index = 0; index < mappings.GetSize(); ++index) {
    const Kiv::Xera::Host::DiskMapping& mapping = *mappings[index];
    text += (index == 0 ? "" : " ") + CanonicalNameOf(*mapping.ssd) + ":";
    for (size_t disk = 0; disk < mapping.nonSsd->GetSize(); ++disk) {
      text += (disk == 0 ? "" : ",") + CanonicalNameOf(*(*mapping.nonSsd)[disk]);
    }
  }
  return text;
}

// "allFlashExceed", "hybridExceed", "DuplicateDisks(name)" or "" for none.
std::string DescribeFault(const Quelo::MethodFault* fault) {
  if (fault == nullptr) {
    return "";
  }
  // Checked first because a duplicate is identified by its device. Other faults are told apart by
  // message key, so they must carry at least one message.
  if (const auto* duplicate = dynamic_cast<const Kiv::Fault::DuplicateDisks*>(fault)) {
    return "DuplicateDisks(" + duplicate->device.value_or("") + ")";
  }
  const std::string key = (*fault->faultMessage)[0]->key;
  // Keeps the last segment: "kiv.plend.xeraDiskOperation.hybridExceed" becomes "hybridExceed". A
  // key without a dot would come back whole, as the position wraps round to zero.
  return key.substr(key.rfind('.') + 1);
}

// The disks, given names and mappings are separated by spaces. The last two fields hold what
// Describe and DescribeFault return, with an empty text for no mapping or no fault.
struct AddCase {
  std::string what;
  std::string disks;
  std::vector<std::string> groups;
  std::string given;
  std::string mappings;
  std::string fault;
};

// GoogleTest finds this overload by the argument's type and prints the description for a failing
// row instead of raw bytes.
void PrintTo(const AddCase& row, std::ostream* out) { *out << row.what; }

class AddDisksPlanTest : public testing::TestWithParam<AddCase> {};

TEST_P(AddDisksPlanTest, GivesTheMappingsAndFault) {
  const AddCase& row = GetParam();
  TableHost host(row.disks, row.groups);
  DiskMappingPlanner planner(*host.logger, host.Sources());
  std::string mappings;
  std::string fault;
  try {
    const ClaimPlan plan = planner.PlanAddDisks(*host.Given(row.given));
    mappings = Describe(*plan.mappings);
    fault = DescribeFault(plan.exceededFault.Get());
  } catch (const Quelo::MethodFault::Exception& thrown) {
    // A limit fault is returned in the plan and a duplicate is thrown; both end up in the same
    // text. After a throw the mappings stay empty, so such rows expect none.
    fault = DescribeFault(thrown.GetFault());
  }
  EXPECT_EQ(mappings, row.mappings);
  EXPECT_EQ(fault, row.fault);
}

// Sizes 3, 2, 2 and 3, one group below the limit. Three hard disks give g2:h1 and g3:h2,h3: after
// h1 and h2 all groups hold three, and g3 still stands first for h3.
const std::vector<std::string> kFourHybridGroups = {"g1=x1,x2,x3", "g2=y1,y2", "g3=z1,z2", "g4=w1,w2,w3"};
// Each group refuses a hybrid disk for one of three reasons: g1, g4 and g5 hold seven disks, g2 is
// skipped and g3 is all-flash. Together they also use up the group limit.
const std::vector<std::string> kFiveFullGroups = {"g1=a1,a2,a3,a4,a5,a6,a7", "g2=b1+skip", "g3=c1+af",
                                                  "g4=d1,d2,d3,d4,d5,d6,d7", "g5=e1,e2,e3,e4,e5,e6,e7"};

// The row where the hybrid pass counts the new group runs thus: with four groups, the all-flash
// pass admits a at 4 and turns b away at 5, giving a:c. The hybrid pass starts from 4 + 1 = 5, so
// b is turned away again and h1 extends g2. Tests are named by row index, so inserting a row
// renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, AddDisksPlanTest,
    testing::Values(
        AddCase{"hybrid: one flash disk heads the hard disks, which are selected in the cache's order",
                "s1:S h1:H h2:H h3:H",
                {},
                "s1 h3 h1 h2",
                "s1:h1,h2,h3",
                ""},
        AddCase{"hybrid: the least loaded cache disk, the first among equals",
                "x:S y:S 1:H 2:H 3:H 4:H 5:H 6:H 7:H 8:H 9:H",
                {},
                "x y 1 2 3 4 5 6 7 8 9",
                "x:1,4,5,8,9 y:2,3,6,7",
                ""},
        AddCase{"hybrid: three cache disks",
                "x:S y:S z:S 1:H 2:H 3:H 4:H 5:H",
                {},
                "x y z 1 2 3 4 5",
                "x:1 y:2,5 z:3,4",
                ""},
        AddCase{"limit: seven capacity disks a cache disk, the rest left without a fault",
                "s:S 1:H 2:H 3:H 4:H 5:H 6:H 7:H 8:H",
                {},
                "s 1 2 3 4 5 6 7 8",
                "s:1,2,3,4,5,6,7",
                ""},
        AddCase{
            "hard disks only and no group: nothing to make and no limit", "h1:H h2:H", {}, "h1 h2", "", ""},
        AddCase{"flash disks only: no capacity disk, no mapping", "s1:S s2:S", {}, "s1 s2", "", ""},
        AddCase{"nothing given", "s1:S h1:H", {}, "", "", ""},
        AddCase{"ineligible disks are left out", "s1:S h1:H p1:P h2:H", {}, "s1 h1 p1 h2", "s1:h1,h2", ""},
        AddCase{"extending: hard disks join the existing hybrid groups with the fewest disks",
                "h1:H h2:H h3:H", kFourHybridGroups, "h1 h2 h3", "g2:h1 g3:h2,h3", ""},
        AddCase{"limit: a fifth group may be made", "s:S h1:H", kFourHybridGroups, "s h1", "s:h1", ""},
        AddCase{"limit: a sixth group is turned away and the hard disks extend groups",
                "s:S h1:H h2:H",
                {"g1=x1", "g2=y1,y2", "g3=z1", "g4=w1,w2", "g5=v1,v2,v3"},
                "s h1 h2",
                "g1:h1 g3:h2",
                ""},
        AddCase{"limit: five full, skipped or all-flash groups take nothing", "s:S h1:H h2:H",
                kFiveFullGroups, "s h1 h2", "", "hybridExceed"},
        AddCase{"all-flash: a cache flash disk and a capacity-flash disk", "s:S c:C", {}, "s c", "s:c", ""},
        AddCase{"mixed: all-flash first, a flash disk that it leaves heads the hard disks",
                "s1:S s2:S c1:C h1:H h2:H",
                {},
                "s1 s2 c1 h1 h2",
                "s2:h1,h2 s1:c1",
                ""},
        AddCase{"all-flash: flash that the host agent calls a hard disk is a capacity disk there only",
                "s1:S s2:S a:A h1:H",
                {},
                "s1 s2 a h1",
                "s2:h1 s1:a",
                ""},
        AddCase{"all-flash: capacity flash extends an all-flash group and never a hybrid one",
                "c1:C c2:C",
                {"g1=x1", "f1=y1+af"},
                "c1 c2",
                "f1:c1,c2",
                ""},
        AddCase{"limit: no room for an all-flash group",
                "s:S c:C",
                {"g1=a1,a2,a3,a4,a5,a6,a7", "g2=b1", "g3=c1,c2", "g4=d1", "g5=e1"},
                "s c",
                "",
                "allFlashExceed"},
        AddCase{"limit: the hybrid pass counts the all-flash pass's new group", "a:S c:C b:S h1:H",
                kFourHybridGroups, "a c b h1", "g2:h1 a:c", ""},
        AddCase{"duplicates: a hard disk named twice",
                "s:S h1:H h2:H",
                {},
                "s h1 h2 h1",
                "",
                "DuplicateDisks(h1)"},
        AddCase{"duplicates: a capacity-flash disk twice goes to all-flash and is no duplicate",
                "s:S c:C",
                {},
                "s c c",
                "s:c",
                ""},
        AddCase{"lost disks: a lost disk is in use and never claimed",
                "s:S h1:H l1:L",
                {"g1=h9,xera:" + LostUuid("l1")},
                "s h1 xera:" + LostUuid("l1"),
                "s:h1",
                ""},
        AddCase{"restamps: a flash disk whose device is off brings its group back",
                "o1:O h1:H",
                {"o1=m1,m2"},
                "o1",
                "o1:m1,m2",
                ""},
        AddCase{"restamps: beside a new group", "o1:O s:S h1:H", {"o1=m1"}, "o1 s h1", "s:h1 o1:m1", ""}),
    [](const testing::TestParamInfo<AddCase>& info) { return "Row" + std::to_string(info.index); });

TEST(DiskMappingPlanTest, AFailedAllFlashPassLeavesCapacityFlashOutOfHybridGroups) {
  TableHost host("s:S c:C h1:H", {});
  host.failAgentOnce = true;
  DiskMappingPlanner planner(*host.logger, host.Sources());
  // The first agent query belongs to the all-flash pass and fails after c was recorded as used.
  // The second succeeds for s and h1, so c is missing from the result although s had room for it.
  const ClaimPlan plan = planner.PlanAddDisks(*host.Given("s c h1"));
  EXPECT_EQ(Describe(*plan.mappings), "s:h1");
  EXPECT_EQ(plan.exceededFault, nullptr);
}

TEST(DiskMappingPlanTest, ALibraryThatCannotListGroupsCountsAsNone) {
  TableHost host("s:S h1:H", {"g1=x1", "g2=y1", "g3=z1", "g4=w1", "g5=v1"});
  host.failGroups = true;
  DiskMappingPlanner planner(*host.logger, host.Sources());
  const ClaimPlan plan = planner.PlanAddDisks(*host.Given("s h1"));
  // All five places are taken, yet the unreadable list counts as zero groups and s may head a new
  // one.
  EXPECT_EQ(Describe(*plan.mappings), "s:h1");
}

TEST(DiskMappingPlanTest, AHostAgentWithoutDisksDropsTheGroupsToExtend) {
  TableHost host("h1:H", {"g1=x1"});
  DiskMappingPlanner planner(*host.logger, host.Sources());
  const auto disks = planner.DisksOfEntries({});
  EXPECT_EQ(disks->GetSize(), 0U);
  // An empty entry list must return before the agent is asked.
  EXPECT_EQ(host.agentQueries, 0);

  // The hybrid pass finds no cache disk, so it asks the agent for the groups' cache disks, which fails.
  const Lindrel::Ref<DiskArray> given = host.Given("h1");
  host.failAgentOnce = true;
  const MappingPlan plan = planner.ComputeDiskMappings(*given, false, 0);
  EXPECT_EQ(plan.mappings->GetSize(), 0U);
  // The hard disk is left over, but with no flash disk turned away and no full candidate there is
  // no limit to report.
  EXPECT_FALSE(plan.exceeded);
}

// There are no fields for given disks or a fault: the automatic claim takes the whole host and
// returns mappings only.
struct AutoCase {
  const char* what;
  const char* disks;
  std::vector<std::string> groups;
  const char* mappings;
};

void PrintTo(const AutoCase& row, std::ostream* out) { *out << row.what; }

class AutoClaimPlanTest : public testing::TestWithParam<AutoCase> {};

TEST_P(AutoClaimPlanTest, ClaimsWhatFits) {
  const AutoCase& row = GetParam();
  TableHost host(row.disks, row.groups);
  DiskMappingPlanner planner(*host.logger, host.Sources());
  // This selection tests the reason as well as the state, unlike the planner's own filter, which
  // sets the state alone.
  DiskQueryFilter filter;
  filter.useState = true;
  filter.state = 1;
  filter.useReason = true;
  filter.reason = 0;
  // Every disk of the host, as the claim selects them.
  const auto sources = host.Sources();
  const Lindrel::Ref<DiskArray> agent = sources.agentDisks();
  // Names come from the agent's list, so a lost disk, which has no record there, is not offered.
  std::vector<std::string> names;
  for (size_t index = 0; index < agent->GetSize(); ++index) {
    names.push_back(CanonicalNameOf(*(*agent)[index]));
  }
  // PlanAutoClaim does not filter hard disks by eligibility itself, so the selection has to happen
  // here, before the call.
  const Lindrel::Ref<DiskArray> disks = planner.DisksOfEntries(sources.cacheEntries(names, filter));
  EXPECT_EQ(Describe(*planner.PlanAutoClaim(*disks)), row.mappings);
}

// In the first row p1 is filtered out, c1 goes to s1, and s2 is left to head h1 and h2; the hybrid
// mapping is listed first. In the last row the group is marked as skipped, since otherwise h1
// would extend it and the row would not show that restamps are absent.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoClaimPlanTest,
    testing::Values(
        AutoCase{"every eligible disk", "s1:S h1:H p1:P h2:H c1:C s2:S", {}, "s2:h1,h2 s1:c1"},
        AutoCase{"what does not fit is left, with no fault", "s1:S h1:H", kFiveFullGroups, ""},
        AutoCase{"a flash disk whose device is off is not restamped", "o1:O h1:H", {"o1=m1+skip"}, ""}),
    [](const testing::TestParamInfo<AutoCase>& info) { return "Row" + std::to_string(info.index); });

}  // namespace
}  // namespace Xerasvc
