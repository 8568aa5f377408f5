#include <string>

#include "base/root.h"
#include "host_disks.h"
#include "services.h"
#include "xeralib/exceptions.h"

namespace SimPlend {
namespace {

constexpr const char kHostDescriptionPath[] = "/etc/drumel/host.json";

std::vector<Trunctl::Xera::Model::HostDisk> HostDisks() {
  try {
    return Trunctl::Xera::Model::ReadHostDisks(Platform::ResolvePath(kHostDescriptionPath));
  } catch (const Trunctl::Lib::TrunctlException& error) {
    Lindrel::Ref<Quelo::Fault::SystemError> fault(new Quelo::Fault::SystemError());
    fault->reason = error.GetMessage();
    fault->Throw();
  }
}

Lindrel::Ref<Kiv::Host::ScsiDisk> ScsiDiskOf(const Trunctl::Xera::Model::HostDisk& disk) {
  Lindrel::Ref<Kiv::Host::ScsiDisk> scsi(new Kiv::Host::ScsiDisk());
  scsi->deviceName = "/vmfs/devices/disks/" + disk.name;
  scsi->deviceType = "disk";
  scsi->uuid = "0100000000" + disk.name;
  scsi->canonicalName = disk.name;
  scsi->displayName = "Local disk (" + disk.name + ")";
  scsi->lunType = Kiv::Host::ScsiLun::SCSILUNTYPE_DISK;
  scsi->durableName = new Kiv::Host::ScsiLun::DurableName();
  scsi->durableName->scheme = "NAA";
  scsi->GetOperationalState()->Append(Kiv::Host::ScsiLun::STATE_OK);
  scsi->capacity = new Kiv::Host::DiskDimensions::Lba();
  scsi->capacity->blockSize = static_cast<int32_t>(disk.sectorSize);
  scsi->capacity->blockCount = static_cast<int64_t>(disk.capacityBytes / disk.sectorSize);
  scsi->ssd = disk.IsFlash();
  return scsi;
}

}  // namespace

StorageSystemImpl::StorageSystemImpl() : Served(kStorageSystemId) {}

void StorageSystemImpl::GetStorageDeviceInfo(Lindrel::Ref<Kiv::Host::StorageDeviceInfo>& result) {
  result = new Kiv::Host::StorageDeviceInfo();
  for (const Trunctl::Xera::Model::HostDisk& disk : HostDisks()) {
    result->GetScsiLun()->Append(ScsiDiskOf(disk).Get());
  }
}

void StorageSystemImpl::GetMultipathStateInfo(Lindrel::Ref<Kiv::Host::MultipathStateInfo>& result) {
  result = new Kiv::Host::MultipathStateInfo();
  const std::vector<Trunctl::Xera::Model::HostDisk> disks = HostDisks();
  for (size_t index = 0; index < disks.size(); ++index) {
    result->GetActivePath()->Append("vmhba0:C0:T" + std::to_string(index) + ":L0");
  }
}

}  // namespace SimPlend
