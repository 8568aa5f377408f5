#pragma once

// A disk removal with data evacuation is a disk decommission: the storage-control library writes the
// disk's decommission entry (DISK_DECOM_STATE, owned by this node) and waits while the placement daemon
// moves the data. This class watches over it: the caller's time-out, a check every 10 s, the task's
// cancel, and an abort 1800 s after the last update of any disk decommission entry. Each of them ends the
// removal by setting the disk decommission fault, which the removal reads between disks, and by asking the
// daemon to stop through the entry.
//
// It also reacts to a change of a disk's DISK entry by pushing the datastore refresh to the host agent
// once the disk's status entry exists, so that the datastore's capacity follows.
//
// Threads: the directory's poll thread calls the two notification hubs, which never take the object mutex;
// the handlers run on pool threads. The fault and the removal generation are guarded by a leaf mutex of
// this class, the removal's two timers by the object mutex.

#include <cstdint>
#include <optional>

#include "base/mutex.h"
#include "base/uuid.h"
#include "lindrel/thread_pool.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class DiskDecomTracker {
 public:
  explicit DiskDecomTracker(XeraSystemNukProvider& provider);
  ~DiskDecomTracker();
  DiskDecomTracker(const DiskDecomTracker&) = delete;
  DiskDecomTracker& operator=(const DiskDecomTracker&) = delete;

  // Directory notifications (poll thread). A write of a disk decommission entry pushes the 1800-second
  // abort back; its removal, or the subscription's end, cancels it.
  void RearmDiskDecomAbortTimer(uint32_t status);
  void PostCapacityChangeUpdate(uint32_t status, const XeraUuid& disk);

  // One removal's watch, for the disk operations. `BeginRemoval` clears the fault and starts a new
  // generation: the handlers of an earlier removal that still run after its end (a cancelled timer may
  // still run, a task may be cancelled late) leave the new one alone. `EndRemoval` clears the fault and
  // ends the generation.
  uint64_t BeginRemoval();
  void EndRemoval();
  // Registers the task's cancel with the task monitor for this generation.
  void WatchTaskCancel(const TaskRef& task, uint64_t generation);
  // The caller holds the object mutex.
  void ArmCheckTimerLocked(uint64_t generation);
  void ArmAbortTimerLocked(int32_t timeoutSeconds, uint64_t generation);
  // Cancels and releases the abort timer, then the check timer; the caller holds the object mutex.
  void CancelRemovalTimersLocked();
  // The fault that ends the removal under way, or null.
  FaultRef DiskDecomFault() const;
  // Throws the fault when one is set.
  void ThrowDiskDecomFault() const;
  // Waits in steps of 30 s while a cancelled disk decommission of this node is being cleaned up; throws
  // the fault if one is set meanwhile.
  void WaitForDiskDecomCancel();

  // The handlers.
  void CancelDiskDecomOp(const TaskRef& task);
  void DiskDecomAbortHandler();
  void CheckDiskDecomState();
  // Asks the daemon to stop (code 9 when the cluster can cancel, else 0); or rewrites the entry as it is.
  uint32_t AbortDiskDecomEntry(const XeraUuid& disk);
  uint32_t UpdateDiskDecomEntry(const XeraUuid& disk, bool abort);
  // This node's disk decommission entry, and whether it is active (neither failed nor done).
  bool FindActiveDiskDecomEntry(XeraUuid& disk);

  // The datastore refresh of a changed disk, once its status entry exists (at most three waits of 10 s).
  void TESSRWaitForDiskStatusEntry(const XeraUuid& disk, int attempt);
  void PostCapacityChangeUpdateNotify();

 private:
  bool IsCurrent(uint64_t generation) const;
  // Sets the fault, but only while the removal of `generation`, when one is given, is the one under way:
  // the test and the set are one step, so a late handler of an ended removal never reaches the next.
  bool SetFault(const FaultRef& fault, std::optional<uint64_t> generation);
  // The handlers' body: the fault, then the daemon is asked to stop. Nothing for a removal that ended.
  void EndRemovalWith(const FaultRef& fault, std::optional<uint64_t> generation, const char* noneFound);
  void CancelRemoval(std::optional<uint64_t> generation);

  XeraSystemNukProvider& provider_;

  mutable Platform::Mutex mutex_{"DiskDecomTracker"};
  FaultRef fault_;                                           // Guarded by mutex_.
  uint64_t generation_ = 0;                                  // Guarded by mutex_.
  Lindrel::Ref<Lindrel::System::ScheduledItem> rearmTimer_;  // Guarded by mutex_.

  Lindrel::Ref<Lindrel::System::ScheduledItem> checkTimer_;  // Guarded by the object mutex.
  Lindrel::Ref<Lindrel::System::ScheduledItem> abortTimer_;  // Guarded by the object mutex.
};

}  // namespace Plendsvc
