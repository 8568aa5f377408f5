#pragma once

// The steps of the core-dump policy: the host's local data disks, and the policy that pins an object to
// one of them.

#include <cstdint>
#include <memory>

#include "base/uuid.h"
#include "status/return_status.h"

namespace XeraPolicyEdit {

struct DiskList {
  std::unique_ptr<XeraUuid[]> uuids;
  uint32_t count = 0;
};

// The disks of the local object store, in the kernel's order, that take data: cache disks, disks of an
// old format and disks that are not mounted are left out. The status of the first tree call that fails;
// NUK_NOT_READY when the store lists no disk at all, NUK_NOT_SUPPORTED when a disk cannot serve, and
// NUK_BAD_PARAM for a data disk whose name is no UUID. `disks` is empty after a failure.
NUK_ReturnStatus ListLocalDataDisks(DiskList* disks);

// The attribute list of the core-dump policy for `disk`; the marshaller's status.
NUK_ReturnStatus BuildCoredumpExpression(const XeraUuid& disk, uint8_t* buffer, uint32_t* length);

}  // namespace XeraPolicyEdit
