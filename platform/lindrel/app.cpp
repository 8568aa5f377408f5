/*
 * Keeps the process's single application object and the program information behind one mutex, and
 * takes the application from start to shutdown. InitApp combines the configuration file with the
 * program's settings, applies the logging and panic settings, creates the application with its
 * thread pool and then writes the log header file. GetApp hands the application out until
 * ShutdownApp takes it away again. Trouble with the configuration file, log level, log file or
 * header file gives a warning and does not stop the start. SetAppInfo has to come before InitApp
 * for its values to appear in the header file.
 */
#include "lindrel/app.h"

#include <unistd.h>

#include <fstream>
#include <mutex>

#include "base/root.h"
#include "lindrel/exception.h"
#include "lindrel/format.h"
#include "lindrel/logger.h"
#include "lindrel/xml.h"
#include "panic_name.h"

namespace Lindrel::Service {
namespace {

constexpr std::string_view kLogLevelKey = "log/level";
constexpr std::string_view kLogDirectoryKey = "log/directory";
constexpr std::string_view kLogHeaderFileKey = "log/syslog/logHeaderFile";
constexpr std::string_view kCatchWorkItemExceptionsKey = "lindrel/threadPool/catchWorkItemExceptions";
constexpr std::string_view kPanicNameKey = "panic/name";

// Never destroyed: modules ask for the application while the process exits.
struct State {
  // Guards both fields below. It is not recursive, so code that runs with it held must not call
  // the functions here that take it.
  std::mutex mutex;
  Ref<App> app;
  AppInfo info;
};

State& TheState() {
  static auto& state = *new State;
  return state;
}

Logger& Log() { return *Logger::sDefaultLogger; }

// The file's configuration in front of `config`, or `config` alone when the file cannot be read.
Ref<Config> InFrontOf(const Ref<Config>& config, std::string_view configFile) {
  const Ref<XmlFileConfig> file = CreateXmlFileConfig(std::string(configFile), -1, 0);
  try {
    file->Load();
  } catch (const Exception& failure) {
    Log().Warning("Configuration file %1 not read, using the program's settings: %2", configFile,
                  failure.GetMessage());
    return config;
  }
  // Done only after the file has loaded: a key missing from the file is then answered by `config`.
  file->SetDefaults(config->GetRootView());
  return file;
}

void ApplyLogLevel(const ConfigView& settings) {
  const Optional<std::string> text = settings.Find(kLogLevelKey);
  if (!text) {
    return;
  }
  if (const Optional<LogLevel> level = ParseLogLevel(*text)) {
    SetLogLevel(*level);
  } else {
    // A level that cannot be parsed leaves the current one in force.
    Log().Warning("Unknown log level '%1'; keeping %2", *text, LogLevelName(GetLogLevel()));
  }
}

void ApplyLogDirectory(const ConfigView& settings) {
  const std::string directory = settings.GetString(kLogDirectoryKey);
  if (directory.empty()) {
    return;
  }
  // With a directory that resolves to /var/log and the identifier "agent", the log file is
  // /var/log/agent.log.
  const std::string path = Platform::ResolvePath(directory) + "/" + GetLoggerIdentifier() + ".log";
  try {
    SetLogFile(path);
  } catch (const Exception& failure) {
    Log().Warning("Logging to the standard error stream: %1", failure.GetMessage());
  }
}

// Shared by the header file and FormatLogHeader, so the two have the same layout. It takes the
// information as a parameter because one caller already holds the mutex.
std::string HeaderLine(const AppInfo& info, const System::DateTime& time) {
  return Format("%1T%2%3 Section for %4, pid=%5, version=%6, build=%7, option=%8\n", time.ToShortStringDate(),
                time.ToShortStringTime(), time.ToShortStringBias(), info.name, getpid(), info.version,
                info.build, "Release");
}

void WriteLogHeader(const ConfigView& settings, const AppInfo& info) {
  const std::string path = settings.GetString(kLogHeaderFileKey);
  if (path.empty()) {
    return;
  }
  // Truncates, so the file holds just the header of the latest start.
  std::ofstream file(Platform::ResolvePath(path), std::ios::binary | std::ios::trunc);
  // The flush belongs to the test: without it a failed write could stay in the buffer and show up
  // only when the stream closes, after the check.
  if (!(file << HeaderLine(info, System::GetLocalDateTime()) << std::flush)) {
    Log().Warning("Cannot write the log header file %1", path);
  }
}

}  // namespace

App::~App() = default;

void ObjectRegistry::Register(const std::string& id, Object* object) {
  const std::lock_guard lock(mutex_);
  // try_emplace leaves an existing entry alone, so a second registration under the same id throws
  // and the first object stays registered.
  if (!objects_.try_emplace(id, object).second) {
    throw AlreadyExistsException(Format("An object is registered as '%1' already", id));
  }
}

bool ObjectRegistry::Unregister(std::string_view id) {
  const std::lock_guard lock(mutex_);
  const auto found = objects_.find(id);
  if (found == objects_.end()) {
    return false;
  }
  objects_.erase(found);
  return true;
}

Ref<Object> ObjectRegistry::Lookup(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  const auto found = objects_.find(id);
  // The returned reference is made while the lock is still held, so an Unregister on another
  // thread cannot erase the entry during the copy. An unknown id gives null.
  return found == objects_.end() ? nullptr : found->second;
}

void SetAppInfo(const AppInfo& info) {
  const std::lock_guard lock(TheState().mutex);
  TheState().info = info;
}

AppInfo GetAppInfo() {
  const std::lock_guard lock(TheState().mutex);
  return TheState().info;
}

bool IsAppInitialized() {
  const std::lock_guard lock(TheState().mutex);
  return TheState().app != nullptr;
}

// The mutex is held to the end, so two threads cannot both initialise, and GetApp on another
// thread waits for the finished application. If a step throws before `state.app` is set, the
// application stays uninitialised, though log settings already applied remain.
void InitApp(Ref<Config> config, std::string_view configFile) {
  State& state = TheState();
  const std::lock_guard lock(state.mutex);
  if (state.app) {
    throw InvalidStateException("The application is initialised already");
  }
  if (!config) {
    config = CreateScratchConfig();
  }
  // A warning about an unreadable file is logged here, before the log level and directory from the
  // settings are applied.
  const Ref<Config> effective = configFile.empty() ? config : InFrontOf(config, configFile);
  const Ref<ConfigView> settings = effective->GetRootView();
  ApplyLogLevel(*settings);
  ApplyLogDirectory(*settings);
  System::SetPanicName(settings->GetString(kPanicNameKey));
  state.app = MakeRef<App>(
      effective, System::ThreadPool::Settings{
                     .catchWorkItemExceptions = settings->GetBool(kCatchWorkItemExceptionsKey, true),
                 });
  // Passes `state.info` directly: GetAppInfo would lock the mutex that this function already
  // holds.
  WriteLogHeader(*settings, state.info);
}

Ref<App> GetApp() {
  const std::lock_guard lock(TheState().mutex);
  if (!TheState().app) {
    throw InvalidStateException("The application is not initialised");
  }
  return TheState().app;
}

void ShutdownApp() {
  Ref<App> app;
  {
    const std::lock_guard lock(TheState().mutex);
    // Takes the application out under the lock but shuts it down outside it, so work that is still
    // running and calls GetApp gets an exception instead of blocking on the mutex. A second
    // ShutdownApp finds null and returns.
    app.Swap(TheState().app);
  }
  if (!app) {
    return;
  }
  try {
    app->GetThreadPool()->Shutdown();
  } catch (const InvalidStateException&) {
    const std::lock_guard lock(TheState().mutex);
    // The pool refused to shut down, so the application is put back for GetApp and a later
    // ShutdownApp, and the caller gets the exception.
    TheState().app.Swap(app);
    throw;
  }
}

// Locks the mutex through GetAppInfo, so it must not be called with that mutex held.
std::string FormatLogHeader(const System::DateTime& time) { return HeaderLine(GetAppInfo(), time); }

}  // namespace Lindrel::Service
