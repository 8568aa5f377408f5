#pragma once

// The compliance library's context and monitor records. Internal to the library.
//
// One context exists per process while the library runs. Its lock guards `outstanding`, both lists and
// every monitor record, and every change of `active`; the process-wide main lock (taken first) guards the
// reference count and which context is current.
//
// Monitor callbacks run with the library lock held, and a Deinit that holds the main lock waits for that
// lock: the calls that a callback may make (accessibility, compliance detail, space figures, the
// database) therefore take neither. They tell the handle by the callback that the thread runs, and read
// `active` as it stands. A start from a callback tries the main lock, and gives up once the last Deinit
// holds it (library.cpp).

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "base/uuid.h"
#include "pendra/sync.h"
#include "xera_compliance.h"
#include "xera_list.h"
#include "xera_pxdb_store.h"

// `marker` once the directory client has been started. A handle is told by being the current context
// (Compliance_IsRunning), never by its marker: any block can carry the byte.
inline constexpr uint8_t kComplianceMarker = 0xCC;
// `directoryHandle` while no directory client is started.
inline constexpr uint32_t kComplianceNoDirectory = 0xFFFFFFFF;
inline constexpr char kComplianceLibLockName[] = "complianceLibLock";
inline constexpr char kComplianceMainLockName[] = "ComplianceLibMainLock";
inline constexpr Platform::LockRank kComplianceLockRank = 0;

struct XeraComplianceContext {
  uint8_t marker = 0;
  PxdbHandle* database = nullptr;
  uint32_t directoryHandle = kComplianceNoDirectory;
  // 1 while the directory is active with its arena mapped. Changed under the library lock, read without.
  std::atomic<uint32_t> active{0};
  std::unique_ptr<SyncExclLock> lock;
  uint32_t outstanding = 0;  // The sum of the monitors' counts of end notifications due.
  XeraListLinks monitors;    // In the order of registration.
  // Monitors whose subscription failed: the database may still end the records it had started, so they
  // are kept, never called, until the library stops.
  XeraListLinks retired;
};

struct XeraComplianceMonitor;

// A monitor's place in one of the context's lists; the link knows its record.
struct ComplianceMonitorLink : XeraListLinks {
  XeraComplianceMonitor* monitor;
};

struct XeraComplianceMonitor {
  XeraComplianceContext* library;
  uint32_t outstanding;  // End notifications that the database announced for the subscription.
  uint8_t synchronous;   // Subscribed with the database's synchronous call.
  XeraUuid uuid;         // Zero: every entry of the type.
  uint8_t entryType;
  XeraComplianceStatusCb callback;  // May be null: then the monitor only keeps the database current.
  void* argument;
  uint8_t queuedForDeletion;
  ComplianceMonitorLink link;  // Unlinked (empty) while on no list.
  uint32_t refCount;
  // The policy state last reported for each object; an object not in it was last reported as 0.
  std::unordered_map<XeraUuid, uint32_t> reported;
};

// True when `handle` is the running library's own context; nothing is read through it. A foreign block,
// or a handle kept past the last XeraCompliance_Deinit, is refused before any operation would touch it.
// Outside a monitor callback the handle is compared with the current context under the main lock, and the
// caller holds neither lock. Inside one it is compared with the library whose callback the thread runs,
// without a lock: that library is running, for its end waits until the callback has returned
// (library.cpp).
bool Compliance_IsRunning(const XeraComplianceContext* handle);

// Marks the calling thread as running a monitor callback of `library` while it lives (events.cpp).
class ComplianceCallbackScope {
 public:
  explicit ComplianceCallbackScope(const XeraComplianceContext* library);
  ComplianceCallbackScope(const ComplianceCallbackScope&) = delete;
  ComplianceCallbackScope& operator=(const ComplianceCallbackScope&) = delete;
  ~ComplianceCallbackScope();

  // The library whose monitor callback the calling thread runs; null outside every callback.
  static const XeraComplianceContext* Library();

 private:
  const XeraComplianceContext* outer_;
};

// Monitors (monitors.cpp). Unless said otherwise the caller holds the library lock.
// A new record with one reference; null when memory is short.
XeraComplianceMonitor* Compliance_NewMonitor(XeraComplianceContext* library, const XeraUuid& uuid,
                                             uint8_t entryType, XeraComplianceStatusCb callback,
                                             void* argument, uint8_t synchronous);
// Subscribes the record with the database and counts its end notifications. On failure the record is
// queued for deletion, taken off the monitor list and retired; the status is returned.
NUK_ReturnStatus Compliance_SubscribeMonitor(XeraComplianceMonitor* monitor);
// Queues the record for deletion and takes it off the list; unsubscribes it while it is subscribed,
// else frees it at once.
void Compliance_RemoveMonitor(XeraComplianceMonitor* monitor);
// Registration: another reference to the same live monitor, or a new one, subscribed at once while the
// directory is active. `library` is one that runs or is being started. Takes the library lock.
NUK_ReturnStatus Compliance_AddMonitor(XeraComplianceContext* library, const XeraUuid& uuid,
                                       uint8_t entryType, XeraComplianceStatusCb callback, void* argument,
                                       uint8_t synchronous);
// Frees a record that no notification is due for any longer, with the database's object of its UUID.
void Compliance_FreeMonitor(XeraComplianceMonitor* monitor);

// The database's callback for every monitor's subscription (events.cpp).
void Compliance_EventCallback(PxdbObject* object, uint32_t change, void* monitor);
// The directory client's status callback (monitors.cpp).
void Compliance_StatusCallback(void* library, uint32_t status);

inline XeraComplianceMonitor* Compliance_MonitorOf(XeraListLinks* link) {
  return static_cast<ComplianceMonitorLink*>(link)->monitor;
}
