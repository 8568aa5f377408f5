#pragma once

// The module's process-wide state and the one lock that serialises its calls.
//
// The state is the default interval, the map of open databases (present exactly while the module is
// initialised) and the generator of result file names. Every call works inside one critical section
// under the module's lock: callers must not hold the interpreter lock while they wait for it (debug
// builds check), nor touch Python inside. A call made while the module is not initialised initialises
// it first and closes it again before it leaves the section, so no other call ever finds the map
// closed or replaced under it.

#include <memory>
#include <random>

#include "base/mutex.h"
#include "base/scope_guard.h"
#include "db_map.h"

namespace Xera::PerfQuery {

inline constexpr int32_t kDefaultInterval = 300;

// What a call's work sees of the module.
struct ModuleContext {
  PerfQueryDbMap& databases;
  int32_t defaultInterval;
  std::minstd_rand& random;
  const Lindrel::Service::Logger& logger;
};

class PerfQueryModule {
 public:
  enum class InitOutcome { kInitialized, kAlreadyInitialized, kFailed };

  static PerfQueryModule& Instance();

  // The logger "XeraPerfQuery", made on first use and kept for the life of the process.
  const Lindrel::Service::Logger& Logger();

  // `bridgeReady` tells whether the caller readied the Python bridge, which it does, with the
  // interpreter lock held, while the core runtime's application is not yet set up; the module sets the
  // application up when no other module has, and then fails without the bridge.
  InitOutcome Init(int32_t interval, bool bridgeReady);
  // True, with the warning of a second `Init` logged, when the module is initialised.
  bool WarnIfInitialized();
  void Deinit();

  // Runs `work(ModuleContext&)` in the critical section, initialising the module around it when it is
  // not initialised; the databases are then closed however `work` ends. False, and nothing run, when
  // that initialisation fails. Exceptions of `work` propagate.
  template <typename Work>
  bool Run(bool bridgeReady, Work&& work) {
    std::lock_guard lock(mutex_);
    const bool implicit = databases_ == nullptr;
    if (implicit && !InitPerfQueryModule(kDefaultInterval, bridgeReady)) {
      return false;
    }
    const Platform::ScopeGuard close([this, implicit] {
      if (implicit) {
        CloseLocked();
      }
    });
    ModuleContext context{*databases_, defaultInterval_, random_, Logger()};
    work(context);
    return true;
  }

 private:
  PerfQueryModule() = default;

  bool WarnIfInitializedLocked();
  // With the module mutex held.
  bool InitPerfQueryModule(int32_t interval, bool bridgeReady);
  bool SetUpApplication(bool bridgeReady);
  void CloseLocked();

  // Callers wait for it with the interpreter lock released; ranked, so that debug builds check that.
  static constexpr Platform::LockRank kModuleLockRank = 0x1000;
  Platform::Mutex mutex_{"XeraPerfQuery.module", kModuleLockRank};
  std::unique_ptr<PerfQueryDbMap> databases_;
  int32_t defaultInterval_ = kDefaultInterval;
  std::minstd_rand random_;

  Lindrel::Ref<Lindrel::Service::Logger> logger_;  // filled once, by compare-and-swap
};

}  // namespace Xera::PerfQuery
