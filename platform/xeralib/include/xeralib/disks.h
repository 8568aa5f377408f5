#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Trunctl::Xera {

enum class DiskState : int32_t { kInUse = 0, kEligible = 1, kIneligible = 2 };

enum class IneligibleReason : int32_t {
  kNone = 0,
  kNotLocal = 1,
  kHasPartitions = 2,
  kUsb = 3,
  kBootDisk = 4,  // It holds the host's own partitions.
  kTooSmall = 5,
  kDeviceOff = 6,  // It belongs to a disk group that is not mounted.
  kNative4K = 7,
};

// One disk of the host.
struct XeraDiskEntry {
  std::string name;      // The canonical name; for a lost device, kLostDiskPrefix and its xera UUID.
  std::string xeraUuid;  // Empty unless the disk belongs to a disk group.
  DiskState state = DiskState::kIneligible;
  IneligibleReason reason = IneligibleReason::kNone;
  bool isSsd = false;  // Any flash device.
  bool absent = false;
  bool encrypted = false;
  bool capacityFlash = false;
  uint8_t formatVersion = 0;
  uint64_t capacityBytes = 0;
  uint32_t sectorSize = 0;

  bool operator==(const XeraDiskEntry&) const = default;
};

// One disk group of the host. A disk whose device is lost has an empty name and keeps its UUID.
struct XeraDiskGroupEntry {
  struct CapacityDisk {
    std::string name;
    std::string xeraUuid;

    bool operator==(const CapacityDisk&) const = default;
  };

  std::string cacheDiskName;
  std::string cacheDiskUuid;
  std::vector<CapacityDisk> capacityDisks;
  uint8_t formatVersion = 0;
  bool allFlash = false;
  // It is offered no more capacity disks, being unmounted or deduplicated; a full one is not skipped.
  bool skip = false;

  bool operator==(const XeraDiskGroupEntry&) const = default;
};

// What a long disk operation hands back to XeraInfo::diskOpProgFun. An empty task gets no reports.
struct DiskOpProgress {
  std::string taskId;
  int32_t total = 1;
  int32_t index = 0;
};

// The evacuation modes of the operations that take a disk out of service.
inline constexpr std::string_view kNoAction = "NoAction";
inline constexpr std::string_view kEnsureObjectAccessibility = "EnsureObjectAccessibility";
inline constexpr std::string_view kEvacuateAllData = "EvacuateAllData";

// A disk whose device is lost goes by this and its 36-character xera UUID.
inline constexpr std::string_view kLostDiskPrefix = "xera:";

inline constexpr size_t kMaxDiskGroups = 5;
inline constexpr size_t kMaxCapacityDisks = 7;

}  // namespace Trunctl::Xera
