// Starting and stopping the compliance library: one context per process, shared through a reference
// count, with its own placement database and directory client.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/scope_guard.h"
#include "library_context.h"
#include "pendra/hostinfo.h"
#include "pendra/log.h"
#include "tessr_entry.h"
#include "tessr_lib.h"
#include "xera_pxdb_tessr.h"

namespace {

// How long teardown sleeps, with the library lock released, between looks at the outstanding end
// notifications.
inline constexpr int64_t kTeardownPollMicros = 100'000;

std::atomic<SyncExclLock*> mainLockStorage{nullptr};
// Guarded by the main lock.
uint32_t referenceCount = 0;
XeraComplianceContext* current = nullptr;
// The context whose last XeraCompliance_Deinit holds the main lock while it ends it; read without the lock.
std::atomic<const XeraComplianceContext*> ending{nullptr};
// How long a start from a monitor callback backs off between tries of the main lock. A pause of real time,
// not of the shared clock: it times nothing, and a frozen clock must not hold the start once the lock is
// free.
inline constexpr std::chrono::milliseconds kCallbackStartBackOff{1};
// The storage of every context that has ended. A handle is the context's address, so a later start must
// never get an address that a caller may still hold a copy of: the storage is kept, its contents gone.
std::vector<std::unique_ptr<std::byte[]>>* endedContexts = nullptr;

// Ends `library`, keeping its storage. Under the main lock.
void Retire(XeraComplianceContext* library) {
  std::destroy_at(library);
  if (endedContexts == nullptr) {
    endedContexts = new std::vector<std::unique_ptr<std::byte[]>>();
  }
  endedContexts->emplace_back(reinterpret_cast<std::byte*>(library));
}

class Builder {
 public:
  Builder() = default;
  Builder(const Builder&) = delete;
  ~Builder() {
    if (library_ != nullptr) {
      Undo();
    }
  }

  NUK_ReturnStatus Build() {
    auto* storage = new (std::nothrow) std::byte[sizeof(XeraComplianceContext)];
    if (storage == nullptr) {
      return NUK_NO_MEMORY;
    }
    library_ = new (storage) XeraComplianceContext{};
    library_->monitors.Init();
    library_->retired.Init();
    library_->lock = Sync_CreateExclLock(kComplianceLibLockName, kComplianceLockRank);
    if (library_->lock == nullptr) {
      return NUK_FAILURE;
    }
    if (NUK_ReturnStatus status = CreateDatabase(); status != NUK_OK) {
      return status;
    }
    if (NUK_ReturnStatus status = StartDirectory(); status != NUK_OK) {
      return status;
    }
    library_->marker = kComplianceMarker;
    if (NUK_ReturnStatus status = TESSR_RegisterStatusCallback(Compliance_StatusCallback, library_);
        status != NUK_OK) {
      Warning("Failed to register TESSR status callback");
      return status;
    }
    statusRegistered_ = true;
    AddBuiltInMonitors();
    return NUK_OK;
  }

  // The built context, which the builder no longer undoes.
  XeraComplianceContext* Release() { return std::exchange(library_, nullptr); }

 private:
  NUK_ReturnStatus CreateDatabase() {
    const NUK_ReturnStatus status = Pxdb_Create(&library_->database, kPxdbHandleOnDeliveringThread, nullptr,
                                                nullptr, Compliance_EventCallback, library_);
    if (status != NUK_OK) {
      Warning("Unable to create praxDB %s\n", NUK_ReturnStatusToString(status));
    }
    return status;
  }

  NUK_ReturnStatus StartDirectory() {
    uint32_t handle = kComplianceNoDirectory;
    const NUK_ReturnStatus status = TESSR_Initialize(1, nullptr, &handle);
    if (status != NUK_OK && status != NUK_EALREADY) {
      Warning("Failed to initialize TESSR: %s\n", NUK_ReturnStatusToString(status));
      return status;
    }
    library_->directoryHandle = handle;
    return NUK_OK;
  }

  // Every node and disk stays in the library's database, for the compliance detail to read.
  void AddBuiltInMonitors() {
    (void)Compliance_AddMonitor(library_, XeraUuid{}, static_cast<uint8_t>(TESSREntryType::NODE), nullptr,
                                nullptr, 1);
    (void)Compliance_AddMonitor(library_, XeraUuid{}, static_cast<uint8_t>(TESSREntryType::DISK), nullptr,
                                nullptr, 1);
  }

  void Undo() {
    if (statusRegistered_) {
      TESSR_DeregisterStatusCallback(Compliance_StatusCallback, library_);
    }
    if (library_->directoryHandle != kComplianceNoDirectory) {
      TESSR_Deinitialize(library_->directoryHandle);
    }
    Pxdb_Destroy(library_->database);
    std::destroy_at(library_);
    delete[] reinterpret_cast<std::byte*>(library_);  // Never handed out, so its address may come again.
  }

