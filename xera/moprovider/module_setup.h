#pragma once

// The module's start-up and its exit clean-up.

namespace Lindrel::Service {
class Logger;
}

namespace Xera::MoProvider {

class ModuleState;

class ModuleSetup {
 public:
  // Start-up, on the interpreter's thread with its lock held. Creates only what does not exist yet, so a
  // second import in the same process reuses the first one's objects. Throws when the core runtime
  // cannot be set up or the provider cannot be created; what was made until then stays.
  static void Run();

  // Registered with `Py_AtExit`: runs after the interpreter has finalised, so it calls no Python.
  // Nothing it meets escapes; a step that fails is logged and the next one runs.
  static void Cleanup() noexcept;

 private:
  // The steps of `Run` after the core runtime and the settings.
  static void CreateServiceObjects(ModuleState& state);
  static void RegisterExitHandlers(const Lindrel::Service::Logger& log);
  static void StartObjectLibrary(ModuleState& state, const Lindrel::Service::Logger& log);
};

// The storage feature's state on this host. Throws what the storage-control library throws.
bool IsXeraEnabled();

// The liveness probe: whether the interpreter lock can be taken. Called from outside the interpreter.
bool DoCheckPythonLiveness();

// One of the object monitor's batches on its way to the Python callback, counted for its life so that the
// exit hook lets it finish before the interpreter goes; from the hook on, none is open any more.
class StatusHandOff {
 public:
  StatusHandOff();
  StatusHandOff(const StatusHandOff&) = delete;
  StatusHandOff& operator=(const StatusHandOff&) = delete;
  ~StatusHandOff();

  static bool IsOpen();
};

void CloseStatusHandOff();
int StatusHandOffsInFlight();

}  // namespace Xera::MoProvider
