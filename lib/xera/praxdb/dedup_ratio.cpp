// The ratio at which a deduplicated disk group stores logical bytes.

#include <algorithm>

#include "pendra/log.h"
#include "placement_rules.h"

namespace {

constexpr const char* kDedupRatioOption = "PraxDedupRatio";
// The option is in percent; 100 or less leaves the ratio to what the group has reached.
constexpr uint32_t kDedupRatioOptionDefault = 100;
// A group that has written little says little about its ratio: its figures count only once the disk is
// at least a tenth used.
constexpr uint64_t kMeaningfulUseFraction = 10;
constexpr double kLowestRatio = 1.0;
constexpr double kHighestRatio = 10.0;

uint32_t DedupRatioOption() {
  uint32_t option = kDedupRatioOptionDefault;
  if (PxdbReadQsnConfigOptionIntValue(kDedupRatioOption, &option) != NUK_OK) {
    Log("Failed to read XERA.PraxDedupRatio config option\n");
    option = kDedupRatioOptionDefault;
  }
  return option;
}

double UnclampedRatio(const PxdbDiskInfo& disk, const PxdbDiskInfo* cacheDisk) {
  const uint32_t option = DedupRatioOption();
  if (option > kDedupRatioOptionDefault) {
    return option / 100.0;
  }
  const uint64_t logicalUsed = disk.status.dgLogicalCapacityUsed;
  const uint64_t physicalUsed = disk.status.physDiskCapacityUsed;
  if (logicalUsed != 0 && physicalUsed != 0 &&
      disk.entry.physDiskCapacity / physicalUsed <= kMeaningfulUseFraction) {
    const uint64_t pendingDelete = cacheDisk != nullptr ? cacheDisk->status.pendingDelete : 0;
    const uint64_t logical = Pxdb::Plus(logicalUsed, pendingDelete);
    if (physicalUsed > logical) {
      return 1.0;
    }
    return static_cast<double>(logical) / static_cast<double>(physicalUsed);
  }
  return cacheDisk != nullptr ? cacheDisk->dedupRatio : 0.0;
}

}  // namespace

double Pxdb_DiskDedupRatio(const PxdbDiskInfo* disk, const PxdbDiskInfo* cacheDisk) {
  return std::clamp(UnclampedRatio(*disk, cacheDisk), kLowestRatio, kHighestRatio);
}