  XeraComplianceContext* library_ = nullptr;
  bool statusRegistered_ = false;
};

// Removes every monitor and waits, with the library lock released between looks, until the database
// has ended each of their subscriptions.
void RemoveAllMonitors(XeraComplianceContext* library) {
  std::unique_lock lock(*library->lock);
  while (!library->monitors.IsEmpty()) {
    Compliance_RemoveMonitor(Compliance_MonitorOf(library->monitors.next));
  }
  while (library->outstanding > 0) {
    lock.unlock();
    Util_Usleep(kTeardownPollMicros);
    lock.lock();
  }
}

void FreeRetired(XeraComplianceContext* library) {
  while (!library->retired.IsEmpty()) {
    XeraComplianceMonitor* monitor = Compliance_MonitorOf(library->retired.next);
    monitor->link.Unlink();
    delete monitor;
  }
}

void TearDown(XeraComplianceContext* library) {
  if (library->database != nullptr && library->directoryHandle != kComplianceNoDirectory) {
    TESSR_DeregisterStatusCallback(Compliance_StatusCallback, library);
    RemoveAllMonitors(library);
    TESSR_Deinitialize(library->directoryHandle);
    library->directoryHandle = kComplianceNoDirectory;
  }
  // The poll thread has stopped: nothing can reach a retired record any more.
  FreeRetired(library);
  Pxdb_Destroy(library->database);
  Retire(library);
}

}  // namespace

bool Compliance_IsRunning(const XeraComplianceContext* handle) {
  if (const XeraComplianceContext* calling = ComplianceCallbackScope::Library(); calling != nullptr) {
    return handle != nullptr && handle == calling;
  }
  SyncExclLock* mainLock = mainLockStorage.load(std::memory_order_acquire);
  if (handle == nullptr || mainLock == nullptr) {
    return false;
  }
  const std::lock_guard lock(*mainLock);
  return handle == current;
}

namespace {

// Takes the main lock for a start. From a monitor callback the library runs, so other holders keep the
// lock only briefly, but for the last XeraCompliance_Deinit, which waits for the callback to end: false
// once that one has begun.
bool LockForStart(std::unique_lock<SyncExclLock>& lock) {
  const XeraComplianceContext* calling = ComplianceCallbackScope::Library();
  if (calling == nullptr) {
    lock.lock();
    return true;
  }
  while (!lock.try_lock()) {
    if (ending.load() == calling) {
      return false;
    }
    std::this_thread::sleep_for(kCallbackStartBackOff);
  }
  return true;
}

}  // namespace

NUK_ReturnStatus XeraCompliance_Init(XeraComplianceContext** handle) {
  if (handle == nullptr) {
    return NUK_BAD_PARAM;
  }
  SyncExclLock* mainLock =
      Sync_CreateSingletonExclLockInt(&mainLockStorage, kComplianceMainLockName, kComplianceLockRank);
  if (mainLock == nullptr) {
    *handle = nullptr;
    return NUK_NO_MEMORY;
  }
  std::unique_lock lock(*mainLock, std::defer_lock);
  if (!LockForStart(lock)) {
    Warning("XeraCompliance_Init cannot wait, in a monitor callback, for the library's end\n");
    *handle = nullptr;
    return NUK_NOT_PERMITTED;
  }
  if (referenceCount > 0) {
    ++referenceCount;
    *handle = current;
    return NUK_OK;
  }
  Builder builder;
  const NUK_ReturnStatus status = builder.Build();
  if (status != NUK_OK) {
    Warning("Error initializing xera_compliance library %s\n", NUK_ReturnStatusToString(status));
    *handle = nullptr;
    return status;
  }
  current = builder.Release();
  referenceCount = 1;
  *handle = current;
  return NUK_OK;
}

void XeraCompliance_Deinit(XeraComplianceContext** handle) {
  SyncExclLock* mainLock = mainLockStorage.load(std::memory_order_acquire);
  if (handle == nullptr || *handle == nullptr || mainLock == nullptr) {
    return;
  }
  // From a monitor callback: the main lock may be held by a Deinit that waits for this callback to end,
  // and the last Deinit would wait for it itself.
  if (ComplianceCallbackScope::Library() != nullptr) {
    Warning("XeraCompliance_Deinit cannot be called from a monitor callback\n");
    return;
  }
  const std::lock_guard lock(*mainLock);
  if (*handle != current) {
    return;
  }
  if (referenceCount > 1) {
    --referenceCount;
    *handle = nullptr;
    return;
  }
  ending = current;
  TearDown(current);
  ending = nullptr;
  current = nullptr;
  referenceCount = 0;
  *handle = nullptr;
}
