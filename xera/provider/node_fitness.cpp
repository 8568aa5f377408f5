/*
 * Counts the local objects whose components outside this host's fault domain are more stale than
 * those inside, and publishes that count. Directory notifications enter through
 * LocalObjectEntryUpdated, which queues object ids and arms a timer; the timer runs either a full
 * scan or a pass over the queued ids. Both paths evaluate an object in EvaluateLocalObject, which
 * edits objectSet_, and then go to ProcessQueuedObjectChanges, which publishes, arms a further
 * step or goes to rest. A non-null timer_ marks a step as armed or running, so notifications that
 * arrive meanwhile are queued without arming a second one.
 */
#include "node_fitness.h"

#include <exception>
#include <mutex>
#include <vector>

#include "disk_operations.h"
#include "lindrel/exception.h"
#include "object_tree.h"
#include "tessr_lib.h"
#include "xera_config_tree.h"
#include "xeralib/nukctl.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/work_items.h"

namespace Plendsvc {
namespace {

using NukCtl::Xera::XeraUtil;

// Every object that this host owns, any UUID, any revision.
constexpr uint8_t kAllLocalObjectsFlags = kTessrQueryAnyUuid | kTessrQueryAnyRevision;
// One object of this host, any revision.
constexpr uint8_t kOneLocalObjectFlags = kTessrQueryAnyRevision;

// The any-UUID flag is what lets the full scan leave the uuid zeroed. With kOneLocalObjectFlags
// the caller must fill in query.uuid before using the query.
TESSRQuery LocalObjectQuery(uint8_t flags) {
  TESSRQuery query{};
  query.owner = kTessrLocalNodeUuid;
  query.type = static_cast<uint8_t>(TESSREntryType::ZOB_OBJECT);
  query.flags = flags;
  return query;
}

// Where an object's components stand, in and outside this host's fault domain: -1 while there is none,
// else the number of stale ones.
struct StaleComponents {
  int32_t local = -1;
  int32_t other = -1;
  // CSN of the object under evaluation, the bound that each component's staleCsn is compared with.
  uint64_t csn = 0;
  // Borrowed, so the caller's string must outlive this struct.
  const std::string& faultDomainId;

