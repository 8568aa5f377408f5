#pragma once

#include "model/disk_model.h"
#include "model/host_model.h"

// The process's models of the host, made at first use so that a test's root is in place; a failed start
// is tried again at the next call.
namespace Trunctl::Xera {

Model::DiskModel& Disks();
Model::HostModel& Host();

}  // namespace Trunctl::Xera
