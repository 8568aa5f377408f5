#pragma once

// How the claims group disks into disk mappings: one flash cache disk in front of its capacity disks.
//
// A host holds at most kMaxDiskGroups disk groups, existing and new together, and a cache disk at most
// kMaxCapacityDisks capacity disks. Flash devices marked for the capacity tier go into all-flash groups
// only; the other flash devices are cache disks, of all-flash groups first and then of hybrid ones. Each
// capacity disk goes to the cache disk with the fewest capacity disks so far, the first of them in a list
// that keeps its order between disks. A flash disk whose device came back heads its old group again, which
// is then restamped.
//
// The computation reads the host through `MappingSources` only, so that it runs the same over the bridge's
// library, cache and host agent as over a test's tables. Nothing here takes a bridge lock: the sources do
// what locking they need. Mappings are listed in the order in which their cache disks became candidates.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {

struct MappingSources {
  // The library's disk groups, without those whose cache device is lost. Throws the library's exceptions.
  std::function<std::vector<XeraDiskGroupEntry>()> diskGroups;
  // The host agent's disks, asked with no bridge lock held. Throws the agent's faults.
  std::function<Lindrel::Ref<DiskArray>()> agentDisks;
  // The cache entries of `names` (never empty) that pass the filter, in cache order.
  std::function<std::vector<XeraDiskEntry>(const std::vector<std::string>& names,
                                           const DiskQueryFilter& filter)>
      cacheEntries;
};

struct MappingPlan {
  Lindrel::Ref<DiskMappingArray> mappings;  // Never null.
  // Disks were left over, no mapping was made and a limit was in the way.
  bool exceeded = false;
  // How many of the mappings make new groups rather than extend existing ones.
  size_t newGroups = 0;
};

struct AllFlashPlan {
  MappingPlan plan;
  // The eligible capacity-flash disks among those offered, any other flash disk that the pass takes as a
  // capacity disk, and the cache disks that the mappings took.
  std::vector<std::string> usedNames;
};

struct SplitPlan {
  MappingPlan allFlash;
  Lindrel::Ref<DiskArray> remaining;  // Never null.
};

// What a claim computed: the mappings to initialise, or the fault that says why a limit left none.
struct ClaimPlan {
  Lindrel::Ref<DiskMappingArray> mappings;  // Never null.
  Lindrel::Ref<Quelo::MethodFault> exceededFault;
};

class DiskMappingPlanner {
 public:
  DiskMappingPlanner(const Lindrel::Service::Logger& logger, MappingSources sources)
      : logger_(logger), sources_(std::move(sources)) {}

  // Groups `disks` in the given order: flash disks become cache disks while the host has room for groups
  // (`plannedGroups` new ones counted already), the others capacity disks. Without any cache disk, the
  // existing groups of the kind asked for that take disks are offered them instead. A library or host-agent
  // failure to list groups or disks is logged and counts as none; another fault of the host agent passes.
  MappingPlan ComputeDiskMappings(const DiskArray& disks, bool allFlash, size_t plannedGroups);

  // The all-flash mappings of the given disks' eligible flash devices, into `out`. Passes the faults of the
  // host agent, with the capacity-flash disks already among the used names.
  void ComputeAllFlashMappings(const DiskArray& disks, AllFlashPlan& out);

  // The all-flash mappings and the given disks that they leave. A fault on the way is logged and leaves no
  // all-flash mapping; the capacity-flash disks are left out of the remaining disks all the same.
  SplitPlan SplitAllFlashDisks(const DiskArray& disks);

  // Appends a mapping to restamp for each existing group that a given flash disk whose device is off heads.
  void AddRestampMappings(const DiskArray& disks, DiskMappingArray& mappings);

  // The mappings of named disks: all-flash, then hybrid with the restamps. Throws
  // `Kiv::Fault::DuplicateDisks` for a disk that remains for the hybrid groups twice, and the host agent's
  // faults.
  ClaimPlan PlanAddDisks(const DiskArray& disks);

  // The mappings of every eligible disk; disks that find no place are left.
  Lindrel::Ref<DiskMappingArray> PlanAutoClaim(const DiskArray& eligible);

  // The disks of the entries' results, paired with the host agent's disks, capacity-flash disks as
  // non-flash. Asks the agent only when there are entries.
  Lindrel::Ref<DiskArray> DisksOfEntries(const std::vector<XeraDiskEntry>& entries);

 private:
  const Lindrel::Service::Logger& logger_;
  const MappingSources sources_;
};

// The canonical name of a disk, empty when it has none.
std::string CanonicalNameOf(const Kiv::Host::ScsiDisk& disk);

}  // namespace Xerasvc
