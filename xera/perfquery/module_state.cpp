/*
 * Keeps the state behind the Python entry points: it sets up the Lindrel application where that
 * has not been done, opens and closes the database map, and makes the logger. A non-null
 * databases_ is the sole mark of an initialised module, and Init, Deinit and Run change it under
 * mutex_. InitPerfQueryModule first calls SetUpApplication and touches the state only when that
 * succeeds, so a failed attempt leaves the module uninitialised.
 */
#include "module_state.h"

#include <chrono>
#include <exception>

#include "base/clock.h"
#include "lindrel/app.h"
#include "lindrel/config.h"

namespace Xera::PerfQuery {
namespace {

constexpr char kModuleName[] = "XeraPerfQuery";
constexpr char kProductVersion[] = "1.0.0";
constexpr uint32_t kAppBuild = 1;
constexpr uint32_t kAppFlags = 0;

unsigned SecondsNow() {
  return static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::seconds>(Platform::Clock::WallTime().time_since_epoch())
          .count());
}

}  // namespace

PerfQueryModule& PerfQueryModule::Instance() {
  static auto* module = new PerfQueryModule();  // never destroyed: calls may come until the process ends
  return *module;
}

const Lindrel::Service::Logger& PerfQueryModule::Logger() {
  return *logger_.GetOrCreate(
      [] { return Lindrel::Service::Logger::sDefaultLogger->CreateLogger(kModuleName); });
}

PerfQueryModule::InitOutcome PerfQueryModule::Init(int32_t interval, bool bridgeReady) {
  std::lock_guard lock(mutex_);
  if (WarnIfInitializedLocked()) {
    return InitOutcome::kAlreadyInitialized;
  }
  if (!InitPerfQueryModule(interval, bridgeReady)) {
    return InitOutcome::kFailed;
  }
  Logger().Info("Initialized xERA perf query module, default interval: %1", interval);
  return InitOutcome::kInitialized;
}

bool PerfQueryModule::WarnIfInitialized() {
  std::lock_guard lock(mutex_);
  return WarnIfInitializedLocked();
}

// Kept apart from the locking form so that Init can test and initialise under one hold of the
// mutex; of two concurrent calls of Init, the second then finds the map and leaves the interval
// alone.
bool PerfQueryModule::WarnIfInitializedLocked() {
  if (databases_ == nullptr) {
    return false;
  }
  Logger().Warning("xERA perf query module has already been initialized");
  return true;
}

void PerfQueryModule::Deinit() {
  std::lock_guard lock(mutex_);
  CloseLocked();
  // Load looks without creating, so a Deinit before the first use of the logger makes none.
  if (logger_.Load() != nullptr) {
    Logger().Info("Cleanup xERA perf query module");
  }
}

bool PerfQueryModule::SetUpApplication(bool bridgeReady) {
  const Lindrel::Service::Logger& logger = Logger();
  try {
    // An application that is already set up is taken as it is, whatever bridgeReady says.
    if (Lindrel::Service::IsAppInitialized()) {
      logger.Verbose("Lindrel lib has been initialized");
      return true;
    }
    Lindrel::Service::SetLoggerIdentifier(kModuleName);
    Lindrel::Service::SetAppInfo({kModuleName, kProductVersion, kAppBuild, kAppFlags});
    Lindrel::Service::InitApp(Lindrel::Service::CreateScratchConfig());
    Lindrel::System::InstallErrorHandlers();
    if (!bridgeReady) {
      logger.Error("Failed to init PybrelLib");
      return false;
    }
    logger.Verbose("Lindrel lib was initialized");
    return true;
  } catch (const std::exception& error) {
    logger.Error("Failed to init lindrel lib because: %1", error.what());
  } catch (...) {
    logger.Error("Failed to init with unknown error");
  }
  return false;
}

bool PerfQueryModule::InitPerfQueryModule(int32_t interval, bool bridgeReady) {
  if (databases_ != nullptr) {
    return true;
  }
  if (!SetUpApplication(bridgeReady)) {
    return false;
  }
  // An implicit initialisation by Run passes kDefaultInterval, so after Init(60) and Deinit the
  // next query works with 300, not 60.
  defaultInterval_ = interval;
  // SetUpApplication has called Logger() by now, so Load finds the logger made.
  databases_ = std::make_unique<PerfQueryDbMap>(logger_.Load());
  random_.seed(SecondsNow());
  return true;
}

void PerfQueryModule::CloseLocked() {
  if (databases_ != nullptr) {
    databases_->CloseAll();
    databases_.reset();
  }
}

}  // namespace Xera::PerfQuery
