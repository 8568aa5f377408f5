/*
 * Turns a list of disks into cache-plus-capacity mappings by running one grouping routine twice.
 * The all-flash pass goes first and records the names it uses up; the disks it leaves feed the
 * hybrid pass, which is also told how many new groups were planned, because both draw on one
 * host-wide group limit. A claim of named disks adds a duplicate check, restamps of groups whose
 * cache device is off and a fault when a limit left nothing; an automatic claim does none of
 * these. The planner keeps no results between calls.
 */
#include "disk_mapping_plan.h"

#include <algorithm>
#include <set>
#include <utility>

#include "kiv/base_types.h"
#include "xera/storage_host_types.h"
#include "xeralib/exceptions.h"

namespace Xerasvc {
namespace {

using Kiv::Host::ScsiDisk;
using Kiv::Xera::Host::DiskMapping;
using Trunctl::Xera::kMaxCapacityDisks;
using Trunctl::Xera::kMaxDiskGroups;

constexpr const char kAllFlashExceedKey[] = "kiv.plend.xeraDiskOperation.allFlashExceed";
constexpr const char kHybridExceedKey[] = "kiv.plend.xeraDiskOperation.hybridExceed";

DiskQueryFilter EligibleOnly() {
  DiskQueryFilter filter;
  filter.useState = true;
  filter.state = static_cast<int32_t>(Trunctl::Xera::DiskState::kEligible);
  return filter;
}

// A disk with no flash flag counts as a hard disk, so it ends up on the capacity side.
bool IsFlash(const ScsiDisk& disk) { return disk.ssd.value_or(false); }

// The canonical names of the disks, in order, leaving out disks without one.
std::vector<std::string> NamesOf(const DiskArray& disks) {
  // Repeated names are kept, since the duplicate check in PlanAddDisks works on this list.
  std::vector<std::string> names;
  for (size_t index = 0; index < disks.GetSize(); ++index) {
    std::string name = CanonicalNameOf(*disks[index]);
    if (!name.empty()) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A cache disk with the capacity disks that it heads, existing and planned.
struct Candidate {
  Lindrel::Ref<ScsiDisk> disk;
  size_t count = 0;
  // SpreadCapacity reorders the candidates as it goes; this value lets the caller put them back in
  // listing order.
  size_t order = 0;  // When it became a candidate.
  bool existing = false;
  std::vector<Lindrel::Ref<ScsiDisk>> assigned;
};

// Lists just the newly assigned disks. For an existing group, the capacity disks that it already
// had show up in the count but not in the mapping.
Lindrel::Ref<DiskMapping> MappingOf(const Candidate& candidate) {
  auto mapping = Lindrel::MakeRef<DiskMapping>();
  mapping->ssd = candidate.disk;
  for (const Lindrel::Ref<ScsiDisk>& disk : candidate.assigned) {
    mapping->GetNonSsd()->Append(disk.Get());
  }
  return mapping;
}

// Each capacity disk goes to the cache disk with the fewest; true when all of them are full before the disks
// run out.
bool SpreadCapacity(const std::vector<Lindrel::Ref<ScsiDisk>>& capacity, std::vector<Candidate>& candidates) {
  for (const Lindrel::Ref<ScsiDisk>& disk : capacity) {
    if (candidates.empty()) {
      break;
    }
    // Each sort starts from the order that the last one left, so ties depend on history. With x
    // and y empty and disks 1 to 5: 1 goes to x, 2 to y, 3 to y again because y now stands first
    // at one each, then 4 and 5 to x. The result is x:1,4,5 and y:2,3.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& left, const Candidate& right) { return left.count < right.count; });
    Candidate& least = candidates.front();
    // The front has the lowest count, so if it is full they all are. Disks assigned before this
    // point stay assigned.
    if (least.count >= kMaxCapacityDisks) {
      return true;
    }
    least.assigned.push_back(disk);
    ++least.count;
  }
  return false;
}

}  // namespace

std::string CanonicalNameOf(const ScsiDisk& disk) { return disk.canonicalName.value_or(std::string()); }

MappingPlan DiskMappingPlanner::ComputeDiskMappings(const DiskArray& disks, bool allFlash,
                                                    size_t plannedGroups) {
  std::vector<XeraDiskGroupEntry> groups;
  try {
    groups = sources_.diskGroups();
  } catch (const Trunctl::Lib::Xera::XeraCtlException& error) {
    // The list stays empty, so the group limit below then counts planned groups and new candidates
    // only.
    logger_.Error("Error retrieving disk mappings: %1", error.GetMessage());
  }

  std::vector<Candidate> candidates;
  std::vector<Lindrel::Ref<ScsiDisk>> capacity;
  bool groupLimit = false;
  for (size_t index = 0; index < disks.GetSize(); ++index) {
    ScsiDisk* disk = disks[index];
    if (!IsFlash(*disk)) {
      capacity.emplace_back(disk);
    } else if (groups.size() + plannedGroups + candidates.size() < kMaxDiskGroups) {
      // Existing groups, groups planned by an earlier pass and candidates so far share one limit.
      // With a limit of five, four groups and none planned, the first flash disk gets in at 4 and
      // the second is turned away at 5. A candidate takes up room here even if it later receives
      // no capacity disk.
      Candidate candidate;
      candidate.disk = disk;
      candidate.order = candidates.size();
      candidates.push_back(std::move(candidate));
    } else {
      // A flash disk that finds no room is dropped from this plan; it does not turn into a
      // capacity disk.
      groupLimit = true;
    }
  }

  // Without new cache disks, capacity disks may join the existing groups of the kind asked for.
  if (candidates.empty() && !groups.empty() && !capacity.empty()) {
    Lindrel::Ref<DiskArray> agentDisks;
    try {
      agentDisks = sources_.agentDisks();
    } catch (const Quelo::Fault::SystemError::Exception& error) {
      logger_.Error("GetDisksFromPlend error %1", error.GetFault()->reason);
      // Clearing the groups also keeps the loop below from looking up names in the agent list,
      // which was never filled.
      groups.clear();
    }
    for (const XeraDiskGroupEntry& group : groups) {
      if (group.allFlash != allFlash || group.skip || group.cacheDiskName.empty()) {
        continue;
      }
      ScsiDisk* cache = FindDiskByName(agentDisks.Get(), group.cacheDiskName);
      if (cache == nullptr) {
        continue;
      }
      Candidate candidate;
      candidate.disk = cache;
      // Starting from the present size makes the balancing and the capacity limit cover old and
      // new disks together: a group of two is served before a group of three.
      candidate.count = group.capacityDisks.size();
      candidate.order = candidates.size();
      candidate.existing = true;
      candidates.push_back(std::move(candidate));
    }
  }

  const bool capacityLimit = SpreadCapacity(capacity, candidates);
  // Candidates are either all new or all existing, so their order values are distinct and a plain
  // sort is enough.
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& left, const Candidate& right) { return left.order < right.order; });
  MappingPlan plan;
  plan.mappings = Lindrel::MakeRef<DiskMappingArray>();
  for (const Candidate& candidate : candidates) {
    // A cache disk without newly assigned capacity disks yields no mapping, which leaves an unused
    // flash disk free for the next pass.
    if (!candidate.assigned.empty()) {
      plan.mappings->Append(MappingOf(candidate).Get());
      plan.newGroups += candidate.existing ? 0 : 1;
    }
  }
  // Leftovers beside at least one mapping do not count as exceeding. Nor do hard disks on a host
  // without groups: nothing can take them, but no limit was met.
  plan.exceeded = !capacity.empty() && plan.mappings->GetSize() == 0 && (groupLimit || capacityLimit);
  return plan;
}

void DiskMappingPlanner::ComputeAllFlashMappings(const DiskArray& disks, AllFlashPlan& out) {
  // Set before the first return or fault, so the plan has an array on every early return.
  out.plan.mappings = Lindrel::MakeRef<DiskMappingArray>();
  const std::vector<std::string> names = NamesOf(disks);
  if (names.empty()) {
    return;
  }
  std::vector<XeraDiskEntry> entries = sources_.cacheEntries(names, EligibleOnly());
  // Drops plain hard disks; cache flash and capacity flash remain.
  std::erase_if(entries, [](const XeraDiskEntry& entry) { return !entry.isSsd && !entry.capacityFlash; });
  // Capacity-flash disks belong to all-flash groups, whether or not one can be made now.
  for (const XeraDiskEntry& entry : entries) {
    // This must come before DisksOfEntries, which can throw: SplitAllFlashDisks catches the fault
    // and still relies on these names to keep capacity flash out of hybrid groups.
    if (entry.capacityFlash) {
      out.usedNames.push_back(entry.name);
    }
  }

  const Lindrel::Ref<DiskArray> flash = DisksOfEntries(entries);
  if (flash->GetSize() == 0) {
    return;
  }
  // A flash device that the host agent reports as a hard disk is a capacity disk here, and only here.
  for (size_t index = 0; index < flash->GetSize(); ++index) {
    const std::string name = CanonicalNameOf(*(*flash)[index]);
    if (!IsFlash(*(*flash)[index]) && !Contains(out.usedNames, name)) {
      out.usedNames.push_back(name);
    }
  }
  logger_.Info("Queried %1 All-Flash eligible disks to be added to XERA", flash->GetSize());
  // No groups are planned yet, as this is the first pass.
  out.plan = ComputeDiskMappings(*flash, true, 0);
  logger_.Info("Computed %1 All-Flash mappings from the queried %2 disks for XERA",
               out.plan.mappings->GetSize(), flash->GetSize());
  LogDiskMappings(logger_, out.plan.mappings.Get());
  for (size_t index = 0; index < out.plan.mappings->GetSize(); ++index) {
    // Cache disks that got no capacity disk are not recorded, so they stay available to the hybrid
    // pass.
    out.usedNames.push_back(CanonicalNameOf(*(*out.plan.mappings)[index]->ssd));
  }
}

SplitPlan DiskMappingPlanner::SplitAllFlashDisks(const DiskArray& disks) {
  SplitPlan split;
  AllFlashPlan allFlash;
  try {
    ComputeAllFlashMappings(disks, allFlash);
    split.allFlash = allFlash.plan;
  } catch (const Quelo::MethodFault::Exception& fault) {
    logger_.Info("Got fault %1", fault.GetMessage());
    // The assignment above was skipped, so an empty array is needed here to keep the mappings
    // non-null.
    split.allFlash = MappingPlan{Lindrel::MakeRef<DiskMappingArray>(), false, 0};
  }
  split.remaining = Lindrel::MakeRef<DiskArray>();
  for (size_t index = 0; index < disks.GetSize(); ++index) {
    // The caller's order, repeated disks and disks without a name all carry over, unless the name
    // was used.
    if (!Contains(allFlash.usedNames, CanonicalNameOf(*disks[index]))) {
      split.remaining->Append(disks[index]);
    }
  }
  return split;
}

void DiskMappingPlanner::AddRestampMappings(const DiskArray& disks, DiskMappingArray& mappings) {
  std::vector<std::string> flashNames;
  for (size_t index = 0; index < disks.GetSize(); ++index) {
    if (IsFlash(*disks[index]) && !CanonicalNameOf(*disks[index]).empty()) {
      flashNames.push_back(CanonicalNameOf(*disks[index]));
    }
  }
  if (flashNames.empty()) {
    return;
  }
  std::vector<std::string> offNames;
  // The default filter is deliberate in effect: filtering on eligible disks would hide those whose
  // device is off.
  for (const XeraDiskEntry& entry : sources_.cacheEntries(flashNames, DiskQueryFilter())) {
    if (entry.isSsd && entry.reason == Trunctl::Xera::IneligibleReason::kDeviceOff) {
      offNames.push_back(entry.name);
    }
  }
  if (offNames.empty()) {
    return;
  }

  std::vector<XeraDiskGroupEntry> groups;
  Lindrel::Ref<DiskArray> agentDisks;
  try {
    groups = sources_.diskGroups();
  } catch (const Trunctl::Lib::Xera::XeraCtlException& error) {
    logger_.Error("Error retrieving disk mappings: %1", error.GetMessage());
    return;
  }
  try {
    agentDisks = sources_.agentDisks();
  } catch (const Quelo::Fault::SystemError::Exception& error) {
    logger_.Error("GetDisksFromPlend error %1", error.GetFault()->reason);
    return;
  }
  for (const XeraDiskGroupEntry& group : groups) {
    // Walking the groups rather than the names gives a group at most one restamp, even if its
    // cache disk was named twice.
    if (!Contains(offNames, group.cacheDiskName)) {
      continue;
    }
    ScsiDisk* cache = FindDiskByName(agentDisks.Get(), group.cacheDiskName);
    if (cache == nullptr) {
      continue;
    }
    auto mapping = Lindrel::MakeRef<DiskMapping>();
    mapping->ssd = cache;
    for (const XeraDiskGroupEntry::CapacityDisk& member : group.capacityDisks) {
      // A member without a name or without an agent record is left out; the group is still
      // restamped with the others.
      ScsiDisk* disk = member.name.empty() ? nullptr : FindDiskByName(agentDisks.Get(), member.name);
      if (disk != nullptr) {
        mapping->GetNonSsd()->Append(disk);
      }
    }
    mappings.Append(mapping.Get());
  }
}

ClaimPlan DiskMappingPlanner::PlanAddDisks(const DiskArray& disks) {
  const SplitPlan split = SplitAllFlashDisks(disks);

  const std::vector<std::string> names = NamesOf(*split.remaining);
  std::set<std::string> seen;
  for (const std::string& name : names) {
    // Only disks left by the all-flash pass are checked, so a capacity-flash disk named twice does
    // not fault.
    if (!seen.insert(name).second) {
      logger_.Error("Error checking disk uniqueness, duplicate disks found in mappings: %1", name);
      auto fault = Lindrel::MakeRef<Kiv::Fault::DuplicateDisks>();
      fault->device = name;
      fault->Throw();
    }
  }

  Lindrel::Ref<DiskArray> hybridDisks = Lindrel::MakeRef<DiskArray>();
  if (!names.empty()) {
    hybridDisks = DisksOfEntries(sources_.cacheEntries(names, EligibleOnly()));
  }
  const MappingPlan hybrid = ComputeDiskMappings(*hybridDisks, false, split.allFlash.newGroups);

  ClaimPlan claim;
  // This shares the hybrid plan's array, and the appends below extend it in place. The resulting
  // order is hybrid mappings, restamps, then all-flash mappings.
  claim.mappings = hybrid.mappings;
  // Takes the original disks, because the eligibility filter has removed those whose device is off
  // from the hybrid list.
  AddRestampMappings(disks, *claim.mappings);
  for (size_t index = 0; index < split.allFlash.mappings->GetSize(); ++index) {
    claim.mappings->Append((*split.allFlash.mappings)[index]);
  }
  logger_.Info("Computed %1 mappings from the given %2 disks for XERA", claim.mappings->GetSize(),
               disks.GetSize());
  LogDiskMappings(logger_, claim.mappings.Get());

  // Any mapping at all, even a restamp, suppresses the fault. If both passes hit a limit, the
  // all-flash message is chosen, and the fault is returned rather than thrown.
  if (claim.mappings->GetSize() == 0 && (split.allFlash.exceeded || hybrid.exceeded)) {
    auto fault = Lindrel::MakeRef<Kiv::Fault::XeraFault>();
    fault->GetFaultMessage()->Append(
        MakeFaultMessage(split.allFlash.exceeded ? kAllFlashExceedKey : kHybridExceedKey).Get());
    claim.exceededFault = fault;
  }
  return claim;
}

Lindrel::Ref<DiskMappingArray> DiskMappingPlanner::PlanAutoClaim(const DiskArray& eligible) {
  const SplitPlan split = SplitAllFlashDisks(eligible);
  // The remaining disks are grouped without another cache query, so the caller must pass eligible
  // disks only. Whether a limit was exceeded is ignored.
  const MappingPlan hybrid = ComputeDiskMappings(*split.remaining, false, split.allFlash.newGroups);
  Lindrel::Ref<DiskMappingArray> mappings = hybrid.mappings;
  for (size_t index = 0; index < split.allFlash.mappings->GetSize(); ++index) {
    mappings->Append((*split.allFlash.mappings)[index]);
  }
  logger_.Info("Computed %1 mappings from the queried %2 disks for XERA", mappings->GetSize(),
               eligible.GetSize());
  LogDiskMappings(logger_, mappings.Get());
  return mappings;
}

Lindrel::Ref<DiskArray> DiskMappingPlanner::DisksOfEntries(const std::vector<XeraDiskEntry>& entries) {
  auto disks = Lindrel::MakeRef<DiskArray>();
  if (entries.empty()) {
    return disks;
  }
  const Lindrel::Ref<DiskArray> agentDisks = sources_.agentDisks();
  Lindrel::Ref<DiskResultArray> results;
  MarshalTrunctlDiskResults(logger_, agentDisks.Get(), entries, results, false);
  // The disks come out in the order of the results, and that order decides which cache disk each
  // one gets.
  for (size_t index = 0; index < results->GetSize(); ++index) {
    disks->Append((*results)[index]->disk.Get());
  }
  return disks;
}

}  // namespace Xerasvc