  // More stale components outside this fault domain than inside, with components on both sides.
  bool FavoursOtherDomains() const { return other >= 0 && local >= 0 && other > local; }
};

// Visits one node of the tree and tallies it if it is a component; other node types pass through
// uncounted. With one stale component inside and two outside, the walk ends at local 1 and other
// 2, which favours the other domains. With two stale ones outside and none inside, local stays -1
// and the object does not count.
NUK_ReturnStatus CountFaultDomainComponents(XeraZobConfigNode* node, uint32_t /*depth*/, void* arg) {
  if (node->type != XeraZobNodeType::kComponent) {
    return NUK_OK;
  }
  StaleComponents& count = *static_cast<StaleComponents*>(arg);
  const XeraComponentPolicy& policy = node->component.policy;
  int32_t& side =
      XeraUtil::XeraUuidToString(policy.faultDomainId) == count.faultDomainId ? count.local : count.other;
  // The first component on a side turns "none here" into "none stale", so a side whose components
  // are all up to date ends at 0, not -1.
  if (side < 0) {
    side = 0;
  }
  // The comparison is strict: at CSN 10 a staleCsn of 5 is stale, one of 10 is not.
  if (policy.staleCsnPresent != 0 && policy.staleCsn < count.csn) {
    ++side;
  }
  return NUK_OK;
}

// The context of the full scan's callback.
struct ScanContext {
  NodeFitness* fitness;
  const std::string& faultDomainId;
};

}  // namespace

NodeFitness::NodeFitness(XeraSystemNukProvider& provider)
    : provider_(provider), logger_(provider.GetLogger()) {}

NodeFitness::~NodeFitness() {
  const std::lock_guard lock(pendingMutex_);
  if (timer_ != nullptr) {
    timer_->Cancel();
  }
}

uint32_t NodeFitness::Value() const {
  const std::lock_guard lock(objectSetMutex_);
  return static_cast<uint32_t>(objectSet_.size());
}

// Steps run with timer_ still set, and it is reset after the publication, so a step under way
// counts as not at rest.
bool NodeFitness::IsAtRest() const {
  const std::lock_guard lock(pendingMutex_);
  return timer_ == nullptr;
}

void NodeFitness::OnLocalObjectSubscription(bool installed) {
  const std::lock_guard lock(pendingMutex_);
  if (installed) {
    ArmLocked(Step::kScanAllLocalObjects);
  } else {
    // From here on, changes are queued but arm nothing until a full scan succeeds. A step that is
    // already armed is not cancelled.
    cacheReady_ = false;
  }
}

void NodeFitness::LocalObjectEntryUpdated(const TESSREntryHeader* entry, uint32_t status) {
  // A null entry is valid with the overflow status alone, because that path never reads the entry.
  if (entry == nullptr && status != NUK_EOVERFLOW) {
    logger_.Warning("Skip null entry header");
    return;
  }
  const std::lock_guard lock(pendingMutex_);
  Step step = Step::kComputeObjectAvailabilityScores;
  if (status == NUK_EOVERFLOW) {
    // The flag matters when a step is already in progress: nothing is armed below, and
    // ProcessQueuedObjectChanges finds the request when that step ends.
    fullScanRequested_ = true;
    logger_.Verbose("Overflow detected, need a full scan");
    step = Step::kScanAllLocalObjects;
  } else {
    std::string object = XeraUtil::XeraUuidToString(entry->uuid);
    logger_.Verbose("Local object %1 update detected", object);
    // A set, so repeated changes to one object before the next step cost one evaluation.
    pending_.insert(std::move(object));
  }
  if (!cacheReady_) {
    // The full scan that the subscription armed reads every object anyway.
    logger_.Trivia("Object cache is not ready to use.");
  } else if (timer_ == nullptr) {
    logger_.Trivia("Start node fitness calculation in 2 seconds");
    ArmLocked(step);
  } else {
    logger_.Trivia("Skip schedule node fitness calculation as already in-progress");
  }
}

void NodeFitness::ArmLocked(Step step) {
  // The timer holds the provider, so that the provider outlives every step it has armed.
  const Lindrel::Ref<XeraSystemNukProvider> keep(&provider_);
  Xera::PyXeraCommonUtil::ScheduleTimerWrapper([this, keep, step] { Run(step); }, kStepDelay, timer_);
}

void NodeFitness::Run(Step step) {
  if (step == Step::kScanAllLocalObjects) {
    ScanAllLocalObjects();
  } else {
    ComputeObjectAvailabilityScores();
  }
}

void NodeFitness::ScanAllLocalObjects() {
  {
    // Clearing comes before the directory is read. A change that arrives during the scan is
    // therefore queued afresh and evaluated again, even if the scan had already passed that
    // object.
    const std::lock_guard lock(pendingMutex_);
    fullScanRequested_ = false;
    pending_.clear();
  }
  {
    // The scan rebuilds the set from nothing, which drops objects that no longer exist. Until it
    // ends, Value() returns a partial count.
    const std::lock_guard lock(objectSetMutex_);
    objectSet_.clear();
  }
  try {
    const XeraTessrUtil::TessrUtil scope;
    const std::string faultDomainId = XeraUtil::GetFaultDomainId();
    TESSRQuery query = LocalObjectQuery(kAllLocalObjectsFlags);
    ScanContext context{this, faultDomainId};
    TESSREntryHeader header{};
    const NUK_ReturnStatus status =
        TESSR_ForEachEntry(&query, EvaluateScannedObject, &context, 0, &header, sizeof header);
    if (status == NUK_OK) {
      {
        // Set before the queue is processed. A notification in between finds timer_ still set and
        // just queues its object, which the next call picks up.
        const std::lock_guard lock(pendingMutex_);
        cacheReady_ = true;
      }
      ProcessQueuedObjectChanges();
      return;
    }
    if (status == NUK_SHUTTING_DOWN) {
      logger_.Info("Stop object full scan when xERA is disabled");
      return;
    }
    logger_.Error("Failed to traverse local ZOB_OBJECT: %1 ", NUK_ReturnStatusToString(status));
    logger_.Error("Failed to update node fitness value: %1 ", NUK_ReturnStatusToString(status));
  } catch (const std::exception& error) {
    // The library's own exceptions count as failed scans too: an end here would stop the chain for good.
    logger_.Error("Failed to update node fitness value: %1 ", error.what());
  }
  logger_.Verbose("Retry node fitness calculation");
  // The retry starts from scratch after another kStepDelay, and nothing is published for the
  // failed scan.
  const std::lock_guard lock(pendingMutex_);
  ArmLocked(Step::kScanAllLocalObjects);
}

NUK_ReturnStatus NodeFitness::EvaluateScannedObject(void* context, void* entry, uint32_t /*length*/,
                                                    uint32_t /*reserved*/) {
  const ScanContext& scan = *static_cast<ScanContext*>(context);
  return scan.fitness->EvaluateLocalObject(scan.faultDomainId, *static_cast<const TESSREntryHeader*>(entry));
}

void NodeFitness::ComputeObjectAvailabilityScores() {
  std::set<std::string> objects;
  {
    const std::lock_guard lock(pendingMutex_);
    // Takes the whole batch and leaves an empty queue, so the lock is not held during directory
    // reads and new changes collect for the following step.
    objects.swap(pending_);
  }
  try {
    const std::string faultDomainId = XeraUtil::GetFaultDomainId();
    const XeraTessrUtil::TessrUtil scope;
    for (const std::string& object : objects) {
      TESSRQuery query = LocalObjectQuery(kOneLocalObjectFlags);
      query.uuid = XeraUtil::ConvertFromXeraUuid(XeraUtil::StringToXeraUuid(object));
      TESSREntryHeader header{};
      const NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header);
      if (status != NUK_OK) {
        logger_.Verbose("Failed to query object %1 during fitness refresh %2", object,
                        NUK_ReturnStatusToString(status));
        // Gone, or no longer this host's.
        UpdateObjectSet(object, false);
        continue;
      }
      logger_.Verbose("Start computing object %1 availability scores", object);
      (void)EvaluateLocalObject(faultDomainId, header);
    }
  } catch (const std::exception& error) {
    // Without the fault domain or the directory nothing was evaluated: the objects wait for the next try.
    logger_.Error("Failed to update node fitness value: %1 ", error.what());
    // Returns the batch to the queue alongside changes that arrived meanwhile. The queue is then
    // not empty, so the call below arms another step instead of publishing. Objects already
    // evaluated are simply evaluated again.
    const std::lock_guard lock(pendingMutex_);
    pending_.merge(objects);
  }
  ProcessQueuedObjectChanges();
}

