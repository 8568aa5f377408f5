#include <exception>

#include "base/root.h"
#include "host_disks.h"
#include "services.h"

namespace SimPlend {
namespace {

// A unit's UUID as the host derives it from the device: a fixed prefix and the name's bytes in hexadecimal.
std::string UnitUuid(const std::string& name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string uuid = "0200000000";
  for (const unsigned char c : name) {
    uuid += kDigits[c >> 4];
    uuid += kDigits[c & 0xF];
  }
  return uuid;
}

Lindrel::Ref<Kiv::Host::ScsiDisk> UnitOf(const Trunctl::Xera::Model::HostDisk& disk) {
  Lindrel::Ref<Kiv::Host::ScsiDisk> unit = Lindrel::MakeRef<Kiv::Host::ScsiDisk>();
  unit->deviceName = "/vmfs/devices/disks/" + disk.name;
  unit->deviceType = "disk";
  unit->uuid = UnitUuid(disk.name);
  unit->canonicalName = disk.name;
  unit->displayName = (disk.local ? "Local disk (" : "Disk (") + disk.name + ")";
  unit->lunType = Kiv::Host::ScsiLun::SCSILUNTYPE_DISK;
  unit->GetOperationalState()->Append(Kiv::Host::ScsiLun::STATE_OK);
  unit->capacity = Lindrel::MakeRef<Kiv::Host::DiskDimensions::Lba>();
  unit->capacity->blockSize = static_cast<int32_t>(disk.sectorSize);
  unit->capacity->blockCount = static_cast<int64_t>(disk.capacityBytes / disk.sectorSize);
  unit->ssd = disk.IsFlash();
  return unit;
}

// The disks of the host description, read afresh at each call. A description that cannot be read is a
// SystemError that names it.
std::vector<Trunctl::Xera::Model::HostDisk> DescribedDisks() {
  try {
    return Trunctl::Xera::Model::ReadHostDisks(Platform::ResolvePath(kHostDescriptionPath));
  } catch (const std::exception& failure) {
    Lindrel::Ref<Quelo::Fault::SystemError> fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
    fault->reason = failure.what();
    fault->Throw();
  }
}

}  // namespace

StorageSystemImpl::StorageSystemImpl() : Served(kStorageSystemId) {}

void StorageSystemImpl::GetStorageDeviceInfo(Lindrel::Ref<Kiv::Host::StorageDeviceInfo>& result) {
  result = Lindrel::MakeRef<Kiv::Host::StorageDeviceInfo>();
  for (const Trunctl::Xera::Model::HostDisk& disk : DescribedDisks()) {
    result->GetScsiLun()->Append(UnitOf(disk));
  }
}

void StorageSystemImpl::GetMultipathStateInfo(Lindrel::Ref<Kiv::Host::MultipathStateInfo>& result) {
  result = Lindrel::MakeRef<Kiv::Host::MultipathStateInfo>();
  const std::vector<Trunctl::Xera::Model::HostDisk> disks = DescribedDisks();
  for (size_t i = 0; i < disks.size(); ++i) {
    result->GetActivePath()->Append("vmhba0:C0:T" + std::to_string(i) + ":L0");
  }
}

}  // namespace SimPlend
