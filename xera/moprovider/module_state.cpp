/*
 * Hands out the process's single state object and guards access to what it holds. The provider,
 * monitor and coalescer getters throw rather than dereference null, while the logger falls back on
 * a default. The extended system object is the one member handled under a mutex here: it is copied
 * out, swapped in or taken away.
 */
#include "module_state.h"

#include "lindrel/exception.h"

namespace Xera::MoProvider {

ModuleState& ModuleState::Get() {
  // Never destroyed: pool threads may still use it while the process ends.
  static ModuleState* const state = new ModuleState();
  return *state;
}

ModuleState::ModuleState() = default;

const Lindrel::Service::Logger& ModuleState::Log() const {
  return logger_ != nullptr ? *logger_ : *Lindrel::Service::Logger::sDefaultLogger;
}

Plendsvc::XeraSystemProvider& ModuleState::Provider() const {
  if (provider_ == nullptr) {
    throw Lindrel::InvalidStateException("The host storage-system provider was not created");
  }
  return *provider_;
}

Lindrel::Ref<Kiv::Host::XeraSystemEx> ModuleState::SystemEx() const {
  const std::lock_guard lock(systemExMutex_);
  return systemEx_;
}

IdleMonitor& ModuleState::Monitor() const {
  if (monitor_ == nullptr) {
    throw Lindrel::InvalidStateException("The module PyXeraMOProvider is not initialised");
  }
  return *monitor_;
}

RefreshCoalescer& ModuleState::Refreshes() const {
  if (refreshes_ == nullptr) {
    throw Lindrel::InvalidStateException("The module PyXeraMOProvider is not initialised");
  }
  return *refreshes_;
}

void ModuleState::SetSystemEx(Lindrel::Ref<Kiv::Host::XeraSystemEx> systemEx) {
  const std::lock_guard lock(systemExMutex_);
  // The old object ends up in the parameter, which is destroyed after the lock guard, so letting
  // go of it does not run with the mutex held.
  systemEx_.Swap(systemEx);
}

Lindrel::Ref<Kiv::Host::XeraSystemEx> ModuleState::TakeSystemEx() {
  Lindrel::Ref<Kiv::Host::XeraSystemEx> taken;
  const std::lock_guard lock(systemExMutex_);
  taken.Swap(systemEx_);
  return taken;
}

void ModuleState::ScheduleDravMonitor() const {
  if (serviceMode_) {
    Monitor().ScheduleDravMonitor();
  }
}

}  // namespace Xera::MoProvider