NUK_ReturnStatus NodeFitness::EvaluateLocalObject(const std::string& faultDomainId,
                                                  const TESSREntryHeader& header) {
  const std::string object = XeraUtil::XeraUuidToString(header.uuid);
  XeraConfigTreePtr tree;
  NUK_ReturnStatus status = ReadObjectTree(logger_, header, tree);
  // An unreadable tree leaves the object's membership as it was.
  if (status != NUK_OK) {
    return status;
  }
  StaleComponents count{.csn = tree->configuration.CSN, .faultDomainId = faultDomainId};
  XeraZobWalkState state;
  status = XERAZOB_TraverseConfiguration(&state, tree.get(), XeraZobWalkOrder::kDepthFirst,
                                         CountFaultDomainComponents, nullptr, &count);
  UpdateObjectSet(object, count.FavoursOtherDomains());
  return status;
}

void NodeFitness::UpdateObjectSet(const std::string& object, bool add) {
  const std::lock_guard lock(objectSetMutex_);
  if (add) {
    logger_.Verbose("Adding object %1 into object set", object);
    objectSet_.insert(object);
  } else if (objectSet_.erase(object) == 1) {
    logger_.Verbose("Removed object %1 from object set", object);
  } else {
    logger_.Verbose("Skip removing object %1 from object set", object);
  }
}

// Ends a step by choosing what follows. Publishing waits for an empty queue, so a steady stream of
// changes delays the new value until a step ends with nothing queued.
void NodeFitness::ProcessQueuedObjectChanges() {
  std::unique_lock lock(pendingMutex_);
  if (pending_.empty()) {
    // Publication runs unlocked, so changes can arrive during it. They see timer_ set and arm
    // nothing, which is why both conditions are tested again after relocking.
    lock.unlock();
    (void)UpdateNodeFitness();
    lock.lock();
  }
  // The scan goes first because it reads all local objects and clears the queue, which makes a
  // separate pass over the queued ones needless.
  if (fullScanRequested_) {
    logger_.Trivia("Trigger a full scan on local objects");
    ArmLocked(Step::kScanAllLocalObjects);
  } else if (!pending_.empty()) {
    logger_.Trivia("Consume queued ZOB object change");
    ArmLocked(Step::kComputeObjectAvailabilityScores);
  } else {
    // Reset under the same lock as the checks above, so no change can slip in between finding the
    // queue empty and going to rest. The next notification then arms a new step.
    timer_.Reset();
  }
}

NUK_ReturnStatus NodeFitness::UpdateNodeFitness() {
  // Value() releases its lock on return, so no mutex is held while the entry is written.
  const uint32_t value = Value();
  logger_.Info("Updating node fitness value to %1", value);
  return XeraUtil::UpdateNodeFitnessEntry({.value = value});
}

}  // namespace Plendsvc
