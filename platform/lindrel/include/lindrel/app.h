#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "lindrel/config.h"
#include "lindrel/date_time.h"
#include "lindrel/thread_pool.h"

// The application: the process's configuration and thread pool, set up once by whichever module of the
// process comes first. Thread-safe.
namespace Lindrel::Service {

struct AppInfo {
  std::string name;
  std::string version;
  uint32_t build = 0;
  uint32_t flags = 0;  // none are defined
};

// Kept for the log headers; may be set before the application is initialised.
XERA_EXPORT void SetAppInfo(const AppInfo& info);
XERA_EXPORT AppInfo GetAppInfo();

// The application's objects by identifier, for code that holds only an identifier. Thread-safe.
class XERA_EXPORT ObjectRegistry {
 public:
  // An identifier in use throws `AlreadyExistsException` and changes nothing.
  void Register(const std::string& id, Object* object);
  // Whether an object was registered under the identifier; it is forgotten.
  bool Unregister(std::string_view id);
  // Null when none is registered.
  Ref<Object> Lookup(std::string_view id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Ref<Object>, std::less<>> objects_;
};

class XERA_EXPORT App : public ObjectImpl {
 public:
  App(Ref<Config> config, System::ThreadPool::Settings poolSettings)
      : config_(std::move(config)), threadPool_(MakeRef<System::ThreadPool>(poolSettings)) {}
  ~App() override;  // Out of line, so that the type's information lives in this library alone.

  Config* GetConfig() const { return config_; }
  System::ThreadPool* GetThreadPool() const { return threadPool_; }
  ObjectRegistry& GetObjectRegistry() { return objects_; }

 private:
  const Ref<Config> config_;
  const Ref<System::ThreadPool> threadPool_;
  ObjectRegistry objects_;
};

XERA_EXPORT bool IsAppInitialized();

// Makes the application with `config` (a scratch configuration when null). With `configFile`, the
// application's configuration is that XML file, and `config` answers what the file does not hold;
// a file that is missing or cannot be read is logged and leaves `config` alone.
//
// Then applies the settings that the runtime reads:
//   log/level                                 the process's log level, "info" by default
//   log/directory                             lines go to <directory>/<logger identifier>.log
//   log/syslog/logHeaderFile                  receives the header line of this run
//   lindrel/threadPool/catchWorkItemExceptions   true by default
//   panic/name                                named in the report of a fatal error
// A setting that cannot be applied is logged and skipped. Throws `InvalidStateException` when the
// application is initialised already.
XERA_EXPORT void InitApp(Ref<Config> config, std::string_view configFile = {});

// Throws `InvalidStateException` while the application is not initialised.
XERA_EXPORT Ref<App> GetApp();

// Shuts the thread pool down and forgets the application; `InitApp` may follow. Does nothing when
// there is none. Not from a thread of the pool.
XERA_EXPORT void ShutdownApp();

// "<date>T<time><zone> Section for <name>, pid=<pid>, version=<version>, build=<build>, option=Release\n"
// for `time`, the line that starts a log.
XERA_EXPORT std::string FormatLogHeader(const System::DateTime& time);

}  // namespace Lindrel::Service

namespace Lindrel::System {

// Logs what ends the process: an exception that nothing caught, and the fatal signals, with a
// back-trace, before the previous handler runs. Idempotent.
XERA_EXPORT void InstallErrorHandlers();

}  // namespace Lindrel::System
