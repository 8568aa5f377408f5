#pragma once

// The module's start-up and its exit clean-up.

namespace Xera::MoProvider {

class ModuleSetup {
 public:
  // Start-up, on the interpreter's thread with its lock held. Creates only what does not exist yet, so a
  // second import in the same process reuses the first one's objects. Throws when the core runtime
  // cannot be set up or the provider cannot be created; what was made until then stays.
  static void Run();

  // Registered with `Py_AtExit`: runs after the interpreter has finalised, so it calls no Python.
  // Nothing it meets escapes; a step that fails is logged and the next one runs.
  static void Cleanup() noexcept;
};

// The storage feature's state on this host. Throws what the storage-control library throws.
bool IsXeraEnabled();

// The liveness probe: whether the interpreter lock can be taken. Called from outside the interpreter.
bool DoCheckPythonLiveness();

// The object monitor's batches to the Python callback: from the exit hook on, none is handed over any
// more; the number of hand-offs still under way, which the hook lets finish before the interpreter goes.
void CloseStatusHandOff();
int StatusHandOffsInFlight();

}  // namespace Xera::MoProvider
