#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The disks that the host description lists, as the hardware presents them. Nothing here knows of disk
// groups: that is the disk model's state.
namespace Trunctl::Xera::Model {

struct HostDisk {
  std::string name;  // The canonical name, unique on the host.
  bool isSsd = false;
  bool capacityFlash = false;  // A flash device built to hold capacity; it is also isSsd.
  uint64_t capacityBytes = 0;
  uint32_t sectorSize = 512;
  bool local = true;
  bool usb = false;
  bool partitions = false;  // It carries a partition table of something else.
  bool boot = false;        // It holds the host's own partitions.

  bool IsFlash() const { return isSsd || capacityFlash; }
};

// Smaller disks are not worth a place in the storage cluster.
inline constexpr uint64_t kMinDiskBytes = 4ULL << 30;
inline constexpr uint32_t kNative4KSectorSize = 4096;

// The "disks" array of the host description at `path`. A missing file describes a host without disks.
// Throws Lib::Xera::XeraCtlException, naming the file and the fault, for one that cannot be read, is not
// JSON, or has a disk without a name, a name twice or a member of the wrong type.
std::vector<HostDisk> ReadHostDisks(const std::string& path);

}  // namespace Trunctl::Xera::Model
