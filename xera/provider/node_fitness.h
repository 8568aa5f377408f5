#pragma once

// This node's fitness in a stretched cluster: the number of objects that this host owns whose components
// outside this host's fault domain are more stale than those inside it (a component is stale when its
// staleCsn is set and below the object's CSN). The value is published as the node's NODE_FITNESS entry.
//
// The set of such objects is kept current from the directory: a full scan of every local object when the
// local-object subscription is installed or the directory lost notifications, and otherwise a
// re-evaluation of only the objects that changed, batched behind a 2-second timer. The steps run on the
// thread pool, each arming the next, until nothing is pending; every timer holds the provider.
//
// Thread-safety: the directory's poll thread calls `LocalObjectEntryUpdated`; the steps run on pool
// threads. Two mutexes guard the state, the object set's and the pending set's; they are never held
// together, nor while the directory is read or the value published (their shared rank asserts the first).

#include <cstdint>
#include <set>
#include <string>

#include "base/mutex.h"
#include "lindrel/ref.h"
#include "lindrel/thread_pool.h"
#include "status/return_status.h"
#include "tessr_entry.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class NodeFitness {
 public:
  // Above every other provider lock, so that none is taken while one of these is held.
  static constexpr Platform::LockRank kLockRank = 0x7F000000;
  // Microseconds from a change, or from a step that leaves work, to the next step.
  static constexpr int64_t kStepDelay = 2'000'000;

  explicit NodeFitness(XeraSystemNukProvider& provider);
  ~NodeFitness();
  NodeFitness(const NodeFitness&) = delete;
  NodeFitness& operator=(const NodeFitness&) = delete;

  // The local-object subscription was installed (true: the full scan is armed) or removed or not
  // wanted (false: the object set is not to be trusted until the next full scan).
  void OnLocalObjectSubscription(bool installed);
  // A local object entry changed (entry and NUK_OK or NUK_NOT_FOUND), or notifications were lost (no
  // entry and NUK_EOVERFLOW).
  void LocalObjectEntryUpdated(const TESSREntryHeader* entry, uint32_t status);

  // The number of objects in the object set: the value that the next publication writes.
  uint32_t Value() const;
  // Whether no step is armed or under way, so that the value last published stands.
  bool IsAtRest() const;

 private:
  enum class Step { kScanAllLocalObjects, kComputeObjectAvailabilityScores };

  // The caller holds pendingMutex_.
  void ArmLocked(Step step);
  void Run(Step step);

  void ScanAllLocalObjects();
  void ComputeObjectAvailabilityScores();
  void ProcessQueuedObjectChanges();
  NUK_ReturnStatus UpdateNodeFitness();

  // Evaluates one object of this host and adds it to or removes it from the object set.
  NUK_ReturnStatus EvaluateLocalObject(const std::string& faultDomainId, const TESSREntryHeader& header);
  void UpdateObjectSet(const std::string& object, bool add);

  static NUK_ReturnStatus EvaluateScannedObject(void* context, void* entry, uint32_t length,
                                                uint32_t reserved);

  XeraSystemNukProvider& provider_;
  const Lindrel::Service::Logger& logger_;

  mutable Platform::Mutex objectSetMutex_{"NodeFitness.objectSet", kLockRank};
  std::set<std::string> objectSet_;

  mutable Platform::Mutex pendingMutex_{"NodeFitness.pendingSet", kLockRank};
  std::set<std::string> pending_;
  bool cacheReady_ = false;
  bool fullScanRequested_ = false;
  Lindrel::Ref<Lindrel::System::ScheduledItem> timer_;  // Empty when no step is armed.
};

}  // namespace Plendsvc
