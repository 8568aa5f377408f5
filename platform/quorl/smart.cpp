// The library's one state: whether it is initialised, and which initialisation that is, so that a handle
// opened under an earlier one is refused.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "base/faults.h"
#include "device_file.h"
#include "quorl/smart.h"

// What a caller holds as its handle: the resolved path rather than an open file, so a read goes
// back to the path, and the generation that was current at the open.
struct SmartDevice {
  std::string path;
  uint64_t generation;
};

namespace {

struct LibraryState {
  std::mutex mutex;
  bool initialized = false;
  uint64_t generation = 0;  // Of the current or last initialisation.
};

LibraryState& State() {
  static LibraryState state;
  return state;
}

// Both tests are needed: smart_cleanup leaves the number alone, so between a cleanup and the next
// init only the flag refuses a handle.
bool InGeneration(uint64_t generation) {
  LibraryState& state = State();
  const std::lock_guard lock(state.mutex);
  return state.initialized && state.generation == generation;
}

int Pass(const char* point) { return static_cast<int>(Platform::Faults::Pass(point)); }

}  // namespace

int smart_init() {
  if (const int code = Pass("quorl.smart_init"); code != 0) {
    return code;
  }
  LibraryState& state = State();
  const std::lock_guard lock(state.mutex);
  if (state.initialized) {
    return EALREADY;
  }
  state.initialized = true;
  // The first init makes this 1. A handle opened then is refused after a cleanup and a second
  // init, because its 1 does not match the new 2.
  ++state.generation;
  return 0;
}

void smart_cleanup() {
  // With no return value to carry a fired fault's code, the cleanup goes ahead regardless.
  Pass("quorl.smart_cleanup");
  LibraryState& state = State();
  const std::lock_guard lock(state.mutex);
  state.initialized = false;
}

int smart_open(const char* device, SmartDevice** handle) {
  if (const int code = Pass("quorl.smart_open"); code != 0) {
    return code;
  }
  if (device == nullptr || handle == nullptr) {
    return EINVAL;
  }
  uint64_t generation = 0;
  {
    LibraryState& state = State();
    const std::lock_guard lock(state.mutex);
    if (!state.initialized) {
      return ENXIO;
    }
    // Copied under the lock, which is not held for the file checks below. If a cleanup and an init
    // run meanwhile, the handle carries the old number and its reads fail with ENXIO.
    generation = state.generation;
  }
  std::string path = Quorl::DeviceFilePath(device);
  if (path.empty()) {
    return EINVAL;
  }
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return ENODEV;
  }
  auto* opened = new (std::nothrow) SmartDevice{std::move(path), generation};
  if (opened == nullptr) {
    return ENOMEM;
  }
  *handle = opened;
  return 0;
}

// The handle is freed even when the close fails, so that no caller leaks it.
int smart_close(SmartDevice* handle) {
  // The generation is not checked here, so a handle from before a cleanup can still be freed.
  const int code = Pass("quorl.smart_close");
  if (handle == nullptr) {
    return EINVAL;
  }
  delete handle;
  return code;
}

int smart_get_param_bundle(SmartDevice* handle, SmartParamBundle* bundle) {
  if (const int code = Pass("quorl.smart_get_param_bundle"); code != 0) {
    return code;
  }
  if (handle == nullptr || bundle == nullptr) {
    return EINVAL;
  }
  if (!InGeneration(handle->generation)) {
    return ENXIO;
  }
  try {
    return Quorl::ReadDeviceFile(handle->path, bundle);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}
