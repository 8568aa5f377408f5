#pragma once

// Host status, runtime information and the resynchronisation rate, read straight from the storage-control
// library. None of them takes the object mutex: each may run beside an update or a disk operation and sees
// the library's state of the moment. The runtime information takes the access mutex only to read the
// access generation number.

#include <cstdint>

#include "xera_system_nuk_provider.h"
#include "xeralib/cluster.h"

namespace Plendsvc {

// The health and the node state that the host status gives for the library's cluster state: both are
// known only while the host is in a cluster.
const char* ClusterHealthOf(const Trunctl::Xera::XeraClusterState& state);
const char* ClusterNodeStateOf(const Trunctl::Xera::XeraClusterState& state);

class RuntimeInfo {
 public:
  explicit RuntimeInfo(XeraSystemNukProvider& provider);
  ~RuntimeInfo();
  RuntimeInfo(const RuntimeInfo&) = delete;
  RuntimeInfo& operator=(const RuntimeInfo&) = delete;

  // Throws `Quelo::Fault::SystemError` with the library's message when it cannot tell.
  void QueryHostStatus(Lindrel::Ref<Kiv::Xera::Host::ClusterStatus>& status) const;
  // A membership that the library cannot read is left unset and logged; the rest is always given.
  void GetXeraRuntimeInfo(Lindrel::Ref<Kiv::Xera::Host::XeraRuntimeInfo>& info) const;
  // The rate that resynchronisation may use now; `info` is left as it is while the limit is not a
  // feature of the host.
  void GetResyncIops(Lindrel::Ref<Kiv::Xera::ResyncIopsInfo>& info) const;

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
