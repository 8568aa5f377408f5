// The conversion library is loaded by path on the first XML profile and kept for the life of the process
// (only a test closes it, between its cases). Its set-up runs under one lock, which concurrent first callers
// share; once the entry point is known it is only read.

#include "rotk_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "base/mutex.h"
#include "base/root.h"
#include "pendra/log.h"

namespace {

constexpr char kUnusable[] = "Failed to call xera soap library";

struct RotkLibrary {
  Platform::Mutex lock{"rotkLibraryLock"};
  void* handle = nullptr;  // Guarded by `lock`.
  std::atomic<XeraRotkConvertFn> expression{nullptr};
};

RotkLibrary& Library() {
  static RotkLibrary library;
  return library;
}

bool Load(RotkLibrary& library) {
  if (library.handle != nullptr) {
    return true;
  }
  library.handle = dlopen(Platform::ResolvePath(kXeraRotkLibraryPath).c_str(), kXeraRotkLoadFlags);
  if (library.handle == nullptr) {
    Warning("dlopen xerartk lib failed: ");
    if (const char* error = dlerror()) {
      Warning("dlerror: %s\n", error);
    }
    Log("%s", kUnusable);
    return false;
  }
  return true;
}

XeraRotkConvertFn LookUp(RotkLibrary& library) {
  dlerror();  // Only this lookup's error counts.
  auto* entry = reinterpret_cast<XeraRotkConvertFn>(dlsym(library.handle, kXeraRotkExpressionEntry));
  if (const char* error = dlerror()) {
    Warning("XERA_ROTKToXeraExpressionString Symbol lookup failed: %s\n", error);
    Log("%s", kUnusable);
    return nullptr;
  }
  if (entry == nullptr) {
    Log("%s", kUnusable);
  }
  return entry;
}

}  // namespace

XeraRotkConvertFn XeraPolicy_RotkExpressionEntry() {
  RotkLibrary& library = Library();
  if (XeraRotkConvertFn entry = library.expression.load(std::memory_order_acquire)) {
    return entry;
  }
  std::lock_guard guard(library.lock);
  if (XeraRotkConvertFn entry = library.expression.load(std::memory_order_acquire)) {
    return entry;  // Another first caller set it up meanwhile.
  }
  if (!Load(library)) {
    return nullptr;
  }
  XeraRotkConvertFn entry = LookUp(library);
  library.expression.store(entry, std::memory_order_release);
  return entry;
}

void XeraPolicy_UnloadRotkLibrary() {
  RotkLibrary& library = Library();
  std::lock_guard guard(library.lock);
  library.expression.store(nullptr, std::memory_order_release);
  if (library.handle != nullptr) {
    dlclose(library.handle);
    library.handle = nullptr;
  }
}
