#pragma once

// The module's process-wide state: its settings, its logger, the provider it serves, and the
// machinery that start-up creates. Start-up fills it on the interpreter's thread before any entry
// point can run; entry points, work items and timers only read what start-up made. It is never
// destroyed, because timers and work items may still run while the process ends.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "call_counters.h"
#include "call_gate.h"
#include "idle_monitor.h"
#include "lindrel/logger.h"
#include "lindrel/ref.h"
#include "moprovider/vm_object_monitor.h"
#include "pybrel/liveness.h"
#include "refresh_coalescer.h"
#include "xera/host_types.h"
#include "xeraplend/xera_system_provider.h"

namespace Xera::MoProvider {

struct ModuleSettings {
  // Given to every operation tracer of the module.
  int64_t timedOutSec = 600;
  bool panicOnTimedOut = true;
  // Handed to the provider when it is made.
  int32_t xeraAccessUpdateTime = 60;
  Pybrel::LivenessCheckConfig liveness{"PythonLivenessChecker", 120, 15};
};

class ModuleState {
 public:
  static ModuleState& Get();

  // The logger "XeraSystem"; null before start-up made it. `Log` falls back on the default logger.
  Lindrel::Service::Logger* Logger() const { return logger_; }
  const Lindrel::Service::Logger& Log() const;

  // Throws `Lindrel::InvalidStateException` while there is no provider (its creation failed).
  Plendsvc::XeraSystemProvider& Provider() const;
  Lindrel::Ref<Plendsvc::XeraSystemProvider> ProviderRef() const { return provider_; }

  // Made at start-up in either mode, since every counted call takes its mutex; it only ever schedules
  // a check in service mode. Throws `Lindrel::InvalidStateException` before start-up made it.
  IdleMonitor& Monitor() const;
  // Arms the idle monitor in service mode; does nothing outside it.
  void ScheduleDravMonitor() const;

  // Made at start-up. Throws `Lindrel::InvalidStateException` before.
  RefreshCoalescer& Refreshes() const;

  // The VM object monitor, made at start-up in service mode only; null outside it. Its watched set and
  // queue are the process's, so watching works without it.
  Xera::PyTessrUtil::PyXeraVmObjectMonitor* VmMonitor() const { return vmMonitor_.Get(); }

  // The extended system object "xeraSystemEx"; null while there is none. A call keeps what it got to its
  // end, since the exit clean-up may release the object while calls are still under way.
  Lindrel::Ref<Kiv::Host::XeraSystemEx> SystemEx() const;

  bool ServiceMode() const { return serviceMode_; }
  const ModuleSettings& Settings() const { return settings_; }

  CallGate& Gate() { return gate_; }
  CallCounters& Counters() { return counters_; }

 private:
  friend class ModuleSetup;
  ModuleState();

  Lindrel::Ref<Lindrel::Service::Logger> logger_;
  bool serviceMode_ = false;
  bool appSetUpHere_ = false;
  bool objectLibrarySetUpHere_ = false;
  ModuleSettings settings_;

  Lindrel::Ref<Plendsvc::XeraSystemProvider> provider_;
  Lindrel::Ref<Pybrel::LivenessChecker> liveness_;
  std::unique_ptr<IdleMonitor> monitor_;
  Lindrel::Ref<Xera::PyTessrUtil::PyXeraVmObjectMonitor> vmMonitor_;
  mutable std::mutex systemExMutex_;
  Lindrel::Ref<Kiv::Host::XeraSystemEx> systemEx_;  // Guarded by systemExMutex_.

  CallGate gate_;
  CallCounters counters_;
  std::unique_ptr<RefreshCoalescer> refreshes_;
};

}  // namespace Xera::MoProvider
